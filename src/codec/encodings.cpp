#include "codec/encodings.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "base/report.h"
#include "codec/charset.h"

int qprt_header = 0;
long decode_failures = 0;

const encoding_rec supp_encodings[] = {
    {ENC_NONE, "none", dumb_encode, dumb_decode, 80},
    {ENC_7BIT, "7bit", sevenbit_encode, sevenbit_decode, 80},
    {ENC_QPRT, "quoted-printable", qprt_encode, qprt_decode, 76},
    {ENC_BASE64, "base64", base64_encode, base64_decode, 76},
    {ENC_8BIT, "8bit", eightbit_encode, eightbit_decode, 80},
    {ENC_BINARY, "binary", dumb_encode, dumb_decode, 255},
    {ENC_UNKNOWN, "unknown", dumb_encode, dumb_decode, 90},
};

namespace {

constexpr int QP_LINE_LEN = 76;

// Output room for the worst case of one encoder call: every input byte escaped (three
// characters) plus a soft line break for every 24 escapes, or 4/3 of the input for base64.
constexpr size_t ENC_BUF_LEN = ENC_MAX_INPUT * 3 + 2 * (ENC_MAX_INPUT * 3 / 24 + 2) + 16;
char enc_buf[ENC_BUF_LEN];
// A decoded line never outgrows its input, plus the two characters a quoted-printable piece may
// carry over from the one before.
char dec_buf[DEC_MAX_INPUT + 8];

const char sevenbit_chars[] = "\r\n\t";
const char base64_albet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
const char hex_char1[] = "0123456789ABCDEF";
const char hex_char2[] = "0123456789abcdef";

// Streaming state.
int col = 0;
unsigned char triplet[3];
int trlen = 0;
char four[4];
int fourlen = 0;
// Quoted-printable decoder: an escape or soft break cut off at the end of the last piece.
char qp_held[2];
int qp_held_len = 0;

// Value of each byte in the base64 alphabet: 0-63, 64 for "=", 255 outside it.
struct b64_table {
  unsigned char v[256];
  b64_table() {
    std::memset(v, 255, sizeof v);
    for (int i = 0; i < 65; ++i) v[static_cast<unsigned char>(base64_albet[i])] = static_cast<unsigned char>(i);
  }
};
const b64_table b64;

// Value of a hexadecimal digit in either case, or -1.
struct hex_table {
  signed char v[256];
  hex_table() {
    std::memset(v, -1, sizeof v);
    for (int i = 0; i < 16; ++i) {
      v[static_cast<unsigned char>(hex_char1[i])] = static_cast<signed char>(i);
      v[static_cast<unsigned char>(hex_char2[i])] = static_cast<signed char>(i);
    }
  }
};
const hex_table hexv;

inline int hex2(const char* p) {
  int a = hexv.v[static_cast<unsigned char>(p[0])];
  if (a < 0) return -1;
  int b = hexv.v[static_cast<unsigned char>(p[1])];
  return b < 0 ? -1 : a * 16 + b;
}

const char* fail(const char* text) {
  display_msg(MSG_WARN, "MIME", "%s", text);
  return nullptr;
}

const char* decode_failed() {
  ++decode_failures;
  return nullptr;
}

inline void put_group(char* o, const unsigned char* t, int n) {
  unsigned a = t[0], b = n > 1 ? t[1] : 0, c = n > 2 ? t[2] : 0;
  o[0] = base64_albet[a >> 2];
  o[1] = base64_albet[((a & 3) << 4) | (b >> 4)];
  o[2] = n > 1 ? base64_albet[((b & 15) << 2) | (c >> 6)] : '=';
  o[3] = n > 2 ? base64_albet[c & 63] : '=';
}

// The two characters of every 12-bit value, as the 16-bit word they make in memory (first
// character in the low byte): a group of three bytes is two look-ups.
struct b64_pair_table {
  uint16_t p[4096];
  b64_pair_table() {
    for (int i = 0; i < 4096; ++i) {
      char two[2] = {base64_albet[i >> 6], base64_albet[i & 63]};
      std::memcpy(&p[i], two, 2);
    }
  }
};
const b64_pair_table b64_pairs;

inline void put_group3(char* o, const unsigned char* t) {
  unsigned v = static_cast<unsigned>(t[0]) << 16 | static_cast<unsigned>(t[1]) << 8 | t[2];
  uint32_t four = b64_pairs.p[v >> 12] | static_cast<uint32_t>(b64_pairs.p[v & 0xfff]) << 16;
  std::memcpy(o, &four, 4);
}

// Two groups from six bytes at t, read in one load of eight (the caller makes sure eight are
// there): four look-ups and one store of eight characters.
inline void put_groups6(char* o, const unsigned char* t) {
  uint64_t w;
  std::memcpy(&w, t, 8);
  w = __builtin_bswap64(w);  // the first byte is the most significant
  uint64_t eight = static_cast<uint64_t>(b64_pairs.p[(w >> 52) & 0xfff]) |
                   static_cast<uint64_t>(b64_pairs.p[(w >> 40) & 0xfff]) << 16 |
                   static_cast<uint64_t>(b64_pairs.p[(w >> 28) & 0xfff]) << 32 |
                   static_cast<uint64_t>(b64_pairs.p[(w >> 16) & 0xfff]) << 48;
  std::memcpy(o, &eight, 8);
}

#if defined(__x86_64__)
// Four groups per step with SSSE3: twelve bytes spread into sixteen 6-bit values, which become
// characters through one byte shuffle of offsets. Reads sixteen bytes at t.
__attribute__((target("ssse3"))) inline void put_groups12_ssse3(char* o, const unsigned char* t) {
  __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
  in = _mm_shuffle_epi8(in, _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1));
  const __m128i t0 = _mm_and_si128(in, _mm_set1_epi32(0x0fc0fc00));
  const __m128i t1 = _mm_mulhi_epu16(t0, _mm_set1_epi32(0x04000040));
  const __m128i t2 = _mm_and_si128(in, _mm_set1_epi32(0x003f03f0));
  const __m128i t3 = _mm_mullo_epi16(t2, _mm_set1_epi32(0x01000010));
  const __m128i idx = _mm_or_si128(t1, t3);  // one 6-bit value per byte, in output order
  // 0-25 -> 'A'.., 26-51 -> 'a'.., 52-61 -> '0'.., 62 -> '+', 63 -> '/'
  __m128i sel = _mm_subs_epu8(idx, _mm_set1_epi8(51));
  const __m128i less = _mm_cmpgt_epi8(_mm_set1_epi8(26), idx);
  sel = _mm_or_si128(sel, _mm_and_si128(less, _mm_set1_epi8(13)));
  const __m128i shift = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                      '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62,
                                      '/' - 63, 'A', 0, 0);
  const __m128i out = _mm_add_epi8(_mm_shuffle_epi8(shift, sel), idx);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), out);
}
// Encodes groups of twelve while at least sixteen bytes remain; returns the bytes taken.
__attribute__((target("ssse3"))) int put_run_ssse3(char* o, const unsigned char* t, int n) {
  int i = 0;
  for (; n - i >= 16; i += 12, o += 16) put_groups12_ssse3(o, t + i);
  return i;
}
const bool have_ssse3 = __builtin_cpu_supports("ssse3");
#endif

