#include "transport/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/evloop.h"
#include "base/fileutil.h"
#include "base/report.h"

pinfo* procs[MAX_SUBPROCS];
int runprocs = 0;
int finishprocs = 0;
int pprogress = 0;

namespace {

// How long a wait sleeps at most before it lets the event loop run once more: short enough
// that timers and the Abort button are serviced promptly when there is no X connection.
constexpr int WAIT_SLICE_MS = 50;

int wake_r = -1;  // self-pipe: the SIGCHLD handler writes, the waiting loops watch
int wake_w = -1;

constexpr int MAX_STRAYS = 8;
int strays[MAX_STRAYS];  // processes outside the table still to be collected

void ensure_wakeup_pipe() {
  if (wake_r >= 0) return;
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    wake_r = fds[0];
    wake_w = fds[1];
  }
}

void install_handler() {
  ensure_wakeup_pipe();
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigaction(SIGCHLD, &sa, nullptr);
}

void drain_wakeup() {
  if (wake_r < 0) return;
  char buf[64];
  while (::read(wake_r, buf, sizeof buf) > 0) {
  }
}

void close_if_open(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int slot_of(const pinfo* p) {
  for (int i = 0; i < MAX_SUBPROCS; ++i)
    if (procs[i] == p) return i;
  return -1;
}

void free_record(pinfo* p) {
  int i = slot_of(p);
  if (i >= 0) procs[i] = nullptr;
  if (p) close_if_open(p->out_fd);
  delete p;
}

// Collects every child of the table (and stray) that has ended. Runs in the main flow, never
// in the signal handler, so it may touch the table freely.
void reap_children() {
  pprogress = 1;
  for (pinfo* p : procs) {
    if (!p || p->pid <= 0 || p->status != -2) continue;
    int st = 0;
    pid_t r = ::waitpid(p->pid, &st, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR)) continue;
    p->status = r == p->pid ? st : -1;
    p->flags |= CHILD_FINISHED;
    if (runprocs > 0) --runprocs;
    ++finishprocs;
  }
  for (int& pid : strays) {
    if (pid <= 0) continue;
    int st;
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) pid = 0;
  }
  pprogress = 0;
}

void log_line(int pid, const char* text, size_t len) {
  char title[32];
  std::snprintf(title, sizeof title, "pid %d", pid);
  display_msg(MSG_LOG, title, "%.*s", static_cast<int>(len), text);
}

// Writes what the child printed into the log, one entry per line (long lines in pieces).
void log_child_output(pinfo* p) {
  if (p->out_fd < 0) return;
  char buf[4096];
  std::string line;
  off_t off = 0;
  for (;;) {
    ssize_t n = ::pread(p->out_fd, buf, sizeof buf, off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += n;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        log_line(p->pid, line.data(), line.size());
        line.clear();
        continue;
      }
      line.push_back(buf[i]);
      if (line.size() == CHILD_LOG_CHUNK) {
        log_line(p->pid, line.data(), line.size());
        line.clear();
      }
    }
  }
  if (!line.empty()) log_line(p->pid, line.data(), line.size());
  close_if_open(p->out_fd);
}

// Puts `fd` onto `target` in the child. Sources were first moved above 2 so that no dup2
// overwrites a descriptor another one still needs.
void put_on(int fd, int target) {
  if (fd < 0) return;
  ::dup2(fd, target);
}

[[noreturn]] void run_in_child(pinfo* p, std::vector<char*>& argv) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGCHLD, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);

  auto lift = [](int fd) { return fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1; };
  int in = lift(p->in_pipe[0] >= 0 ? p->in_pipe[0] : p->fd_in);
  int out = lift(p->out_pipe[1] >= 0 ? p->out_pipe[1] : p->out_fd);
  int err = lift(p->err_pipe[1] >= 0 ? p->err_pipe[1] : p->out_fd);
  put_on(in, 0);
  put_on(out, 1);
  put_on(err, 2);
  // Nothing else of ours reaches the program: a viewer that outlives us must not keep our
  // sockets, folder files or the configuration lock open.
  if (::close_range(3, ~0U, 0) != 0)
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);

  if (p->on_start) p->on_start(p);
  signal(SIGHUP, SIG_IGN);
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  ::execvp(argv[0], argv.data());
  display_msg(MSG_STDERR, "EXECUTION ERROR", "execvp failed");
  ::_exit(2);
}

