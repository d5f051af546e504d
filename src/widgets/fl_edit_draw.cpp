// The text edit object's drawing, geometry and scrollbars, and the helpers every operation
// ends with.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "widgets/fl_edit_priv.h"
#include "widgets/fl_scrollbar.h"
#include "widgets/fl_textdraw.h"
#include "widgets/textbuf_utf8.h"

namespace qu::te {
namespace {

constexpr int kSbSize = 25;

// Selects the object's window for drawing and restores the previous one afterwards.
struct draw_scope {
  Window old;
  explicit draw_scope(FL_OBJECT* obj) : old(fl_winget()) { fl_winset(FL_ObjWin(obj)); }
  ~draw_scope() { fl_winset(old); }
};

void clip_to_text(const geom& g, bool on) {
  if (on)
    fl_set_clipping(g.tx - 2, g.ty, std::max(g.tw + 2, 0), std::max(g.th, 0));
  else
    fl_unset_clipping();
}

bool cursor_shown(FL_OBJECT*, TextEditSpec* sp) {
  return sp->focused && !(sp->te_flags & (TE_NOCURSOR | TE_READONLY));
}

void draw_cursor_mark(TextEditSpec* sp, const geom& g, int row_y, int x) {
  if (x < g.tx - 1 || x > g.tx + g.tw) return;
  fl_rectf(x - 1, row_y, 2, g.ch, static_cast<FL_COLOR>(sp->cursor_color));
}

// Draws line n (a TextLine) in its row: background, text, the selected part with the two
// colours swapped, and the cursor. Columns are display columns; the pixels come from the font.
void draw_textline(FL_OBJECT* obj, TextEditSpec* sp, const geom& g, int n, TextLine* l,
                   td::canvas& c) {
  int y = g.ty + (n - sp->top_line) * g.ch;
  const char* t = l->text;
  int len = l->len;
  int first = tb_col_to_byte(t, len, sp->left_col);
  // a wide character cut by the left edge starts left of it
  int x0 = g.tx - (sp->left_col - tb_byte_to_col(t, len, first)) * g.cw;
  int s = 0, e = 0;
  bool sel = line_selection(sp, n, len, &s, &e);
  // Wholly selected: from the first visible column through the line break.
  bool whole = sel && s <= first && (n < sp->sel_end_line || sp->sel_end_col < 0);
  FL_COLOR fg = static_cast<FL_COLOR>(l->fgcolor), bg = static_cast<FL_COLOR>(l->bgcolor);
  fl_rectf(g.tx - 2, y, g.tw + 2, g.ch, whole ? fg : bg);
  const int right = g.tx + g.tw;
  c.draw(g.font, x0, y + g.asc, t + first, len - first, whole ? bg : fg, right);
  auto x_of = [&](int b) { return x0 + td::text_width(g.font, t + first, b - first); };
  if (sel && !whole) {
    int vs = std::clamp(s, first, len), ve = std::clamp(e, first, len);
    if (vs < ve) {
      int xs = x_of(vs), xe = std::min(x_of(ve), right + g.cw);
      if (xs < right) {
        fl_rectf(xs, y, xe - xs, g.ch, fg);
        c.draw(g.font, xs, y + g.asc, t + vs, ve - vs, bg, right);
      }
    }
  }
  if (n == sp->cur_line && cursor_shown(obj, sp)) {
    int cc = std::min(sp->cur_col, len);
    if (cc >= first) draw_cursor_mark(sp, g, y, x_of(cc));
    sp->cursor_drawn_line = n;
  } else if (sp->cursor_drawn_line == n) {
    sp->cursor_drawn_line = -1;
  }
  l->flags &= ~TL_DIRTY;
}

void draw_screen(FL_OBJECT* obj) {
  TextEditSpec* sp = spec_of(obj);
  geom g = geometry(obj);
  fl_drw_box(obj->boxtype, obj->x, obj->y, g.ew, g.eh, obj->col2, obj->bw);
  clip_to_text(g, true);
  td::canvas c(FL_ObjWin(obj), g.tx - 2, g.ty, g.tw + 2, g.th);
  sp->cursor_drawn_line = -1;
  int n = sp->top_line;
  for (TextLine* l = tb_get_lineptr_by_num(&sp->tb, n); l && n < sp->top_line + g.vis_lines;
       l = l->next, ++n)
    draw_textline(obj, sp, g, n, l, c);
  if (!sp->tb.first && cursor_shown(obj, sp) && sp->left_col == 0)
    draw_cursor_mark(sp, g, g.ty, g.tx);
  clip_to_text(g, false);
  tb_set_current_line(&sp->tb, sp->cur_line);
  sp->shown_top = sp->top_line;
  sp->shown_left = sp->left_col;
}

// The scrollbars sit inside the object's rectangle, right of and below the text. The toolkit
// resizes that rectangle with the window; the scrollbars take no part in the toolkit's own
// resizing (with a gravity it would bend them out of shape) and each draw puts them in place.
// The rectangle left for a hidden one is where it would be shown.
void place_scrollbars(FL_OBJECT* obj, TextEditSpec* sp) {
  geom g = geometry(obj);
  auto place = [](FL_OBJECT* sb, int x, int y, int w, int h) {
    if (sb->x != x || sb->y != y || sb->w != w || sb->h != h) fl_set_object_geometry(sb, x, y, w, h);
  };
  // hidden ones too, so they are in place when a longer text brings them back
  place(sp->vsb, obj->x + obj->w - kSbSize, obj->y, kSbSize, g.eh);
  place(sp->hsb, obj->x, obj->y + obj->h - kSbSize, obj->w, kSbSize);
}

bool want_sb(TextEditSpec* sp, bool vertical, const geom& g) {
  int on = vertical ? TE_VSB_ON : TE_HSB_ON;
  int aut = vertical ? TE_VSB_AUTO : TE_HSB_AUTO;
  if (!(sp->te_flags & on)) return false;
  if (!(sp->te_flags & aut)) return true;
  return vertical ? sp->tb.nlines > g.vis_lines : longest_line(sp) > g.vis_cols;
}

// Shows or hides the scrollbars as the text needs them; true when the layout changed.
bool arrange(FL_OBJECT* obj, TextEditSpec* sp) {
  bool changed = false;
  for (int pass = 0; pass < 2; ++pass) {
    geom g = geometry(obj);
    bool v = want_sb(sp, true, g);
    if (v != sp->vsb_shown) {
      sp->vsb_shown = v;
      changed = true;
    }
    g = geometry(obj);
    bool h = want_sb(sp, false, g);
    if (h != sp->hsb_shown) {
      sp->hsb_shown = h;
      changed = true;
    }
  }
  return changed;
}

void set_sb_params(FL_OBJECT* obj, TextEditSpec* sp) {
  geom g = geometry(obj);
  fl_set_scrollbar_parameters(sp->vsb, 0, sp->tb.nlines, sp->top_line, g.vis_lines);
  fl_set_scrollbar_parameters(sp->hsb, 0, longest_line(sp), sp->left_col, g.vis_cols);
}

void show_hide(TextEditSpec* sp) {
  for (auto [sb, shown] : {std::pair{sp->vsb, sp->vsb_shown}, std::pair{sp->hsb, sp->hsb_shown}}) {
    if (!sb || !sb->form) continue;
    if (shown && !sb->visible) fl_show_object(sb);
    if (!shown && sb->visible) fl_hide_object(sb);
  }
}

}  // namespace

TextEditSpec* spec_of(FL_OBJECT* obj) {
  return obj && obj->objclass == FL_TEXTEDIT ? static_cast<TextEditSpec*>(obj->spec) : nullptr;
}

geom geometry(FL_OBJECT* obj) {
  TextEditSpec* sp = spec_of(obj);
  geom g{};
  g.bw = FL_abs(obj->bw);
  g.font = td::get_font(sp->font_style, sp->font_size);
  td::metrics m = td::font_metrics(g.font);
  g.ch = std::max(m.height, 1);
  g.asc = m.ascent;
  g.cw = std::max(m.char_width, 1);
  g.tx = obj->x + g.bw + 2;
  g.ty = obj->y + g.bw;
  g.ew = obj->w - (sp->vsb_shown ? kSbSize : 0);
  g.eh = obj->h - (sp->hsb_shown ? kSbSize : 0);
  g.tw = g.ew - 2 * g.bw - 2;
  g.th = g.eh - 2 * g.bw;
  g.vis_lines = std::max(g.th / g.ch, 1);
  g.vis_cols = std::max((g.ew - 2 * g.bw - 4) / g.cw, 1);
  return g;
}

bool can_draw(FL_OBJECT* obj) {
  return obj && obj->visible && obj->form && obj->form->visible == FL_VISIBLE &&
         !obj->form->frozen && FL_ObjWin(obj);
}

bool has_selection(const TextEditSpec* sp) {
  if (sp->sel_start_line < 0 || sp->sel_end_line < 0) return false;
  return !(sp->sel_start_line == sp->sel_end_line && sp->sel_start_col == sp->sel_end_col);
}

bool line_selection(const TextEditSpec* sp, int n, int len, int* s, int* e) {
  if (!has_selection(sp) || n < sp->sel_start_line || n > sp->sel_end_line) return false;
  *s = n == sp->sel_start_line ? sp->sel_start_col : 0;
  *e = (n == sp->sel_end_line && sp->sel_end_col >= 0) ? sp->sel_end_col : len;
  *e = std::min(*e, len);
  if (n < sp->sel_end_line && *s <= len) return true;  // the line break is selected too
  return *s < *e;
}

void mark_dirty(TextEditSpec* sp, int from, int to) {
  if (from > to) std::swap(from, to);
  int n = std::max(from, 0);
  for (TextLine* l = tb_get_lineptr_by_num(&sp->tb, n); l && n <= to; l = l->next, ++n)
    l->flags |= TL_DIRTY;
}

void mark_selection_dirty(TextEditSpec* sp) {
  if (sp->sel_start_line >= 0 && sp->sel_end_line >= 0)
    mark_dirty(sp, sp->sel_start_line, sp->sel_end_line);
}

// In display columns; a line is never wider than its bytes, which spares measuring most lines.
// Measuring every line is far dearer than reading its bytes, and the scrollbars ask for the
// widest line several times each time the view moves: the width is kept with the buffer's
// count of changes and measured again only after the text changed.
int longest_line(TextEditSpec* sp) {
  if (sp->widest >= 0 && sp->widest_edits == sp->tb.edits) return sp->widest;
  int m = 0;
  for (TextLine* l = sp->tb.first; l; l = l->next)
    if (l->len > m) m = std::max(m, tb_span_width(l->text, 0, l->len));
  sp->widest = m;
  sp->widest_edits = sp->tb.edits;
  return m;
}

int line_col(TextLine* l, int pos) { return l ? tb_byte_to_col(l->text, l->len, pos) : 0; }

int byte_at_x(FL_OBJECT* obj, TextLine* l, int mx) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp || !l) return 0;
  geom g = geometry(obj);
  int first = tb_col_to_byte(l->text, l->len, sp->left_col);
  int x0 = g.tx - (sp->left_col - tb_byte_to_col(l->text, l->len, first)) * g.cw;
  return first + td::byte_at_x(g.font, l->text + first, l->len - first, mx - x0, true);
}

