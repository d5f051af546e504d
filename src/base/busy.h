// The busy state of a long operation: `busy` set, every window but Abort insensitive and the
// watch cursor shown; all of it undone when the guard goes, on every way out. Guards nest: the
// windows and the cursor change with the outermost one only, so an operation inside a command
// does not hand the windows back before the command is over.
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
  // `busy` and the cursor still hold off other jobs). Only the outermost guard does this.
  void activate_windows();
  // How many guards are alive (0: the windows are usable).
  static int depth();

 private:
  bool flag_;
  int old_busy_;
  bool outer_;
  bool active_ = false;
};

}  // namespace qu