// One line of 76 characters from 57 bytes: nineteen groups, read only inside the 57 bytes.
inline void put_line57(char* o, const unsigned char* t) {
  for (int g = 0; g < 18; g += 2) put_groups6(o + g * 4, t + g * 3);
  put_group3(o + 72, t + 54);
}
#if defined(__x86_64__)
__attribute__((target("ssse3"))) void put_lines57_ssse3(char* o, const unsigned char* t,
                                                        size_t lines) {
  for (; lines; --lines, t += 57, o += 77) {
    put_groups12_ssse3(o, t);
    put_groups12_ssse3(o + 16, t + 12);
    put_groups12_ssse3(o + 32, t + 24);
    put_groups12_ssse3(o + 48, t + 36);  // reads up to byte 52
    put_groups6(o + 64, t + 48);         // reads up to byte 56
    put_group3(o + 72, t + 54);
    o[76] = '\n';
  }
}
#endif

// Decodes one group of four alphabet values (64 = "="); returns the byte count, -1 if invalid.
inline int decode_group(const unsigned char* v, unsigned char* out) {
  if (v[0] == 64 || v[1] == 64 || v[0] > 64 || v[1] > 64 || v[2] > 64 || v[3] > 64) return -1;
  if (v[2] == 64 && v[3] != 64) return -1;
  out[0] = static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4));
  if (v[2] == 64) return 1;
  out[1] = static_cast<unsigned char>(((v[1] & 15) << 4) | (v[2] >> 2));
  if (v[3] == 64) return 2;
  out[2] = static_cast<unsigned char>(((v[2] & 3) << 6) | v[3]);
  return 3;
}