void redraw_all(FL_OBJECT* obj) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp) return;
  if (can_draw(obj)) {
    fl_redraw_object(obj);
  } else {
    sp->shown_top = -1;
  }
}

void draw_line(FL_OBJECT* obj, int n) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp || !can_draw(obj)) return;
  geom g = geometry(obj);
  if (n < sp->top_line || n >= sp->top_line + g.vis_lines) return;
  draw_scope scope(obj);
  clip_to_text(g, true);
  td::canvas c(FL_ObjWin(obj), g.tx - 2, g.ty, g.tw + 2, g.th);
  if (TextLine* l = tb_get_lineptr_by_num(&sp->tb, n)) {
    draw_textline(obj, sp, g, n, l, c);
  } else {
    int y = g.ty + (n - sp->top_line) * g.ch;
    fl_rectf(g.tx - 2, y, g.tw + 2, g.ch, obj->col2);
    if (n == 0 && !sp->tb.first && cursor_shown(obj, sp)) draw_cursor_mark(sp, g, y, g.tx);
  }
  clip_to_text(g, false);
}

void refresh_screen(FL_OBJECT* obj, bool full) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp || !can_draw(obj)) return;
  geom g = geometry(obj);
  draw_scope scope(obj);
  clip_to_text(g, true);
  td::canvas c(FL_ObjWin(obj), g.tx - 2, g.ty, g.tw + 2, g.th);
  int n = sp->top_line;
  for (TextLine* l = tb_get_lineptr_by_num(&sp->tb, n); l && n < sp->top_line + g.vis_lines;
       l = l->next, ++n) {
    if ((l->flags & TL_DIRTY) || n == sp->cur_line || n == sp->cursor_drawn_line)
      draw_textline(obj, sp, g, n, l, c);
  }
  if (full || sp->cursor_drawn_line >= sp->tb.nlines) {
    int y = g.ty + (n - sp->top_line) * g.ch;
    if (y < g.ty + g.th) fl_rectf(g.tx - 2, y, g.tw + 2, g.ty + g.th - y, obj->col2);
    if (!sp->tb.first && cursor_shown(obj, sp) && sp->left_col == 0)
      draw_cursor_mark(sp, g, g.ty, g.tx);
  }
  clip_to_text(g, false);
}

