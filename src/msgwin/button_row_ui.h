// The row of buttons along the bottom of the viewer and composer windows; toolkit code only.
#pragma once

#include <forms.h>

struct button_def {
  const char* label;
  const char* tip;       // shown when tooltips are on
  const char* shortcut;  // toolkit shortcut syntax, empty for none
};

// Adds `count` buttons from the left edge of a form `H` high, each at most `max_width` wide and
// sharing the width `W`, kept at the bottom left when the form is resized. Button `b` calls
// `cbs[b]` with `arg` and is stored in `out[b]`.
void add_button_row(const button_def* defs, int count, int W, int H, int max_width, bool tips,
                    void (*const* cbs)(FL_OBJECT*, long), long arg, FL_OBJECT** out);