// Creates the pipe a template asks for ([want] == 0); on success `rec` holds both ends.
bool make_pipe(const int want[2], int got[2]) {
  got[0] = got[1] = -1;
  if (want[0] != 0) return true;
  return ::pipe2(got, O_CLOEXEC) == 0;
}

const char* temp_dir_name() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

// An anonymous file for the child's output: created exclusively under a random name and
// unlinked at once, so nobody else can open, replace or read it.
int make_output_file() {
  std::string path;
  int fd = qu::make_private_temp(temp_dir_name(), "quendaexec.", &path);
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

}  // namespace

namespace qu {

int split_command(const char* command, std::vector<std::string>* words) {
  words->clear();
  if (!command) return 0;
  size_t len = std::strlen(command);
  if (len > static_cast<size_t>(MAX_CMD_LEN)) return -1;
  size_t b = 0, e = len;
  while (b < e && (command[b] == ' ' || command[b] == '\t')) ++b;
  while (e > b && (command[e - 1] == ' ' || command[e - 1] == '\t')) --e;

  std::string cur;
  bool in_word = false;
  for (size_t i = b; i < e; ++i) {
    char c = command[i];
    if (c == ' ') {
      if (in_word) words->push_back(cur);
      cur.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '"' || c == '\'') {
      const void* close = std::memchr(command + i + 1, c, e - i - 1);
      if (close) {
        size_t j = static_cast<const char*>(close) - command;
        cur.append(command + i + 1, j - i - 1);
        i = j;
        continue;
      }
      cur.push_back(c);
      continue;
    }
    if (c == '\\' && i + 1 < e &&
        (command[i + 1] == '\\' || command[i + 1] == '"' || command[i + 1] == '\'')) {
      cur.push_back(command[++i]);
      continue;
    }
    cur.push_back(c);
  }
  if (in_word) words->push_back(cur);
  return 0;
}

int wait_io(int fd, int mode, long limit_ms) {
  if (fd < 0) return -1;
  short want = mode == 0 ? POLLIN : mode == 1 ? POLLOUT : (POLLIN | POLLOUT);
  long long deadline = limit_ms >= 0 ? monotonic_ms() + limit_ms : -1;
  for (;;) {
    pollfd pf[3];
    int n = 0;
    pf[n++] = {fd, want, 0};
    int xi = -1, wi = -1;
    if (int x = evloop().x_fd(); x >= 0) {
      xi = n;
      pf[n++] = {x, POLLIN, 0};
    }
    if (wake_r >= 0) {
      wi = n;
      pf[n++] = {wake_r, POLLIN, 0};
    }
    long timeout = WAIT_SLICE_MS;
    if (deadline >= 0) {
      long long left = deadline - monotonic_ms();
      if (left < timeout) timeout = left < 0 ? 0 : static_cast<long>(left);
    }
    int r = ::poll(pf, static_cast<nfds_t>(n), static_cast<int>(timeout));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (pf[0].revents & POLLNVAL) return -1;
    // A hang-up or an error counts as ready: the read or write that follows tells which.
    if (pf[0].revents) return 0;
    if (wi >= 0 && pf[wi].revents) drain_wakeup();
    (void)xi;
    if (deadline >= 0 && monotonic_ms() >= deadline) return -3;
    if (abortpressed()) return -2;
  }
}

int child_wakeup_fd() { return wake_r; }

void reap_later(int pid) {
  if (pid <= 0) return;
  for (int& s : strays)
    if (s <= 0) {
      s = pid;
      return;
    }
  // The list is full: collect the oldest now rather than lose track of it.
  int st;
  ::waitpid(strays[0], &st, 0);
  strays[0] = pid;
}

}  // namespace qu

