// The log window: a line browser with "Ok", "Clear" and "To file".
#pragma once

struct FL_FORM_;
typedef struct FL_FORM_ FL_FORM;
struct FL_OBJECT_;
typedef struct FL_OBJECT_ FL_OBJECT;

extern FL_OBJECT* log_obj;

// Creates the log window (not shown) and connects it to the log.
void log_init();
// Shows the window when hidden, hides it when shown.
void log_win();
// Hides the window; closes the log file (at exit).
void log_close();
bool log_shown();
// Called with the window's new state, to check or uncheck the menu item.
void set_log_menu_hook(void (*hook)(bool shown));

void Log_Close_Call(FL_OBJECT* obj, long arg);
void Log_Clear_Call(FL_OBJECT* obj, long arg);
void Log_Tofile_Call(FL_OBJECT* obj, long arg);
void Log_Win_Call(FL_OBJECT* obj, long arg);
