// Characters, glyphs and display columns in a line of UTF-8 text.
#include "widgets/textbuf_utf8.h"

#include <algorithm>
#include <iterator>

#include "base/utf8_rules.h"

namespace {

// Decodes, steps over and measures the characters of a byte line. Lengths, boundaries and widths
// rest on what tb_char_code returns, so a malformed byte counts alike in all of them: one
// character, one byte, one column. Glyph steps also take in the zero-width characters that follow,
// and the two conversions between bytes and columns add up widths from the start of the line, so
// their cost grows with its length. Nothing is kept between calls.
struct char_range {
  int lo, hi;
};

#include "widgets/textbuf_widths.inc"

template <size_t N>
bool in_table(const char_range (&t)[N], int c) {
  // The ranges must be sorted and must not overlap. upper_bound finds the first range that starts
  // after c, so only the one before it can hold c: with 10-20 and 30-40, 25 finds the second, and
  // the first ends at 20, so the answer is false.
  auto it = std::upper_bound(std::begin(t), std::end(t), c,
                             [](int v, const char_range& r) { return v < r.lo; });
  return it != std::begin(t) && c <= std::prev(it)->hi;
}

inline bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

int tb_char_code(const char* s, int len, int pos, int* nbytes) {
  auto set = [nbytes](int n) {
    if (nbytes) *nbytes = n;
  };
  if (!s || pos < 0 || pos >= len) {
    set(0);
    return -1;
  }
  auto u = [s](int i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b = u(pos);
  set(1);
  // The length is already 1 here and each -1 below leaves it so, which lets callers step past a
  // bad byte.
  if (b < 0x80) return b;
  int seq = qu::utf8::sequence_length(b);
  if (seq == 0) return -1;
  // The shift keeps the payload bits of the lead byte: for E2 82 AC, seq is 3 and the mask 0x0F
  // gives 2; the loop then makes 0x82 and 0x20AC.
  int need = seq - 1, code = b & (0x7F >> seq);
  unsigned char lo, hi;  // the range allowed for the second byte
  qu::utf8::second_byte_range(b, lo, hi);
  if (pos + need >= len) return -1;
  for (int i = 1; i <= need; ++i) {
    unsigned char c = u(pos + i);
    if (i == 1 ? (c < lo || c > hi) : !is_cont(c)) return -1;
    code = (code << 6) | (c & 0x3F);
  }
  set(need + 1);
  return code;
}

int tb_char_len(const char* s, int len, int pos) {
  int n = 0;
  tb_char_code(s, len, pos, &n);
  return n;
}

int tb_next_char(const char* s, int len, int pos) {
  if (pos >= len) return len;
  return pos + std::max(tb_char_len(s, len, std::max(pos, 0)), 1);
}

// Only the nearest byte before pos that is not a continuation byte can own the continuation
// bytes between it and pos; when its sequence does not end exactly at pos, the byte before pos
// stands alone.
int tb_prev_char(const char* s, int len, int pos) {
  pos = std::min(pos, len);
  if (pos <= 0) return 0;
  auto u = [s](int i) { return static_cast<unsigned char>(s[i]); };
  if (!is_cont(u(pos - 1))) return pos - 1;
  for (int p = pos - 2; p >= 0 && p >= pos - 4; --p) {
    if (is_cont(u(p))) continue;
    // With a stray 80 after E2 82 AC and pos 4, the lead at 0 has length 3, not 4, so the answer
    // is 3.
    return tb_char_len(s, len, p) == pos - p ? p : pos - 1;
  }
  return pos - 1;
}

int tb_next_glyph(const char* s, int len, int pos) {
  int p = tb_next_char(s, len, pos);
  while (p < len && tb_char_width(s, len, p) == 0) p = tb_next_char(s, len, p);
  return p;
}

int tb_prev_glyph(const char* s, int len, int pos) {
  int p = tb_prev_char(s, len, pos);
  while (p > 0 && tb_char_width(s, len, p) == 0) p = tb_prev_char(s, len, p);
  return p;
}

int tb_char_start(const char* s, int len, int pos) {
  if (pos <= 0) return 0;
  if (pos >= len) return len;
  for (int p = pos; p >= 0 && p >= pos - 3; --p) {
    if (is_cont(static_cast<unsigned char>(s[p]))) continue;
    return tb_char_len(s, len, p) > pos - p ? p : pos;
  }
  return pos;
}

int tb_code_width(int code) {
  if (code < 0x300) return 1;  // ASCII, Latin-1, controls and invalid bytes
  if (in_table(kZeroWidth, code)) return 0;
  return in_table(kDoubleWidth, code) ? 2 : 1;
}

int tb_char_width(const char* s, int len, int pos) {
  return tb_code_width(tb_char_code(s, len, pos));
}

int tb_span_width(const char* s, int from, int to) {
  int w = 0;
  for (int p = std::max(from, 0); p < to;) {
    int n = 0;
    // Decoding stops at `to`, not at the end of the line: a sequence cut by it counts as single
    // bad bytes, one column each.
    int c = tb_char_code(s, to, p, &n);
    w += tb_code_width(c);
    p += std::max(n, 1);
  }
  return w;
}

int tb_byte_to_col(const char* s, int len, int pos) {
  return tb_span_width(s, 0, std::min(pos, len));
}

int tb_col_to_byte(const char* s, int len, int col) {
  int c = 0;
  for (int p = 0; p < len;) {
    int q = tb_next_glyph(s, len, p);
    int w = tb_span_width(s, p, q);
    // The first glyph that ends beyond col wins, so both columns of a wide glyph give its start.
    if (col < c + w) return p;
    c += w;
    p = q;
  }
  return len;
}

bool tb_valid_utf8(const char* s, int len) {
  for (int p = 0; p < len;) {
    int n = 0;
    if (tb_char_code(s, len, p, &n) < 0) return false;
    p += n;
  }
  return true;
}

int tb_put_utf8(char* out, int code) {
  // out needs room for four bytes; no NUL is written.
  if (code < 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code >> 12));
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code >> 18));
  out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code & 0x3F));
  return 4;
}