// Quoted-printable decoding of one line into out (room for strlen(line) bytes); returns the
// byte count.
int qp_decode_into(const char* line, size_t n, bool header, char* out) {
  int o = 0;
  size_t i = 0;
  while (i < n) {
    if (!header) {
      // Runs of ordinary characters are copied whole.
      const void* eq = std::memchr(line + i, '=', n - i);
      size_t e = eq ? static_cast<size_t>(static_cast<const char*>(eq) - line) : n;
      std::memcpy(out + o, line + i, e - i);
      o += static_cast<int>(e - i);
      i = e;
      if (i >= n) break;
    }
    char c = line[i];
    if (c == '=') {
      if (i + 1 >= n) break;  // a soft break whose line end was already removed
      char d = line[i + 1];
      if (d == '\n') {
        i += 2;
        continue;
      }
      if (d == '\r') {
        i += 2;
        if (i < n && line[i] == '\n') ++i;
        continue;
      }
      if (i + 2 < n) {
        int h = hex2(line + i + 1);
        if (h >= 0) {
          out[o++] = static_cast<char>(h);
          i += 3;
          continue;
        }
      }
      out[o++] = '=';
      ++i;
      continue;
    }
    out[o++] = c == '_' ? ' ' : c;  // only reached in header mode for anything but "="
    ++i;
  }
  return o;
}

inline void put_escape(std::string& out, unsigned char b) {
  out += '=';
  out += hex_char1[b >> 4];
  out += hex_char1[b & 15];
}

// The "Q" form of a header chunk: no line breaks, blanks as "_", "?", "_", "=" and every
// control or 8-bit byte escaped.
void q_encode_word(const char* s, size_t n, std::string& out) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b == ' ')
      out += '_';
    else if (b > 32 && b < 127 && b != '=' && b != '?' && b != '_')
      out += static_cast<char>(b);
    else
      put_escape(out, b);
  }
}

void b_encode_word(const char* s, size_t n, std::string& out) {
  char g[4];
  for (size_t i = 0; i < n; i += 3) {
    int k = n - i >= 3 ? 3 : static_cast<int>(n - i);
    put_group(g, reinterpret_cast<const unsigned char*>(s + i), k);
    out.append(g, 4);
  }
}

// Base64 decoding of a whole encoded word; a last group short of its padding is completed.
bool b_decode_word(const char* s, size_t n, std::string& out) {
  unsigned char v[4];
  int k = 0;
  unsigned char bytes[3];
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = b64.v[static_cast<unsigned char>(s[i])];
    if (x == 255) continue;
    v[k++] = x;
    if (k == 4) {
      int m = decode_group(v, bytes);
      if (m < 0) return false;
      out.append(reinterpret_cast<char*>(bytes), static_cast<size_t>(m));
      k = 0;
    }
  }
  if (k == 1) return false;
  if (k > 1) {
    while (k < 4) v[k++] = 64;
    int m = decode_group(v, bytes);
    if (m < 0) return false;
    out.append(reinterpret_cast<char*>(bytes), static_cast<size_t>(m));
  }
  return true;
}

// Bytes of the character at i: a UTF-8 sequence (at most four bytes, whatever follows a broken
// lead byte) when `utf8`, else one byte.
size_t char_len_at(const char* s, size_t i, size_t n, bool utf8) {
  unsigned char lead = static_cast<unsigned char>(s[i]);
  size_t want = !utf8 ? 1 : lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 && lead < 0xF0 ? 3
                : lead >= 0xC0 && lead < 0xE0 ? 2 : 1;
  size_t len = 1;
  while (len < want && i + len < n && (static_cast<unsigned char>(s[i + len]) & 0xC0) == 0x80) ++len;
  return len;
}

// `s` as encoded words of at most 75 characters each, cut only between characters; a blank
// separates the words (readers drop it, so the text reads back whole).
void append_encoded_words(const char* s, size_t n, bool utf8, char letter, const std::string& cs_name,
                          std::string& out) {
  const std::string head = "=?" + cs_name + "?" + letter + "?";
  const size_t room = head.size() + 2 + 12 <= 75 ? 75 - head.size() - 2 : 12;
  std::string raw, enc;
  bool first = true;
  auto close = [&] {
    if (raw.empty()) return;
    if (!first) out += ' ';
    first = false;
    out += head;
    if (letter == 'Q')
      q_encode_word(raw.data(), raw.size(), out);
    else
      b_encode_word(raw.data(), raw.size(), out);
    out += "?=";
    raw.clear();
    enc.clear();
  };
  for (size_t i = 0; i < n;) {
    size_t len = char_len_at(s, i, n, utf8);
    size_t grown;
    if (letter == 'Q') {
      std::string piece;
      q_encode_word(s + i, len, piece);
      grown = enc.size() + piece.size();
      if (grown > room && !raw.empty()) close();
      enc += piece;
    } else {
      grown = (raw.size() + len + 2) / 3 * 4;
      if (grown > room && !raw.empty()) close();
    }
    raw.append(s + i, len);
    i += len;
  }
  close();
}

}  // namespace

