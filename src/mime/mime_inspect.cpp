/*
 * Writes the MIME structure of a message as JSON for the inspection tool. The table from
 * mime_inspect_members holds writers that append to one output string; the parts writer scans the
 * message first if it has no chain yet, then has emit_part decode and describe the parts in chain
 * order. Decoded content is hashed twice, as it stands and after normalized_text, so texts that
 * differ just in CRLF or closing line feeds share the second digest. For the hash itself,
 * sha256_hex pads the data and compress folds it in, 64 bytes at a time.
 */
#include "mime/mime_inspect.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "codec/encodings.h"
#include "mime/mime.h"

namespace qu {

namespace {

// ---- SHA-256 (FIPS 180-4) ----------------------------------------------------------------------

constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie between 1 and 31: with 0 the left shift would be by the full 32 bits, which is
// undefined.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Folds one 64-byte block into h. The result depends on what h already holds, so blocks must be
// passed in message order. Sums wrap modulo 2^32, as the algorithm requires.
void compress(uint32_t h[8], const unsigned char* block) {
  uint32_t w[64];
  // Words are read high byte first whatever the host's byte order: the bytes 61 62 63 80 give
  // 0x61626380.
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t{block[4 * i]} << 24) | (uint32_t{block[4 * i + 1]} << 16) |
           (uint32_t{block[4 * i + 2]} << 8) | uint32_t{block[4 * i + 3]};
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
    uint32_t ch = (e & f) ^ (~e & g);
    uint32_t t1 = hh + S1 + ch + K[i] + w[i];
    uint32_t S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
    uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    uint32_t t2 = S0 + maj;
    // The variables move down from the last one, so each takes its neighbour's value from before
    // this round.
    hh = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
}

void json_number(std::string& out, long long v) { out += std::to_string(v); }

void json_text_or_null(std::string& out, const char* s) {
  if (s)
    json_string(out, s);
  else
    out += "null";
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The canonical entry of a set: the first entry with its code.
const charset_rec* canonical(const charset_rec* cs) {
  if (!cs) return nullptr;
  // The table ends at the entry with code 255. A set whose code is not in the table is returned as
  // it came, so its own name is still printed.
  for (int i = 0; supp_charsets[i].charset_code != 255; ++i)
    if (supp_charsets[i].charset_code == cs->charset_code) return &supp_charsets[i];
  return cs;
}

void emit_part(std::string& o, msg_rec* msg, mime_part* p) {
  std::string content;
  // The result is not looked at: a part whose file cannot be opened is still listed, with length 0
  // and the digests of empty content.
  decode_mime_part(msg, p, &content);
  o += "{\"type\":";
  json_string(o, p->mailcap ? lower(p->mailcap->type_name + "/" + p->mailcap->subtype_name)
                            : std::string("text/plain"));
  o += ",\"encoding\":";
  json_string(o, p->encoding ? p->encoding->enc_name : "8bit");
  o += ",\"charset\":";
  const charset_rec* cs = canonical(p->charset);
  json_text_or_null(o, cs ? cs->charset_name.c_str() : nullptr);
  o += ",\"name\":";
  json_text_or_null(o, get_mime_fname(p));
  o += ",\"start\":";
  json_number(o, p->m_start);
  o += ",\"end\":";
  json_number(o, p->m_end);
  o += ",\"flags\":[";
  bool first = true;
  for (const std::string& f : part_flag_list(p->flags)) {
    if (!first) o += ',';
    first = false;
    json_string(o, f);
  }
  o += "],\"decoded_len\":";
  json_number(o, static_cast<long long>(content.size()));
  o += ",\"sha256\":";
  json_string(o, sha256_hex(content));
  o += ",\"sha256_text\":";
  json_string(o, sha256_hex(normalized_text(content)));
  o += '}';
}

}  // namespace

std::string sha256_hex(std::string_view data) {
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t n = data.size(), i = 0;
  for (; n - i >= 64; i += 64) compress(h, p + i);
  unsigned char last[128] = {};
  size_t rest = n - i;
  std::memcpy(last, p + i, rest);
  last[rest] = 0x80;
  // The padding needs 9 bytes after the rest: the 0x80 mark and an 8-byte length. A rest of 55
  // still fits in one block (64); a rest of 56 needs a second.
  size_t blocks = rest + 9 > 64 ? 2 : 1;
  uint64_t bits = static_cast<uint64_t>(n) * 8;
  // The bit count goes into the last 8 bytes, lowest byte at the very end, which makes it
  // big-endian.
  for (int k = 0; k < 8; ++k) last[blocks * 64 - 1 - k] = static_cast<unsigned char>(bits >> (8 * k));
  for (size_t b = 0; b < blocks; ++b) compress(h, last + 64 * b);
  char out[65];
  // Each call writes 8 digits and a NUL that the next call overwrites; the last NUL lands in
  // out[64], hence the 65 bytes.
  for (int k = 0; k < 8; ++k) std::snprintf(out + 8 * k, 9, "%08x", h[k]);
  return std::string(out, 64);
}

std::string normalized_text(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    // Just the carriage return directly before a line feed is dropped. A lone one stays, and of CR
    // CR LF the first stays.
    if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') continue;
    out += data[i];
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::vector<std::string> part_flag_list(int flags) {
  static const struct {
    int bit;
    const char* name;
  } names[] = {{PF_PREAMBLE, "PF_PREAMBLE"}, {PF_EPILOGUE, "PF_EPILOGUE"}, {PF_ATTACH, "PF_ATTACH"},
               {PF_TEXT, "PF_TEXT"},         {PF_MAIN, "PF_MAIN"},         {PF_TEMPFILE, "PF_TEMPFILE"},
               {PF_ALTTEXT, "PF_ALTTEXT"}};
  std::vector<std::string> out;
  // Bits without an entry in the table are left out silently, so a new flag must be added above to
  // be printed.
  for (const auto& n : names)
    if (flags & n.bit) out.emplace_back(n.name);
  return out;
}

const std::vector<inspect_member>& mime_inspect_members() {
  static const std::vector<inspect_member> members = {
      {"subject_decoded",
       [](std::string& o, const inspect_ctx& c) {
         const std::string& s = c.msg->header->subject;
         // An empty subject is printed as null, not as an empty string.
         json_text_or_null(o, s.empty() ? nullptr : rfc1522_decode(s.c_str(), nullptr));
       }},
      {"parts",
       [](std::string& o, const inspect_ctx& c) {
         // Scanning here changes the message: the chain stays on it for later users. If the scan
         // yields no chain, the output is an empty array.
         if (!c.msg->mime) mime_scan(c.msg);
         o += '[';
         for (mime_part* p = c.msg->mime; p; p = p->m_next) {
           if (p != c.msg->mime) o += ',';
           emit_part(o, c.msg, p);
         }
         o += ']';
       }},
  };
  return members;
}

}  // namespace qu
