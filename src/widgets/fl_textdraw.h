// Drawing UTF-8 text in the program's own text objects: the font for a toolkit style and size,
// measuring and drawing. Xft draws when the display has it; the core iso10646-1 fonts draw
// through Xlib otherwise, and also any character the Xft font lacks (CJK from the "ja" fonts).
// A character no font has, and a byte that is not UTF-8, is drawn as a box as wide as its
// display columns.
#pragma once

#include <forms.h>

#include <climits>

namespace qu::td {

struct font;

// The font for a toolkit text style (FL_NORMAL_STYLE, FL_FIXED_STYLE, ...; the shadow and
// engraved bits are ignored) and size in points. Fonts are kept for the program's life.
font* get_font(int style, int size);

struct metrics {
  int ascent, descent, height;
  int char_width;  // of a digit: the column width of a fixed font, an average otherwise
  bool fixed;      // every column as wide as char_width
};
metrics font_metrics(font* f);
// Pixels the UTF-8 bytes s[0, n) take.
int text_width(font* f, const char* s, int n);
// The byte offset in s[0, n) whose glyph holds pixel x (0 = the left edge), rounded to the
// nearer glyph edge when `nearest`; n past the end.
int byte_at_x(font* f, const char* s, int n, int x, bool nearest);

// True when text is drawn with Xft; false when only the core fonts are used (no RENDER
// extension, no Xft font, QUENDA_CORE_FONTS set in the environment, or set_core_fonts(true)).
bool xft_in_use();
// Draws with the core fonts only (true) or with Xft where the display has it (false). Fonts
// got before stay valid; objects take the new ones at their next draw. Starts as
// QUENDA_CORE_FONTS says.
void set_core_fonts(bool on);
bool core_fonts();

// One drawing pass into a window, clipped to a rectangle.
class canvas {
 public:
  canvas(Window w, int cx, int cy, int cw, int ch);
  ~canvas();
  canvas(const canvas&) = delete;
  canvas& operator=(const canvas&) = delete;
  // Draws s[0, n) with its baseline at y, starting at x, and stops after the character that
  // reaches pixel `right`; returns the x after what it drew.
  int draw(font* f, int x, int y, const char* s, int n, FL_COLOR colour, int right = INT_MAX);

 private:
  struct impl;
  impl* p_;
};

}  // namespace qu::td
