// A scrollbar object class (1002) for the text edit object: a track with a proportional, ribbed
// knob; a click beside the knob pages by the window size, dragging reports every change at once.
// GUI code only (includes the toolkit).
#pragma once

#include <forms.h>

enum { FL_EDITSCROLLBAR = 1002 };
// Object types.
enum { FL_EDIT_HSCROLLBAR = 0, FL_EDIT_VSCROLLBAR = 1 };

// The toolkit has a scrollbar class of its own and calls its fl_create_scrollbar itself, so the
// three names it already uses are taken here with "edit_" in them.
FL_OBJECT* fl_create_edit_scrollbar(int type, FL_Coord x, FL_Coord y, FL_Coord w, FL_Coord h,
                                    const char* label);
FL_OBJECT* fl_add_edit_scrollbar(int type, FL_Coord x, FL_Coord y, FL_Coord w, FL_Coord h,
                                 const char* label);
void fl_set_edit_scrollbar_step(FL_OBJECT* obj, double v);

void fl_set_scrollbar_val(FL_OBJECT* obj, double v);
double fl_get_scrollbar_val(FL_OBJECT* obj);
void fl_set_scrollbar_min(FL_OBJECT* obj, double v);
void fl_set_scrollbar_max(FL_OBJECT* obj, double v);
double fl_get_scrollbar_max(FL_OBJECT* obj);
void fl_set_scrollbar_wsize(FL_OBJECT* obj, double v);
void fl_set_scrollbar_wsizeval(FL_OBJECT* obj, double v);
double fl_get_scrollbar_wsize(FL_OBJECT* obj);
// Sets max, min and wsize where not negative, then the value where not negative.
void fl_set_scrollbar_parameters(FL_OBJECT* obj, double min, double max, double val, double wsize);

// Geometry, for the text edit object and tests: the knob's length and offset in pixels.
int fl_get_scrollbar_knob(FL_OBJECT* obj, int* pos);
