#include "base/busy.h"

#include "base/evloop.h"
#include "base/report.h"

namespace qu {

busy_guard::busy_guard(bool flag) : flag_(flag), old_busy_(busy) {
  my_deactivate();
  if (flag_) busy = 1;
  evloop().set_busy_cursor(true);
}

void busy_guard::activate_windows() {
  if (active_) return;
  active_ = true;
  my_activate();
}

busy_guard::~busy_guard() {
  activate_windows();
  evloop().set_busy_cursor(false);
  if (flag_) busy = old_busy_;
}

}  // namespace qu
