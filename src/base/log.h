// The log: a window with a scrolling list of lines (the GUI installs it as a log_view) and,
// when "To file" is on, a text file.
#pragma once

#include <string>

namespace qu {
// What the log window shows; installed by the GUI.
class log_view {
 public:
  virtual ~log_view() = default;
  virtual void add_line(const char* text) = 0;
  virtual void clear() = 0;
};
void set_log_view(log_view* view);
}  // namespace qu

constexpr int LOG_MAX_TEXT = 200;   // longer texts are cut to this length
constexpr int LOG_MAX_LINES = 256;  // more lines than this since a clearing clear the window first

extern int log_lines;

// Adds one line (nothing for an empty text or before the log exists).
void log_str(const char* text);
// Empties the window; the log file keeps its contents and is flushed.
void log_clear();
// Opens `path` for appending and writes the start line; -1 (with a warning) on failure.
int log_open_file(const char* path);
// Writes the finish line and closes the log file.
void log_close_fd();
bool log_file_open();
// Marks the log as existing (log_init in the GUI does this; tests without a window too).
void log_enable(bool on);
