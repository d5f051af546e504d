// Shared by the editing objects' GUI tests: a shown form, xdotool input and waiting on the
// event loop. Include after <gtest/gtest.h>.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include <forms.h>

#include "support/gui/gui_support.h"

namespace edit_test {

inline void pump_until(const std::function<bool()>& done, int ms = 2000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done() && std::chrono::steady_clock::now() < end) {
    fl_check_forms();
    usleep(5000);
  }
  fl_check_forms();
}

// Lets the event loop catch up with what xdotool sent.
inline void settle(int ms = 120) {
  XSync(fl_display, False);
  qu::test::pump_events(ms);
}

inline std::string win(FL_FORM* f) { return std::to_string(f->window); }

inline void xdo(const std::string& args) {
  qu::test::run_command("xdotool " + args + " 2>/dev/null");
}

inline void click(FL_FORM* f, int x, int y, int button = 1) {
  xdo("mousemove --window " + win(f) + " " + std::to_string(x) + " " + std::to_string(y) +
      " click " + std::to_string(button));
  settle();
}

// Presses at (x1, y1), moves in steps to (x2, y2) and releases there.
inline void drag(FL_FORM* f, int x1, int y1, int x2, int y2) {
  xdo("mousemove --window " + win(f) + " " + std::to_string(x1) + " " + std::to_string(y1) +
      " mousedown 1");
  settle(60);
  for (int i = 1; i <= 4; ++i) {
    int x = x1 + (x2 - x1) * i / 4, y = y1 + (y2 - y1) * i / 4;
    xdo("mousemove --window " + win(f) + " " + std::to_string(x) + " " + std::to_string(y));
    settle(40);
  }
  xdo("mouseup 1");
  settle();
}

inline void type(const std::string& text) {
  xdo("type --delay 4 '" + text + "'");
  settle();
}

inline void key(const std::string& keys) {
  xdo("key --delay 4 " + keys);
  settle();
}

// Pixel position of a text cell of a text edit object at its default font (top line 0 and
// left column 0 unless given).
inline int cell_x(FL_OBJECT* ed, int col, int left = 0) {
  return ed->x + FL_abs(ed->bw) + 2 + (col - left) * fl_get_char_width(FL_FIXED_STYLE, FL_NORMAL_SIZE) +
         2;
}
inline int cell_y(FL_OBJECT* ed, int line, int top = 0) {
  int a, d;
  int ch = fl_get_char_height(FL_FIXED_STYLE, FL_NORMAL_SIZE, &a, &d);
  return ed->y + FL_abs(ed->bw) + (line - top) * ch + ch / 2;
}

inline std::string take(char* s) {
  std::string r = s ? s : "(null)";
  std::free(s);
  return r;
}

}  // namespace edit_test