const encoding_rec* get_encoding_by_code(int code) {
  for (const encoding_rec* e = supp_encodings;; ++e) {
    if (e->enc_code == code) return e;
    if (e->enc_code == ENC_UNKNOWN) return nullptr;
  }
}

const encoding_rec* get_encoding_by_name(const char* name) {
  if (!name) return nullptr;
  for (const encoding_rec* e = supp_encodings;; ++e) {
    if (strcasecmp(e->enc_name, name) == 0) return e;
    if (e->enc_code == ENC_UNKNOWN) return nullptr;
  }
}

int get_hex(const char* p) {
  if (!p || !p[0]) return -1;
  return hex2(p);
}

// ---- pass-through, 7bit, 8bit ----------------------------------------------------------------

namespace {
const char* copy_to_nul(const char* data, int len) {
  int i = 0;
  for (; i < len && data[i]; ++i) enc_buf[i] = data[i];
  enc_buf[i] = '\0';
  return enc_buf;
}

const char* copy_line(const char* line, int* len) {
  size_t n = std::strlen(line);
  std::memcpy(dec_buf, line, n + 1);
  if (len) *len = static_cast<int>(n);
  return dec_buf;
}
}  // namespace

const char* dumb_encode(const char* data, int len) {
  if (!data || len <= 0) return "";
  if (len > ENC_MAX_INPUT) return fail("Encode: Input buffer too long");
  return copy_to_nul(data, len);
}

const char* dumb_decode(const char* line, int* len) {
  if (len) *len = 0;
  if (!line) return "";
  if (std::strlen(line) > DEC_MAX_INPUT) return fail("Decode: Input buffer too long");
  return copy_line(line, len);
}

const char* sevenbit_encode(const char* data, int len) {
  if (!data || len <= 0) return "";
  if (len > ENC_MAX_INPUT) return fail("Input buffer too long\n");
  int o = 0;
  for (int i = 0; i < len; ++i) {
    unsigned char b = static_cast<unsigned char>(data[i]);
    if (!b) continue;
    b &= 0x7F;
    if (b < 32 && !std::strchr(sevenbit_chars, b)) b = ' ';
    enc_buf[o++] = static_cast<char>(b);
  }
  enc_buf[o] = '\0';
  return enc_buf;
}

const char* sevenbit_decode(const char* line, int* len) {
  if (len) *len = 0;
  if (!line) return "";
  if (std::strlen(line) > DEC_MAX_INPUT) return fail("7bit: Input buffer too long\n");
  return copy_line(line, len);
}

const char* eightbit_encode(const char* data, int len) {
  if (!data || len <= 0) return "";
  if (len > ENC_MAX_INPUT) return fail("8bit: Input buffer too long\n");
  return copy_to_nul(data, len);
}

const char* eightbit_decode(const char* line, int* len) {
  if (len) *len = 0;
  if (!line) return "";
  if (std::strlen(line) > DEC_MAX_INPUT) return fail("8bit: Input buffer too long\n");
  return copy_line(line, len);
}

// ---- quoted-printable --------------------------------------------------------------------------

const char* qprt_encode(const char* data, int len) {
  if (!data || len <= 0) {
    col = 0;
    return "";
  }
  if (len > ENC_MAX_INPUT) return fail("Qprt: Input buffer too long\n");
  const bool header = qprt_header != 0;
  const int L = QP_LINE_LEN;
  size_t o = 0;
  auto put = [&](char c) { enc_buf[o++] = c; };
  auto soft = [&] {
    put('=');
    put('\n');
    col = 0;
  };
  auto escape = [&](unsigned char b) {
    put('=');
    put(hex_char1[b >> 4]);
    put(hex_char1[b & 15]);
    col += 3;
  };
  for (int i = 0; i < len; ++i) {
    // Never needed with the buffer sized for the worst case; kept so that a change of the
    // rules cannot turn into an overrun.
    if (o + 8 > sizeof enc_buf) return fail("Qprt: Input buffer too long\n");
    unsigned char b = static_cast<unsigned char>(data[i]);
    bool next_nl = i + 1 < len && data[i + 1] == '\n';
    if (b == ' ' || b == '\t') {
      if (header && b == ' ') {
        put('_');
        ++col;
      } else if (header) {
        escape(b);
      } else if (!next_nl) {
        put(static_cast<char>(b));
        ++col;
        if (col >= L - 1) soft();
      } else {
        if (col >= L - 4) soft();
        escape(b);
      }
    } else if (b == '\n' && !header) {
      put('\n');
      col = 0;
    } else if (((b >= 33 && b <= 60) || (b >= 62 && b <= 126)) && !(header && (b == '?' || b == '_'))) {
      put(static_cast<char>(b));
      ++col;
      if (!header && col >= L - 1 && !next_nl) soft();
    } else {
      if (!header && col >= L - 4) soft();
      escape(b);
    }
  }
  enc_buf[o] = '\0';
  return enc_buf;
}

