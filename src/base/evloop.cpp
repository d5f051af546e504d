/*
 * Gives waiting code its timers and window switching through evloop(): the installed loop, or else
 * a core loop made on first use. The core loop keeps timers unordered in a fixed array and fires
 * them only inside check_once(). abortpressed() runs one such pass, then takes and clears the
 * shared abortbutton.
 */
#include "base/evloop.h"

#include <ctime>

#include "base/report.h"

namespace qu {
namespace {
event_loop* g_loop = nullptr;
}

long progress_interval_ms = 50;

long long monotonic_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

core_loop& the_core_loop() {
  static core_loop loop;
  return loop;
}

event_loop& evloop() { return g_loop ? *g_loop : the_core_loop(); }
void set_event_loop(event_loop* loop) { g_loop = loop; }

void core_loop::check_once() {
  if (pass_hook_) pass_hook_(pass_data_);
  // Read once per pass: timers falling due later, while callbacks run, wait for the next pass.
  long long now = monotonic_ms();
  // Run due timers; a timer callback may add or remove timers, so restart after each one.
  for (bool again = true; again;) {
    again = false;
    for (int i = 0; i < ntimers_; ++i) {
      if (timers_[i].due_ms <= now) {
        // Copied and taken out before the call, because fn may change the array.
        timer t = timers_[i];
        timers_[i] = timers_[--ntimers_];
        t.fn(t.id, t.data);
        again = true;
        break;
      }
    }
  }
}

long core_loop::add_timer(long ms, timer_fn fn, void* data) {
  // With all 64 slots taken the result is -1, never a valid id, since ids start at 1.
  if (ntimers_ == static_cast<int>(sizeof timers_ / sizeof timers_[0])) return -1;
  long id = next_id_++;
  timers_[ntimers_++] = timer{id, monotonic_ms() + (ms < 0 ? 0 : ms), fn, data};
  return id;
}

void core_loop::remove_timer(long id) {
  for (int i = 0; i < ntimers_; ++i)
    if (timers_[i].id == id) {
      timers_[i] = timers_[--ntimers_];
      return;
    }
}

long core_loop::next_timer_ms() const {
  if (!ntimers_) return -1;
  long long best = timers_[0].due_ms;
  for (int i = 1; i < ntimers_; ++i)
    if (timers_[i].due_ms < best) best = timers_[i].due_ms;
  long long d = best - monotonic_ms();
  // An overdue timer gives 0, as -1 means none is armed.
  return d < 0 ? 0 : static_cast<long>(d);
}

int core_loop::armed_timers() const { return ntimers_; }

}  // namespace qu

int abortpressed() {
  qu::evloop().check_once();
  if (abortbutton) {
    abortbutton = 0;
    return 1;
  }
  return 0;
}

void my_deactivate() {
  qu::evloop().deactivate();
  // Drops an earlier press, which would otherwise abort the operation about to start.
  abortbutton = 0;
}

void my_activate() {
  qu::evloop().activate();
  abortbutton = 0;
}
