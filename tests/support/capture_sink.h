// A report sink that records every box, question and status text, and answers questions from a
// queue, so tests can assert the exact kind, title and text of what the program reported.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "base/report.h"

namespace qu::test {

struct report_entry {
  int kind;  // MSG_FATAL, MSG_QUEST, MSG_WARN, MSG_STAT or MSG_MSG
  std::string title;
  std::string text;
  std::string label;  // alerts only
};

class capture_sink : public report_sink {
 public:
  // Installs itself, sets init = 1 and a fatal hook that throws fatal_called; restores all on
  // destruction.
  capture_sink();
  ~capture_sink() override;

  void alert(int kind, const char* label, const char* title, const char* text) override;
  int question(const char* title, const char* text) override;
  void status(const char* text) override;
  void message(const char* title, const char* text) override;

  // Answers for the next questions (1 yes, 0 no); without one queued the answer is yes.
  void answer(int a) { answers_.push_back(a); }
  std::vector<report_entry> entries;
  // Entries of one kind, in order.
  std::vector<report_entry> of_kind(int kind) const;
  bool has(int kind, const std::string& text_part) const;
  void clear() { entries.clear(); }

 private:
  std::deque<int> answers_;
  report_sink* old_sink_;
  int old_init_;
  fatal_hook_fn old_fatal_;
};

// Thrown by the capture sink's fatal hook in place of exiting.
struct fatal_called {};

// A fresh private temporary directory, removed with its contents on destruction.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes a file below the directory (creating parent directories) and returns its path.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

std::string read_file(const std::string& path);

}  // namespace qu::test