const char* qprt_decode(const char* line, int* len) {
  if (len) *len = 0;
  if (!line) {
    // Whatever was held back: "=X" was no escape after all; "=" and "=\r" were soft breaks.
    int o = 0;
    if (qp_held_len == 2 && qp_held[1] != '\r') {
      dec_buf[o++] = qp_held[0];
      dec_buf[o++] = qp_held[1];
    }
    qp_held_len = 0;
    dec_buf[o] = '\0';
    if (len) *len = o;
    return dec_buf;
  }
  size_t n = std::strlen(line);
  if (n > DEC_MAX_INPUT) {
    qp_held_len = 0;
    ++decode_failures;
    return fail("Qprt: Input buffer too long\n");
  }
  // A line cut by the reader may end inside an escape or a soft break: the held characters go
  // in front of the next piece.
  char joined[DEC_MAX_INPUT + 3];
  const char* in = line;
  size_t k = n;
  if (qp_held_len) {
    std::memcpy(joined, qp_held, static_cast<size_t>(qp_held_len));
    std::memcpy(joined + qp_held_len, line, n);
    k += static_cast<size_t>(qp_held_len);
    in = joined;
  }
  qp_held_len = 0;
  size_t tail = k;
  if (k >= 1 && in[k - 1] == '=')
    tail = k - 1;
  else if (k >= 2 && in[k - 2] == '=' &&
           (in[k - 1] == '\r' || hexv.v[static_cast<unsigned char>(in[k - 1])] >= 0))
    tail = k - 2;
  if (tail < k) {
    qp_held_len = static_cast<int>(k - tail);
    std::memcpy(qp_held, in + tail, k - tail);
    k = tail;
  }
  int o = qp_decode_into(in, k, qprt_header != 0, dec_buf);
  dec_buf[o] = '\0';
  if (len) *len = o;
  return dec_buf;
}

// ---- base64 ------------------------------------------------------------------------------------

const char* base64_encode_3(const char* data, int n) {
  static char group[5];
  if (!data || n < 1 || n > 3) return nullptr;
  put_group(group, reinterpret_cast<const unsigned char*>(data), n);
  group[4] = '\0';
  return group;
}

const char* base64_decode_4(const char* chars, int* n) {
  static char decoded[4];
  if (!chars || std::strlen(chars) != 4) return nullptr;
  unsigned char v[4];
  for (int i = 0; i < 4; ++i) v[i] = b64.v[static_cast<unsigned char>(chars[i])];
  int m = decode_group(v, reinterpret_cast<unsigned char*>(decoded));
  if (m < 0) return nullptr;
  decoded[m] = '\0';
  if (n) *n = m;
  return decoded;
}

size_t base64_lines_size(size_t n) { return (n + 2) / 3 * 4 + (n + 56) / 57; }

size_t base64_encode_lines(const char* data, size_t n, char* out) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(data);
  char* o = out;
  size_t lines = n / 57;
#if defined(__x86_64__)
  if (have_ssse3) {
    put_lines57_ssse3(o, s, lines);
    o += lines * 77;
    s += lines * 57;
  } else
#endif
  {
    for (size_t k = 0; k < lines; ++k, s += 57, o += 77) {
      put_line57(o, s);
      o[76] = '\n';
    }
  }
  size_t rest = n % 57;
  if (rest) {
    for (; rest >= 3; rest -= 3, s += 3, o += 4) put_group3(o, s);
    if (rest) {
      put_group(o, s, static_cast<int>(rest));
      o += 4;
    }
    *o++ = '\n';
  }
  return static_cast<size_t>(o - out);
}

