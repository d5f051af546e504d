// Feeds outside text (a message body in a declared set) to the display conversion in pieces and
// whole, and walks the result by characters, glyphs and columns as the text objects do.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "codec/charset.h"
#include "widgets/textbuf_utf8.h"

namespace {

const char* const kSets[] = {"utf-8",        "us-ascii",   "iso-8859-2", "KOI8-R",
                             "windows-1252", "iso-8859-15", "windows-1251", "gb2312",
                             "big5",         "shift_jis",  "euc-jp",     "iso-2022-jp"};

// Whatever the bytes, the steps forward and back meet at the same boundaries and the columns
// add up.
void walk(const std::string& s) {
  const char* p = s.data();
  int n = static_cast<int>(s.size());
  int cols = 0, last = 0;
  for (int i = 0; i < n;) {
    int j = tb_next_char(p, n, i);
    if (j <= i || j > n || tb_prev_char(p, n, j) != i || tb_char_start(p, n, j - 1) != i)
      std::abort();
    cols += tb_char_width(p, n, i);
    last = i;
    i = j;
  }
  if (n && tb_prev_char(p, n, n) != last) std::abort();
  if (tb_span_width(p, 0, n) != cols || tb_byte_to_col(p, n, n) != cols) std::abort();
  for (int c = 0; c < cols; c += 7) {
    int b = tb_col_to_byte(p, n, c);
    if (b < 0 || b > n || tb_byte_to_col(p, n, b) > c) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 8192) return 0;
  const char* set = kSets[data[0] % (sizeof kSets / sizeof kSets[0])];
  size_t piece = data[1] % 64 + 1;
  std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string whole = charset_to_utf8(text, set);
  utf8_decoder d(set);
  std::string pieces;
  for (size_t i = 0; i < text.size(); i += piece)
    pieces += d.feed(text.data() + i, std::min(piece, text.size() - i));
  pieces += d.finish();
  // Stateful sets may read a cut escape differently; the others give the same text.
  if (data[0] % (sizeof kSets / sizeof kSets[0]) < 11 && pieces != whole) std::abort();
  // Marked, the text is always UTF-8, whole or in pieces.
  std::string marked = charset_to_utf8(text, set, utf8_bad::mark);
  if (utf8_mended(marked) != marked) std::abort();
  utf8_decoder m(set, utf8_bad::mark);
  std::string marked_pieces;
  for (size_t i = 0; i < text.size(); i += piece)
    marked_pieces += m.feed(text.data() + i, std::min(piece, text.size() - i));
  marked_pieces += m.finish();
  if (utf8_mended(marked_pieces) != marked_pieces) std::abort();
  if (data[0] % (sizeof kSets / sizeof kSets[0]) < 11 && marked_pieces != marked) std::abort();
  walk(text);
  walk(whole);
  return 0;
}