void update_scrollbars(FL_OBJECT* obj) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp) return;
  if (arrange(obj, sp)) {
    sp->te_flags |= TE_ARRANGE;
    redraw_all(obj);
    return;
  }
  set_sb_params(obj, sp);
}

void call_cursor_cb(FL_OBJECT* obj) {
  TextEditSpec* sp = spec_of(obj);
  if (sp && sp->cursor_cb) {
    char* line = nullptr;
    tb_get_line_by_num(&sp->tb, &line, sp->cur_line);
    sp->cursor_cb(obj, line, 0, sp->cur_line, sp->cur_col);
  }
}

void finish(FL_OBJECT* obj, bool cursor_cb, bool follow) {
  TextEditSpec* sp = spec_of(obj);
  geom g = geometry(obj);
  int n = sp->tb.nlines;
  sp->cur_line = std::clamp(sp->cur_line, 0, std::max(n - 1, 0));
  TextLine* cl = tb_get_lineptr_by_num(&sp->tb, sp->cur_line);
  sp->cur_col = std::clamp(sp->cur_col, 0, cl ? cl->len : 0);
  if (cl) sp->cur_col = tb_char_start(cl->text, cl->len, sp->cur_col);
  sp->top_line = std::clamp(sp->top_line, 0, std::max(n - 1, 0));
  if (follow) {
    if (sp->cur_line < sp->top_line) sp->top_line = sp->cur_line;
    if (sp->cur_line >= sp->top_line + g.vis_lines) sp->top_line = sp->cur_line - g.vis_lines + 1;
    int cc = line_col(cl, sp->cur_col);
    if (cc < sp->left_col) sp->left_col = std::max(cc - g.vis_cols / 4, 0);
    if (cc - sp->left_col > g.vis_cols - 1) sp->left_col = cc - g.vis_cols + 1;
    // a proportional font may hold fewer columns than the average says
    while (cl && sp->left_col < cc) {
      int from = tb_col_to_byte(cl->text, cl->len, sp->left_col);
      if (td::text_width(g.font, cl->text + from, sp->cur_col - from) < g.tw - 2) break;
      sp->left_col = std::min(sp->left_col + std::max(g.vis_cols / 8, 1), cc);
    }
  }
  tb_set_current_line(&sp->tb, sp->cur_line);
  if (arrange(obj, sp)) {
    sp->te_flags |= TE_ARRANGE;
    redraw_all(obj);
  } else if (sp->top_line != sp->shown_top || sp->left_col != sp->shown_left) {
    redraw_all(obj);
    set_sb_params(obj, sp);
  } else {
    refresh_screen(obj, true);
    set_sb_params(obj, sp);
  }
  if (cursor_cb) call_cursor_cb(obj);
}

