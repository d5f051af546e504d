/*
 * Sets up the user's identity, directories and host name, and handles signals and the end of the
 * program. The setup steps build on each other through global buffers: setup_user fills homedir,
 * setup_configdir derives configdir from it, and setup_conf_name derives conf_name, which the
 * configuration lookups need. Signal handlers for interrupt and terminate only record;
 * check_signals later acts on the record and calls clean_exit. A fatal signal goes straight to
 * crash_handle, which runs just the urgent ones of the registered steps.
 */
#include "app/startup.h"

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/evloop.h"
#include "base/report.h"
#include "config/cfgfile.h"
#include "transport/log.h"

char user_n[32];
char homedir[256];
char configdir[256];
char conf_name[256];
char sender_name[256];
char full_name[32];
char myname[128];

namespace {
// While this is null, getmyhostname keeps the system's name without asking.
hostname_asker g_asker = nullptr;
int sig_pipe[2] = {-1, -1};
volatile sig_atomic_t g_pending = 0;
volatile sig_atomic_t g_in_crash = 0;

struct shutdown_step {
  shutdown_fn fn;
  bool urgent;
};
// Built on first use, so a step can be registered even while other globals are still being
// constructed.
std::vector<shutdown_step>& steps() {
  static std::vector<shutdown_step> s;
  return s;
}
void (*g_gui_before_save)() = nullptr;
void (*g_gui_at_end)() = nullptr;

// Copies at most limit characters and at most size - 1, and terminates the result; a null src
// gives an empty string. With size 256 and limit 240, a path of 300 characters is cut to 240.
void copy_limited(char* dst, size_t size, const char* src, size_t limit) {
  size_t n = 0;
  while (src && src[n] && n < limit && n + 1 < size) ++n;
  std::memcpy(dst, src ? src : "", n);
  dst[n] = '\0';
}

// Moves a file, keeping the source until the copy is safely written when a rename is not
// possible (another file system).
int move_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  // Only a move across file systems is worth copying; other errors, such as missing permission,
  // would hit the copy too.
  if (errno != EXDEV) return -1;
  FILE* in = std::fopen(from.c_str(), "r");
  if (!in) return -1;
  std::string tmp = to + ".moving";
  // The "x" makes the open fail if the temporary file already exists, so nothing is overwritten.
  FILE* out = std::fopen(tmp.c_str(), "wx");
  if (!out) {
    std::fclose(in);
    return -1;
  }
  char buf[8192];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
    if (std::fwrite(buf, 1, n, out) != n) ok = false;
  // The data must be on disk before the rename gives it its final name, so that `to` does not come
  // to name a half-written file.
  ok = ok && !std::ferror(in) && std::fflush(out) == 0 && ::fsync(fileno(out)) == 0;
  std::fclose(in);
  if (std::fclose(out) != 0) ok = false;
  if (!ok || ::rename(tmp.c_str(), to.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return -1;
  }
  // A source that cannot be removed also counts as failure, though the copy is then already in
  // place.
  return ::unlink(from.c_str());
}

void on_signal(int sig) {
  // The first signal is kept; later ones only wake the loop again.
  if (!g_pending) g_pending = sig;
  if (sig_pipe[1] >= 0) {
    char c = static_cast<char>(sig);
    // The result can be ignored: a full pipe already wakes the loop, and g_pending holds the
    // signal.
    ssize_t r = ::write(sig_pipe[1], &c, 1);
    (void)r;
  }
}

void on_fatal_signal(int sig) {
  if (g_in_crash) {
    // A second fault while saving: give up at once.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    // The signal is blocked while its own handler runs, so raise only leaves it pending and this
    // call ends the process.
    _exit(1);
  }
  // Set before the saving starts, so that a fault in a step that enters this handler again takes
  // the branch above.
  g_in_crash = 1;
  crash_handle(sig);
}
}  // namespace

// Returns -1 without a password entry, even when USER and HOME are set.
int setup_user() {
  struct passwd* pw = ::getpwuid(::getuid());
  if (!pw) {
    std::fprintf(stderr, "Who are you?\n");
    return -1;
  }
  // The full name: the comment field cut at the first character that is neither a letter, a
  // blank nor '.'.
  size_t n = 0;
  // For example "Mail Admin,Room 5" gives "Mail Admin"; a hyphen or a digit ends the name as well.
  const char* g = pw->pw_gecos ? pw->pw_gecos : "";
  while (g[n] && n + 1 < sizeof full_name &&
         (std::isalpha(static_cast<unsigned char>(g[n])) || g[n] == ' ' || g[n] == '.'))
    ++n;
  std::memcpy(full_name, g, n);
  full_name[n] = '\0';

  // The environment wins over the password entry; an empty variable counts as unset.
  const char* u = std::getenv("USER");
  copy_limited(user_n, sizeof user_n, u && *u ? u : pw->pw_name, 31);
  const char* h = std::getenv("HOME");
  copy_limited(homedir, sizeof homedir, h && *h ? h : pw->pw_dir, 240);
  return 0;
}