void handler(int) {
  int e = errno;
  if (wake_w >= 0) {
    ssize_t r = ::write(wake_w, "c", 1);
    (void)r;
  }
  errno = e;
}

void init_procs() {
  for (pinfo*& p : procs) p = nullptr;
  for (int& s : strays) s = 0;
  runprocs = finishprocs = pprogress = 0;
  install_handler();
}

void init_pinfo(pinfo* p) {
  p->pid = -1;
  p->status = 0;
  p->flags = 0;
  p->on_exit = nullptr;
  p->on_start = nullptr;
  p->data = nullptr;
  p->data2 = 0;
  p->fd_in = -1;
  p->in_pipe[0] = p->in_pipe[1] = -1;
  p->out_pipe[0] = p->out_pipe[1] = -1;
  p->err_pipe[0] = p->err_pipe[1] = -1;
  p->out_fd = -1;
}

pinfo* dup_pid_info(const pinfo* p) {
  pinfo* r = new (std::nothrow) pinfo;
  if (!r) {
    display_msg(MSG_FATAL, "dup_pid_info", "malloc failed");
    return nullptr;
  }
  if (p)
    *r = *p;
  else
    init_pinfo(r);
  r->status = -2;
  r->pid = -1;
  r->out_fd = -1;
  return r;
}

int exec_child(const char* command, pinfo* p) {
  return exec_child(command, std::vector<std::string>{}, p);
}

int exec_child(const char* command, const std::vector<std::string>& args, pinfo* tmpl) {
  if (!command || !*command || pprogress) return -1;
  int slot = slot_of(nullptr);
  if (slot < 0) {
    display_msg(MSG_WARN, "exec_child", "Can not run more then %d child processes",
                MAX_SUBPROCS);
    return -1;
  }
  std::vector<std::string> words;
  if (qu::split_command(command, &words) < 0) {
    display_msg(MSG_WARN, "exec", "too many arguments");
    return -1;
  }
  if (words.empty()) {
    display_msg(MSG_WARN, "exec", "empty command");
    return -1;
  }
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  install_handler();
  pinfo* rec = dup_pid_info(tmpl);
  if (!rec) return -1;
  pinfo none;
  init_pinfo(&none);
  const pinfo& want = tmpl ? *tmpl : none;
  if (!make_pipe(want.in_pipe, rec->in_pipe) || !make_pipe(want.out_pipe, rec->out_pipe) ||
      !make_pipe(want.err_pipe, rec->err_pipe)) {
    display_msg(MSG_WARN, "exec", "Can not open pipe");
    for (int* pp : {rec->in_pipe, rec->out_pipe, rec->err_pipe}) {
      close_if_open(pp[0]);
      close_if_open(pp[1]);
    }
    delete rec;
    return -1;
  }
  if (rec->out_pipe[0] < 0 || rec->err_pipe[0] < 0) rec->out_fd = make_output_file();

  // SIGCHLD stays blocked until the table knows the child's id, so a child that ends at once
  // is still collected under its own id.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGCHLD);
  sigprocmask(SIG_BLOCK, &block, &old);
  rec->pid = 0;
  procs[slot] = rec;
  ++runprocs;
  pid_t pid = ::fork();
  if (pid == 0) run_in_child(rec, argv);
  rec->pid = pid;
  sigprocmask(SIG_SETMASK, &old, nullptr);

  if (pid < 0) {
    display_msg(MSG_WARN, "exec", "Can not fork");
    for (int* pp : {rec->in_pipe, rec->out_pipe, rec->err_pipe}) {
      close_if_open(pp[0]);
      close_if_open(pp[1]);
    }
    free_record(rec);
    if (runprocs > 0) --runprocs;
    return -1;
  }

  // The child's ends belong to the child now; the parent's ends go back to the caller.
  close_if_open(rec->in_pipe[0]);
  close_if_open(rec->out_pipe[1]);
  close_if_open(rec->err_pipe[1]);
  if (tmpl) {
    if (rec->in_pipe[1] >= 0) tmpl->in_pipe[0] = -1, tmpl->in_pipe[1] = rec->in_pipe[1];
    if (rec->out_pipe[0] >= 0) tmpl->out_pipe[0] = rec->out_pipe[0], tmpl->out_pipe[1] = -1;
    if (rec->err_pipe[0] >= 0) tmpl->err_pipe[0] = rec->err_pipe[0], tmpl->err_pipe[1] = -1;
  }

  if (!(rec->flags & CHILD_WAIT)) return 0;
  my_check_forms(rec);
  int code = rec->status;
  free_record(rec);
  return code;
}

