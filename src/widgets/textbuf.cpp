// The text buffer: whole-text operations, reading, navigation and editing.
#include "widgets/textbuf.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/report.h"
#include "widgets/textbuf_lines.h"

// Passes the caller's arguments on as a va_list, so the format follows printf rules and the
// message is shown as a warning.
void fl_edit_error(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vdisplay_msg(MSG_WARN, "fl_error", format, ap);
  va_end(ap);
}

using namespace qu::tb;

TextBuf::~TextBuf() { tb_clear(this); }

// Clears first, so the line pointers must already be null or point to a valid list when this is
// called.
void tb_init(TextBuf* buf) {
  tb_clear(buf);
  buf->tabsize = 8;
  buf->fgcolor = 1;
  buf->bgcolor = 0;
  buf->wrap = 0;
}

// Drops the lines and the changed flag but keeps tab size, colours and wrap setting, so the buffer
// can be refilled at once.
void tb_clear(TextBuf* buf) {
  ++buf->edits;
  TextLine* l = buf->first;
  while (l) {
    // The link is read before the line that holds it is freed.
    TextLine* n = l->next;
    free_line(l);
    l = n;
  }
  buf->first = buf->current = buf->last = nullptr;
  buf->nlines = buf->curline = buf->changed = 0;
}

// A negative length means that the text ends at its NUL. A final newline adds no empty line:
// "a\nb\n" gives two lines, because p has then reached end.
void tb_set_text(TextBuf* buf, const char* text, int length) {
  tb_clear(buf);
  if (!text || length == 0) return;
  if (length < 0) length = static_cast<int>(std::strlen(text));
  const char* p = text;
  const char* end = text + length;
  while (p < end) {
    // The search is bounded by end, so text passed with a length needs no terminator.
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!lf) {
      tb_append_buf(buf, p, static_cast<int>(end - p));
      break;
    }
    tb_append_buf(buf, p, part_len(p, lf));
    p = lf + 1;
  }
}

// Returns a malloc'ed copy that the caller frees. An empty buffer gives an empty string, not null.
char* tb_get_text(TextBuf* buf, int* length) {
  size_t total = 0;
  for (TextLine* l = buf->first; l; l = l->next) total += static_cast<size_t>(l->len) + 1;
  // One newline is counted per line, but the last line has none: "ab" and "c" give 3 + 2 - 1 = 4
  // characters.
  if (total) --total;
  char* out = static_cast<char*>(std::malloc(total + 1));
  if (!out) {
    fl_edit_error("Can not allocate text buffer");
    return nullptr;
  }
  char* p = out;
  for (TextLine* l = buf->first; l; l = l->next) {
    std::memcpy(p, l->text, static_cast<size_t>(l->len));
    p += l->len;
    if (l->next) *p++ = '\n';
  }
  *p = '\0';
  if (length) *length = static_cast<int>(total);
  // Fetching the whole text counts as saving it; a failed allocation returns earlier and leaves
  // the flag set.
  buf->changed = 0;
  return out;
}

// -1 selects the last line. When no line is found, current and curline both stay as they were,
// since they must describe the same line.
int tb_set_current_line(TextBuf* buf, int n) {
  if (n == -1) n = buf->nlines - 1;
  TextLine* l = line_at(buf, n);
  if (!l) return 0;
  buf->current = l;
  buf->curline = n;
  return 1;
}

int tb_set_next_line(TextBuf* buf) {
  if (!buf->current || !buf->current->next) return 0;
  buf->current = buf->current->next;
  ++buf->curline;
  return 1;
}

int tb_set_prev_line(TextBuf* buf) {
  if (!buf->current || !buf->current->prev) return 0;
  buf->current = buf->current->prev;
  --buf->curline;
  return 1;
}

int tb_get_nlines(TextBuf* buf) { return buf->nlines; }
int tb_get_current_line_nr(TextBuf* buf) { return buf->curline; }

// Hands out the line's own storage, not a copy, so the pointer must not be kept across an edit.
char* tb_get_line(TextBuf* buf, char** text) {
  char* t = buf->current ? buf->current->text : nullptr;
  if (text) *text = t;
  return t;
}

