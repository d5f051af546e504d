// The text edit object: creation and the public operations. Drawing and placing the
// scrollbars live in fl_edit_draw.cpp, keys and the mouse in fl_edit_input.cpp, the primary
// selection in fl_edit_select.cpp.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "widgets/fl_edit_priv.h"
#include "widgets/fl_scrollbar.h"
#include "widgets/fl_toolkit_start.h"

namespace {
// Width of the vertical scrollbar and height of the horizontal one when they are created. Each bar
// is laid inside the object's own rectangle, so for an object at x 10 with width 300 the vertical
// bar starts at 10 + 300 - 25 = 285.
constexpr int kSbSize = 25;
}  // namespace

using namespace qu::te;

// Builds the object, its private spec and two scrollbars, but puts nothing into a form. A caller
// that uses this instead of fl_add_textedit has to add the object and both scrollbars itself.
// Returns null if the toolkit makes no object; if the spec cannot be allocated the program ends.
FL_OBJECT* fl_create_textedit(int type, FL_Coord x, FL_Coord y, FL_Coord w, FL_Coord h,
                              const char* label) {
  qu::need_input_method();  // before its window is made: typed text goes through it
  FL_OBJECT* obj = fl_make_object(FL_TEXTEDIT, type, x, y, w, h, label, handle_textedit);
  if (!obj) return nullptr;
  obj->boxtype = FL_DOWN_BOX;
  obj->col1 = FL_BLACK;
  obj->col2 = FL_MCOL;
  obj->input = 1;
  obj->wantkey = FL_KEY_ALL;
  fl_set_object_dblclick(obj, 300);
  // The nothrow form returns null instead of throwing, which is what makes the test below
  // meaningful.
  auto* sp = new (std::nothrow) TextEditSpec;
  if (!sp) {
    fl_edit_error("Could not malloc space for SPEC structure in object:%s", label ? label : "");
    std::exit(1);
  }
  obj->spec = sp;
  tb_init(&sp->tb);
  // The colours are held twice, in the object and in the text buffer. fl_set_textedit_color writes
  // both, so keep them equal here too.
  sp->tb.fgcolor = static_cast<int>(obj->col1);
  sp->tb.bgcolor = static_cast<int>(obj->col2);
  // Records the starting size and position, so that a later change can be told from the geometry
  // the object was created with.
  sp->last_w = w;
  sp->last_h = h;
  sp->last_x = x;
  sp->last_y = y;
  geom g = geometry(obj);
  // The scrollbar callbacks receive only a long, so the text object's address travels in it and is
  // cast back in fl_textedit_sb_cb and fl_textedit_hsb_cb.
  long arg = reinterpret_cast<long>(obj);
  sp->vsb = fl_create_edit_scrollbar(FL_EDIT_VSCROLLBAR, x + w - kSbSize, y, kSbSize, h, "");
  sp->hsb = fl_create_edit_scrollbar(FL_EDIT_HSCROLLBAR, x, y + h - kSbSize, w, kSbSize, "");
  // The toolkit must not move or stretch the bars on its own when the form is resized; their place
  // follows from the text object's geometry.
  for (FL_OBJECT* sb : {sp->vsb, sp->hsb}) {
    fl_set_object_resize(sb, FL_RESIZE_NONE);
    fl_set_object_gravity(sb, FL_NoGravity, FL_NoGravity);
  }
  fl_set_object_callback(sp->vsb, fl_textedit_sb_cb, arg);
  fl_set_object_callback(sp->hsb, fl_textedit_hsb_cb, arg);
  fl_set_scrollbar_parameters(sp->vsb, 0, 1, 0, g.vis_lines);
  fl_set_scrollbar_parameters(sp->hsb, 0, g.vis_cols, 0, g.vis_cols);
  return obj;
}

// Adds the text object first and the bars after it, because a form draws its objects in the order
// they were added and the bars lie over the text object's area. Both bars start hidden.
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

// Picks the slot for the kind of callback, stores the new function there and hands back the old
// one, so a caller can restore it later. Null is returned for an unknown kind as well as for a
// slot that held null, so null alone does not prove failure.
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
  // The buffer has a current line of its own besides cur_line. fl_get_textedit_curline reads the
  // buffer's one, so code that moves either must bring the two together again.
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

// Returns 0 on success and -1 on failure. The buffer name and the view change only after the file
// has been read successfully.
int fl_load_textedit(FL_OBJECT* obj, const char* path) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp || tb_load_file(&sp->tb, path) != 0) return -1;
  fl_set_textedit_bufname(obj, path);
  reset_view(obj);
  return 0;
}

// The buffer takes the new path as its name only when the save succeeded; after a failure the old
// name stays. Cursor and scroll position are kept, unlike after a load.
int fl_save_textedit(FL_OBJECT* obj, const char* path) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp || tb_save_file(&sp->tb, path) != 0) return -1;
  fl_set_textedit_bufname(obj, path);
  tb_set_current_line(&sp->tb, sp->cur_line);
  return 0;
}

// Also forgets the search string, which setting or loading a text does not. The buffer name is
// left as it was.
void fl_clear_textedit(FL_OBJECT* obj) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp) return;
  tb_clear(&sp->tb);
  sp->search_str.clear();
  reset_view(obj);
}

