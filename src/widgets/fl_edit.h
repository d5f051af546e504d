// The multi-line text edit object class (1001): a scrollable, editable or read-only text area
// with a cursor, mouse selection, copy and paste through the X primary selection, search,
// paragraph filling, automatic wrapping, per-line colours and the shared key table.
// GUI code only: this header includes the toolkit. The text itself lives in a TextBuf
// (widgets/textbuf.h), the key table in widgets/keymap.h.
#pragma once

#include <forms.h>

#include "widgets/keymap.h"
#include "widgets/textbuf.h"

enum { FL_TEXTEDIT = 1001 };

// te_flags bits.
enum {
  TE_READONLY = 0x01,
  TE_ARRANGE = 0x02,  // place the scrollbars at the next draw
  TE_VSB_ON = 0x04,
  TE_VSB_AUTO = 0x08,
  TE_HSB_ON = 0x10,
  TE_HSB_AUTO = 0x20,
  TE_SEL_AT_START = 0x40,  // while dragging the pointer moves the selection's start
  TE_NOCURSOR = 0x80,
  TE_ONELINE = 0x100,  // a one-line field (fl_add_textedit_field)
};

// Callback kinds for fl_textedit_set_callback.
enum {
  FL_TEXTEDIT_KEY_CB = 1,       // before a key is handled; non-zero: the key is not handled
  FL_TEXTEDIT_PUSH_CB = 2,      // after a mouse press (not the right button)
  FL_TEXTEDIT_DBLCLICK_CB = 3,  // after a double click selected a word (text = the word)
  FL_TEXTEDIT_CURSOR_CB = 4,    // after the cursor moved or the text changed
};

// (object, text of the current line or null, value, cursor line, cursor column)
using FL_TEXTEDIT_CB = int (*)(FL_OBJECT*, const char*, int, int, int);

// Scrollbar modes.
enum { FL_TEXTEDIT_SB_OFF = 0, FL_TEXTEDIT_SB_ON = 1, FL_TEXTEDIT_SB_AUTO = 2 };

FL_OBJECT* fl_create_textedit(int type, FL_Coord x, FL_Coord y, FL_Coord w, FL_Coord h,
                              const char* label);
// Creates the object and its two scrollbars in the current form.
FL_OBJECT* fl_add_textedit(int type, FL_Coord x, FL_Coord y, FL_Coord w, FL_Coord h,
                           const char* label);
FL_TEXTEDIT_CB fl_textedit_set_callback(FL_OBJECT* obj, FL_TEXTEDIT_CB cb, int type);

// The whole text.
void fl_set_textedit(FL_OBJECT* obj, const char* text, int length);
char* fl_get_textedit(FL_OBJECT* obj, int* length);  // new string, free() it
int fl_load_textedit(FL_OBJECT* obj, const char* path);
int fl_save_textedit(FL_OBJECT* obj, const char* path);
void fl_clear_textedit(FL_OBJECT* obj);
void fl_insert_textedit(FL_OBJECT* obj, const char* text);
int fl_insert_textedit_file(FL_OBJECT* obj, const char* path);

// Lines.
void fl_addto_textedit(FL_OBJECT* obj, const char* text);
void fl_add_textedit_line(FL_OBJECT* obj, const char* text);
void fl_insert_textedit_line(FL_OBJECT* obj, int n, const char* text);
void fl_delete_textedit_line(FL_OBJECT* obj, int n);
void fl_replace_textedit_line(FL_OBJECT* obj, int n, const char* text);
void fl_append_to_textedit_line(FL_OBJECT* obj, int n, const char* text);
const char* fl_get_textedit_line(FL_OBJECT* obj, int n);
const char* fl_get_textedit_curline(FL_OBJECT* obj);
int fl_get_textedit_maxline(FL_OBJECT* obj);
int fl_get_textedit_screenlines(FL_OBJECT* obj);
int fl_get_textedit_topline(FL_OBJECT* obj);
void fl_set_textedit_topline(FL_OBJECT* obj, int n);
int fl_textedit_line_visible(FL_OBJECT* obj, int n);
// First column shown (horizontal scroll position).
int fl_get_textedit_leftcol(FL_OBJECT* obj);

