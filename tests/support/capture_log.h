// A log view that records what the log window would show, for tests.
#pragma once

#include <string>
#include <vector>

#include "base/log.h"

namespace qu::test {

// Installs itself as the log view and turns the log on; undoes both on destruction. With
// `keep_cleared` the lines a window clearing would drop are kept (the log file's view).
class capture_log : public qu::log_view {
 public:
  explicit capture_log(bool keep_cleared = false) : keep_cleared_(keep_cleared) {
    qu::set_log_view(this);
    log_enable(true);
    log_lines = 0;
  }
  ~capture_log() override {
    qu::set_log_view(nullptr);
    log_enable(false);
  }
  void add_line(const char* t) override { lines.emplace_back(t); }
  void clear() override {
    ++clears;
    if (!keep_cleared_) lines.clear();
  }
  // Lines that begin with `prefix`.
  std::vector<std::string> starting(const std::string& prefix) const {
    std::vector<std::string> r;
    for (auto& l : lines)
      if (l.compare(0, prefix.size(), prefix) == 0) r.push_back(l);
    return r;
  }
  bool contains(const std::string& line) const {
    for (auto& l : lines)
      if (l == line) return true;
    return false;
  }

  std::vector<std::string> lines;
  int clears = 0;

 private:
  bool keep_cleared_;
};

}  // namespace qu::test
