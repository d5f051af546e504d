/*
 * Places equally wide buttons in a row at the bottom of a form and ties them to their callbacks.
 */
#include "msgwin/button_row_ui.h"

void add_button_row(const button_def* defs, int count, int W, int H, int max_width, bool tips,
                    void (*const* cbs)(FL_OBJECT*, long), long arg, FL_OBJECT** out) {
  // With W 410 and count 5 this gives 80; count must not be zero.
  int bw = (W - 10) / count;
  if (bw > max_width) bw = max_width;
  for (int b = 0; b < count; ++b) {
    FL_OBJECT* o = fl_add_button(FL_NORMAL_BUTTON, 5 + b * bw, H - 41, bw - 2, 36, defs[b].label);
    fl_set_object_gravity(o, FL_SouthWest, FL_SouthWest);
    fl_set_object_resize(o, FL_RESIZE_NONE);
    if (*defs[b].shortcut) fl_set_object_shortcut(o, defs[b].shortcut, 1);
    if (tips) fl_set_object_helper(o, defs[b].tip);
    fl_set_object_callback(o, cbs[b], arg);
    out[b] = o;
  }
}
