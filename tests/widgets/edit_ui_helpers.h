// Shared by the editing objects' GUI tests: a shown form, xdotool input and waiting on the
// event loop. Include after <gtest/gtest.h>.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <forms.h>

#include "support/capture_sink.h"
#include "support/gui/gui_support.h"
#include "widgets/fl_textdraw.h"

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

// Runs a command in the background while the event loop runs, so it can talk to us.
inline std::string run_beside(const std::string& cmd, int* status, int ms = 5000) {
  qu::test::temp_dir dir;
  std::string out = dir.file("out"), rc = dir.file("rc");
  qu::test::run_command("(" + cmd + " > " + out + " 2>/dev/null; echo $? > " + rc + ".tmp; mv " +
                        rc + ".tmp " + rc + ") >/dev/null 2>&1 &");
  pump_until([&] { return access(rc.c_str(), F_OK) == 0; }, ms);
  *status = std::atoi(qu::test::read_file(rc).c_str());
  return qu::test::read_file(out);
}

// Runs xdotool with `args` while the program takes each event as soon as it comes. Keys the
// keyboard map lacks (non-ASCII text, dead keys) are bound by xdotool to a spare key just for
// their press, so the program must read the press while that binding stands.
inline void xdo_beside(const std::string& args) {
  qu::test::temp_dir dir;
  std::string rc = dir.file("rc");
  qu::test::run_command("(xdotool " + args + " >/dev/null 2>&1; touch " + rc + ") >/dev/null 2>&1 &");
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (access(rc.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < end) {
    if (XPending(fl_display))
      fl_check_forms();
    else
      usleep(500);
  }
  settle();
}
inline void type_beside(const std::string& text) {
  qu::test::bind_keysyms_for(text);
  xdo_beside("type --delay 40 '" + text + "'");
}
inline void key_beside(const std::string& keys) { xdo_beside("key --delay 40 " + keys); }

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
inline qu::td::metrics edit_font() {
  return qu::td::font_metrics(qu::td::get_font(FL_FIXED_STYLE, FL_NORMAL_SIZE));
}
inline int cell_x(FL_OBJECT* ed, int col, int left = 0) {
  return ed->x + FL_abs(ed->bw) + 2 + (col - left) * edit_font().char_width + 2;
}
inline int cell_y(FL_OBJECT* ed, int line, int top = 0) {
  int ch = edit_font().height;
  return ed->y + FL_abs(ed->bw) + (line - top) * ch + ch / 2;
}

// The pixels of a rectangle of a form's window, as the screen shows them.
inline std::vector<unsigned long> screen_pixels(FL_FORM* f, int x, int y, int w, int h) {
  XSync(fl_display, False);
  std::vector<unsigned long> px;
  XImage* im = XGetImage(fl_display, f->window, x, y, static_cast<unsigned>(w),
                         static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!im) return px;
  for (int yy = 0; yy < h; ++yy)
    for (int xx = 0; xx < w; ++xx) px.push_back(XGetPixel(im, xx, yy));
  XDestroyImage(im);
  return px;
}
// The text area of a text edit object (inside its frame, without the scrollbars).
inline std::vector<unsigned long> text_pixels(FL_OBJECT* ed) {
  int bw = FL_abs(ed->bw);
  return screen_pixels(ed->form, ed->x + bw, ed->y + bw, ed->w - 2 * bw - 25, ed->h - 2 * bw - 25);
}

inline std::string take(char* s) {
  std::string r = s ? s : "(null)";
  std::free(s);
  return r;
}

}  // namespace edit_test
