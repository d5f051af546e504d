// The text edit object: its record, geometry, drawing, scrollbars and public operations.
// Keyboard, mouse, selection and search live in fl_edit_input.cpp.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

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
  fl_drw_box(obj->boxtype, obj->x, obj->y, obj->w, obj->h, obj->col2, obj->bw);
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

void place_scrollbars(FL_OBJECT* obj, TextEditSpec* sp) {
  if (sp->vsb_shown)
    fl_set_object_geometry(sp->vsb, obj->x + obj->w, obj->y, kSbSize, obj->h);
  if (sp->hsb_shown)
    fl_set_object_geometry(sp->hsb, obj->x, obj->y + obj->h,
                           obj->w + (sp->vsb_shown ? kSbSize : 0), kSbSize);
  for (FL_OBJECT* sb : {sp->vsb, sp->hsb}) {
    fl_set_object_gravity(sb, obj->nwgravity, obj->segravity);
  }
  fl_set_object_resize(sp->vsb, obj->resize & ~FL_RESIZE_X);
  fl_set_object_resize(sp->hsb, obj->resize & ~FL_RESIZE_Y);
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
      obj->w += v ? -kSbSize : kSbSize;
      sp->vsb_shown = v;
      changed = true;
    }
    g = geometry(obj);
    bool h = want_sb(sp, false, g);
    if (h != sp->hsb_shown) {
      obj->h += h ? -kSbSize : kSbSize;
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
  g.tw = obj->w - 2 * g.bw - 2;
  g.th = obj->h - 2 * g.bw;
  g.vis_lines = std::max(g.th / g.ch, 1);
  g.vis_cols = std::max((obj->w - 2 * g.bw - 4) / g.cw, 1);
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

using namespace qu::te;

FL_OBJECT* fl_create_textedit(int type, FL_Coord x, FL_Coord y, FL_Coord w, FL_Coord h,
                              const char* label) {
  FL_OBJECT* obj = fl_make_object(FL_TEXTEDIT, type, x, y, w, h, label, handle_textedit);
  if (!obj) return nullptr;
  obj->boxtype = FL_DOWN_BOX;
  obj->col1 = FL_BLACK;
  obj->col2 = FL_MCOL;
  obj->input = 1;
  obj->wantkey = FL_KEY_ALL;
  fl_set_object_dblclick(obj, 300);
  auto* sp = new (std::nothrow) TextEditSpec;
  if (!sp) {
    fl_edit_error("Could not malloc space for SPEC structure in object:%s", label ? label : "");
    std::exit(1);
  }
  obj->spec = sp;
  tb_init(&sp->tb);
  sp->tb.fgcolor = static_cast<int>(obj->col1);
  sp->tb.bgcolor = static_cast<int>(obj->col2);
  sp->last_w = w;
  sp->last_h = h;
  sp->last_x = x;
  sp->last_y = y;
  geom g = geometry(obj);
  long arg = reinterpret_cast<long>(obj);
  sp->vsb = fl_create_edit_scrollbar(FL_EDIT_VSCROLLBAR, x + w - kSbSize, y, kSbSize, h, "");
  sp->hsb = fl_create_edit_scrollbar(FL_EDIT_HSCROLLBAR, x, y + h - kSbSize, w, kSbSize, "");
  fl_set_object_callback(sp->vsb, fl_textedit_sb_cb, arg);
  fl_set_object_callback(sp->hsb, fl_textedit_hsb_cb, arg);
  fl_set_scrollbar_parameters(sp->vsb, 0, 1, 0, g.vis_lines);
  fl_set_scrollbar_parameters(sp->hsb, 0, g.vis_cols, 0, g.vis_cols);
  return obj;
}

FL_OBJECT* fl_add_textedit(int type, FL_Coord x, FL_Coord y, FL_Coord w, FL_Coord h,
                           const char* label) {
  FL_OBJECT* obj = fl_create_textedit(type, x, y, w, h, label);
  if (!obj) return nullptr;
  TextEditSpec* sp = spec_of(obj);
  fl_add_object(fl_current_form, obj);
  fl_add_object(fl_current_form, sp->vsb);
  fl_add_object(fl_current_form, sp->hsb);
  fl_hide_object(sp->vsb);
  fl_hide_object(sp->hsb);
  return obj;
}

FL_TEXTEDIT_CB fl_textedit_set_callback(FL_OBJECT* obj, FL_TEXTEDIT_CB cb, int type) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp) return nullptr;
  FL_TEXTEDIT_CB* slot = nullptr;
  switch (type) {
    case FL_TEXTEDIT_KEY_CB: slot = &sp->key_cb; break;
    case FL_TEXTEDIT_PUSH_CB: slot = &sp->push_cb; break;
    case FL_TEXTEDIT_DBLCLICK_CB: slot = &sp->dblclick_cb; break;
    case FL_TEXTEDIT_CURSOR_CB: slot = &sp->cursor_cb; break;
    default: return nullptr;
  }
  FL_TEXTEDIT_CB old = *slot;
  *slot = cb;
  return old;
}

