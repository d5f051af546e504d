#include "gui_support.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include <sys/file.h>

#include "base/text_locale.h"
#include "widgets/fl_toolkit_start.h"

#include <forms.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <vector>

namespace qu::test {
namespace {
pid_t xvfb_pid = -1;
std::string display_name;
bool toolkit_up = false;
}  // namespace

namespace {
// Starts one Xvfb and returns its display number, or -1.
int spawn_xvfb(pid_t* pid_out) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // A test program killed by a timeout takes its server with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    close(fds[0]);
    char fdarg[16];
    std::snprintf(fdarg, sizeof fdarg, "%d", fds[1]);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    setsid();
    execlp("Xvfb", "Xvfb", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset", "-displayfd",
           fdarg, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char buf[32] = {};
  size_t got = 0;
  while (got < sizeof buf - 1) {
    ssize_t n = read(fds[0], buf + got, sizeof buf - 1 - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
    if (std::memchr(buf, '\n', got)) break;
  }
  close(fds[0]);
  if (!got) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  *pid_out = pid;
  return std::atoi(buf);
}

// True when the display accepts a client and is served by our own server (another server
// started at the same moment can take over a display number while it is being set up).
bool display_works(const std::string& name) {
  Display* d = XOpenDisplay(name.c_str());
  if (!d) return false;
  XCloseDisplay(d);
  return true;
}

// Turns the keyboard's auto-repeat off on the server for good: xdotool's press and release of
// a key are separate requests, and on a loaded machine the gap between them can outlast the
// repeat delay; the repeated press then lands in the pop-up or box that the first one opened.
void keys_without_repeat(const std::string& name) {
  Display* d = XOpenDisplay(name.c_str());
  if (!d) return;
  XKeyboardControl kc;
  kc.auto_repeat_mode = AutoRepeatModeOff;
  XChangeKeyboardControl(d, KBAutoRepeatMode, &kc);
  XSync(d, False);
  XCloseDisplay(d);
}
}  // namespace

bool start_test_display() {
  if (const char* d = std::getenv("QUENDA_TEST_DISPLAY"); d && *d) {
    display_name = d;
    setenv("DISPLAY", d, 1);
    return true;
  }
  // Test programs start their servers one at a time: X servers that pick their display numbers
  // at the same instant can race for the same number.
  const char* tmp = std::getenv("TMPDIR");
  std::string lock_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/.quenda-test-xvfb.lock";
  int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lock >= 0) flock(lock, LOCK_EX);
  bool ok = false;
  for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
    pid_t pid = -1;
    int num = spawn_xvfb(&pid);
    if (num < 0) continue;
    std::string name = ":" + std::to_string(num);
    if (display_works(name)) {
      keys_without_repeat(name);
      xvfb_pid = pid;
      display_name = name;
      setenv("DISPLAY", display_name.c_str(), 1);
      ok = true;
    } else {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  if (lock >= 0) close(lock);
  return ok;
}

void stop_test_display() {
  if (xvfb_pid > 0) {
    kill(xvfb_pid, SIGTERM);
    waitpid(xvfb_pid, nullptr, 0);
    xvfb_pid = -1;
  }
}

const std::string& test_display() { return display_name; }

int test_display_pid() { return static_cast<int>(xvfb_pid); }

bool init_toolkit() {
  if (toolkit_up) return true;
  static int argc = 1;
  static char name[] = "quenda-test";
  static char* argv[] = {name, nullptr};
  qu::setup_text_locale();  // as the program does, so the input method gives UTF-8
  if (!qu::toolkit_initialize(&argc, argv, "Quenda")) return false;
  toolkit_up = true;
  return true;
}

void pump_events(int ms) {
  for (int i = 0; i < ms / 10 + 1; ++i) {
    fl_check_forms();
    usleep(10000);
  }
}

std::string run_command(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return out;
}

// Code points of the UTF-8 text beyond ASCII, as key symbols (Latin-1 ones are their own).
static std::vector<KeySym> keysyms_beyond_ascii(const std::string& text) {
  std::vector<KeySym> out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    int len = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    if (i + len > text.size()) break;
    unsigned long cp = len == 1 ? c : c & (0x7f >> len);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    i += len;
    if (cp < 0x80) continue;
    KeySym ks = cp <= 0xff ? cp : 0x01000000 | cp;
    if (std::find(out.begin(), out.end(), ks) == out.end()) out.push_back(ks);
  }
  return out;
}

void bind_keysyms_for(const std::string& text) {
  Display* dpy = fl_display ? fl_display : XOpenDisplay(display_name.c_str());
  if (!dpy) return;
  std::vector<KeySym> wanted;
  for (KeySym ks : keysyms_beyond_ascii(text))
    if (XKeysymToKeycode(dpy, ks) == 0) wanted.push_back(ks);
  if (!wanted.empty()) {
    int lo = 0, hi = 0, per = 0;
    XDisplayKeycodes(dpy, &lo, &hi);
    KeySym* map = XGetKeyboardMapping(dpy, lo, hi - lo + 1, &per);
    size_t next = 0;
    // The highest spare code stays free for xdotool's own use.
    for (int code = lo; code < hi && next < wanted.size(); ++code) {
      bool spare = true;
      for (int k = 0; k < per; ++k) spare = spare && map[(code - lo) * per + k] == NoSymbol;
      if (!spare) continue;
      KeySym both[2] = {wanted[next], wanted[next]};
      XChangeKeyboardMapping(dpy, code, 2, both, 1);
      ++next;
    }
    XFree(map);
    XSync(dpy, False);
  }
  if (dpy != fl_display)
    XCloseDisplay(dpy);
  else
    pump_events(60);  // the toolkit takes the new map in
}

}  // namespace qu::test

// The leak checker of the sanitizer build: fontconfig keeps a pattern per display that only
// closing the display frees, and the tests keep theirs open to the end.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
