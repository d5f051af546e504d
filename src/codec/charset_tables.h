// Byte-to-code-point tables of the 8-bit character sets, used to re-encode text for display.
#pragma once

namespace qu::cs {

struct set_table {
  const char* name;          // canonical name as in the character-set table
  const char16_t* upper;     // code points of bytes 128-255; 0 = undefined in the set
};

extern const set_table eight_bit_sets[];
extern const int eight_bit_sets_num;

}  // namespace qu::cs