namespace {
void reset_view(FL_OBJECT* obj) {
  TextEditSpec* sp = spec_of(obj);
  sp->cur_line = sp->cur_col = sp->want_col = sp->top_line = sp->left_col = 0;
  drop_selection(obj);
  tb_set_current_line(&sp->tb, 0);
  update_scrollbars(obj);
  call_cursor_cb(obj);
  redraw_all(obj);
}
}  // namespace

void fl_set_textedit(FL_OBJECT* obj, const char* text, int length) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp) return;
  tb_set_text(&sp->tb, text, length);
  std::strcpy(sp->bufname, "noname");
  reset_view(obj);
}

char* fl_get_textedit(FL_OBJECT* obj, int* length) {
  TextEditSpec* sp = spec_of(obj);
  return sp ? tb_get_text(&sp->tb, length) : nullptr;
}

int fl_load_textedit(FL_OBJECT* obj, const char* path) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp || tb_load_file(&sp->tb, path) != 0) return -1;
  fl_set_textedit_bufname(obj, path);
  reset_view(obj);
  return 0;
}

int fl_save_textedit(FL_OBJECT* obj, const char* path) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp || tb_save_file(&sp->tb, path) != 0) return -1;
  fl_set_textedit_bufname(obj, path);
  tb_set_current_line(&sp->tb, sp->cur_line);
  return 0;
}

void fl_clear_textedit(FL_OBJECT* obj) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp) return;
  tb_clear(&sp->tb);
  sp->search_str.clear();
  reset_view(obj);
}

void fl_insert_textedit(FL_OBJECT* obj, const char* text) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp || !text || !*text) return;
  insert_at_cursor(obj, text);
  finish(obj, true);
}

int fl_insert_textedit_file(FL_OBJECT* obj, const char* path) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp) return -1;
  int r = tb_insert_file(&sp->tb, sp->cur_line, sp->cur_col, path);
  mark_dirty(sp, sp->cur_line, sp->tb.nlines);
  finish(obj, false);
  return r;
}

void fl_addto_textedit(FL_OBJECT* obj, const char* text) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp) return;
  tb_append_line(&sp->tb, text);
  geom g = geometry(obj);
  if (sp->tb.nlines > sp->top_line + g.vis_lines) sp->top_line = sp->tb.nlines - g.vis_lines;
  if (sp->top_line != sp->shown_top) {
    update_scrollbars(obj);
    redraw_all(obj);
  } else {
    refresh_screen(obj, false);
    update_scrollbars(obj);
  }
}

void fl_add_textedit_line(FL_OBJECT* obj, const char* text) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp) return;
  tb_append_line(&sp->tb, text);
  refresh_screen(obj, false);
  update_scrollbars(obj);
}

void fl_insert_textedit_line(FL_OBJECT* obj, int n, const char* text) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp || n < 0 || !tb_set_current_line(&sp->tb, n)) return;
  tb_insert_line(&sp->tb, text);
  if (n <= sp->cur_line && sp->tb.nlines > 1) ++sp->cur_line;
  geom g = geometry(obj);
  if (n < sp->top_line + g.vis_lines) redraw_all(obj);
  update_scrollbars(obj);
}

void fl_delete_textedit_line(FL_OBJECT* obj, int n) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp || n < 0 || !tb_set_current_line(&sp->tb, n)) return;
  tb_del_line(&sp->tb);
  int old = sp->cur_line;
  if (n < sp->cur_line) --sp->cur_line;
  sp->cur_line = std::clamp(sp->cur_line, 0, std::max(sp->tb.nlines - 1, 0));
  sp->top_line = std::clamp(sp->top_line, 0, std::max(sp->tb.nlines - 1, 0));
  drop_selection(obj);
  redraw_all(obj);
  finish(obj, sp->cur_line != old);
}

