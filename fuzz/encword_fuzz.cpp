// Encoded words: decoding arbitrary header text, and encoding arbitrary text, which must
// decode back to itself whenever the text could not be mistaken for encoded words already; and
// the same text as a display name.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "codec/charset.h"
#include "codec/encodings.h"
#include "mime_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qu::fuzz::quiet_reports();
  if (size < 2) return 0;
  int cs_pos = data[0] % (CHARSET_UTF8 + 2);
  int enc = data[0] & 0x80 ? ENC_BASE64 : ENC_QPRT;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  text = text.substr(0, std::strlen(text.c_str()));  // header texts are C strings

  int pos = -1;
  const char* d = rfc1522_decode(text.c_str(), &pos);
  if (!d || std::strlen(d) > text.size()) qu::fuzz::oracle_failed();
  if (pos < -1 || pos >= MAX_CHARSETS) qu::fuzz::oracle_failed();

  const char* e = rfc1522_encode(text.c_str(), cs_pos, enc);
  if (!e) qu::fuzz::oracle_failed();
  std::string encoded = e;
  if (text.find("=?") == std::string::npos && text.find("?=") == std::string::npos) {
    if (rfc1522_decode(encoded.c_str(), nullptr) != text) qu::fuzz::oracle_failed();
    // every word the encoder made is at most 75 characters
    for (size_t p = 0; (p = encoded.find("=?", p)) != std::string::npos;) {
      size_t q = encoded.find('?', p + 2);
      size_t e = q == std::string::npos ? q : encoded.find("?=", q + 3);
      if (e == std::string::npos || e + 2 - p > 75) qu::fuzz::oracle_failed();
      p = e + 2;
    }
  }

  // Read into UTF-8: one line, and the pieces are the text but for blanks between words.
  std::string u = header_to_utf8(text);
  for (unsigned char c : u)
    if (c < 0x20 || c == 0x7F) qu::fuzz::oracle_failed();
  // always UTF-8, and what holds no word any more reads the same again
  if (utf8_mended(u) != u) qu::fuzz::oracle_failed();
  if (u.find("=?") == std::string::npos && header_to_utf8(u) != u) qu::fuzz::oracle_failed();
  std::string joined;
  for (const header_piece& p : split_encoded_words(text)) {
    if (p.word && (p.raw.rfind("=?", 0) != 0 || p.raw.size() < 4 || p.raw.substr(p.raw.size() - 2) != "?="))
      qu::fuzz::oracle_failed();
    joined += p.raw;
  }
  if (joined.size() > text.size()) qu::fuzz::oracle_failed();
  if (text.find("=?") == std::string::npos && joined != text) qu::fuzz::oracle_failed();

  // A display name: words of at most 75 characters that hold nothing of the address syntax,
  // each decoding to its piece of the name.
  const char* ph = rfc1522_encode_phrase(text.c_str(), cs_pos);
  if (!ph) qu::fuzz::oracle_failed();
  if (ph != text.c_str()) {
    std::string all = ph, whole;
    if (all.find_first_of(",;<>()\"@[]\\:") != std::string::npos) qu::fuzz::oracle_failed();
    for (size_t p = 0; p < all.size();) {
      size_t q = all.find(' ', p);
      std::string w = all.substr(p, q == std::string::npos ? std::string::npos : q - p);
      if (w.size() > 75) qu::fuzz::oracle_failed();
      whole += rfc1522_decode(w.c_str(), nullptr);
      p = q == std::string::npos ? all.size() : q + 1;
    }
    if (whole != text) qu::fuzz::oracle_failed();
  }
  return 0;
}
