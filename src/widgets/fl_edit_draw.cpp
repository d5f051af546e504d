// The text edit object's drawing, geometry and scrollbars, and the helpers every operation
// ends with.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "widgets/fl_edit_priv.h"
#include "widgets/fl_scrollbar.h"

namespace qu::te {
namespace {

constexpr int kSbSize = 25;

// One graphics context of our own for the text, so every column sits exactly at its pixel.
GC text_gc() {
  static GC gc = nullptr;
  if (!gc) gc = XCreateGC(fl_display, fl_default_win(), 0, nullptr);
  return gc;
}

// Selects the object's window for drawing and restores the previous one afterwards.
struct draw_scope {
  Window old;
  explicit draw_scope(FL_OBJECT* obj) : old(fl_winget()) { fl_winset(FL_ObjWin(obj)); }
  ~draw_scope() { fl_winset(old); }
};

void clip_to_text(const geom& g, bool on) {
  if (on) {
    XRectangle r = {static_cast<short>(g.tx - 2), static_cast<short>(g.ty),
                    static_cast<unsigned short>(std::max(g.tw + 2, 0)),
                    static_cast<unsigned short>(std::max(g.th, 0))};
    XSetClipRectangles(fl_display, text_gc(), 0, 0, &r, 1, Unsorted);
    fl_set_clipping(r.x, r.y, r.width, r.height);
  } else {
    XSetClipMask(fl_display, text_gc(), None);
    fl_unset_clipping();
  }
}

void draw_chars(FL_OBJECT* obj, const geom& g, int x, int y, const char* s, int n, int col) {
  if (n <= 0) return;
  TextEditSpec* sp = spec_of(obj);
  GC gc = text_gc();
  if (XFontStruct* fs = fl_get_fontstruct(sp->font_style, sp->font_size))
    XSetFont(fl_display, gc, fs->fid);
  XSetForeground(fl_display, gc, fl_get_pixel(static_cast<FL_COLOR>(col)));
  XDrawString(fl_display, fl_winget(), gc, x, y + g.asc, s, n);
}

bool cursor_shown(FL_OBJECT*, TextEditSpec* sp) {
  return sp->focused && !(sp->te_flags & (TE_NOCURSOR | TE_READONLY));
}

void draw_cursor_mark(FL_OBJECT* obj, TextEditSpec* sp, const geom& g, int row_y, int col) {
  int cx = g.tx + (col - sp->left_col) * g.cw;
  if (col < sp->left_col || col - sp->left_col > g.vis_cols) return;
  fl_rectf(cx - 1, row_y, 2, g.ch, static_cast<FL_COLOR>(sp->cursor_color));
  (void)obj;
}

// Draws line n (a TextLine) in its row: background, text, the selected part with the two
// colours swapped, and the cursor.
void draw_textline(FL_OBJECT* obj, TextEditSpec* sp, const geom& g, int n, TextLine* l) {
  int y = g.ty + (n - sp->top_line) * g.ch;
  int s = 0, e = 0;
  bool sel = line_selection(sp, n, l->len, &s, &e);
  // Wholly selected: from the first visible column through the line break.
  bool whole = sel && s <= sp->left_col && (n < sp->sel_end_line || sp->sel_end_col < 0);
  FL_COLOR fg = static_cast<FL_COLOR>(l->fgcolor), bg = static_cast<FL_COLOR>(l->bgcolor);
  fl_rectf(g.tx - 2, y, g.tw + 2, g.ch, whole ? fg : bg);
  int first = std::min(sp->left_col, l->len);
  int n_vis = std::min(l->len - first, g.vis_cols + 1);
  draw_chars(obj, g, g.tx, y, l->text + first, n_vis, whole ? l->bgcolor : l->fgcolor);
  if (sel && !whole) {
    int vs = std::max(s - sp->left_col, 0), ve = std::min(e - sp->left_col, n_vis);
    if (vs < ve) {
      fl_rectf(g.tx + vs * g.cw, y, (ve - vs) * g.cw, g.ch, fg);
      draw_chars(obj, g, g.tx + vs * g.cw, y, l->text + first + vs, ve - vs, l->bgcolor);
    }
  }
  if (n == sp->cur_line && cursor_shown(obj, sp)) {
    draw_cursor_mark(obj, sp, g, y, std::min(sp->cur_col, l->len));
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
  sp->cursor_drawn_line = -1;
  int n = sp->top_line;
  for (TextLine* l = tb_get_lineptr_by_num(&sp->tb, n); l && n < sp->top_line + g.vis_lines;
       l = l->next, ++n)
    draw_textline(obj, sp, g, n, l);
  if (!sp->tb.first && cursor_shown(obj, sp) && sp->left_col == 0)
    draw_cursor_mark(obj, sp, g, g.ty, 0);
  clip_to_text(g, false);
  for (TextLine* l = sp->tb.first; l; l = l->next) l->flags &= ~TL_DIRTY;
  tb_set_current_line(&sp->tb, sp->cur_line);
  sp->shown_top = sp->top_line;
  sp->shown_left = sp->left_col;
}

// The scrollbars sit inside the object's rectangle, right of and below the text. The toolkit
// resizes that rectangle with the window; the scrollbars take no part in the toolkit's own
// resizing (with a gravity it would bend them out of shape) and each draw puts them in place.
void place_scrollbars(FL_OBJECT* obj, TextEditSpec* sp) {
  geom g = geometry(obj);
  auto place = [](FL_OBJECT* sb, int x, int y, int w, int h) {
    if (sb->x != x || sb->y != y || sb->w != w || sb->h != h) fl_set_object_geometry(sb, x, y, w, h);
  };
  if (sp->vsb_shown) place(sp->vsb, obj->x + g.ew, obj->y, kSbSize, g.eh);
  if (sp->hsb_shown) place(sp->hsb, obj->x, obj->y + g.eh, g.ew + (sp->vsb_shown ? kSbSize : 0), kSbSize);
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
  int asc = 0, desc = 0;
  g.ch = std::max(fl_get_char_height(sp->font_style, sp->font_size, &asc, &desc), 1);
  g.asc = asc;
  g.cw = std::max(fl_get_char_width(sp->font_style, sp->font_size), 1);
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

int longest_line(TextEditSpec* sp) {
  int m = 0;
  for (TextLine* l = sp->tb.first; l; l = l->next) m = std::max(m, l->len);
  return m;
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
  if (TextLine* l = tb_get_lineptr_by_num(&sp->tb, n)) {
    draw_textline(obj, sp, g, n, l);
  } else {
    int y = g.ty + (n - sp->top_line) * g.ch;
    fl_rectf(g.tx - 2, y, g.tw + 2, g.ch, obj->col2);
    if (n == 0 && !sp->tb.first && cursor_shown(obj, sp)) draw_cursor_mark(obj, sp, g, y, 0);
  }
  clip_to_text(g, false);
}

void refresh_screen(FL_OBJECT* obj, bool full) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp || !can_draw(obj)) return;
  geom g = geometry(obj);
  draw_scope scope(obj);
  clip_to_text(g, true);
  int n = sp->top_line;
  for (TextLine* l = tb_get_lineptr_by_num(&sp->tb, n); l && n < sp->top_line + g.vis_lines;
       l = l->next, ++n) {
    if ((l->flags & TL_DIRTY) || n == sp->cur_line || n == sp->cursor_drawn_line)
      draw_textline(obj, sp, g, n, l);
  }
  if (full || sp->cursor_drawn_line >= sp->tb.nlines) {
    int y = g.ty + (n - sp->top_line) * g.ch;
    if (y < g.ty + g.th) fl_rectf(g.tx - 2, y, g.tw + 2, g.ty + g.th - y, obj->col2);
    if (!sp->tb.first && cursor_shown(obj, sp) && sp->left_col == 0)
      draw_cursor_mark(obj, sp, g, g.ty, 0);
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
  sp->top_line = std::clamp(sp->top_line, 0, std::max(n - 1, 0));
  if (follow) {
    if (sp->cur_line < sp->top_line) sp->top_line = sp->cur_line;
    if (sp->cur_line >= sp->top_line + g.vis_lines) sp->top_line = sp->cur_line - g.vis_lines + 1;
    if (sp->cur_col < sp->left_col) sp->left_col = std::max(sp->cur_col - g.vis_cols / 4, 0);
    if (sp->cur_col - sp->left_col > g.vis_cols - 1) sp->left_col = sp->cur_col - g.vis_cols + 1;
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
