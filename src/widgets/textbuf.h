// The text of one text edit object: a doubly linked list of lines with a movable current line,
// tab expansion, automatic wrapping that re-flows a typed paragraph, and per-line colours and
// dirty marks for the editor's redrawing. No drawing and no X here, so anyone may include it.
#pragma once

enum { TL_DIRTY = 0x1 };

struct TextLine {
  TextLine* prev = nullptr;
  TextLine* next = nullptr;
  // The line this one was wrapped into; it continues into its successor only while
  // wrap_next == next.
  TextLine* wrap_next = nullptr;
  char* text = nullptr;  // NUL-terminated; never holds a tab, carriage return or line feed
  int size = 0;          // bytes allocated for text
  int len = 0;
  int fgcolor = 1;
  int bgcolor = 0;
  int flags = 0;
};

struct TextBuf {
  TextLine* first = nullptr;
  TextLine* current = nullptr;  // null only when the buffer is empty
  TextLine* last = nullptr;
  int nlines = 0;
  int curline = 0;  // position of current in the list
  int changed = 0;
  // Bumped by every change of the text (changed is the user's "modified" mark, which a save
  // clears): who keeps something worked out from the text keeps the count it was made at.
  unsigned long edits = 0;
  int tabsize = 8;
  int fgcolor = 1;  // colours given to new lines
  int bgcolor = 0;
  // 0 no wrapping; N > 0 break at column N; -N break at the last blank before column N
  int wrap = 0;

  TextBuf() = default;
  TextBuf(const TextBuf&) = delete;
  TextBuf& operator=(const TextBuf&) = delete;
  ~TextBuf();
};

// The editing objects' error hook: a warning box titled "fl_error".
void fl_edit_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Life cycle and the whole buffer.
void tb_init(TextBuf* buf);
void tb_clear(TextBuf* buf);
void tb_set_text(TextBuf* buf, const char* text, int length);
// A new string (free() it); null when memory ran out.
char* tb_get_text(TextBuf* buf, int* length);
int tb_load_file(TextBuf* buf, const char* path);
int tb_save_file(TextBuf* buf, const char* path);
int tb_insert_file(TextBuf* buf, int line, int column, const char* path);

// The current line.
int tb_set_current_line(TextBuf* buf, int n);
int tb_set_next_line(TextBuf* buf);
int tb_set_prev_line(TextBuf* buf);
int tb_get_nlines(TextBuf* buf);
int tb_get_current_line_nr(TextBuf* buf);

// Reading. Line texts point into the buffer and stay valid until the line changes.
char* tb_get_line(TextBuf* buf, char** text);
char* tb_return_line(TextBuf* buf);
char* tb_get_line_by_num(TextBuf* buf, char** text, int n);
TextLine* tb_get_lineptr_by_num(TextBuf* buf, int n);
int tb_get_char(TextBuf* buf, int column, char* c);
int tb_get_linelen(TextBuf* buf);
// A new string (free() it) with the text from (l1, c1) up to (l2, c2); null when line l1 of a
// one-line block does not exist.
char* tb_get_block(TextBuf* buf, int l1, int c1, int l2, int c2, char** text);
int tb_find_text(TextBuf* buf, const char* pattern, int line, int column, int* found_column);
void tb_get_paragraph(TextBuf* buf, int* from, int* to);
int tb_get_linefgcolor(TextBuf* buf);
int tb_get_linebgcolor(TextBuf* buf);
int tb_bufchanged(TextBuf* buf);
void tb_set_bufchanged(TextBuf* buf, int value);
int tb_get_linewrap(TextBuf* buf);
void tb_set_linewrap(TextBuf* buf, int value);

// Changing the text.
int tb_insert_char(TextBuf* buf, int column, int c);
void tb_insert_cr(TextBuf* buf, int column);
void tb_insert_line(TextBuf* buf, const char* text);
void tb_append_line(TextBuf* buf, const char* text);
void tb_append_buf(TextBuf* buf, const char* chars, int n);
void tb_append_to_line(TextBuf* buf, const char* text);
void tb_insert_block(TextBuf* buf, int line, int column, const char* text);
int tb_del_char(TextBuf* buf, int column);
void tb_del_line(TextBuf* buf);
int tb_del_block(TextBuf* buf, int l1, int c1, int l2, int c2);
void tb_set_linelen(TextBuf* buf, int n);
int tb_handle_tabs(TextBuf* buf);
int tb_wrap_line(TextBuf* buf);
void tb_wrap_lines(TextBuf* buf);
void tb_fill_region(TextBuf* buf, int l1, int c1, int l2, int c2);
void tb_modify_lines(TextBuf* buf);
void tb_set_linefgcolor(TextBuf* buf, int colour);
void tb_set_linebgcolor(TextBuf* buf, int colour);
// Rectangular blocks are not supported yet.
void tb_get_rect(TextBuf* buf);
void tb_insert_rect(TextBuf* buf);
