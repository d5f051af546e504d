// The one reporting channel of the program: message boxes, questions, the status line, the log
// and standard error all go through display_msg.
#pragma once

#include <cstdarg>

enum {
  MSG_FATAL = 0,   // error box, then the program ends with status 1
  MSG_QUEST = 1,   // yes/no question: 1 yes, 0 no
  MSG_WARN = 2,    // logged, then an alert box
  MSG_STAT = 4,    // main window's status line
  MSG_MSG = 5,     // information box
  MSG_LOG = 6,     // log only
  MSG_STDERR = 7,  // standard error
};

// 0 until the toolkit is up; while 0 every message goes to standard error.
extern int init;
// While nonzero no error, warning or information box is shown (warnings are still logged).
extern int supress_errors;
// 1 while a long operation runs; timers and commands that find it set do nothing.
extern int busy;
// Set by the main window's Abort button, read and reset by abortpressed().
extern int abortbutton;

int display_msg(int kind, const char* title, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int vdisplay_msg(int kind, const char* title, const char* format, va_list ap);

namespace qu {

// Where the boxes and the status line go. Before the toolkit is up there is no sink (standard
// error is used); the GUI installs the XForms boxes; tests install a capturing sink.
class report_sink {
 public:
  virtual ~report_sink() = default;
  // kind is MSG_FATAL or MSG_WARN; label is the system error text or "ERROR"
  virtual void alert(int kind, const char* label, const char* title, const char* text) = 0;
  // returns 1 for yes, 0 for no
  virtual int question(const char* title, const char* text) = 0;
  virtual void status(const char* text) = 0;
  virtual void message(const char* title, const char* text) = 0;
  // make what was just shown visible at once (XFlush)
  virtual void flush() {}
};

void set_report_sink(report_sink* sink);

// A command or feature that comes later says so, always the same way: an information box
// "<what> is not available yet".
void not_available(const char* what);
report_sink* get_report_sink();

// Called by a fatal display_msg after the box; the default exits with status 1.
// Tests replace it to observe the fatal path without ending the test program.
using fatal_hook_fn = void (*)();
fatal_hook_fn set_fatal_hook(fatal_hook_fn hook);
// Runs the hook; if the hook returns, the program still ends with status 1.
[[noreturn]] void run_fatal_hook();
}  // namespace qu