// The cursor.
void fl_get_textedit_cursorpos(FL_OBJECT* obj, int* col, int* line, int* offset);
void fl_set_textedit_cursorpos(FL_OBJECT* obj, int col, int line, int offset, int relative);
void fl_calc_cursorpos(FL_OBJECT* obj, int offset, int* col, int* line);

// Settings.
int fl_set_textedit_wrap(FL_OBJECT* obj, int wrap, int reformat);
int fl_textedit_readonly(FL_OBJECT* obj, int on);
void fl_set_textedit_fontsize(FL_OBJECT* obj, int size);
void fl_set_textedit_fontstyle(FL_OBJECT* obj, int style);
int fl_get_textedit_fontsize(FL_OBJECT* obj);
int fl_get_textedit_fontstyle(FL_OBJECT* obj);
void fl_set_textedit_color(FL_OBJECT* obj, int bg, int fg, int cursor, int all_lines);
void fl_get_textedit_color(FL_OBJECT* obj, int* bg, int* fg, int* cursor);
void fl_set_textedit_line_color(FL_OBJECT* obj, int n, int bg, int fg);
void fl_get_textedit_line_color(FL_OBJECT* obj, int n, int* bg, int* fg);
const char* fl_get_textedit_bufname(FL_OBJECT* obj);
void fl_set_textedit_bufname(FL_OBJECT* obj, const char* name);
int fl_get_textedit_bufchanged(FL_OBJECT* obj);
void fl_set_textedit_bufchanged(FL_OBJECT* obj, int changed);
FL_OBJECT* fl_get_textedit_vscrollbar(FL_OBJECT* obj);
FL_OBJECT* fl_get_textedit_hscrollbar(FL_OBJECT* obj);
void fl_set_textedit_vscrollbar(FL_OBJECT* obj, int mode);
void fl_set_textedit_hscrollbar(FL_OBJECT* obj, int mode);

// The selection.
char* fl_get_textedit_seltext(FL_OBJECT* obj);  // new string or null, free() it
void fl_select_textedit_line(FL_OBJECT* obj, int n);
void fl_deselect_textedit_line(FL_OBJECT* obj, int n);
void fl_deselect_textedit(FL_OBJECT* obj);
int fl_isselected_textedit_line(FL_OBJECT* obj, int n);
// The selection's ends (end column -1: to the end of the line); 0 when there is none.
int fl_get_textedit_selection(FL_OBJECT* obj, int* l1, int* c1, int* l2, int* c2);

// Commands.
void fl_scroll_textedit(FL_OBJECT* obj, int how);  // 1 page up, 2 page down
void fl_textedit_search(FL_OBJECT* obj, int again);
// Sets keys of the shared table from the toolkit's input-field key map; null restores them.
void fl_set_textedit_editkeymap(const FL_EditKeymap* map);

// A one-line entry field drawn and edited like the text edit object (any character, whole
// characters), for the places where a toolkit input would keep only 8-bit text. Its text is
// one line: pasted line feeds become blanks. Return and Enter are not inserted: the object is
// returned to the toolkit, which calls its callback (fl_set_object_callback); so is every key
// that changed the text. Tab and Shift+Tab go to the toolkit, which moves the focus.
FL_OBJECT* fl_add_textedit_field(FL_Coord x, FL_Coord y, FL_Coord w, FL_Coord h, const char* label);
// Its text (empty when none); the string stays valid until the field changes.
const char* fl_get_textedit_field(FL_OBJECT* obj);
void fl_set_textedit_field(FL_OBJECT* obj, const char* text);

// The scrollbars' callbacks (argument: the text edit object).
void fl_textedit_sb_cb(FL_OBJECT* sb, long data);
void fl_textedit_hsb_cb(FL_OBJECT* sb, long data);
