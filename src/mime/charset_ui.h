// The character-set dialog: the table in a list, with "Add alias" and "Delete alias".
#pragma once

#include <string>

struct FL_OBJECT_;
typedef struct FL_OBJECT_ FL_OBJECT;

// Runs the dialog until "Ok"; stores the user's aliases when they changed. Does nothing while
// it is already open.
void charset_conf();
// The dialog's parts, for the event loop of charset_conf and for tests: open (built, filled and
// shown), and closed (aliases stored if changed, window freed).
void charset_conf_open();
void charset_conf_close();
bool charset_conf_shown();
extern FL_OBJECT* charset_browser;

// Refills the list; the first line is selected.
void display_charsets();

// The dialog asks its questions through the window port (base/window_port.h); an empty answer
// or a cancel ends the step quietly.

void CHSET_AAlias_Call(FL_OBJECT* obj, long arg);
void CHSET_DAlias_Call(FL_OBJECT* obj, long arg);
void CHSET_Select_Call(FL_OBJECT* obj, long arg);
void CHSET_Ok_Call(FL_OBJECT* obj, long arg);
