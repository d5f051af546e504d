// Feeds outside text (a message body, a pasted selection) through the editor's text buffer with
// every wrap mode, then edits it, and checks that the list stays whole.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "widgets/textbuf.h"

namespace {

// Walks the list from first and aborts on the first mismatch. cur starts true just for a count of
// zero lines, so a non-empty buffer must have current on the list, at position curline.
void check(TextBuf& b) {
  int n = 0;
  TextLine* prev = nullptr;
  bool cur = b.nlines == 0;
  for (TextLine* l = b.first; l; prev = l, l = l->next, ++n) {
    // size must exceed len to leave room for the final NUL, and a wrapped line may continue only
    // in its direct successor.
    if (l->prev != prev || static_cast<int>(std::strlen(l->text)) != l->len || l->size <= l->len ||
        std::strpbrk(l->text, "\t\r\n") || (l->wrap_next && l->wrap_next != l->next))
      std::abort();
    if (l == b.current) {
      if (b.curline != n) std::abort();
      cur = true;
    }
  }
  if (n != b.nlines || b.last != prev || !cur) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 20000) return 0;
  // The signed byte lets negative widths through: 200 becomes -56 and gives -16, within the range
  // -39 to 39.
  const int wrap = static_cast<int8_t>(data[0]) % 40;
  const int where = data[1];
  const int cut = data[2];
  std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
  TextBuf b;
  tb_init(&b);
  tb_set_linewrap(&b, wrap);
  tb_set_text(&b, text.data(), static_cast<int>(text.size()));
  check(b);
  int len = 0;
  std::free(tb_get_text(&b, &len));
  const int n = b.nlines;
  const std::string block = text.substr(0, std::strlen(text.c_str()));  // C-string part
  // The column runs from -5 to 44, so out-of-range positions are tried too.
  tb_insert_block(&b, n ? where % n : 0, cut % 50 - 5, block.c_str());
  check(b);
  if (b.nlines) {
    tb_del_block(&b, where % b.nlines, cut % 7 - 1, (where + cut) % b.nlines, cut % 11 - 1);
    check(b);
  }
  std::free(tb_get_block(&b, 0, cut % 5, b.nlines - 1, cut % 9 - 1, nullptr));
  tb_fill_region(&b, 0, 0, b.nlines - 1, -1);
  check(b);
  if (tb_set_current_line(&b, b.nlines ? where % b.nlines : 0)) {
    for (int i = 0; i < 30; ++i) tb_insert_char(&b, tb_get_linelen(&b), "a \t"[i % 3]);
    tb_insert_cr(&b, cut % 5);
    tb_del_char(&b, tb_get_linelen(&b));
    check(b);
  }
  tb_wrap_lines(&b);
  check(b);
  return 0;
}