char* tb_return_line(TextBuf* buf) { return buf->current ? buf->current->text : nullptr; }

char* tb_get_line_by_num(TextBuf* buf, char** text, int n) {
  TextLine* l = line_at(buf, n);
  char* t = l ? l->text : nullptr;
  if (text) *text = t;
  return t;
}

TextLine* tb_get_lineptr_by_num(TextBuf* buf, int n) { return line_at(buf, n); }

int tb_get_char(TextBuf* buf, int column, char* c) {
  if (!buf->current || column < 0 || column >= buf->current->len) return 0;
  if (c) *c = buf->current->text[column];
  return 1;
}

int tb_get_linelen(TextBuf* buf) { return buf->current ? buf->current->len : 0; }

// Returns a malloc'ed string, or null when a single requested line does not exist. The end column
// is exclusive, and one outside the line means the whole rest of the line.
char* tb_get_block(TextBuf* buf, int l1, int c1, int l2, int c2, char** text) {
  if (text) *text = nullptr;
  if (l1 > l2) {
    std::swap(l1, l2);
    std::swap(c1, c2);
  }
  std::string out;
  if (l1 == l2) {
    TextLine* l = line_at(buf, l1);
    if (!l) return nullptr;
    bool lf = false;
    // For "hello", columns 1 to 3 give "el", 3 to 2 give "lo", and 0 to 5 give the whole line with
    // its newline.
    if (c2 <= c1 || c2 < 0 || c2 >= l->len) {
      c2 = l->len;
      lf = c1 == 0;
    }
    c1 = std::max(c1, 0);
    if (c1 < c2) out.append(l->text + c1, static_cast<size_t>(c2 - c1));
    if (lf) out += '\n';
  } else {
    int i = std::max(l1, 0);
    for (TextLine* l = line_at(buf, i); l && i <= l2; l = l->next, ++i) {
      if (i == l1) {
        // A start column at or past the end of the first line contributes nothing, not even a
        // newline.
        if (c1 < l->len) {
          int from = std::max(c1, 0);
          out.append(l->text + from, static_cast<size_t>(l->len - from));
          out += '\n';
        }
      } else if (i == l2) {
        // A last line cut inside its text gets no newline; one taken whole does.
        if (c2 >= 0 && c2 < l->len) {
          out.append(l->text, static_cast<size_t>(c2));
        } else {
          out.append(l->text, static_cast<size_t>(l->len));
          out += '\n';
        }
      } else {
        out.append(l->text, static_cast<size_t>(l->len));
        out += '\n';
      }
    }
  }
  char* r = static_cast<char*>(std::malloc(out.size() + 1));
  if (!r) {
    fl_edit_error("Can not allocate text buffer");
    return nullptr;
  }
  std::memcpy(r, out.c_str(), out.size() + 1);
  if (text) *text = r;
  return r;
}

// Each line is searched by itself, so a match cannot span two lines. The start column applies only
// to the first line searched.
int tb_find_text(TextBuf* buf, const char* pattern, int line, int column, int* found_column) {
  if (!pattern || line < 0) return -1;
  size_t pn = std::strlen(pattern);
  int n = line;
  for (TextLine* l = line_at(buf, line); l; l = l->next, ++n) {
    int from = n == line ? std::max(column, 0) : 0;
    // A start past the terminator would read outside the text. Starting exactly at the end is
    // allowed, and an empty pattern matches there.
    if (from > l->len) continue;
    const char* hit = pn ? std::strstr(l->text + from, pattern) : l->text + from;
    if (hit) {
      if (found_column) *found_column = static_cast<int>(hit - l->text);
      return n;
    }
  }
  return -1;
}

void tb_get_paragraph(TextBuf* buf, int* from, int* to) {
  int f = buf->curline, t = buf->curline;
  TextLine* c = buf->current;
  if (c && c->len > 0) {
    for (TextLine* l = c->prev; l && l->len > 0; l = l->prev) --f;
    for (TextLine* l = c->next; l && l->len > 0; l = l->next) ++t;
  }
  if (from) *from = f;
  if (to) *to = t;
}