const char* base64_encode(const char* data, int len) {
  if (!data || len <= 0) {
    if (trlen == 0) return "";
    put_group(enc_buf, triplet, trlen);
    enc_buf[4] = '\0';
    trlen = 0;
    return enc_buf;
  }
  if (len > ENC_MAX_INPUT) return fail("Base64: Input buffer too long");
  const unsigned char* s = reinterpret_cast<const unsigned char*>(data);
  int i = 0;
  size_t o = 0;
  // A full group waits until another byte arrives, so the flush always has something to pad.
  while (trlen < 3 && i < len) triplet[trlen++] = s[i++];
  if (i < len) {
    put_group(enc_buf + o, triplet, 3);
    o += 4;
    trlen = 0;
#if defined(__x86_64__)
    if (have_ssse3) {
      int took = put_run_ssse3(enc_buf + o, s + i, len - i);
      i += took;
      o += static_cast<size_t>(took) / 3 * 4;
    }
#endif
    for (; len - i > 8; i += 6, o += 8) put_groups6(enc_buf + o, s + i);
    for (; len - i > 3; i += 3, o += 4) put_group3(enc_buf + o, s + i);
    while (i < len) triplet[trlen++] = s[i++];
  }
  enc_buf[o] = '\0';
  return enc_buf;
}

const char* base64_decode(const char* line, int* len) {
  if (len) *len = 0;
  if (!line) {
    bool dropped = fourlen != 0;
    fourlen = 0;
    return dropped ? decode_failed() : "";
  }
  const unsigned char* s = reinterpret_cast<const unsigned char*>(line);
  unsigned char* out = reinterpret_cast<unsigned char*>(dec_buf);
  const unsigned char* T = b64.v;
  int o = 0;
  unsigned char v[4];
  for (int k = 0; k < fourlen; ++k) v[k] = T[static_cast<unsigned char>(four[k])];
  int k = fourlen;
  size_t i = 0;
  while (true) {
    if (k == 0) {
      // Whole groups of plain alphabet characters, the usual case, without the general path.
      // Each character is looked at only after the one before it was valid, so the scan never
      // passes the terminating NUL (which is outside the alphabet).
      while (o <= 250) {
        unsigned a = T[s[i]];
        if (a > 63) break;
        unsigned b = T[s[i + 1]];
        if (b > 63) break;
        unsigned c = T[s[i + 2]];
        if (c > 63) break;
        unsigned d = T[s[i + 3]];
        if (d > 63) break;
        out[o] = static_cast<unsigned char>((a << 2) | (b >> 4));
        out[o + 1] = static_cast<unsigned char>((b << 4) | (c >> 2));
        out[o + 2] = static_cast<unsigned char>((c << 6) | d);
        o += 3;
        i += 4;
      }
    }
    if (!s[i]) break;
    if (o > 250) {
      fourlen = 0;
      ++decode_failures;
      return fail("Base64: Input buffer too long");
    }
    unsigned char x = T[s[i]];
    if (x != 255) {
      four[k] = static_cast<char>(s[i]);
      v[k++] = x;
      if (k == 4) {
        int m = decode_group(v, out + o);
        if (m < 0) {
          fourlen = 0;
          return decode_failed();
        }
        o += m;
        k = 0;
      }
    }
    ++i;
  }
  fourlen = k;
  dec_buf[o] = '\0';
  if (len) *len = o;
  return dec_buf;
}

// ---- encoded words -----------------------------------------------------------------------------