int setup_configdir(bool* created) {
  *created = false;
  const char* d = std::getenv("QUENDADIR");
  if (d && *d)
    copy_limited(configdir, sizeof configdir, d, 254);
  else
    copy_limited(configdir, sizeof configdir, (std::string(homedir) + "/.quenda").c_str(), 254);

  struct stat st;
  if (::stat(configdir, &st) != 0) {
    // Creates the last path component only, so the parent directory must exist.
    if (::mkdir(configdir, 0700) != 0) {
      std::fprintf(stderr, "init: can not create %s\n", configdir);
      return -1;
    }
    *created = true;
    return 0;
  }
  if (!S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "init: %s is not a directory\n", configdir);
    return -1;
  }
  // Opened only to find out now whether the directory can be read.
  DIR* dir = ::opendir(configdir);
  if (!dir) {
    std::fprintf(stderr, "init: can not access %s\n", configdir);
    return -1;
  }
  ::closedir(dir);
  return 0;
}

// The old rules file is the marker: without it nothing is moved, even if the other files exist.
// Once it has been moved, later calls return false. True means the old layout was found, not that
// each move succeeded.
bool migrate_old_layout() {
  std::string home = homedir;
  struct stat st;
  if (::stat((home + "/.quendarules").c_str(), &st) != 0) return false;
  for (const char* f : {".quendarules", ".quendarc", ".quendamime", ".quendadefaults"}) {
    std::string from = home + "/" + f;
    if (::access(from.c_str(), F_OK) != 0) continue;
    if (move_file(from, std::string(configdir) + "/" + f) != 0)
      display_msg(MSG_WARN, "init", "Can not move %s to %s", from.c_str(), configdir);
  }
  return true;
}

// Needs conf_name, since the old directory is looked up under "addrdir", with homedir as the
// default.
void migrate_address_books() {
  const char* dir = b_getcfg_str(conf_name, "addrdir", homedir);
  if (!dir) return;
  DIR* d = ::opendir(dir);
  if (!d) return;
  // Names are collected first and moved after the directory is closed, because renaming entries
  // during readdir could disturb the walk.
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    // The 12 characters compared include the second dot: ".quendabook.work" matches,
    // ".quendabooks" does not.
    if (std::strcmp(e->d_name, ".quendabook") == 0 ||
        std::strncmp(e->d_name, ".quendabook.", 12) == 0)
      names.emplace_back(e->d_name);
  }
  ::closedir(d);
  for (const std::string& n : names) {
    std::string from = std::string(dir) + "/" + n;
    if (move_file(from, std::string(configdir) + "/" + n) != 0)
      display_msg(MSG_WARN, "init", "Can not move %s to %s", from.c_str(), configdir);
  }
}

void setup_conf_name() {
  const char* rc = std::getenv("QUENDARC");
  // QUENDARC is a file name inside configdir; even a value starting with '/' is appended to it.
  std::string path = std::string(configdir) + "/" + (rc && *rc ? rc : ".quendarc");
  copy_limited(conf_name, sizeof conf_name, path.c_str(), sizeof conf_name - 1);
}

std::string default_from_address() {
  const char* host = getmyhostname();
  char buf[512];
  if (std::strlen(full_name) >= 2)
    std::snprintf(buf, sizeof buf, "%s <%s@%s>", full_name, user_n, host);
  else
    std::snprintf(buf, sizeof buf, "%s@%s", user_n, host);
  return buf;
}

int check_from_address(const char* from) {
  // The bare address: between '<' and '>' when present, else the first word.
  if (!from) return -1;
  std::string s = from;
  std::string addr;
  auto lt = s.find('<');
  if (lt != std::string::npos) {
    auto gt = s.find('>', lt);
    // Without a closing '>' the rest of the string is taken.
    addr = s.substr(lt + 1, gt == std::string::npos ? std::string::npos : gt - lt - 1);
  } else {
    size_t b = s.find_first_not_of(" \t");
    // If no delimiter follows, the length becomes npos - b, which substr cuts to the end of the
    // string.
    if (b != std::string::npos) addr = s.substr(b, s.find_first_of(" \t(", b) - b);
  }
  auto at = addr.find('@');
  // The dot is searched from the '@' onwards, so one in the user part alone is not enough.
  if (addr.empty() || at == std::string::npos || addr.find('.', at) == std::string::npos)
    return -1;
  return 0;
}