int tb_get_linefgcolor(TextBuf* buf) { return buf->current ? buf->current->fgcolor : buf->fgcolor; }
int tb_get_linebgcolor(TextBuf* buf) { return buf->current ? buf->current->bgcolor : buf->bgcolor; }
int tb_bufchanged(TextBuf* buf) { return buf->changed; }
void tb_set_bufchanged(TextBuf* buf, int value) { buf->changed = value; }
int tb_get_linewrap(TextBuf* buf) { return buf->wrap; }
void tb_set_linewrap(TextBuf* buf, int value) { buf->wrap = value; }

// Returns 0 when nothing was inserted, -1 when wrapping changed the layout, and otherwise the
// width put in: 1, or what expand_tabs reports for a tab.
int tb_insert_char(TextBuf* buf, int column, int c) {
  ++buf->edits;
  if (c == 0) return 0;
  if (!buf->current) append_new(buf, "", 0);
  TextLine* l = buf->current;
  if (!l || column < 0 || column > l->len) return 0;
  // A line break inside a line would upset the one-line-per-entry structure, so it is stored as an
  // underscore; tb_insert_cr is the way to split.
  char ch = (c == '\n' || c == '\r') ? '_' : static_cast<char>(c);
  if (!ensure(l, l->len + 1, kCharGrowth)) {
    fl_edit_error("tb_insert_char(): Could not realloc, character not inserted");
    return 0;
  }
  // The extra 1 moves the terminator too: inserting at column 1 of "abc" shifts the three bytes of
  // "bc" and its NUL.
  std::memmove(l->text + column + 1, l->text + column, static_cast<size_t>(l->len - column + 1));
  l->text[column] = ch;
  ++l->len;
  l->flags |= TL_DIRTY;
  buf->changed = 1;
  int w = 1;
  if (ch == '\t') w = expand_tabs(buf, l);
  if (wrap_from(buf, l)) return -1;
  return w;
}

// Splits the current line: "hello" at column 2 becomes "he" and "llo". In an empty buffer the
// result is two empty lines.
void tb_insert_cr(TextBuf* buf, int column) {
  ++buf->edits;
  if (!buf->current) {
    append_new(buf, "", 0);
    append_new(buf, "", 0);
    buf->changed = 1;
    return;
  }
  TextLine* l = buf->current;
  if (column < 0 || column > l->len) return;
  // The tail is copied before the line is cut, so a failed allocation leaves the line whole.
  TextLine* nl = make_line(buf, l->text + column, l->len - column,
                           "tb_insert_newline(): Could not allocate space for newline",
                           "tb_insert_newline(): Could not allocate space for newline");
  if (!nl) return;
  nl->fgcolor = l->fgcolor;
  nl->bgcolor = l->bgcolor;
  link_before(buf, l->next, nl);
  l->len = column;
  l->text[column] = '\0';
  // This is now a hard break, so the line must no longer count as running on into the next one.
  l->wrap_next = nullptr;
  mark_from(l);
  buf->changed = 1;
  expand_tabs(buf, nl);
  wrap_from(buf, nl);
}

// The new line goes ahead of the current one and becomes current. It takes over that line's
// number, so curline needs no change.
void tb_insert_line(TextBuf* buf, const char* text) {
  ++buf->edits;
  if (!text) text = "";
  TextLine* nl = make_line(buf, text, static_cast<int>(std::strlen(text)),
                           "tb_insert_line(): could not malloc textline",
                           "tb_insert_line(): could not malloc line buffer");
  if (!nl) return;
  if (!buf->current) {
    link_before(buf, nullptr, nl);
    buf->curline = 0;
  } else {
    link_before(buf, buf->current, nl);
  }
  buf->current = nl;
  mark_from(nl);
  expand_tabs(buf, nl);
  wrap_from(buf, nl);
  buf->changed = 1;
}

void tb_append_line(TextBuf* buf, const char* text) {
  if (!text) text = "";
  append_new(buf, text, static_cast<int>(std::strlen(text)));
}

