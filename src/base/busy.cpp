/*
 * The guard that raises the shared counter from 0 sets the port busy; its destructor sets it back
 * unless activate_windows() already did.
 */
#include "base/busy.h"

#include "base/evloop.h"
#include "base/report.h"
#include "base/window_port.h"

namespace qu {

namespace {
int guards = 0;
}

busy_guard::busy_guard(bool flag) : flag_(flag), old_busy_(busy), outer_(guards++ == 0) {
  if (outer_) {
    port().set_busy(true);
    abortbutton = 0;
  }
  if (flag_) busy = 1;
}

int busy_guard::depth() { return guards; }

void busy_guard::activate_windows() {
  if (active_ || !outer_) return;
  active_ = true;
  port().set_busy(false);
  abortbutton = 0;
}

busy_guard::~busy_guard() {
  if (outer_) activate_windows();
  --guards;
  // Puts back the value found at construction, so nested guards must end in reverse order.
  if (flag_) busy = old_busy_;
}

}  // namespace qu
