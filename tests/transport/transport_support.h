// Helpers for the transport tests: a log that keeps every line, and a bounded poll.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <poll.h>

#include "base/evloop.h"
#include "base/report.h"
#include "support/capture_log.h"
#include "base/log.h"

namespace qu::test {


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
