/*
 * Gets a password for a login and controls which connections may carry it. login_password checks
 * the link first, then tries the configured command, the secrets of this run and finally the user.
 * Its approval is kept in the connection's secret_ok, which login_send_secret tests before it
 * writes. The caller then reports the server's answer through login_accepted or login_refused,
 * which keep or drop the secret.
 */
#include "transport/login.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "base/report.h"
#include "base/window_port.h"
#include "config/cfgfile.h"
#include "config/cfgkeys.h"
#include "transport/child.h"
#include "transport/connect.h"

namespace qu {

namespace {

constexpr size_t PASSCMD_MAX_LINE = 1024;

// Lives in the stack frame of run_pass_command while the child's record points at it, so that
// pointer must be cut before an early return.
struct passcmd_state {
  bool ended = false;
  int status = -1;
};

void passcmd_exit(pinfo* p) {
  if (auto* st = static_cast<passcmd_state*>(p->data)) {
    st->ended = true;
    st->status = p->status;
  }
}

// The monotonic clock keeps a change of the system time from stretching or cutting a deadline.
long long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A negative deadline means no limit and stays -1. An expired one gives 0: with a deadline of 5000
// at time 5200 the result is 0, not -200, which would look like no limit.
long left_ms(long long deadline) {
  if (deadline < 0) return -1;
  long long left = deadline - now_ms();
  return left < 0 ? 0 : static_cast<long>(left);
}

// The table's record of our child, so that a child given up on no longer points at our frame.
pinfo* record_of(passcmd_state* st) {
  for (pinfo* p : procs)
    if (p && p->data == st) return p;
  return nullptr;
}

void give_up_child(passcmd_state* st) {
  if (pinfo* p = record_of(st)) {
    // The pid test matters because kill with 0 or a negative pid signals whole groups of
    // processes.
    if (p->pid > 0 && p->status == -2) ::kill(p->pid, SIGKILL);
    // Without the callback and the pointer, a later reaping of this child can't write into a frame
    // that is gone.
    p->on_exit = nullptr;
    p->data = nullptr;
  }
}

std::string who(const login_account& la) { return la.acc.user + "@" + la.acc.host; }

// The title each protocol gives its warnings.
const char* proto_title(const std::string& proto) {
  if (proto == "pop") return "pop";
  if (proto == "imap") return "IMAP";
  if (proto == "smtp") return "smtp";
  return proto.c_str();
}

void not_encrypted(int sock, const char* title) {
  cinfo* c = get_conn(sock);
  errno = 0;
  display_msg(MSG_WARN, title, "Password not sent: the connection to %s is not encrypted",
              c ? c->host : "the server");
}

}  // namespace

int run_pass_command(const char* command, const char* title, secret_text* out) {
  out->clear();
  passcmd_state st;
  pinfo p;
  init_pinfo(&p);
  p.out_pipe[0] = 0;
  p.flags = CHILD_NOWAIT;
  p.on_exit = passcmd_exit;
  p.data = &st;
  if (exec_child(command, &p) != 0 || p.out_pipe[0] < 0) {
    display_msg(MSG_WARN, title, "Can not run the password command %s", command);
    if (p.out_pipe[0] >= 0) ::close(p.out_pipe[0]);
    give_up_child(&st);
    return -1;
  }
  // One deadline covers both reading the output and waiting for the exit, so a command that prints
  // slowly gains no extra time.
  long long deadline = net_timeout_ms() >= 0 ? now_ms() + net_timeout_ms() : -1;
  int fd = p.out_pipe[0];
  char buf[PASSCMD_MAX_LINE];
  size_t len = 0;
  bool have_line = false, failed = false;
  // Read up to the first line end, then to the end of the output (discarded), within the limit.
  for (;;) {
    int w = wait_io(fd, 0, left_ms(deadline));
    if (w != 0) {
      failed = true;
      break;
    }
    char chunk[512];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      failed = true;
      break;
    }
    if (n == 0) break;
    // Once the line is complete the loop keeps reading but stores nothing, so a talkative command
    // isn't stopped by a full or closed pipe before it can exit normally.
    for (ssize_t i = 0; i < n && !have_line; ++i) {
      if (chunk[i] == '\n')
        have_line = true;
      else if (len < sizeof buf)
        buf[len++] = chunk[i];
    }
    wipe_bytes(chunk, sizeof chunk);
  }
  ::close(fd);
  // The end of the output isn't the end of the process: check_extprocs has to reap the child,
  // which runs passcmd_exit and sets ended.
  while (!failed && !st.ended) {
    check_extprocs();
    if (st.ended) break;
    int w = wait_io(child_wakeup_fd(), 0, left_ms(deadline));
    if (w == -3 || w == -2) failed = true;
    check_extprocs();
  }
  // Output ending in CR LF leaves the CR behind: "abc\r\n" is stored as four bytes and cut to
  // three.
  if (len && buf[len - 1] == '\r') --len;
  if (!failed && st.status == 0 && len > 0) out->assign(buf, len);
  wipe_bytes(buf, sizeof buf);
  if (failed) give_up_child(&st);
  // An empty result stands for every failure. The time-out is tested first because status may
  // still be its initial -1 then.
  if (out->empty()) {
    if (failed)
      display_msg(MSG_WARN, title, "The password command %s did not finish in time", command);
    else if (st.status != 0)
      display_msg(MSG_WARN, title, "The password command %s failed (exit status %d)", command,
                  st.status);
    else
      display_msg(MSG_WARN, title, "The password command %s printed no password", command);
    return -1;
  }
  return 0;
}

