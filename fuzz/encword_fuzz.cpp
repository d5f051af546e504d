// Encoded words: decoding arbitrary header text, and encoding arbitrary text, which must
// decode back to itself whenever the text could not be mistaken for encoded words already.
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
  if (text.size() <= 200 && encoded.size() <= 200 && text.find("=?") == std::string::npos &&
      text.find("?=") == std::string::npos) {
    if (rfc1522_decode(encoded.c_str(), nullptr) != text) qu::fuzz::oracle_failed();
  }
  return 0;
}