void drop_selection(FL_OBJECT* obj) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp) return;
  mark_selection_dirty(sp);
  sp->sel_start_line = sp->sel_end_line = -1;
  sp->sel_start_col = sp->sel_end_col = 0;
  sp->te_flags &= ~TE_SEL_AT_START;
}

void delete_selection(FL_OBJECT* obj) {
  TextEditSpec* sp = spec_of(obj);
  if (!has_selection(sp)) return;
  int l1 = sp->sel_start_line, c1 = sp->sel_start_col;
  tb_del_block(&sp->tb, l1, c1, sp->sel_end_line, sp->sel_end_col);
  drop_selection(obj);
  sp->cur_line = std::min(l1, std::max(sp->tb.nlines - 1, 0));
  sp->cur_col = l1 < sp->tb.nlines ? c1 : 0;
  if (l1 >= sp->tb.nlines) {
    TextLine* l = tb_get_lineptr_by_num(&sp->tb, sp->cur_line);
    sp->cur_col = l ? l->len : 0;
  }
  mark_dirty(sp, sp->cur_line, sp->tb.nlines);
  sp->want_col = sp->cur_col;
}

void insert_at_cursor(FL_OBJECT* obj, const char* text) {
  TextEditSpec* sp = spec_of(obj);
  if (!text || !*text) return;
  int before = sp->tb.nlines;
  TextLine* l = tb_get_lineptr_by_num(&sp->tb, sp->cur_line);
  int old_len = l ? l->len : 0;
  tb_insert_block(&sp->tb, sp->cur_line, sp->cur_col, text);
  drop_selection(obj);
  if (!std::strchr(text, '\n') && sp->tb.nlines == std::max(before, 1)) {
    l = tb_get_lineptr_by_num(&sp->tb, sp->cur_line);
    sp->cur_col += (l ? l->len : 0) - old_len;
  }
  mark_dirty(sp, sp->cur_line, sp->tb.nlines);
  sp->want_col = sp->cur_col;
}

}  // namespace qu::te

// The draw event: arrange and place the scrollbars when needed, then the text and the label.
void qu::te::draw_event(FL_OBJECT* obj) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp || sp->in_draw) return;
  sp->in_draw = true;
  bool moved = obj->x != sp->last_x || obj->y != sp->last_y;
  bool resized = obj->w != sp->last_w || obj->h != sp->last_h;
  if (sp->te_flags & TE_ARRANGE || moved || resized) {
    sp->te_flags &= ~TE_ARRANGE;
    arrange(obj, sp);
    place_scrollbars(obj, sp);
    sp->last_x = obj->x;
    sp->last_y = obj->y;
    sp->last_w = obj->w;
    sp->last_h = obj->h;
    show_hide(sp);
  }
  place_scrollbars(obj, sp);
  set_sb_params(obj, sp);
  draw_screen(obj);
  fl_draw_object_label(obj);
  sp->in_draw = false;
}
