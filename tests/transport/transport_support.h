// Helpers for the transport tests: a log that keeps every line, and a bounded poll.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <poll.h>

#include "base/evloop.h"
#include "base/report.h"
#include "transport/log.h"

namespace qu::test {

// Collects every log line, also those a window clearing would drop.
struct capture_log : qu::log_view {
  std::vector<std::string> lines;
  capture_log() {
    qu::set_log_view(this);
    log_enable(true);
    log_lines = 0;
  }
  ~capture_log() override {
    qu::set_log_view(nullptr);
    log_enable(false);
  }
  void add_line(const char* t) override { lines.emplace_back(t); }
  void clear() override {}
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
};

// Runs `step` and checks `done` until it holds or `ms` passed; returns whether it held.
inline bool poll_until(const std::function<bool()>& done, const std::function<void()>& step,
                       long ms = 5000) {
  long long end = qu::monotonic_ms() + ms;
  while (!done()) {
    if (qu::monotonic_ms() > end) return false;
    step();
    ::poll(nullptr, 0, 5);
  }
  return true;
}

// Presses Abort on the n-th pass of the core event loop (counted from install), the way a user
// would press it while a wait keeps the windows alive.
class abort_on_pass {
 public:
  explicit abort_on_pass(int n) : n_(n) { qu::the_core_loop().set_pass_hook(hook, this); }
  ~abort_on_pass() { qu::the_core_loop().set_pass_hook(nullptr, nullptr); }
  int passes() const { return passes_; }

 private:
  static void hook(void* self) {
    auto* a = static_cast<abort_on_pass*>(self);
    if (++a->passes_ == a->n_) abortbutton = 1;
  }
  int n_;
  int passes_ = 0;
};

}  // namespace qu::test
