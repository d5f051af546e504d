// Characters in a line of text. A line keeps bytes; a character is one well-formed UTF-8
// sequence, or a single byte that does not start one (kept as it is and shown as a box one
// column wide). Positions are byte offsets into the line; columns are display columns, where a
// wide (East Asian) character takes two and a combining mark none. A glyph is a character with
// the combining marks that follow it: the cursor steps over glyphs.
#pragma once

// The code point of the character at pos and its length in bytes (*nbytes, may be null); -1 for
// a byte that is not part of a well-formed sequence (its length is then 1), and 0 bytes at or
// past the end.
int tb_char_code(const char* s, int len, int pos, int* nbytes = nullptr);
// The length in bytes of the character at pos (0 at or past the end).
int tb_char_len(const char* s, int len, int pos);
// The start of the character after / before the one at pos (len, respectively 0, at the ends).
// pos must be a character boundary.
int tb_next_char(const char* s, int len, int pos);
int tb_prev_char(const char* s, int len, int pos);
// The same for glyphs: a character and the zero-width characters after it.
int tb_next_glyph(const char* s, int len, int pos);
int tb_prev_glyph(const char* s, int len, int pos);
// The start of the character that holds byte pos (pos itself when it is a boundary).
int tb_char_start(const char* s, int len, int pos);

// Columns of a code point: 0 for combining marks and format characters, 2 for wide and
// full-width ones, 1 for all else, an invalid byte (-1) and control characters included.
int tb_code_width(int code);
// Columns of the character at pos.
int tb_char_width(const char* s, int len, int pos);
// Columns of the characters in the bytes [from, to).
int tb_span_width(const char* s, int from, int to);
// The column at which the character at byte pos begins (the width of the line up to it).
int tb_byte_to_col(const char* s, int len, int pos);
// The byte offset of the glyph drawn at column col: a column inside a wide character gives that
// character; a glyph of no width (a mark with no letter before it) covers no column. len past
// the end of the line.
int tb_col_to_byte(const char* s, int len, int col);
// True when the bytes are all well-formed UTF-8.
bool tb_valid_utf8(const char* s, int len);
// Appends the UTF-8 form of a code point to out (1 to 4 bytes); returns the count, 0 for a
// value that is not a character (a surrogate or beyond U+10FFFF).
int tb_put_utf8(char* out, int code);