void fl_replace_textedit_line(FL_OBJECT* obj, int n, const char* text) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp || !tb_set_current_line(&sp->tb, n)) return;
  if (n == -1) n = sp->tb.nlines - 1;
  int before = sp->tb.nlines;
  tb_set_linelen(&sp->tb, 0);
  tb_append_to_line(&sp->tb, text ? text : "");
  if (sp->tb.nlines != before)
    redraw_all(obj);
  else
    draw_line(obj, n);
  update_scrollbars(obj);
  tb_set_current_line(&sp->tb, sp->cur_line);
}

void fl_append_to_textedit_line(FL_OBJECT* obj, int n, const char* text) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp || !tb_set_current_line(&sp->tb, n)) return;
  tb_append_to_line(&sp->tb, text);
  refresh_screen(obj, false);
  update_scrollbars(obj);
  tb_set_current_line(&sp->tb, sp->cur_line);
}

const char* fl_get_textedit_line(FL_OBJECT* obj, int n) {
  TextEditSpec* sp = spec_of(obj);
  return sp ? tb_get_line_by_num(&sp->tb, nullptr, n) : nullptr;
}

const char* fl_get_textedit_curline(FL_OBJECT* obj) {
  TextEditSpec* sp = spec_of(obj);
  return sp ? tb_return_line(&sp->tb) : nullptr;
}

int fl_get_textedit_maxline(FL_OBJECT* obj) {
  TextEditSpec* sp = spec_of(obj);
  return sp ? sp->tb.nlines : 0;
}

int fl_get_textedit_screenlines(FL_OBJECT* obj) { return spec_of(obj) ? geometry(obj).vis_lines : 0; }

int fl_get_textedit_topline(FL_OBJECT* obj) {
  TextEditSpec* sp = spec_of(obj);
  return sp ? sp->top_line : 0;
}

int fl_get_textedit_leftcol(FL_OBJECT* obj) {
  TextEditSpec* sp = spec_of(obj);
  return sp ? sp->left_col : 0;
}

void fl_set_textedit_topline(FL_OBJECT* obj, int n) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp || n < 0 || n > sp->tb.nlines) return;
  sp->top_line = sp->cur_line = n;
  sp->cur_col = sp->want_col = 0;
  tb_set_current_line(&sp->tb, n);
  redraw_all(obj);
  update_scrollbars(obj);
}

int fl_textedit_line_visible(FL_OBJECT* obj, int n) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp) return 0;
  return n >= sp->top_line && n < sp->top_line + geometry(obj).vis_lines;
}

void fl_get_textedit_cursorpos(FL_OBJECT* obj, int* col, int* line, int* offset) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp) return;
  if (col) *col = sp->cur_col;
  if (line) *line = sp->cur_line;
  if (offset) {
    int off = 0, n = 0;
    for (TextLine* l = sp->tb.first; l && n < sp->cur_line; l = l->next, ++n) off += l->len + 1;
    *offset = off + sp->cur_col;
  }
}

void fl_calc_cursorpos(FL_OBJECT* obj, int offset, int* col, int* line) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp) return;
  int n = 0;
  TextLine* l = sp->tb.first;
  while (l && l->next && l->len + 1 <= offset) {
    offset -= l->len + 1;
    l = l->next;
    ++n;
  }
  if (col) *col = offset;
  if (line) *line = n;
}

void fl_set_textedit_cursorpos(FL_OBJECT* obj, int col, int line, int offset, int relative) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp) return;
  if (offset >= 0) {
    fl_calc_cursorpos(obj, offset, &col, &line);
  } else if (relative) {
    line += sp->top_line;
    col += sp->left_col;
  }
  if (line < 0 || (line >= sp->tb.nlines && !(line == 0 && sp->tb.nlines == 0))) return;
  TextLine* l = tb_get_lineptr_by_num(&sp->tb, line);
  sp->cur_line = line;
  sp->cur_col = std::clamp(col, 0, l ? l->len : 0);
  sp->want_col = sp->cur_col;
  finish(obj, true);
}

