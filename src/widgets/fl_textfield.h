// The text field object class (1003): one line of UTF-8 text in a box, drawn like a read-only
// input with the program's text drawing (every character, a box for one no font has). The
// text's style and size are the object's label style and size.
#pragma once

#include <forms.h>

enum { FL_TEXTFIELD = 1003 };

FL_OBJECT* fl_create_textfield(int boxtype, FL_Coord x, FL_Coord y, FL_Coord w, FL_Coord h);
FL_OBJECT* fl_add_textfield(int boxtype, FL_Coord x, FL_Coord y, FL_Coord w, FL_Coord h);
void fl_set_textfield(FL_OBJECT* obj, const char* text);
// The text as set; "" for an object of another class.
const char* fl_get_textfield(FL_OBJECT* obj);
