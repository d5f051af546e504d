// Base64: decoding arbitrary lines, and encoding arbitrary bytes in arbitrary chunks, which
// must decode back to the same bytes however the text is cut into lines.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/encodings.h"
#include "mime_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qu::fuzz::quiet_reports();
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  int len = 0;
  base64_decode(nullptr, &len);
  for (size_t i = 0; i < text.size(); i += 255) {
    std::string line = text.substr(i, 255);
    const char* r = base64_decode(line.c_str(), &len);
    // Up to three bytes of a group begun on the line before come out here.
    if (r && (len < 0 || static_cast<size_t>(len) > line.size() + 3)) qu::fuzz::oracle_failed();
  }
  base64_decode(nullptr, &len);

  size_t chunk = 1 + data[0] % ENC_MAX_INPUT;
  size_t piece = 1 + (size > 1 ? data[1] : 0) % 254;
  std::string enc = base64_encode(nullptr, 0);
  for (size_t i = 1; i < size; i += chunk) {
    size_t n = size - i < chunk ? size - i : chunk;
    const char* r = base64_encode(reinterpret_cast<const char*>(data) + i, static_cast<int>(n));
    if (!r) qu::fuzz::oracle_failed();
    enc += r;
  }
  enc += base64_encode(nullptr, 0);
  std::string back;
  base64_decode(nullptr, &len);
  for (size_t i = 0; i < enc.size(); i += piece) {
    std::string p = enc.substr(i, piece) + "\n";
    const char* r = base64_decode(p.c_str(), &len);
    if (!r) qu::fuzz::oracle_failed();
    back.append(r, static_cast<size_t>(len));
  }
  if (!base64_decode(nullptr, &len)) qu::fuzz::oracle_failed();
  if (back != std::string(reinterpret_cast<const char*>(data) + 1, size - 1)) qu::fuzz::oracle_failed();
  return 0;
}