int fl_set_textedit_wrap(FL_OBJECT* obj, int wrap, int reformat) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp) return 0;
  int old = tb_get_linewrap(&sp->tb);
  tb_set_linewrap(&sp->tb, wrap);
  if (reformat) {
    tb_wrap_lines(&sp->tb);
    tb_set_current_line(&sp->tb, sp->cur_line);
    update_scrollbars(obj);
    redraw_all(obj);
  }
  return old;
}

int fl_textedit_readonly(FL_OBJECT* obj, int on) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp) return 0;
  int old = sp->te_flags & TE_READONLY ? 1 : 0;
  if (on)
    sp->te_flags |= TE_READONLY | TE_NOCURSOR;
  else
    sp->te_flags &= ~(TE_READONLY | TE_NOCURSOR);
  draw_line(obj, sp->cur_line);
  return old;
}

void fl_set_textedit_fontsize(FL_OBJECT* obj, int size) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp || sp->font_size == size) return;
  sp->font_size = size;
  update_scrollbars(obj);
  redraw_all(obj);
}

void fl_set_textedit_fontstyle(FL_OBJECT* obj, int style) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp || sp->font_style == style) return;
  sp->font_style = style;
  update_scrollbars(obj);
  redraw_all(obj);
}

int fl_get_textedit_fontsize(FL_OBJECT* obj) {
  TextEditSpec* sp = spec_of(obj);
  return sp ? sp->font_size : 0;
}

int fl_get_textedit_fontstyle(FL_OBJECT* obj) {
  TextEditSpec* sp = spec_of(obj);
  return sp ? sp->font_style : 0;
}

void fl_set_textedit_color(FL_OBJECT* obj, int bg, int fg, int cursor, int all_lines) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp) return;
  obj->col2 = static_cast<FL_COLOR>(bg);
  obj->col1 = static_cast<FL_COLOR>(fg);
  sp->tb.bgcolor = bg;
  sp->tb.fgcolor = fg;
  bool cursor_changed = sp->cursor_color != cursor;
  sp->cursor_color = cursor;
  if (all_lines) {
    for (TextLine* l = sp->tb.first; l; l = l->next) {
      l->bgcolor = bg;
      l->fgcolor = fg;
    }
  }
  if (cursor_changed || all_lines) redraw_all(obj);
}

void fl_get_textedit_color(FL_OBJECT* obj, int* bg, int* fg, int* cursor) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp) return;
  if (bg) *bg = static_cast<int>(obj->col2);
  if (fg) *fg = static_cast<int>(obj->col1);
  if (cursor) *cursor = sp->cursor_color;
}

void fl_set_textedit_line_color(FL_OBJECT* obj, int n, int bg, int fg) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp || !tb_set_current_line(&sp->tb, n)) return;
  if (bg > 0) tb_set_linebgcolor(&sp->tb, bg);
  if (fg > 0) tb_set_linefgcolor(&sp->tb, fg);
  tb_set_current_line(&sp->tb, sp->cur_line);
  // The whole wrapped line changed colour; its neighbours may belong to it.
  mark_dirty(sp, n - 1, n + 1);
  for (TextLine* l = tb_get_lineptr_by_num(&sp->tb, n); l && l->wrap_next == l->next && l->next;
       l = l->next)
    l->next->flags |= TL_DIRTY;
  refresh_screen(obj, false);
}

void fl_get_textedit_line_color(FL_OBJECT* obj, int n, int* bg, int* fg) {
  TextEditSpec* sp = spec_of(obj);
  TextLine* l = sp ? tb_get_lineptr_by_num(&sp->tb, n) : nullptr;
  if (!l) return;
  if (bg) *bg = l->bgcolor;
  if (fg) *fg = l->fgcolor;
}

const char* fl_get_textedit_bufname(FL_OBJECT* obj) {
  TextEditSpec* sp = spec_of(obj);
  return sp ? sp->bufname : nullptr;
}

void fl_set_textedit_bufname(FL_OBJECT* obj, const char* name) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp) return;
  std::snprintf(sp->bufname, sizeof sp->bufname, "%s", name ? name : "");
}

int fl_get_textedit_bufchanged(FL_OBJECT* obj) {
  TextEditSpec* sp = spec_of(obj);
  return sp ? tb_bufchanged(&sp->tb) : 0;
}