const char* rfc1522_decode(const char* text, int* charset) {
  static std::string out;
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  out.clear();
  auto append = [&](const char* s, size_t k) { out.append(s, k); };
  bool want_charset = charset && *charset == -1;
  int words = 0;
  bool prev_word = false;
  size_t pos = 0;
  std::string word;
  while (true) {
    const char* p = std::strstr(text + pos, "=?");
    if (!p) {
      if (!words) return text;
      append(text + pos, n - pos);
      return out.c_str();
    }
    size_t at = static_cast<size_t>(p - text);
    bool blank_between = true;
    for (size_t i = pos; i < at; ++i)
      if (text[i] != ' ' && text[i] != '\t') blank_between = false;
    if (!(prev_word && blank_between)) append(text + pos, at - pos);

    // charset "?" letter "?" encoded-text "?="
    bool ok = false;
    size_t cs = at + 2;
    const char* q1 = std::strchr(text + cs, '?');
    if (q1 && static_cast<size_t>(q1 - text) - cs > 2 && q1[1] && q1[2] == '?') {
      char letter = q1[1];
      size_t body = static_cast<size_t>(q1 - text) + 3;
      const char* end = std::strstr(text + body, "?=");
      if (end && static_cast<size_t>(end - text) > body &&
          static_cast<size_t>(end - text) - (at + 1) > 6 && std::strchr("QqBb", letter)) {
        size_t bn = static_cast<size_t>(end - text) - body;
        word.clear();
        if (letter == 'Q' || letter == 'q') {
          qprt_header = 1;
          word.resize(bn);
          word.resize(static_cast<size_t>(qp_decode_into(text + body, bn, true, word.data())));
          qprt_header = 0;
          ok = true;
        } else {
          ok = b_decode_word(text + body, bn, word);
          if (!ok) ++decode_failures;
        }
        // A NUL would silently cut the header text short: keep such a word as it stands.
        if (ok && word.find('\0') != std::string::npos) ok = false;
        if (ok) {
          if (want_charset) {
            std::string name(text + cs, static_cast<size_t>(q1 - text) - cs);
            size_t star = name.find('*');  // a language suffix is not part of the name
            if (star != std::string::npos) name.resize(star);
            *charset = get_charset_pos(name.c_str());
            want_charset = false;
          }
          append(word.data(), word.size());
          ++words;
          prev_word = true;
          pos = static_cast<size_t>(end - text) + 2;
          continue;
        }
      }
    }
    append("=", 1);
    pos = at + 1;
    prev_word = false;
  }
}

const char* rfc1522_encode(const char* text, int charset, int encoding) {
  static std::string out;
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  int used = 0;
  while (supp_charsets[used].charset_code != 255) ++used;
  int cs = charset < 0 ? def_charset : charset;
  if (cs < 0 || cs >= used) cs = 0;
  const std::string& cs_name = supp_charsets[cs].charset_name;
  const bool utf8 = supp_charsets[cs].charset_code == supp_charsets[CHARSET_UTF8].charset_code;
  char letter = encoding == ENC_BASE64 ? 'B' : 'Q';

  struct chunk {
    size_t start, end;
    bool at_space, eight, blank;
  };
  std::vector<chunk> chunks;
  for (size_t pos = 0; pos < n;) {
    size_t start = pos, e = pos;
    while (e < n && text[e] == ' ') ++e;
    while (e < n && text[e] != ' ') ++e;
    if (e - start > 75) {
      e = start + 75;
      // Keep every encoded word made of whole characters.
      while (utf8 && e > start + 1 && (static_cast<unsigned char>(text[e]) & 0xC0) == 0x80) --e;
    }
    chunk c{start, e, e < n && text[e] == ' ', false, true};
    for (size_t i = start; i < e; ++i) {
      unsigned char b = static_cast<unsigned char>(text[i]);
      if (b >= 128) c.eight = true;
      if (b != ' ' && b != '\t') c.blank = false;
    }
    chunks.push_back(c);
    pos = e;
  }

  // Whether plain text begins or ends with what a reader takes for an encoded word (one of a
  // set nobody here reads, or text that only looks like one): blanks between it and a word
  // made here would vanish too.
  auto word_at = [&](const chunk& c, bool end) {
    size_t from = c.start;
    while (from < c.end && text[from] == ' ') ++from;
    if (c.end - from < 8) return false;
    std::vector<header_piece> p = split_encoded_words(std::string_view(text + from, c.end - from));
    return !p.empty() && (end ? p.back() : p.front()).word;
  };

  out.clear();
  int words = 0;
  // prev_encoded: the text so far ends with a word (made here or one it had already).
  bool prev_made = false, prev_encoded = false, prev_at_space = false;
  for (size_t k = 0; k < chunks.size(); ++k) {
    const chunk& c = chunks[k];
    // Such a word after one made here is encoded too, so the blank before it stays.
    bool encode = c.eight || (prev_made && word_at(c, false));
    if (!encode && c.blank && prev_encoded) {
      // Blanks between two encoded words vanish when read back: carry them inside a word.
      for (size_t j = k + 1; j < chunks.size() && !encode; ++j) {
        if (chunks[j].eight) encode = true;
        if (!chunks[j].blank) break;
      }
    }
    if (!encode) {
      out.append(text + c.start, c.end - c.start);
      prev_made = false;
      prev_encoded = word_at(c, true);
    } else {
      size_t from = c.start;
      if (prev_encoded) {
        if (prev_at_space) out += ' ';
      } else {
        // After plain text the blanks stay outside: a word must stand apart from the text.
        while (from < c.end && text[from] == ' ') ++from;
        out.append(text + c.start, from - c.start);
      }
      append_encoded_words(text + from, c.end - from, utf8, letter, cs_name, out);
      ++words;
      prev_made = prev_encoded = true;
    }
    prev_at_space = c.at_space;
  }
  return words ? out.c_str() : text;
}

