// Inside the text buffer: the line helpers its source files share.
#pragma once

#include "widgets/textbuf.h"

namespace qu::tb {

constexpr int kCharGrowth = 80;
// Files are read in pieces of this many characters at most; a longer line is split.
constexpr int kChunk = 8191;

void mark_from(TextLine* l);
// Makes room for `need` characters plus the NUL, growing by at least `step` bytes.
bool ensure(TextLine* l, int need, int step);
void clean_line(TextLine* l);
TextLine* make_line(TextBuf* b, const char* s, int n, const char* no_rec, const char* no_text);
void free_line(TextLine* l);
void link_before(TextBuf* b, TextLine* at, TextLine* nl);
void remove_line(TextBuf* b, TextLine* l);
TextLine* line_at(TextBuf* b, int n);
void restore_current(TextBuf* b, TextLine* want);
bool insert_chars(TextLine* l, int column, const char* s, int n);
int expand_tabs(TextBuf* b, TextLine* l);
int wrap_from(TextBuf* b, TextLine* l);
void append_new(TextBuf* b, const char* s, int n);
int part_len(const char* p, const char* lf);

}  // namespace qu::tb