void fl_set_textedit_bufchanged(FL_OBJECT* obj, int changed) {
  if (TextEditSpec* sp = spec_of(obj)) tb_set_bufchanged(&sp->tb, changed);
}

FL_OBJECT* fl_get_textedit_vscrollbar(FL_OBJECT* obj) {
  TextEditSpec* sp = spec_of(obj);
  return sp ? sp->vsb : nullptr;
}

FL_OBJECT* fl_get_textedit_hscrollbar(FL_OBJECT* obj) {
  TextEditSpec* sp = spec_of(obj);
  return sp ? sp->hsb : nullptr;
}

namespace {
void set_sb_mode(FL_OBJECT* obj, int on_bit, int auto_bit, int mode) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp) return;
  sp->te_flags &= ~(on_bit | auto_bit);
  if (mode == FL_TEXTEDIT_SB_ON) sp->te_flags |= on_bit;
  if (mode == FL_TEXTEDIT_SB_AUTO) sp->te_flags |= on_bit | auto_bit;
  sp->te_flags |= TE_ARRANGE;
  update_scrollbars(obj);
  redraw_all(obj);
}
}  // namespace

void fl_set_textedit_vscrollbar(FL_OBJECT* obj, int mode) {
  set_sb_mode(obj, TE_VSB_ON, TE_VSB_AUTO, mode);
}

void fl_set_textedit_hscrollbar(FL_OBJECT* obj, int mode) {
  set_sb_mode(obj, TE_HSB_ON, TE_HSB_AUTO, mode);
}

char* fl_get_textedit_seltext(FL_OBJECT* obj) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp || !has_selection(sp)) return nullptr;
  return tb_get_block(&sp->tb, sp->sel_start_line, sp->sel_start_col, sp->sel_end_line,
                      sp->sel_end_col, nullptr);
}

int fl_get_textedit_selection(FL_OBJECT* obj, int* l1, int* c1, int* l2, int* c2) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp || !has_selection(sp)) return 0;
  if (l1) *l1 = sp->sel_start_line;
  if (c1) *c1 = sp->sel_start_col;
  if (l2) *l2 = sp->sel_end_line;
  if (c2) *c2 = sp->sel_end_col;
  return 1;
}

void fl_select_textedit_line(FL_OBJECT* obj, int n) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp || !tb_get_lineptr_by_num(&sp->tb, n)) return;
  drop_selection(obj);
  sp->sel_start_line = sp->sel_end_line = n;
  sp->sel_start_col = 0;
  sp->sel_end_col = -1;
  mark_dirty(sp, n, n);
  refresh_screen(obj, false);
}

void fl_deselect_textedit_line(FL_OBJECT* obj, int) { fl_deselect_textedit(obj); }

void fl_deselect_textedit(FL_OBJECT* obj) {
  if (!spec_of(obj)) return;
  drop_selection(obj);
  refresh_screen(obj, false);
}

int fl_isselected_textedit_line(FL_OBJECT* obj, int n) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp || !has_selection(sp)) return 0;
  return n >= sp->sel_start_line && n <= sp->sel_end_line;
}

void fl_textedit_sb_cb(FL_OBJECT* sb, long data) {
  auto* obj = reinterpret_cast<FL_OBJECT*>(data);
  TextEditSpec* sp = spec_of(obj);
  if (!sp) return;
  int v = static_cast<int>(fl_get_scrollbar_val(sb));
  v = std::clamp(v, 0, std::max(sp->tb.nlines - 1, 0));
  sp->top_line = sp->cur_line = v;
  sp->cur_col = sp->want_col = 0;
  tb_set_current_line(&sp->tb, v);
  redraw_all(obj);
  call_cursor_cb(obj);
}

void fl_textedit_hsb_cb(FL_OBJECT* sb, long data) {
  auto* obj = reinterpret_cast<FL_OBJECT*>(data);
  TextEditSpec* sp = spec_of(obj);
  if (!sp) return;
  sp->left_col = std::max(static_cast<int>(fl_get_scrollbar_val(sb)), 0);
  redraw_all(obj);
}

// The draw event: arrange and place the scrollbars when needed, then the text and the label.
void qu::te::draw_event(FL_OBJECT* obj) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp) return;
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
  set_sb_params(obj, sp);
  draw_screen(obj);
  fl_draw_object_label(obj);
}