// Null or empty text returns early, so it causes neither a redraw nor a cursor callback.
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
  // Inserted lines push down everything below the cursor, so all lines from there to the end need
  // drawing again, not just the new ones.
  mark_dirty(sp, sp->cur_line, sp->tb.nlines);
  finish(obj, false);
  return r;
}

// Appends a line and scrolls so that it is visible, as a log window needs. fl_add_textedit_line
// appends too but leaves the scroll position alone. The cursor is not moved by either.
void fl_addto_textedit(FL_OBJECT* obj, const char* text) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp) return;
  tb_append_line(&sp->tb, text);
  geom g = geometry(obj);
  if (sp->tb.nlines > sp->top_line + g.vis_lines) sp->top_line = sp->tb.nlines - g.vis_lines;
  // If the top line differs from the one last shown, every row holds other text and a full redraw
  // is needed; otherwise refreshing the changed lines is enough.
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
  // An insertion below the last visible row changes nothing on the screen, so only the scrollbars
  // need updating.
  if (n < sp->top_line + g.vis_lines) redraw_all(obj);
  update_scrollbars(obj);
}

void fl_delete_textedit_line(FL_OBJECT* obj, int n) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp || n < 0 || !tb_set_current_line(&sp->tb, n)) return;
  tb_del_line(&sp->tb);
  int old = sp->cur_line;
  // Deleting above the cursor shifts its line up by one. Deleting the cursor's own line keeps the
  // number, so the cursor lands on the line that followed.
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
  // -1 is turned into the real number of the last line because draw_line below needs an actual
  // line.
  if (n == -1) n = sp->tb.nlines - 1;
  // The new text may change the number of lines, for example through wrapping. Then the lines
  // below move and everything is redrawn; with an equal count one line is enough.
  int before = sp->tb.nlines;
  tb_set_linelen(&sp->tb, 0);
  tb_append_to_line(&sp->tb, text ? text : "");
  if (sp->tb.nlines != before)
    redraw_all(obj);
  else
    draw_line(obj, n);
  update_scrollbars(obj);
  // Editing line n made it the buffer's current line; this returns it to the cursor's line.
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

// Tests a half-open range: with top_line 10 and 5 visible lines, 10 to 14 give 1 and 15 gives 0.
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

// The reverse of the offset from fl_get_textedit_cursorpos. It only computes and moves nothing.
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
  // The column wanted for vertical movement follows an explicit placement; otherwise the next move
  // up or down would aim at the old column.
  sp->want_col = sp->cur_col;
  finish(obj, true);
}

// Returns the previous wrap setting. Without reformat the existing lines keep their present breaks
// and nothing is redrawn.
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
  // Read-only and the hidden cursor are switched together, so turning read-only off also brings
  // the cursor back. Only the cursor's line can look different, hence the single draw_line.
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
  // Another font size changes how many lines and columns fit, so the scrollbars are recomputed
  // before the redraw.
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
  // Lines carry their own colours, so existing ones keep theirs unless all_lines is set, which
  // also overwrites colours given to single lines.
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
  // A name too long for the buffer is cut to fit and still terminated; null becomes an empty name.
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
// Common part of both scrollbar setters; the caller passes the bits of its own bar. Automatic mode
// sets both bits, so the vertical bar gets 0x04 | 0x08 = 0x0c, while plain on sets just 0x04.
void set_sb_mode(FL_OBJECT* obj, int on_bit, int auto_bit, int mode) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp) return;
  // Both bits are cleared first, or going from automatic to on would leave the automatic bit set.
  // Off needs nothing more.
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

// Any of the four pointers may be null. They are written only when there is a selection, so test
// the result before using them.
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
  // -1 stands for the end of the line, so the selection needs no length.
  sp->sel_end_col = -1;
  mark_dirty(sp, n, n);
  refresh_screen(obj, false);
}

// There is a single selection per object, so the line number is ignored and whatever is selected
// is dropped.
void fl_deselect_textedit_line(FL_OBJECT* obj, int) { fl_deselect_textedit(obj); }

void fl_deselect_textedit(FL_OBJECT* obj) {
  if (!spec_of(obj)) return;
  drop_selection(obj);
  refresh_screen(obj, false);
}

// Counts a line as selected even if the selection covers only part of it.
int fl_isselected_textedit_line(FL_OBJECT* obj, int n) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp || !has_selection(sp)) return 0;
  return n >= sp->sel_start_line && n <= sp->sel_end_line;
}

// Scrolling vertically takes the cursor along: it goes to column 0 of the new top line. That is
// why the buffer's current line is set and the cursor callback runs.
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

// Sideways scrolling leaves the cursor where it is, so unlike the vertical case there is no cursor
// callback.
void fl_textedit_hsb_cb(FL_OBJECT* sb, long data) {
  auto* obj = reinterpret_cast<FL_OBJECT*>(data);
  TextEditSpec* sp = spec_of(obj);
  if (!sp) return;
  sp->left_col = std::max(static_cast<int>(fl_get_scrollbar_val(sb)), 0);
  redraw_all(obj);
}
