// Quoted-printable: decoding arbitrary lines (both modes, every cut of a line), and encoding
// arbitrary bytes in arbitrary chunks, which must decode back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/encodings.h"
#include "mime_fuzz_support.h"

namespace {

std::string encode_all(const uint8_t* data, size_t size, size_t chunk) {
  std::string out = qprt_encode(nullptr, 0);
  for (size_t i = 0; i < size; i += chunk) {
    size_t n = size - i < chunk ? size - i : chunk;
    const char* r = qprt_encode(reinterpret_cast<const char*>(data) + i, static_cast<int>(n));
    if (!r) qu::fuzz::oracle_failed();  // the output buffer holds every input
    out += r;
  }
  out += qprt_encode(nullptr, 0);
  return out;
}

std::string decode_all(const std::string& enc, size_t piece) {
  std::string out;
  int len = 0;
  qprt_decode(nullptr, &len);
  size_t i = 0;
  while (i < enc.size()) {
    size_t e = enc.find('\n', i);
    e = e == std::string::npos ? enc.size() : e + 1;
    for (size_t k = i; k < e; k += piece) {
      std::string p = enc.substr(k, std::min(piece, e - k));
      const char* r = qprt_decode(p.c_str(), &len);
      if (!r) qu::fuzz::oracle_failed();
      out.append(r, static_cast<size_t>(len));
    }
    i = e;
  }
  const char* r = qprt_decode(nullptr, &len);
  out.append(r, static_cast<size_t>(len));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qu::fuzz::quiet_reports();
  if (size == 0) return 0;
  // Arbitrary text as input to the decoder, cut into lines of at most 255 characters.
  std::string text(reinterpret_cast<const char*>(data), size);
  for (int header = 0; header < 2; ++header) {
    qprt_header = header;
    int len = 0;
    qprt_decode(nullptr, &len);
    for (size_t i = 0; i < text.size(); i += 255) {
      std::string line = text.substr(i, 255);
      const char* r = qprt_decode(line.c_str(), &len);
      if (r && (len < 0 || static_cast<size_t>(len) > line.size() + 2)) qu::fuzz::oracle_failed();
    }
    qprt_decode(nullptr, &len);
  }
  qprt_header = 0;
  // Round trip: the first byte picks the chunk size.
  size_t chunk = 1 + data[0] % ENC_MAX_INPUT;
  std::string enc = encode_all(data + 1, size - 1, chunk);
  for (size_t piece : {size_t{255}, size_t{3}})
    if (decode_all(enc, piece) != std::string(reinterpret_cast<const char*>(data) + 1, size - 1))
      qu::fuzz::oracle_failed();
  return 0;
}