// A null pointer or negative length still appends a line, an empty one.
void tb_append_buf(TextBuf* buf, const char* chars, int n) {
  if (!chars || n < 0) n = 0;
  append_new(buf, chars ? chars : "", n);
}

void tb_append_to_line(TextBuf* buf, const char* text) {
  ++buf->edits;
  TextLine* l = buf->current;
  if (!l || !text) return;
  int n = static_cast<int>(std::strlen(text));
  if (!ensure(l, l->len + n, std::max(kCharGrowth, n + 1))) {
    fl_edit_error("tb_append_to_line(): Could not realloc, buffer not appended");
    return;
  }
  // The byte beyond n is the terminator of the added text, which ends the joined line.
  std::memcpy(l->text + l->len, text, static_cast<size_t>(n) + 1);
  l->len += n;
  l->flags |= TL_DIRTY;
  clean_line(l);
  expand_tabs(buf, l);
  wrap_from(buf, l);
  buf->changed = 1;
}

void tb_insert_block(TextBuf* buf, int line, int column, const char* text) {
  ++buf->edits;
  if (!text) return;
  const char* lf = std::strchr(text, '\n');
  if (!buf->first) {
    if (line != 0) return;
    if (!lf) {
      tb_insert_line(buf, text);
    } else {
      const char* p = text;
      for (; lf; lf = std::strchr(p, '\n')) {
        tb_append_buf(buf, p, part_len(p, lf));
        p = lf + 1;
      }
      tb_append_buf(buf, p, static_cast<int>(std::strlen(p)));
    }
    buf->changed = 1;
    return;
  }
  if (line < 0) return;
  TextLine* saved = buf->current;
  TextLine* l = line_at(buf, line);
  if (!l) return;
  buf->current = l;
  buf->curline = line;
  if (column < 0 || column > l->len) column = l->len;
  l->flags |= TL_DIRTY;
  buf->changed = 1;
  if (!lf) {
    if (!insert_chars(l, column, text, static_cast<int>(std::strlen(text)))) {
      fl_edit_error("tb_insert_buf(): Could not realloc, character not inserted");
    } else {
      clean_line(l);
      expand_tabs(buf, l);
      wrap_from(buf, l);
    }
    restore_current(buf, saved);
    return;
  }
  int wrap = buf->wrap;
  // Wrapping stays off while the parts go in, since a wrap could put lines between l and its
  // split-off tail. Each way out below must put the saved value back.
  buf->wrap = 0;
  int n = part_len(text, lf);
  if (!insert_chars(l, column, text, n)) {
    fl_edit_error("tb_insert_buf(): Could not realloc, character not inserted");
    buf->wrap = wrap;
    restore_current(buf, saved);
    return;
  }
  int before = buf->nlines;
  tb_insert_cr(buf, column + n);
  // tb_insert_cr returns nothing, so an unchanged line count is the sign that the split failed.
  if (buf->nlines == before) {  // could not split; the message was given
    buf->wrap = wrap;
    restore_current(buf, saved);
    return;
  }
  clean_line(l);
  expand_tabs(buf, l);
  // The split-off tail. Middle parts are linked ahead of it in order, and the last part is put at
  // its start.
  TextLine* rest = l->next;
  const char* p = lf + 1;
  for (lf = std::strchr(p, '\n'); lf; lf = std::strchr(p, '\n')) {
    TextLine* nl = make_line(buf, p, part_len(p, lf), "tb_insert_line(): could not malloc textline",
                             "tb_insert_line(): could not malloc line buffer");
    if (!nl) break;
    nl->fgcolor = l->fgcolor;
    nl->bgcolor = l->bgcolor;
    link_before(buf, rest, nl);
    expand_tabs(buf, nl);
    p = lf + 1;
  }
  // lf is still set if the loop stopped on a failed allocation, and the last part is then left
  // out. Text that ends in a newline has nothing left at p, so the tail stays as it is.
  if (!lf && *p) {
    if (!insert_chars(rest, 0, p, static_cast<int>(std::strlen(p)))) {
      fl_edit_error("tb_insert_buf(): Could not realloc, character not inserted");
    } else {
      clean_line(rest);
      expand_tabs(buf, rest);
    }
  }
  mark_from(l);
  buf->wrap = wrap;
  // Wraps everything that was held back. It moves the current line as it goes, so restore_current
  // has to come after it.
  tb_wrap_lines(buf);
  restore_current(buf, saved);
}

