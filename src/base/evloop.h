// The seam between long operations and the event loop. Transports, child processes and long
// commands wait only through this interface, so the same code runs with the XForms windows
// (the GUI installs its loop) and in tests without a display (the core loop below).
#pragma once

namespace qu {

using timer_fn = void (*)(long id, void* data);

class event_loop {
 public:
  virtual ~event_loop() = default;
  // One non-blocking pass over pending events (the toolkit's fl_check_forms); in the core loop
  // it runs the timers that are due.
  virtual void check_once() = 0;
  // Descriptor of the connection to the X server, or -1 when there is none.
  virtual int x_fd() const { return -1; }
  // One-shot timer after `ms` milliseconds; returns its id (> 0).
  virtual long add_timer(long ms, timer_fn fn, void* data) = 0;
  virtual void remove_timer(long id) = 0;
  // Make every window insensitive but the Abort button / sensitive again; the busy cursor.
  virtual void deactivate() {}
  virtual void activate() {}
  virtual void set_busy_cursor(bool /*on*/) {}
};

// The loop in use; the core loop unless another was installed.
event_loop& evloop();
void set_event_loop(event_loop* loop);  // null restores the core loop

// The display-less loop: timers kept in a list and run from check_once() when due.
// A test can install a hook that runs on every pass, for example to "press Abort".
class core_loop : public event_loop {
 public:
  void check_once() override;
  long add_timer(long ms, timer_fn fn, void* data) override;
  void remove_timer(long id) override;
  // Milliseconds until the next timer is due, or -1 when none is armed.
  long next_timer_ms() const;
  // Called at the start of every check_once().
  void set_pass_hook(void (*hook)(void* data), void* data) {
    pass_hook_ = hook;
    pass_data_ = data;
  }
  int armed_timers() const;

 private:
  struct timer {
    long id;
    long long due_ms;
    timer_fn fn;
    void* data;
  };
  timer timers_[64] = {};
  int ntimers_ = 0;
  long next_id_ = 1;
  void (*pass_hook_)(void*) = nullptr;
  void* pass_data_ = nullptr;
};
core_loop& the_core_loop();

long long monotonic_ms();

// Long loops (new mail, opening a folder, moves and copies, searching, sending) talk to the X
// server only when due() holds: at the first item and then at most once per interval of the
// monotonic clock, however fast the items go. The status line, the abort check and the busy
// cursor of a loop go behind it, so that no loop pays a round trip to the display per item.
// The interval of a gate made without one: 50 ms (tests that step a loop item by item set 0).
extern long progress_interval_ms;
class progress_gate {
 public:
  progress_gate() : interval_(progress_interval_ms) {}
  explicit progress_gate(long interval_ms) : interval_(interval_ms) {}
  bool due() {
    long long now = monotonic_ms();
    if (started_ && now - last_ < interval_) return false;
    started_ = true;
    last_ = now;
    return true;
  }

 private:
  long interval_;
  long long last_ = 0;
  bool started_ = false;
};

}  // namespace qu

// Lets the event loop run once, then reports (once) whether Abort was pressed: 1 yes, 0 no.
int abortpressed();
// Before and after every long operation: only Abort stays usable in between.
void my_deactivate();
void my_activate();
