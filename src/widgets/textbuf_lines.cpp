// The line list of the text buffer: creating, linking, cleaning, tab expansion and wrapping.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "widgets/textbuf_lines.h"
#include "widgets/textbuf_utf8.h"

namespace qu::tb {

void mark_from(TextLine* l) {
  for (; l; l = l->next) l->flags |= TL_DIRTY;
}

// Makes room for `need` characters plus the NUL, growing by at least `step` bytes.
bool ensure(TextLine* l, int need, int step) {
  if (need < 0 || need >= INT_MAX - step) return false;
  if (l->size >= need + 1) return true;
  int ns = std::max(need + 1, l->size + step);
  char* t = static_cast<char*>(std::realloc(l->text, static_cast<size_t>(ns)));
  if (!t) return false;
  l->text = t;
  l->size = ns;
  return true;
}

// Cuts line ends off the end of the text and replaces any other carriage return, line feed or
// NUL inside it, so a line never holds them. Every other byte is kept as it is.
void clean_line(TextLine* l) {
  while (l->len > 0 && (l->text[l->len - 1] == '\n' || l->text[l->len - 1] == '\r')) --l->len;
  l->text[l->len] = '\0';
  for (int i = 0; i < l->len; ++i)
    if (l->text[i] == '\n' || l->text[i] == '\r' || l->text[i] == '\0') l->text[i] = '_';
}

TextLine* make_line(TextBuf* b, const char* s, int n, const char* no_rec, const char* no_text) {
  if (n < 0 || n >= INT_MAX - kCharGrowth) return nullptr;
  TextLine* l = new (std::nothrow) TextLine;
  if (!l) {
    fl_edit_error("%s", no_rec);
    return nullptr;
  }
  l->size = n + 1;
  l->text = static_cast<char*>(std::malloc(static_cast<size_t>(l->size)));
  if (!l->text) {
    delete l;
    fl_edit_error("%s", no_text);
    return nullptr;
  }
  if (n) std::memcpy(l->text, s, static_cast<size_t>(n));
  l->text[n] = '\0';
  l->len = n;
  l->fgcolor = b->fgcolor;
  l->bgcolor = b->bgcolor;
  l->flags = TL_DIRTY;
  clean_line(l);
  return l;
}

void free_line(TextLine* l) {
  std::free(l->text);
  delete l;
}

// Links nl in before `at`, or at the end when `at` is null. A line inserted before another ends
// the wrapped run of the line before it. The caller keeps current/curline in step.
void link_before(TextBuf* b, TextLine* at, TextLine* nl) {
  ++b->edits;
  if (!at) {
    nl->prev = b->last;
    nl->next = nullptr;
    if (b->last)
      b->last->next = nl;
    else
      b->first = nl;
    b->last = nl;
  } else {
    nl->next = at;
    nl->prev = at->prev;
    if (at->prev)
      at->prev->next = nl;
    else
      b->first = nl;
    at->prev = nl;
    if (nl->prev) nl->prev->wrap_next = nullptr;
  }
  ++b->nlines;
}

// Unlinks and frees l. When l is current, its successor (else its predecessor) becomes current;
// curline is left for the caller to correct.
void remove_line(TextBuf* b, TextLine* l) {
  ++b->edits;
  if (l->prev) {
    l->prev->next = l->next;
    if (l->prev->wrap_next == l) l->prev->wrap_next = nullptr;
  } else {
    b->first = l->next;
  }
  if (l->next)
    l->next->prev = l->prev;
  else
    b->last = l->prev;
  if (b->current == l) b->current = l->next ? l->next : l->prev;
  --b->nlines;
  free_line(l);
}

TextLine* line_at(TextBuf* b, int n) {
  if (n < 0 || n >= b->nlines) return nullptr;
  // Walk from the nearest of the first, current and last line.
  TextLine* l;
  int at;
  int dc = b->current ? std::abs(n - b->curline) : INT_MAX;
  if (n <= dc && n <= b->nlines - 1 - n) {
    l = b->first;
    at = 0;
  } else if (dc <= b->nlines - 1 - n) {
    l = b->current;
    at = b->curline;
  } else {
    l = b->last;
    at = b->nlines - 1;
  }
  while (l && at < n) {
    l = l->next;
    ++at;
  }
  while (l && at > n) {
    l = l->prev;
    --at;
  }
  return l;
}

// Makes `want` current again after the list changed around it (first line when it is gone).
void restore_current(TextBuf* b, TextLine* want) {
  int n = 0;
  for (TextLine* l = b->first; l; l = l->next, ++n) {
    if (l == want) {
      b->current = l;
      b->curline = n;
      return;
    }
  }
  b->current = b->first;
  b->curline = 0;
}

bool insert_chars(TextLine* l, int column, const char* s, int n) {
  if (!ensure(l, l->len + n, n + 1)) return false;
  std::memmove(l->text + column + n, l->text + column, static_cast<size_t>(l->len - column + 1));
  std::memcpy(l->text + column, s, static_cast<size_t>(n));
  l->len += n;
  l->flags |= TL_DIRTY;
  return true;
}

int expand_tabs(TextBuf* b, TextLine* l) {
  ++b->edits;
  int ts = b->tabsize > 0 ? b->tabsize : 8;
  int sum = 0;
  int p = 0;
  while (p < l->len) {
    char* t = static_cast<char*>(std::memchr(l->text + p, '\t', static_cast<size_t>(l->len - p)));
    if (!t) break;
    p = static_cast<int>(t - l->text);
    l->flags |= TL_DIRTY;
    int w = ts - p % ts;
    if (!ensure(l, l->len + w - 1, kCharGrowth)) {
      fl_edit_error("tb_insert_char(): Could not realloc, spaces not inserted");
      // The line must never keep a tab: give it a single blank instead.
      for (int i = p; i < l->len; ++i)
        if (l->text[i] == '\t') l->text[i] = ' ';
      return sum;
    }
    std::memmove(l->text + p + w, l->text + p + 1, static_cast<size_t>(l->len - p));
    std::memset(l->text + p, ' ', static_cast<size_t>(w));
    l->len += w - 1;
    sum += w;
    p += w;
  }
  return sum;
}

// Wraps l and lets the overflow ripple through the lines it continues into. Returns 1 when l
// was wrapped. The width is in display columns (a wide character takes two, a combining mark
// none); lines are only ever cut between characters.
int wrap_from(TextBuf* b, TextLine* l) {
  ++b->edits;
  if (!l || b->wrap == 0) return 0;
  const int width = std::abs(b->wrap);
  // No line has more columns than bytes: a short line needs no measuring.
  auto too_wide = [width](const TextLine* t) {
    return t->len > width && tb_span_width(t->text, 0, t->len) > width;
  };
  if (!too_wide(l)) return 0;
  mark_from(l);
  int result = 0;
  while (l && too_wide(l)) {
    // The first character that does not fit: the one drawn at the wrap column, or a wide one
    // that starts before it and reaches past it.
    int at = tb_col_to_byte(l->text, l->len, width);
    if (at == 0) at = tb_next_glyph(l->text, l->len, 0);  // one character always stays
    if (at >= l->len) break;
    int cut = at;
    int tail = at;
    if (b->wrap < 0) {
      // A blank right at the wrap column is as good a break as one before it, unless it is the
      // last character (then the typed blank moves on with the cursor).
      int from = tb_next_glyph(l->text, l->len, at) < l->len ? at : tb_prev_char(l->text, l->len, at);
      for (int i = from; i >= 0; --i) {
        if (l->text[i] == ' ') {
          cut = i;
          tail = i + 1;
          break;
        }
      }
    }
    const char* tp = l->text + tail;
    int tn = l->len - tail;
    TextLine* s = l->next;
    if (s && l->wrap_next == s) {
      int gap = (b->wrap < 0 && s->len > 0) ? 1 : 0;
      if (!ensure(s, s->len + tn + gap, tn + gap + 1)) {
        fl_edit_error("tb_wrap_line(): Could not realloc, character not inserted");
        return 0;
      }
      std::memmove(s->text + tn + gap, s->text, static_cast<size_t>(s->len + 1));
      std::memcpy(s->text, tp, static_cast<size_t>(tn));
      if (gap) s->text[tn] = ' ';
      s->len += tn + gap;
      s->flags |= TL_DIRTY;
    } else {
      TextLine* nl = make_line(b, tp, tn, "tb_insert_line(): could not malloc textline",
                               "tb_insert_line(): could not malloc line buffer");
      if (!nl) return 0;
      nl->fgcolor = l->fgcolor;
      nl->bgcolor = l->bgcolor;
      link_before(b, l->next, nl);
      l->wrap_next = nl;
    }
    l->len = cut;
    l->text[cut] = '\0';
    result = 1;
    l = l->next;
  }
  return result;
}

void append_new(TextBuf* b, const char* s, int n) {
  ++b->edits;
  TextLine* nl = make_line(b, s, n, "tb_append_line(): Could not allocate TextLine",
                           "tb_append_line(): Could not allocate line buffer");
  if (!nl) return;
  link_before(b, nullptr, nl);
  if (!b->current) {
    b->current = nl;
    b->curline = 0;
  }
  expand_tabs(b, nl);
  wrap_from(b, nl);
  b->changed = 1;
}

// One part of a text: up to the line feed, without a carriage return right before it.
int part_len(const char* p, const char* lf) {
  int n = static_cast<int>(lf - p);
  if (n > 0 && p[n - 1] == '\r') --n;
  return n;
}

}  // namespace qu::tb