const char* rfc1522_encode_phrase(const char* text, int charset) {
  static std::string out;
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  bool eight = false;
  for (size_t i = 0; i < n && !eight; ++i) eight = static_cast<unsigned char>(text[i]) >= 128;
  if (!eight) return text;
  int used = 0;
  while (supp_charsets[used].charset_code != 255) ++used;
  int cs = charset < 0 ? def_charset : charset;
  if (cs < 0 || cs >= used) cs = 0;
  const bool utf8 = supp_charsets[cs].charset_code == supp_charsets[CHARSET_UTF8].charset_code;
  const std::string head = "=?" + supp_charsets[cs].charset_name + "?Q?";
  const size_t room = 75 - head.size() - 2;
  out.clear();
  std::string word;
  auto close_word = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += head + word + "?=";
    word.clear();
  };
  for (size_t i = 0; i < n;) {
    // One character: a UTF-8 sequence stays within one word.
    // A character is at most four bytes, whatever follows a broken lead byte.
    size_t len = 1;
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t want = !utf8 ? 1 : lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 && lead < 0xF0 ? 3
                  : lead >= 0xC0 && lead < 0xE0 ? 2 : 1;
    while (len < want && i + len < n && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80)
      ++len;
    std::string enc;
    for (size_t k = i; k < i + len; ++k) {
      unsigned char b = static_cast<unsigned char>(text[k]);
      if (std::isalnum(b) && b < 128)
        enc += static_cast<char>(b);
      else if (b == ' ')
        enc += '_';
      else if (std::strchr("!*+-/", b) && b)
        enc += static_cast<char>(b);
      else
        put_escape(enc, b);
    }
    if (word.size() + enc.size() > room) close_word();
    word += enc;
    i += len;
  }
  close_word();
  return out.c_str();
}

std::vector<header_piece> split_encoded_words(std::string_view text) {
  std::vector<header_piece> out;
  auto plain = [&](std::string_view t) {
    if (t.empty()) return;
    if (out.empty() || out.back().word) out.emplace_back();
    out.back().text.append(t);
    out.back().raw.append(t);
  };
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  size_t pos = 0;
  while (pos < text.size()) {
    size_t at = text.find("=?", pos);
    if (at == std::string_view::npos) break;
    // charset "?" letter "?" encoded-text "?=", no blanks anywhere
    size_t q1 = text.find('?', at + 2);
    bool ok = q1 != std::string_view::npos && q1 - (at + 2) > 2 && q1 + 2 < text.size() &&
              text[q1 + 2] == '?' && std::strchr("QqBb", text[q1 + 1]) && text[q1 + 1];
    size_t body = ok ? q1 + 3 : 0;
    size_t end = ok ? text.find("?=", body) : std::string_view::npos;
    ok = ok && end != std::string_view::npos && end > body;
    std::string word;
    if (ok)
      for (size_t i = at + 2; i < end && ok; ++i) ok = !blank(text[i]) && text[i] != '\n' && text[i] != '\r';
    if (ok) {
      char letter = text[q1 + 1];
      if (letter == 'Q' || letter == 'q') {
        word.resize(end - body);
        word.resize(static_cast<size_t>(qp_decode_into(text.data() + body, end - body, true, word.data())));
      } else {
        for (size_t i = body; i < end && ok; ++i) ok = b64.v[static_cast<unsigned char>(text[i])] != 255;
        ok = ok && b_decode_word(text.data() + body, end - body, word);
      }
      ok = ok && word.find('\0') == std::string::npos;
    }
    if (!ok) {
      plain(text.substr(pos, at + 2 - pos));
      pos = at + 2;
      continue;
    }
    std::string_view between = text.substr(pos, at - pos);
    bool only_blanks = std::all_of(between.begin(), between.end(), blank);
    if (!(only_blanks && !out.empty() && out.back().word)) plain(between);
    header_piece p;
    p.word = true;
    p.text = std::move(word);
    p.charset.assign(text.substr(at + 2, q1 - (at + 2)));
    if (size_t star = p.charset.find('*'); star != std::string::npos) p.charset.resize(star);
    p.raw.assign(text.substr(at, end + 2 - at));
    out.push_back(std::move(p));
    pos = end + 2;
  }
  plain(text.substr(pos));
  return out;
}
