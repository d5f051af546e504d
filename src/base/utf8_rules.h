// The byte rules of well-formed UTF-8 (Unicode's table of well-formed byte sequences), shared
// by every reader of UTF-8 text in the program.
#pragma once

namespace qu::utf8 {

// Bytes of the character that `lead` starts: 1 for ASCII, 2 to 4 for a lead byte, 0 for a byte
// that cannot start a character (a continuation byte, C0, C1, F5..FF).
constexpr int sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The range the byte after `lead` may take in a well-formed character; every later byte is
// 80..BF.
constexpr void second_byte_range(unsigned char lead, unsigned char& lo, unsigned char& hi) {
  lo = 0x80, hi = 0xBF;
  if (lead == 0xE0) lo = 0xA0;       // no overlong forms
  else if (lead == 0xED) hi = 0x9F;  // no surrogates
  else if (lead == 0xF0) lo = 0x90;
  else if (lead == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
}

}  // namespace qu::utf8
