#include "beside.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <forms.h>

namespace qu::test {
namespace {

long long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

struct beside_run {
  const std::vector<beside_step>* steps = nullptr;
  const std::function<bool()>* done = nullptr;
  int timeout_ms = 0;
  size_t next = 0;
  pid_t child = -1;
  long long deadline = 0;
  std::string error;
  bool finished = false;
  int timer = -1;

  void start(const beside_step& s) {
    std::string cmd = "exec xdotool " + (s.args ? s.args() : std::string()) + " 2>/dev/null";
    deadline = now_ms() + timeout_ms;
    child = fork();
    if (child == 0) {
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (child < 0) error = s.what + ": cannot start xdotool";
  }
  // One look at the state; called between events, from the outer loop and from the timer.
  void poll() {
    if (finished || !error.empty()) return;
    if (child > 0) {
      int st = 0;
      if (waitpid(child, &st, WNOHANG) != child) {
        if (now_ms() > deadline) error = (*steps)[next].what + ": xdotool did not end";
        return;
      }
      child = -1;
      if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        error = (*steps)[next].what + ": xdotool failed";
        return;
      }
      ++next;
      deadline = now_ms() + timeout_ms;
    }
    if (next < steps->size()) {
      const beside_step& s = (*steps)[next];
      if (!s.ready || s.ready())
        start(s);
      else if (now_ms() > deadline)
        error = "timed out waiting before " + s.what;
      return;
    }
    if (!*done || (*done)())
      finished = true;
    else if (now_ms() > deadline)
      error = "timed out waiting for the end of " +
              (steps->empty() ? std::string("the input") : steps->back().what);
  }
};

void on_timer(int, void* data) {
  auto* run = static_cast<beside_run*>(data);
  run->poll();
  if (!run->error.empty() && open_popup_window())
    fl_hidepup(fl_current_pup());  // its loop ends, and so does the outer one
  run->timer = run->finished || !run->error.empty() ? -1 : fl_add_timeout(10, on_timer, data);
}

}  // namespace

Window open_popup_window() {
  Display* d = fl_get_display();
  if (!d || fl_current_pup() < 0) return 0;
  Window root = 0, parent = 0, *kids = nullptr, found = 0;
  unsigned n = 0;
  if (!XQueryTree(d, fl_root, &root, &parent, &kids, &n)) return 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, kids[i], &a) && a.override_redirect && a.map_state == IsViewable &&
        !fl_win_to_form(kids[i]))
      found = kids[i];
  }
  if (kids) XFree(kids);
  return found;
}

bool pointer_in(Window w) {
  Display* d = fl_get_display();
  Window root = 0, child = 0;
  int rx, ry, wx, wy;
  unsigned mask;
  return XQueryPointer(d, fl_root, &root, &child, &rx, &ry, &wx, &wy, &mask) && child == w;
}

void settle_events() {
  Display* d = fl_get_display();
  int quiet = 0;
  for (int i = 0; i < 200 && quiet < 6; ++i) {
    XSync(d, False);
    quiet = XPending(d) ? 0 : quiet + 1;
    fl_check_forms();
    usleep(10000);
  }
}

std::string run_beside(const std::vector<beside_step>& steps, const std::function<bool()>& done,
                       int timeout_ms) {
  beside_run run;
  run.steps = &steps;
  run.done = &done;
  run.timeout_ms = timeout_ms;
  run.deadline = now_ms() + timeout_ms;
  run.timer = fl_add_timeout(10, on_timer, &run);
  while (!run.finished && run.error.empty()) {
    fl_check_forms();
    run.poll();
    usleep(5000);
  }
  if (run.timer >= 0) fl_remove_timeout(run.timer);
  if (run.child > 0) {
    kill(run.child, SIGKILL);
    waitpid(run.child, nullptr, 0);
  }
  settle_events();
  return run.error;
}

}  // namespace qu::test
