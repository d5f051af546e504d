// The busy state of a long operation: `busy` set, every window but Abort insensitive and the
// watch cursor shown; all of it undone when the guard goes, on every way out.
#pragma once

namespace qu {

class busy_guard {
 public:
  // `flag` false leaves `busy` alone (an operation that others may interleave with).
  explicit busy_guard(bool flag = true);
  ~busy_guard();
  busy_guard(const busy_guard&) = delete;
  busy_guard& operator=(const busy_guard&) = delete;
  // Makes the windows sensitive again before the end (to show the result in a box while
  // `busy` and the cursor still hold off other jobs).
  void activate_windows();

 private:
  bool flag_;
  int old_busy_;
  bool active_ = false;
};

}  // namespace qu