// Returns 1 only when the next line was joined to this one, which happens at column == len;
// deleting a character inside the line returns 0.
int tb_del_char(TextBuf* buf, int column) {
  ++buf->edits;
  TextLine* l = buf->current;
  if (!l || column < 0 || column > l->len) return 0;
  buf->changed = 1;
  if (column < l->len) {
    // Moves the terminator along: for "abc" at column 1 the two bytes "c" and NUL go down by one.
    std::memmove(l->text + column, l->text + column + 1, static_cast<size_t>(l->len - column));
    --l->len;
    l->flags |= TL_DIRTY;
    return 0;
  }
  TextLine* nx = l->next;
  if (!nx) return 0;
  if (!ensure(l, l->len + nx->len, nx->len + kCharGrowth)) {
    fl_edit_error("tb_del_char(): Could not realloc, character not deleted");
    return 0;
  }
  std::memcpy(l->text + l->len, nx->text, static_cast<size_t>(nx->len) + 1);
  l->len += nx->len;
  // The joined line goes on into whatever the removed line went on into.
  TextLine* cont = (nx->wrap_next && nx->wrap_next == nx->next) ? nx->wrap_next : nullptr;
  remove_line(buf, nx);
  l->wrap_next = cont;
  mark_from(l);
  wrap_from(buf, l);
  return 1;
}

void tb_del_line(TextBuf* buf) {
  ++buf->edits;
  TextLine* l = buf->current;
  if (!l) return;
  bool was_last = l->next == nullptr;
  remove_line(buf, l);
  buf->changed = 1;
  // Normally the following line takes over the number. After the last line is deleted there is
  // none, so with three lines curline goes from 2 to 1.
  if (was_last && buf->curline > 0) --buf->curline;
  if (!buf->current) buf->curline = 0;
  mark_from(buf->current);
}

int tb_del_block(TextBuf* buf, int l1, int c1, int l2, int c2) {
  ++buf->edits;
  buf->changed = 1;
  if (l1 == l2) {
    if (l1 < 0 || !tb_set_current_line(buf, l1)) return 0;
    TextLine* l = buf->current;
    if (c2 < 0 || c2 > l->len) c2 = l->len;
    if (c1 > c2) std::swap(c1, c2);
    c1 = std::clamp(c1, 0, l->len);
    c2 = std::min(c2, l->len);
    if (c1 == c2) return 1;
    // Covering a whole line removes the line itself, not just its text.
    if (c1 == 0 && c2 >= l->len) {
      tb_del_line(buf);
      return 1;
    }
    std::memmove(l->text + c1, l->text + c2, static_cast<size_t>(l->len - c2 + 1));
    l->len -= c2 - c1;
    l->flags |= TL_DIRTY;
    return 1;
  }
  if (l1 > l2) {
    std::swap(l1, l2);
    std::swap(c1, c2);
  }
  int i = std::max(l1, 0);
  TextLine* l = line_at(buf, i);
  // A line outside the block, so it is still there afterwards as the place to mark from.
  TextLine* before = l ? l->prev : buf->last;
  // i counts the line numbers as they were before the removals, so it still compares correctly
  // with l1 and l2.
  while (l && i <= l2) {
    TextLine* nx = l->next;
    if (i == l2) {
      if (c2 >= 0 && c2 < l->len) {
        std::memmove(l->text, l->text + c2, static_cast<size_t>(l->len - c2 + 1));
        l->len -= c2;
      } else {
        remove_line(buf, l);
      }
    } else if (i == l1 && c1 > 0) {
      if (c1 < l->len) {
        l->len = c1;
        l->text[c1] = '\0';
      }
    } else {
      remove_line(buf, l);
    }
    l = nx;
    ++i;
  }
  mark_from(before ? before : buf->first);
  // curline is stale after the removals; settle it from the top.
  buf->current = buf->first;
  buf->curline = 0;
  // The line now at the block's start becomes current, or the last line if the block reached the
  // end; cur is -1 when nothing is left.
  int cur = std::min(std::max(l1, 0), buf->nlines - 1);
  if (cur < 0 || !tb_set_current_line(buf, cur)) {
    buf->current = buf->first;
    buf->curline = 0;
  }
  return 1;
}

