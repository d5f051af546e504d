/*
 * Passes each line to the installed view and to the open log file, either of which may be absent.
 * The view pointer, the file and the line count are process-wide state.
 */
#include "base/log.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/report.h"

int log_lines = 0;

namespace {
qu::log_view* g_view = nullptr;
bool g_enabled = false;
FILE* lfd = nullptr;

void write_stamp(const char* what) {
  if (!lfd) return;
  time_t now = time(nullptr);
  // ctime ends its text with a newline, so the format has none.
  std::fprintf(lfd, "--- Quenda log %s: %s", what, ctime(&now));
  std::fflush(lfd);
}
}  // namespace

namespace qu {
void set_log_view(log_view* view) { g_view = view; }
}  // namespace qu

void log_enable(bool on) { g_enabled = on; }

void log_str(const char* text) {
  if (!g_enabled || !text || !*text) return;
  // A text longer than the limit is cut, not dropped.
  char line[LOG_MAX_TEXT + 1];
  std::snprintf(line, sizeof line, "%s", text);
  // Starting from zero, 257 lines fit; the 258th call clears the view before adding its own line.
  if (log_lines > LOG_MAX_LINES) {
    if (g_view) g_view->clear();
    log_lines = 0;
    if (lfd) std::fflush(lfd);
  }
  if (g_view) g_view->add_line(line);
  ++log_lines;
  if (lfd) {
    std::fputs(line, lfd);
    std::fputc('\n', lfd);
  }
}

void log_clear() {
  if (g_view) g_view->clear();
  log_lines = 0;
  if (lfd) std::fflush(lfd);
}

int log_open_file(const char* path) {
  log_close_fd();
  lfd = std::fopen(path, "a");
  // lfd is null here, so the warning, itself logged, cannot reach a file.
  if (!lfd) {
    display_msg(MSG_WARN, "log", "Can not open\n%s", path);
    return -1;
  }
  write_stamp("started");
  return 0;
}

void log_close_fd() {
  if (!lfd) return;
  write_stamp("finished");
  std::fclose(lfd);
  lfd = nullptr;
}

bool log_file_open() { return lfd != nullptr; }