// The settings are consulted in order: a loopback peer with "clearpwlocal" at 0 can still pass
// through the protocol's own key, "imapclearpw" for "imap". An unset key counts as 0 and refuses.
bool password_link_ok(const char* proto, bool encrypted, bool loopback) {
  if (encrypted) return true;
  if (loopback && cfg_int("clearpwlocal") != 0) return true;
  std::string key = std::string(proto ? proto : "") + "clearpw";
  return b_getcfg_int(nullptr, key.c_str(), 0) != 0;
}

int login_password(login_account* la, secret_text* pw) {
  pw->clear();
  const char* title = la->title.c_str();
  // A negative sock skips this check and leaves no mark, so login_send_secret will then accept
  // only an encrypted link.
  if (la->sock >= 0) {
    cinfo* c = get_conn(la->sock);
    bool ok = c && password_link_ok(la->acc.proto.c_str(), conn_encrypted(la->sock),
                                    conn_peer_is_loopback(la->sock));
    if (!ok) {
      not_encrypted(la->sock, proto_title(la->acc.proto));
      return -1;
    }
    c->secret_ok = true;
  }
  std::string cmd_key = la->acc.proto + "passcmd";
  const char* cmd_text = b_getcfg_str(nullptr, cmd_key.c_str(), "");
  std::string cmd = cmd_text ? cmd_text : "";
  if (!cmd.empty()) {
    // After a refusal the command isn't run again, and the user isn't asked in its place.
    if (la->again) {
      display_msg(MSG_LOG, title, "The password from \"%s\" was refused for %s", cmd_key.c_str(),
                  who(*la).c_str());
      return -1;
    }
    return run_pass_command(cmd.c_str(), title, pw);
  }

  bool known = secret_find(la->acc, pw);
  // A stored password is used unasked only if the server hasn't just refused it; otherwise it goes
  // on to the form.
  if (known && !la->again && (la->keep || la->timed)) return 0;
  // Reached by a timed job with no stored password or with a refused one; pw is cleared so that
  // the refused one doesn't get back to the caller.
  if (la->timed) {
    pw->clear();
    display_msg(MSG_LOG, title,
                "No password known for %s yet: skipped until mail is retrieved by hand",
                who(*la).c_str());
    return -1;
  }
  // The form edits a copy, so a cancelled or empty answer leaves the account's user name as it
  // was.
  std::string user = la->acc.user;
  std::optional<std::string> got =
      port().ask_account(la->title.c_str(), la->label.c_str(), la->acc.host.c_str(), &user,
                         la->again ? "" : pw->c_str());
  pw->clear();
  if (!got) {
    display_msg(MSG_LOG, title, "No password given for %s", who(*la).c_str());
    return -1;
  }
  if (got->empty()) {
    display_msg(MSG_WARN, title, "An empty password is not sent");
    return -1;
  }
  pw->assign(got->c_str());
  wipe_string(&*got);
  // Taken over before login_accepted runs, so the password is stored under the name that was
  // really used.
  la->acc.user = user;
  return 0;
}

void login_accepted(const login_account& la, const secret_text& pw) {
  std::string cmd_key = la.acc.proto + "passcmd";
  const char* cmd = b_getcfg_str(nullptr, cmd_key.c_str(), "");
  if (cmd && *cmd) return;
  secret_put(la.acc, pw.c_str());
}

void login_refused(const login_account& la) { secret_forget(la.acc); }

int login_send_secret(int sock, const char* line) {
  if (!line) return -1;
  cinfo* c = get_conn(sock);
  // Tested again at the moment of sending: a caller that never went through login_password gets
  // nothing out on an unencrypted link.
  if (!c || !(c->secret_ok || conn_encrypted(sock))) {
    not_encrypted(sock, "send");
    return -1;
  }
  return putdata(line, static_cast<long>(std::strlen(line)), sock, nullptr);
}

}  // namespace qu