// Only shortens: a length at or above the present one changes nothing.
void tb_set_linelen(TextBuf* buf, int n) {
  ++buf->edits;
  TextLine* l = buf->current;
  if (!l || n < 0 || l->len <= n) return;
  l->len = n;
  l->text[n] = '\0';
  l->flags |= TL_DIRTY;
  buf->changed = 1;
}

int tb_handle_tabs(TextBuf* buf) { return buf->current ? expand_tabs(buf, buf->current) : 0; }

int tb_wrap_line(TextBuf* buf) { return wrap_from(buf, buf->current); }

// Each line is made current, with its number, before it is wrapped. The last line visited stays
// current, so a caller that needs its old position must restore it.
void tb_wrap_lines(TextBuf* buf) {
  ++buf->edits;
  if (!buf->first) return;
  int n = 0;
  for (TextLine* l = buf->first; l; l = l->next, ++n) {
    buf->current = l;
    buf->curline = n;
    wrap_from(buf, l);
  }
}

// Refills a region by taking it out, turning its inner newlines into spaces and putting it back as
// one long line to be wrapped. It acts only when wrap is negative.
void tb_fill_region(TextBuf* buf, int l1, int c1, int l2, int c2) {
  ++buf->edits;
  if (buf->wrap >= 0) return;
  char* block = tb_get_block(buf, l1, c1, l2, c2, nullptr);
  if (!block) return;
  std::string text = block;
  std::free(block);
  if (text.size() <= 1) return;
  // The last character is left alone, so "one\ntwo\n" becomes "one two\n" and the closing line
  // break survives.
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == '\n') text[i] = ' ';
  // Text without a space has nowhere to break, so the buffer is left untouched.
  if (text.find(' ') == std::string::npos) return;
  if (!tb_del_block(buf, l1, c1, l2, c2)) return;
  if (line_at(buf, l1)) {
    tb_insert_block(buf, l1, c1, text.c_str());
  } else {
    // The block reached the end of the text (or was all of it): it becomes the last line.
    // Without this a buffer that was one paragraph would lose its text.
    if (l1 > 0) tb_set_current_line(buf, l1 - 1);
    tb_append_line(buf, text.c_str());
  }
}

void tb_modify_lines(TextBuf* buf) { mark_from(buf->current); }

namespace {
// Calls f for the current line and for the lines joined to it by wrapping, first forwards and then
// backwards. A wrap_next link counts only while it equals the real neighbour, so an outdated one
// ends the run. With A, B and C linked and B current, the order is B, C, A.
template <class F>
void for_wrapped_run(TextBuf* buf, F f) {
  TextLine* c = buf->current;
  if (!c) return;
  f(c);
  for (TextLine* l = c; l->next && l->wrap_next == l->next; l = l->next) f(l->next);
  for (TextLine* l = c; l->prev && l->prev->wrap_next == l; l = l->prev) f(l->prev);
}
}  // namespace

// Colours the whole wrapped run, so a line that was broken for display keeps one colour. An empty
// buffer is left as it is.
void tb_set_linefgcolor(TextBuf* buf, int colour) {
  for_wrapped_run(buf, [colour](TextLine* l) { l->fgcolor = colour; });
}

void tb_set_linebgcolor(TextBuf* buf, int colour) {
  for_wrapped_run(buf, [colour](TextLine* l) { l->bgcolor = colour; });
}

void tb_get_rect(TextBuf*) {}

void tb_insert_rect(TextBuf* buf) { buf->changed = 1; }
