/*
 * Runs the program under test as a child process and drives its windows from outside with xdotool,
 * each call a shell command of its own. A test makes a home directory and environment, starts the
 * process, finds windows by title and passes their ids to the key, mouse and menu helpers. Nothing
 * here sees the child's state, so the helpers poll for windows, cursor changes or the exit status,
 * with a limit on each wait.
 */
#include "program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <sstream>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include "gui_support.h"
#include "support/capture_sink.h"

namespace qu::test {

// The empty QUENDADIR and QUENDARC replace values the test run may have inherited, since the
// child's setenv() overwrites.
std::map<std::string, std::string> env_for(const temp_dir& home) {
  return {{"HOME", home.path()}, {"USER", "tester"}, {"QUENDADIR", ""}, {"QUENDARC", ""}};
}

void write_known_config(const temp_dir& home, const std::string& extra) {
  home.write(".quenda/.quendarc",
             "from=Tester <tester@host.example.org>\nquendaversion=1.1\n"
             "hostname=host.example.org\n" +
                 extra);
  chmod((home.path() + "/.quenda").c_str(), 0700);
}

quenda_process::quenda_process(const std::map<std::string, std::string>& env,
                               const std::string& log_path)
    : log_(log_path) {
  pid_ = fork();
  if (pid_ == 0) {
    // Set after the fork, so the test's own environment stays as it was; variables not named in
    // env, such as DISPLAY, are inherited.
    for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    execl(QUENDA_BIN, "quenda", static_cast<char*>(nullptr));
    // A program that could not be executed shows up as exit status 127.
    _exit(127);
  }
}

quenda_process::~quenda_process() {
  if (running()) {
    kill(pid_, SIGKILL);
    wait_exit(5000);
  }
}

// Also reaps the child: the first call after its end stores the status, and later calls return
// early instead of waiting for the pid again. Death by a signal is stored as 128 plus its number,
// so SIGKILL (9) gives 137.
bool quenda_process::running() {
  if (pid_ <= 0 || status_ >= 0) return false;
  int st;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

int quenda_process::wait_exit(int timeout_ms) {
  for (int waited = 0; waited <= timeout_ms; waited += 10) {
    if (!running()) return status_;
    usleep(10000);
  }
  // Still running when the time was up; the process is left alone.
  return -1;
}

std::string quenda_process::output() const { return read_file(log_); }

void quenda_process::signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

// The pattern must match the whole title. It stands in single quotes in the shell command, so it
// must not contain one.
std::vector<std::string> find_windows(const std::string& name_regex) {
  std::string out =
      run_command("xdotool search --onlyvisible --name '^" + name_regex + "$' 2>/dev/null");
  std::vector<std::string> ids;
  std::istringstream in(out);
  for (std::string id; in >> id;) ids.push_back(id);
  return ids;
}

std::string wait_window(const std::string& name_regex, int timeout_ms) {
  for (int waited = 0; waited <= timeout_ms; waited += 50) {
    auto ids = find_windows(name_regex);
    if (!ids.empty()) return ids.front();
    usleep(50000);
  }
  return "";
}

std::string window_name(const std::string& id) {
  std::string n = run_command("xdotool getwindowname " + id + " 2>/dev/null");
  while (!n.empty() && (n.back() == '\n' || n.back() == '\r')) n.pop_back();
  return n;
}

void press_keys(const std::string& id, const std::string& keys) {
  run_command("xdotool mousemove --window " + id + " 20 20 sleep 0.05 key " + keys +
              " 2>/dev/null");
}

// The text is passed in single quotes too and must not contain one.
void type_text(const std::string& id, const std::string& text) {
  run_command("xdotool mousemove --window " + id + " 20 20 sleep 0.05 type '" + text +
              "' 2>/dev/null");
}

namespace {
// The serial of the cursor the X server shows now, or 0.
unsigned long shown_cursor(Display* d) {
  XFixesCursorImage* c = d ? XFixesGetCursorImage(d) : nullptr;
  unsigned long serial = c ? c->cursor_serial : 0;
  if (c) XFree(c);
  return serial;
}
}  // namespace

// Holds the button down on the menu, waits for the pop-up, then lets go over the wanted item,
// which counts from 1. False means the pop-up was not found or items is not positive.
bool choose_menu_item(const std::string& id, int menu_x, int item, int items) {
  Display* d = XOpenDisplay(test_display().c_str());
  int ev = 0, err = 0;
  if (d && !XFixesQueryExtension(d, &ev, &err)) {
    XCloseDisplay(d);
    d = nullptr;
  }
  run_command("xdotool mousemove --window " + id + " " + std::to_string(menu_x) + " 10 2>/dev/null");
  if (d) XSync(d, False);
  // Taken with the pointer already on the menu, so that a later change of serial comes from the
  // pop-up and not from the move.
  unsigned long before = shown_cursor(d);
  run_command("xdotool mousedown 1 2>/dev/null");
  // The pop-up is the one top-level window without a name. It takes the pointer (and shows
  // its own cursor) a moment after it is on the screen: a release before that closes it.
  std::string geo;
  bool grabbed = false;
  for (int i = 0; i < 200 && (geo.empty() || !grabbed); ++i) {
    if (geo.empty())
      geo = run_command("xwininfo -root -children | grep '(has no name)' | "
                        "grep -o '[0-9]*x[0-9]*+[0-9]*+[0-9]*' | head -n1");
    // Without XFixes the cursor can't be compared, and finding the window has to be enough.
    grabbed = !d || shown_cursor(d) != before;
    if (geo.empty() || !grabbed) usleep(50000);
  }
  if (d) XCloseDisplay(d);
  int w = 0, h = 0, x = 0, y = 0;
  if (!grabbed || std::sscanf(geo.c_str(), "%dx%d+%d+%d", &w, &h, &x, &y) != 4 || items <= 0) {
    // The button must not stay down for the next step.
    run_command("xdotool mouseup 1 2>/dev/null");
    return false;
  }
  // The middle of the item's row, taking all rows as equally high: with h = 100 and 5 items, item
  // 1 is at 10 and item 5 at 90.
  int iy = y + h * (2 * item - 1) / (2 * items);
  run_command("xdotool mousemove " + std::to_string(x + w / 2) + " " + std::to_string(iy) +
              " mouseup 1 2>/dev/null");
  return true;
}

void click(const std::string& id, int x, int y, int button) {
  run_command("xdotool mousemove --window " + id + " " + std::to_string(x) + " " +
              std::to_string(y) + " sleep 0.05 click " + std::to_string(button) + " 2>/dev/null");
}

std::vector<std::string> answer_boxes(bool (*done)(void*), void* data, int timeout_ms,
                                      const box_answers& answers) {
  std::vector<std::string> seen;
  // Counts 100 ms a pass whatever the commands take, so the real wait can be longer; a timeout of
  // 0 still makes one pass.
  for (int waited = 0; waited <= timeout_ms; waited += 100) {
    if (done(data)) break;
    bool acted = false;
    for (const char* name : {"Input", "Question", "Alert", "Message"}) {
      for (const std::string& id : find_windows(name)) {
        if (std::strcmp(name, "Input") == 0) {
          // Clears the text already in the field, which would otherwise stay in the answer.
          press_keys(id, "ctrl+a ctrl+k");
          type_text(id, answers.input);
          press_keys(id, "Return");
        } else if (std::strcmp(name, "Question") == 0) {
          // Return is "yes" (the default button); Escape answers "no".
          press_keys(id, answers.yes ? "Return" : "Escape");
        } else {
          press_keys(id, "Return");
        }
        seen.emplace_back(name);
        acted = true;
      }
    }
    // The longer pause gives an answered box time to go, so that the next pass does not answer it
    // again.
    usleep(acted ? 200000 : 100000);
  }
  return seen;
}

namespace {
long long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}
}  // namespace

// Answers boxes until none has been seen for quiet_ms, or until timeout_ms has passed. Returns the
// kinds answered, in order.
std::vector<std::string> settle_boxes(int quiet_ms, int timeout_ms, const box_answers& answers) {
  std::vector<std::string> all;
  long long start = now_ms(), last = now_ms();
  while (now_ms() - start < timeout_ms) {
    bool any = false;
    for (const char* name : {"Input", "Question", "Alert", "Message"})
      if (!find_windows(name).empty()) any = true;
    if (any) {
      // A single pass, as the timeout is 0 and the condition never holds.
      auto got = answer_boxes([](void*) { return false; }, nullptr, 0, answers);
      all.insert(all.end(), got.begin(), got.end());
      // The quiet time starts again after each answer, since one box may lead to another.
      last = now_ms();
    } else if (now_ms() - last >= quiet_ms) {
      break;
    }
    usleep(50000);
  }
  return all;
}

}  // namespace qu::test
