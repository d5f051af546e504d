#include "base/report.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"

int init = 0;
int supress_errors = 0;
int busy = 0;
int abortbutton = 0;

namespace qu {
namespace {
report_sink* g_sink = nullptr;
[[noreturn]] void default_fatal() { std::exit(1); }
fatal_hook_fn g_fatal = [] { default_fatal(); };
}  // namespace

void set_report_sink(report_sink* sink) { g_sink = sink; }
report_sink* get_report_sink() { return g_sink; }
fatal_hook_fn set_fatal_hook(fatal_hook_fn hook) {
  fatal_hook_fn old = g_fatal;
  g_fatal = hook ? hook : [] { default_fatal(); };
  return old;
}
void run_fatal_hook() {
  g_fatal();
  default_fatal();  // a hook that returns still ends the program
}
void not_available(const char* what) {
  display_msg(MSG_MSG, what, "%s is not available yet", what);
}

}  // namespace qu

namespace {
void write_log_line(const char* prefix, const char* title, const char* text) {
  char line[512];
  if (title && *title)
    std::snprintf(line, sizeof line, "%s%s: %s", prefix, title, text);
  else
    std::snprintf(line, sizeof line, "%s%s", prefix, text);
  log_str(line);
}

void to_stderr(const char* label, const char* title, const char* text) {
  if (title)
    std::fprintf(stderr, "%s: %s: %s\n", title, label, text);
  else
    std::fprintf(stderr, "%s: %s\n", label, text);
  std::fflush(stderr);
}
}  // namespace

int vdisplay_msg(int kind, const char* title, const char* format, va_list ap) {
  if (kind < 0 || kind > 7 || kind == 3) return -1;

  char text[256];
  std::vsnprintf(text, sizeof text, format ? format : "", ap);

  char label[64] = "ERROR";
  if (kind == MSG_FATAL || kind == MSG_WARN || kind == MSG_STDERR) {
    int e = errno;
    // A read that would block is how every non-blocking drain ends (the X connection after
    // each event): never the reason a warning is shown.
    if (e == EAGAIN || e == EWOULDBLOCK) {
      errno = 0;
      e = 0;
    }
    if (e > 0) {
      std::snprintf(label, sizeof label, "%s", std::strerror(e));
      errno = 0;
    }
  }

  qu::report_sink* sink = qu::get_report_sink();
  if (!init || !sink) {
    // Before the toolkit is up everything goes to standard error; a question answers "yes"
    // (the default button) and a fatal message still ends the program. Only failures are
    // labelled as errors there.
    if (kind == MSG_MSG || kind == MSG_LOG || kind == MSG_STAT)
      std::snprintf(label, sizeof label, "%s", "NOTE");
    else if (kind == MSG_QUEST)
      std::snprintf(label, sizeof label, "%s", "QUESTION");
    to_stderr(label, title, text);
    if (kind == MSG_FATAL) qu::run_fatal_hook();
    return kind == MSG_QUEST ? 1 : 0;
  }

  switch (kind) {
    case MSG_FATAL: {
      // A fatal message always ends the program; while errors are suppressed it is logged
      // instead of shown.
      if (supress_errors)
        write_log_line("FATAL: ", title, text);
      else
        sink->alert(MSG_FATAL, label, title, text);
      qu::run_fatal_hook();
      return 0;
    }
    case MSG_QUEST:
      return sink->question(title, text);
    case MSG_WARN:
      write_log_line("WARN: ", title, text);
      if (!supress_errors) sink->alert(MSG_WARN, label, title, text);
      break;
    case MSG_STAT: {
      text[200] = '\0';
      sink->status(text);
      break;
    }
    case MSG_MSG:
      if (!supress_errors) sink->message(title, text);
      break;
    case MSG_LOG:
      write_log_line("", title, text);
      break;
    case MSG_STDERR:
      to_stderr(label, title, text);
      return 0;
  }
  sink->flush();
  return 0;
}

int display_msg(int kind, const char* title, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = vdisplay_msg(kind, title, format, ap);
  va_end(ap);
  return r;
}
