// Inside the text edit object: its record and the helpers its two source files share.
#pragma once

#include <string>

#include "base/text_locale.h"
#include "widgets/fl_edit.h"

struct TextEditSpec {
  TextBuf tb;
  char bufname[260] = {};
  int cur_line = 0;
  int cur_col = 0;
  int want_col = 0;
  int top_line = 0;
  int left_col = 0;
  int font_style = FL_FIXED_STYLE;
  int font_size = FL_NORMAL_SIZE;
  int cursor_color = FL_YELLOW;
  FL_OBJECT* vsb = nullptr;
  FL_OBJECT* hsb = nullptr;
  int sel_start_line = -1;
  int sel_start_col = 0;
  int sel_end_line = -1;
  int sel_end_col = 0;  // exclusive; -1 = to the end of the line
  int te_flags = TE_ARRANGE | TE_VSB_ON | TE_VSB_AUTO | TE_HSB_ON | TE_HSB_AUTO;
  std::string search_str;  // empty = no pattern
  int last_h = 0;
  int last_w = 0;
  FL_TEXTEDIT_CB key_cb = nullptr;
  FL_TEXTEDIT_CB push_cb = nullptr;
  FL_TEXTEDIT_CB dblclick_cb = nullptr;
  FL_TEXTEDIT_CB cursor_cb = nullptr;
  long sel_atom = 1;  // XA_PRIMARY

  // Kept by the drawing code.
  int last_x = 0, last_y = 0;
  bool vsb_shown = false, hsb_shown = false;
  int shown_top = -1, shown_left = -1;  // view of the last full draw
  int cursor_drawn_line = -1;           // line last drawn with the cursor on it
  int widest = -1;                      // widest line in columns, for the text at
  unsigned long widest_edits = 0;       // this count of the buffer's changes
  bool focused = false;
  bool in_draw = false;
  bool pressed = false;  // left button held
  int anchor_line = 0, anchor_col = 0;
  // The input method gives a character's bytes as separate keys; they meet here.
  qu::key_text_decoder keys;
};

namespace qu::td {
struct font;
}

namespace qu::te {

TextEditSpec* spec_of(FL_OBJECT* obj);

struct geom {
  td::font* font;
  int bw, cw, ch, asc;  // cw: the width of a display column
  int ew, eh;          // the object's size without the scrollbars shown
  int tx, ty, tw, th;  // text area
  int vis_lines, vis_cols;
};
geom geometry(FL_OBJECT* obj);

bool can_draw(FL_OBJECT* obj);
bool has_selection(const TextEditSpec* sp);
// Columns [s, e) of line n that are selected; false when none.
bool line_selection(const TextEditSpec* sp, int n, int len, int* s, int* e);
void mark_dirty(TextEditSpec* sp, int from, int to);
void mark_selection_dirty(TextEditSpec* sp);

void redraw_all(FL_OBJECT* obj);
void draw_line(FL_OBJECT* obj, int n);
void refresh_screen(FL_OBJECT* obj, bool full);
void update_scrollbars(FL_OBJECT* obj);
// The widest line in display columns.
int longest_line(TextEditSpec* sp);
// The display column of byte pos of a line (0 for none).
int line_col(TextLine* l, int pos);
// The byte offset of line l nearest to pointer x, as the line is drawn now.
int byte_at_x(FL_OBJECT* obj, TextLine* l, int mx);
void call_cursor_cb(FL_OBJECT* obj);
// Puts the cursor within the text, scrolls so it is visible and redraws what changed.
// With follow false the view stays where it is (read-only scrolling).
void finish(FL_OBJECT* obj, bool cursor_cb, bool follow = true);
void draw_event(FL_OBJECT* obj);
void drop_selection(FL_OBJECT* obj);
void delete_selection(FL_OBJECT* obj);
void insert_at_cursor(FL_OBJECT* obj, const char* text);

// Event handling (fl_edit_input.cpp).
int handle_textedit(FL_OBJECT* obj, int event, FL_Coord mx, FL_Coord my, int key, void* xev);
// X primary selection (fl_edit_select.cpp).
void watch_selection_events(FL_OBJECT* obj);
int handle_selection_event(XEvent* ev);
void forget_object(FL_OBJECT* obj);
void claim_primary(FL_OBJECT* obj);
void paste_primary(FL_OBJECT* obj);

}  // namespace qu::te