void check_extprocs() {
  drain_wakeup();
  if (pprogress) return;
  reap_children();
  if (finishprocs == 0) return;
  for (int i = 0; i < MAX_SUBPROCS; ++i) {
    pinfo* p = procs[i];
    if (!p || !(p->flags & CHILD_FINISHED)) continue;
    if (finishprocs > 0) --finishprocs;
    p->flags &= ~CHILD_FINISHED;

    log_child_output(p);
    close_if_open(p->fd_in);

    int raw = p->status;
    int code;
    bool quiet = p->err_pipe[0] >= 0;  // a caller with an error pipe reports for itself
    if (raw == -1) {
      code = -1;
      display_msg(MSG_WARN, "exec", "Child process was not terminated normally (See log for output)");
    } else if (WIFSIGNALED(raw)) {
      // Ended by a signal: a failure, never a success.
      code = 128 + WTERMSIG(raw);
      char title[32];
      std::snprintf(title, sizeof title, "pid %d", p->pid);
      display_msg(MSG_LOG, title, "killed by signal %d (%s)", WTERMSIG(raw),
                  strsignal(WTERMSIG(raw)));
      if (!quiet)
        display_msg(MSG_WARN, "exec",
                    "Child process was not terminated normally (See log for output)");
    } else {
      code = WEXITSTATUS(raw);
      if (code != 0 && !quiet)
        display_msg(MSG_WARN, "exec", "Child process terminated with status %d (See log for output)",
                    code);
    }
    p->status = code;
    if (p->on_exit) p->on_exit(p);
    if (!(p->flags & CHILD_WAIT)) free_record(p);
  }
}

void close_procs() {
  for (pinfo*& p : procs) {
    if (!p) continue;
    if (p->pid > 0 && p->status == -2 && ::kill(p->pid, SIGTERM) != 0)
      display_msg(MSG_WARN, "close procs", "Failed to kill pid %d", p->pid);
    close_if_open(p->out_fd);
    close_if_open(p->fd_in);
    close_if_open(p->in_pipe[1]);
    close_if_open(p->out_pipe[0]);
    close_if_open(p->err_pipe[0]);
    if (p->on_exit) p->on_exit(p);
    delete p;
    p = nullptr;
  }
  for (int& s : strays)
    if (s > 0) {
      ::kill(s, SIGKILL);
      s = 0;
    }
  runprocs = finishprocs = pprogress = 0;
}

void my_check_forms(pinfo* p) {
  bool live = p->flags & CHILD_WAIT;
  if (live) {
    check_extprocs();
    qu::evloop().check_once();
  }
  while (slot_of(p) >= 0 && p->status == -2) {
    pollfd pf[2];
    int n = 0;
    if (wake_r >= 0) pf[n++] = {wake_r, POLLIN, 0};
    if (int x = qu::evloop().x_fd(); x >= 0) pf[n++] = {x, POLLIN, 0};
    ::poll(pf, static_cast<nfds_t>(n), WAIT_SLICE_MS);
    check_extprocs();
    if (live) qu::evloop().check_once();
  }
  if (slot_of(p) >= 0) check_extprocs();
}

int my_check_io_forms(int fd, int mode) { return qu::wait_io(fd, mode, -1); }