void set_hostname_asker(hostname_asker ask) { g_asker = ask; }

// The result is cached in myname, so the lookup and the question are not repeated once a name of
// two or more characters is there.
const char* getmyhostname() {
  if (std::strlen(myname) > 1) return myname;
  if (cfg_exist("hostname")) {
    const char* h = b_getcfg_str(conf_name, "hostname", "");
    if (h && *h && std::strchr(h, '.')) {
      copy_limited(myname, sizeof myname, h, 126);
      return myname;
    }
    // A configured name without a dot is dropped, and the system is asked instead.
    b_delcfg_str(conf_name, "hostname");
  }
  char host[64];
  if (::gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "localhost");
  // gethostname need not terminate a name it had to cut.
  host[63] = '\0';
  copy_limited(myname, sizeof myname, host, 126);
  if (struct hostent* he = ::gethostbyname(host)) {
    // Preference goes to the canonical name if it has a dot, then to the first alias with one;
    // otherwise the plain host name stays.
    if (he->h_name && std::strchr(he->h_name, '.')) {
      copy_limited(myname, sizeof myname, he->h_name, 126);
    } else if (he->h_aliases) {
      for (char** a = he->h_aliases; *a; ++a)
        if (std::strchr(*a, '.')) {
          copy_limited(myname, sizeof myname, *a, 126);
          break;
        }
    }
  }
  if (!std::strchr(myname, '.')) {
    display_msg(MSG_WARN, "Quenda can not determine your host's canonical name!",
                "Make sure that your E-Mail address in Config/Misc dialog is correct");
    if (g_asker) {
      for (;;) {
        std::string answer = g_asker("Enter full name of your host (including domain)", myname);
        if (answer.empty()) break;  // the dialog was cancelled: keep the system's name
        if (answer.find('.') != std::string::npos) {
          // Stored in the configuration too, so the next start finds it there and need not ask.
          copy_limited(myname, sizeof myname, answer.c_str(), 126);
          b_putcfg_str(conf_name, "hostname", myname);
          break;
        }
        display_msg(MSG_WARN, "HOST", "Invalid hostname , please reenter!");
      }
    }
  }
  return myname;
}

void install_signal_handlers() {
  // Both ends are non-blocking: the handler cannot hang on a full pipe, and the draining loop in
  // check_signals ends when the pipe is empty. An existing pipe is kept on a second call.
  if (sig_pipe[0] < 0 && ::pipe2(sig_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    sig_pipe[0] = sig_pipe[1] = -1;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_signal;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  // With SIGPIPE ignored, writing to a closed connection fails with EPIPE instead of ending the
  // program.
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
    // Each round waits 100 ms, and 100 rounds make up the 10 s. If no timer can be added, control
    // falls through and the program ends now.
    ++g_exit_delays;
    abortbutton = 1;
    if (qu::evloop().add_timer(100, exit_when_idle, nullptr) >= 0) return;
  }
  clean_exit(g_pending);
}

// Steps run in the order of registration, so a step that relies on another's work must be
// registered after it.
void on_shutdown(shutdown_fn fn, bool urgent) { steps().push_back({fn, urgent}); }

void set_gui_shutdown(void (*before_save)(), void (*at_end)()) {
  g_gui_before_save = before_save;
  g_gui_at_end = at_end;
}

void clean_exit(int sig) {
  static bool running = false;
  if (running) std::exit(0);  // a second request while shutting down
  running = true;
  // With init still 0, neither the steps nor the configuration save are run.
  if (!init) std::exit(0);
  for (const shutdown_step& s : steps()) s.fn();
  // Comes before the save, so that settings stored by this hook or by the steps still reach the
  // file.
  if (g_gui_before_save) g_gui_before_save();
  // A signal (a logout, kill) has nobody to answer a question: save without asking.
  b_savecfg(sig ? 0 : 1);
  if (g_gui_at_end) g_gui_at_end();
  log_close_fd();
  std::exit(0);
}

void crash_handle(int /*sig*/) {
  // The least work that keeps the user's data: unfinished messages and the configuration.
  for (const shutdown_step& s : steps())
    if (s.urgent) s.fn();
  b_savecfg(0);
  log_close_fd();
  static const char msg[] =
      "The application crashed due to fatal error\nAll unfinished messages was saved\n"
      "Report the bug with all the relevant information\nusing the \"Bug report\" facility\n";
  ssize_t r = ::write(2, msg, sizeof msg - 1);
  (void)r;
  // Skips exit handlers and static destructors, which might touch damaged memory.
  _exit(1);
}
