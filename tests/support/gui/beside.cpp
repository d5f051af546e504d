#include "beside.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include <forms.h>

namespace qu::test {
namespace {

// The windows of the forms on the screen (the toolkit's top-level windows that are mapped).
std::vector<Window> shown_form_windows() {
  std::vector<Window> found;
  Display* d = fl_get_display();
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  if (!d || !XQueryTree(d, fl_root, &root, &parent, &kids, &n)) return found;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (fl_win_to_form(kids[i]) && XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable)
      found.push_back(kids[i]);
  }
  if (kids) XFree(kids);
  return found;
}

// A button's label without the toolkit's shortcut marks, in lower case.
std::string plain_label(const FL_OBJECT* o) {
  std::string r;
  for (const char* c = o->label; c && *c; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) r += static_cast<char>(std::tolower(*c));
  return r;
}

// The button that leaves `form` without doing anything: Cancel, else No, else the way that
// only closes it, else its first button.
FL_OBJECT* way_out(FL_FORM* form) {
  FL_OBJECT* first = nullptr;
  for (const char* want : {"cancel", "no", "dismiss", "close", "ok"})
    for (FL_OBJECT* o = form->first; o; o = o->next) {
      if (o->objclass != FL_BUTTON || !o->visible || o->active <= 0) continue;
      if (!first) first = o;
      if (plain_label(o) == want) return o;
    }
  return first;
}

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
  std::vector<Window> forms_before;  // on the screen when the run started
  long long left_at = 0;             // when the new forms were last answered

  // After a failure: ends the loops the steps left waiting, a pop-up's and the new forms'.
  void leave_loops() {
    if (open_popup_window()) fl_hidepup(fl_current_pup());
    if (now_ms() - left_at < 200) return;  // the triggered answer is on its way
    left_at = now_ms();
    for (Window w : shown_form_windows())
      if (std::find(forms_before.begin(), forms_before.end(), w) == forms_before.end())
        if (FL_OBJECT* o = way_out(fl_win_to_form(w))) fl_trigger_object(o);
  }
  void stop_child() {
    if (child <= 0) return;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    child = -1;
  }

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
        if (now_ms() > deadline) {
          error = (*steps)[next].what + ": xdotool did not end";
          stop_child();
        }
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

// Also runs inside a box's or pop-up's own loop; after a failure it goes on until the run
// ends, so that a box opened after the failure is left too.
void on_timer(int, void* data) {
  auto* run = static_cast<beside_run*>(data);
  run->poll();
  if (!run->error.empty()) run->leave_loops();
  run->timer = run->finished ? -1 : fl_add_timeout(10, on_timer, data);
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

FL_FORM* shown_form(const char* title) {
  for (Window w : shown_form_windows()) {
    FL_FORM* f = fl_win_to_form(w);
    if (f && f->label && std::strcmp(f->label, title) == 0) return f;
  }
  return nullptr;
}

bool keys_go_to(FL_FORM* form) {
  if (!form || !form->visible) return false;
  Display* d = fl_get_display();
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  if (focus != form->window) return false;
  XSync(d, False);
  return XPending(d) == 0;  // the FocusIn has been handled
}

FL_OBJECT* first_object(FL_FORM* form, int cls) {
  for (FL_OBJECT* o = form ? form->first : nullptr; o; o = o->next)
    if (o->objclass == cls) return o;
  return nullptr;
}

FL_OBJECT* object_at(FL_FORM* form, int x, int y) {
  FL_OBJECT* found = nullptr;  // the last one there, as the toolkit looks: a part, not the whole
  for (FL_OBJECT* o = form ? form->first : nullptr; o; o = o->next)
    if (o->objclass != FL_BEGIN_GROUP && o->objclass != FL_END_GROUP && o->objclass != FL_BOX &&
        o->objclass != FL_TEXT && o->objclass != FL_FRAME && o->objclass != FL_LABELFRAME &&
        o->visible && o->active > 0 && x >= o->x && x <= o->x + o->w && y >= o->y && y <= o->y + o->h)
      found = o;
  return found;
}

std::vector<beside_step> click_steps(FL_FORM* form, int x, int y, const std::string& what, int button) {
  return click_steps([form] { return form; }, x, y, what, button);
}

std::vector<beside_step> click_steps(const std::function<FL_FORM*()>& form, int x, int y,
                                     const std::string& what, int button) {
  std::string b = std::to_string(button);
  auto shown = [form] {
    FL_FORM* f = form();
    return f && f->visible ? f : nullptr;
  };
  // (no --sync: it waits for ever when the pointer is there already)
  return {{"moving onto " + what, [shown] { return shown() != nullptr; },
           [=] {
             return "mousemove --window " + std::to_string(shown()->window) + " " + std::to_string(x) +
                    " " + std::to_string(y);
           }},
          {"pressing mouse button " + b + " on " + what,
           [shown] { return shown() && pointer_in(shown()->window); }, [b] { return "mousedown " + b; }},
          {"letting mouse button " + b + " go on " + what,
           [=] {
             FL_OBJECT* o = object_at(shown(), x, y);
             return !o || o->pushed;
           },
           [b] { return "mouseup " + b; }}};
}

bool click_handled(FL_FORM* form, int x, int y) {
  FL_OBJECT* o = object_at(form, x, y);
  return !o || o->radio || !o->pushed;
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
                       int timeout_ms, const std::function<void()>& during) {
  beside_run run;
  run.steps = &steps;
  run.done = &done;
  run.timeout_ms = timeout_ms;
  run.deadline = now_ms() + timeout_ms;
  run.forms_before = shown_form_windows();
  run.timer = fl_add_timeout(10, on_timer, &run);
  if (during) {
    run.poll();
    during();
  }
  while (!run.finished && run.error.empty()) {
    fl_check_forms();
    run.poll();
    usleep(5000);
  }
  if (run.timer >= 0) fl_remove_timeout(run.timer);
  run.stop_child();
  settle_events();
  return run.error;
}

}  // namespace qu::test
