#include "app/shutdown.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/evloop.h"
#include "base/log.h"
#include "base/report.h"
#include "config/cfgfile.h"

namespace {
int sig_pipe[2] = {-1, -1};
volatile sig_atomic_t g_pending = 0;
volatile sig_atomic_t g_in_crash = 0;

struct shutdown_step {
  shutdown_fn fn;
  bool urgent;
};
std::vector<shutdown_step>& steps() {
  static std::vector<shutdown_step> s;
  return s;
}
void (*g_gui_before_save)() = nullptr;
void (*g_gui_at_end)() = nullptr;

void on_signal(int sig) {
  if (!g_pending) g_pending = sig;
  if (sig_pipe[1] >= 0) {
    char c = static_cast<char>(sig);
    ssize_t r = ::write(sig_pipe[1], &c, 1);
    (void)r;
  }
}

void on_fatal_signal(int sig) {
  // Whatever the state of the heap, the process ends within a few seconds: an alarm with its
  // default action is armed before anything else is tried.
  struct sigaction dfl {};
  sigemptyset(&dfl.sa_mask);
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGALRM, &dfl, nullptr);
  ::alarm(3);
  if (g_in_crash) {
    // A second fault while saving: give up at once.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    _exit(1);
  }
  g_in_crash = 1;
  crash_handle(sig);
}
}  // namespace

void install_signal_handlers() {
  if (sig_pipe[0] < 0 && ::pipe2(sig_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    sig_pipe[0] = sig_pipe[1] = -1;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_signal;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  sa.sa_handler = SIG_IGN;
  ::sigaction(SIGHUP, &sa, nullptr);
  ::sigaction(SIGQUIT, &sa, nullptr);
  ::sigaction(SIGPIPE, &sa, nullptr);
  sa.sa_handler = on_fatal_signal;
  ::sigaction(SIGSEGV, &sa, nullptr);
  ::sigaction(SIGBUS, &sa, nullptr);
}

int signal_fd() { return sig_pipe[0]; }
int pending_signal() { return g_pending; }

namespace {
int g_exit_delays = 0;
void exit_when_idle(long, void*) { check_signals(); }
}  // namespace

void check_signals() {
  if (sig_pipe[0] >= 0) {
    char buf[16];
    while (::read(sig_pipe[0], buf, sizeof buf) > 0) {
    }
  }
  if (!g_pending) return;
  // In the middle of a long operation (taking mail from the spool) the signal first aborts
  // it, so that it records what it has done: ended at once, the spool would still hold what
  // was already filed. The program ends once the operation has returned, or after 10 s.
  if (busy && g_exit_delays < 100) {
    ++g_exit_delays;
    abortbutton = 1;
    if (qu::evloop().add_timer(100, exit_when_idle, nullptr) >= 0) return;
  }
  clean_exit(g_pending);
}

void on_shutdown(shutdown_fn fn, bool urgent) { steps().push_back({fn, urgent}); }

void set_gui_shutdown(void (*before_save)(), void (*at_end)()) {
  g_gui_before_save = before_save;
  g_gui_at_end = at_end;
}

namespace {
bool g_shutting_down = false;
}

bool shutting_down() { return g_shutting_down; }

void clean_exit(int sig) {
  if (g_shutting_down) std::exit(0);  // a second request while shutting down
  g_shutting_down = true;
  if (!init) std::exit(0);
  // A signal (a logout, kill) may find nobody to answer a box: what goes wrong now is logged
  // and written to standard error, never shown in a box that would wait for ever.
  if (sig) supress_errors = 1;
  for (const shutdown_step& s : steps()) s.fn();
  if (g_gui_before_save) g_gui_before_save();
  // Nobody answers a question either: save without asking.
  if (b_savecfg(sig ? 0 : 1) < 0 && sig)
    display_msg(MSG_STDERR, "save config", "The configuration could not be saved to %s",
                cfg_file_name());
  if (g_gui_at_end) g_gui_at_end();
  log_close_fd();
  std::exit(0);
}

void crash_handle(int /*sig*/) {
  // The text first, with write(2) alone: what follows may not get far after heap corruption.
  static const char msg[] =
      "The application crashed due to fatal error\nAll unfinished messages was saved\n"
      "Report the bug with all the relevant information\nusing the \"Bug report\" facility\n";
  ssize_t r = ::write(2, msg, sizeof msg - 1);
  (void)r;
  supress_errors = 1;  // no box: nobody would answer it
  // The least work that keeps the user's data: unfinished messages and the configuration.
  for (const shutdown_step& s : steps())
    if (s.urgent) s.fn();
  b_savecfg(0);
  log_close_fd();
  _exit(1);
}
