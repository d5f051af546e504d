/*
 * Runs two real SMTP servers as child processes and reads back what they accepted. Both sinks take
 * the same path: a private temporary directory is filled with configuration, a free port is
 * chosen, and the server is forked and probed until it greets, with another port tried after a
 * failed start. Accepted mail lands as files in the `out` subdirectory, so messages are counted
 * and read by listing that directory. The destructors stop the process before they remove the
 * directory it writes to.
 */
#include "support/smtp_sink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/capture_sink.h"

namespace qu::test {

namespace {

// The aiosmtpd server: a Controller with a handler that writes every message (bytes as
// received, dot-unstuffed) and its envelope into the directory given, refuses or forwards
// chosen recipients and, with users, offers AUTH PLAIN and LOGIN without TLS (loopback only).
const char* const aiosmtpd_script = R"PY(
import os, signal, ssl, sys
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

def read_set(name):
    path = os.path.join(cfgdir, name)
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [l.rstrip("\n") for l in f if l.strip()]

cfgdir, outdir, port, banner = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
refuse = set(read_set("refuse"))
forward = set(read_set("forward"))
users = dict(l.split("\t", 1) for l in read_set("users"))
required = os.path.exists(os.path.join(cfgdir, "auth_required"))
exclude = read_set("auth_exclude")
count = [0]

class Handler:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in refuse:
            return "550 5.1.1 no such user"
        envelope.rcpt_tos.append(address)
        if address in forward:
            return "251 2.1.5 user not local; will forward"
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        count[0] += 1
        base = os.path.join(outdir, "%04d" % count[0])
        lines = ["helo\t%s" % (session.host_name or ""),
                 "esmtp\t%d" % (1 if session.extended_smtp else 0),
                 "from\t%s" % envelope.mail_from]
        lines += ["rcpt\t%s" % r for r in envelope.rcpt_tos]
        lines.append("login\t%s" % getattr(session, "q_login", ""))
        lines.append("mech\t%s" % getattr(session, "q_mech", ""))
        lines.append("tls\t%d" % (1 if server.transport.get_extra_info("ssl_object") is not None else 0))
        with open(base + ".env", "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        with open(base + ".tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".tmp", base + ".eml")
        return "250 OK queued"

def authenticator(server, session, envelope, mechanism, auth_data):
    login = auth_data.login.decode("utf-8", "replace")
    password = auth_data.password.decode("utf-8", "replace")
    ok = login in users and users[login] == password
    if ok:
        session.q_login = login
        session.q_mech = mechanism
    return AuthResult(success=ok, handled=False)

kw = dict(hostname="127.0.0.1", port=port, decode_data=False, server_hostname=banner)
tls = read_set("tls")
if tls:
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(tls[0], tls[1])
    if os.path.exists(os.path.join(cfgdir, "implicit")):
        # aiosmtpd 1.4 does not count a connection encrypted from the first byte as TLS for
        # auth_require_tls, so AUTH is offered without that check there
        kw.update(ssl_context=ctx)
        tls = False
    else:
        kw.update(tls_context=ctx)
if users:
    kw.update(authenticator=authenticator, auth_require_tls=bool(tls), auth_required=required)
    if exclude:
        kw.update(auth_exclude_mechanism=exclude)
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
ctl = Controller(Handler(), **kw)
try:
    ctl.start()
except Exception as e:
    print("FAILED %s" % e, flush=True)
    sys.exit(1)
print("READY", flush=True)
signal.sigwait({signal.SIGTERM})
ctl.stop()
)PY";

// mkdtemp overwrites the X's in place, so it gets a writable, null-terminated copy of the
// template. An empty TMPDIR counts as unset. The directory is created with mode 0700, so a server
// working under another user needs it widened first.
std::string make_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quenda-smtp-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  return buf.data();
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// True when a connection to `port` gets an SMTP greeting ("220") within `ms`, naming `name`
// when one is given (so that another test's server that took the same port does not count).
// With `tls_first` the server speaks TLS from the first byte: taking the connection is enough.
bool greets(int port, int ms, bool tls_first = false, const std::string& name = "") {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = false;
  if (tls_first) {
    ok = ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  } else if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // A greeting may arrive in pieces, so bytes are gathered until a line end is among them. poll
    // returns after at most 20 ms so that the deadline is checked again; end of stream or a read
    // error ends the wait early.
    while (!ok && std::chrono::steady_clock::now() < deadline) {
      pollfd pf{s, POLLIN, 0};
      if (::poll(&pf, 1, 20) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(s, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      // The space after the name is part of the match: when "sink-70-1" is expected, a greeting
      // from "sink-70-12" is turned down.
      ok = got.find('\n') != std::string::npos && got.rfind("220", 0) == 0 &&
           (name.empty() || got.rfind("220 " + name + " ", 0) == 0);
    }
    if (ok) (void)!::write(s, "QUIT\r\n", 6);
  }
  ::close(s);
  return ok;
}

// Starts argv (output to `log`) in a process group of its own and waits until the server on
// `port` greets (by `name`, when given). Returns the pid or -1.
pid_t start_server(const std::vector<std::string>& argv, const std::string& log, int port, int ms,
                   bool tls_first = false, const std::string& name = "") {
  pid_t pid = ::fork();
  if (pid == 0) {
    // Append mode keeps the output of earlier attempts, since a retry uses the same log.
    int lf = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (lf >= 0) {
      ::dup2(lf, 1);
      ::dup2(lf, 2);
    }
    int dn = ::open("/dev/null", O_RDONLY);
    if (dn >= 0) ::dup2(dn, 0);
    ::setpgid(0, 0);
    std::vector<char*> av;
    for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    ::execv(av[0], av.data());
    ::_exit(127);
  }
  // Parent and child both call setpgid, so the group exists whichever of them runs first. The
  // kills with a negative pid, here and in stop_server, need it to reach processes the server has
  // started itself.
  if (pid < 0) return -1;
  ::setpgid(pid, pid);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    int st;
    // A child that has already exited, for example with 127 after a failed exec, ends the wait at
    // once. It is reaped here, so the caller gets -1 and has no pid left to wait for.
    if (::waitpid(pid, &st, WNOHANG) == pid) return -1;
    if (greets(port, 500, tls_first, name)) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  // SIGKILL cannot be caught, so a blocking wait is enough to reap the child.
  int st;
  ::waitpid(pid, &st, 0);
  return -1;
}

// Allows about 2 s (200 polls of 10 ms) for an exit after `sig`, then kills the whole group; both
// ways reap the child. The check for pid <= 0 matters because a sink that did not start holds -1,
// which kill would take as every process it may signal.
void stop_server(pid_t pid, int sig) {
  if (pid <= 0) return;
  ::kill(pid, sig);
  for (int i = 0; i < 200; ++i) {
    int st;
    if (::waitpid(pid, &st, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int st;
  ::waitpid(pid, &st, 0);
}

// Directory iteration has no set order, hence the sort. The script numbers messages with four
// digits, so "0009.eml" comes before "0010.eml" and name order is the order of arrival up to 9999.
// A missing directory gives an empty list.
std::vector<std::string> files_with(const std::string& dir, const std::string& ext) {
  std::vector<std::string> r;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().extension() == ext) r.push_back(e.path().string());
  std::sort(r.begin(), r.end());
  return r;
}

bool wait_count(const std::function<size_t()>& count, size_t n, int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (count() < n && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Counts once more after the deadline, so a message that came during the last sleep is not
  // missed.
  return count() >= n;
}

}  // namespace

// Port 0 in the zeroed address lets the kernel choose, and getsockname reads the choice back. The
// port is free again once the socket is closed, so another process may take it before the server
// does; both sinks therefore choose anew on each attempt.
int free_loopback_port() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(s);
  return ntohs(sa.sin_port);
}

// ---- aiosmtpd ----------------------------------------------------------------------------------

aiosmtpd_sink::aiosmtpd_sink(const aiosmtpd_options& opts) {
  dir_ = make_dir();
  std::string cfg = dir_ + "/cfg", out = dir_ + "/out";
  ::mkdir(cfg.c_str(), 0700);
  ::mkdir(out.c_str(), 0700);
  write_text(dir_ + "/sink.py", aiosmtpd_script);
  // Writes one entry per line, the form read_set in the script expects. An empty set makes an
  // empty file, which reads the same as no file.
  auto put_set = [&](const char* name, const std::set<std::string>& s) {
    std::string t;
    for (auto& a : s) t += a + "\n";
    write_text(cfg + "/" + name, t);
  };
  put_set("refuse", opts.refuse);
  put_set("forward", opts.forward);
  put_set("auth_exclude", opts.auth_exclude);
  // The script splits each line at the first tab, so a password may contain a tab but a login may
  // not.
  std::string users;
  for (auto& [u, p] : opts.users) users += u + "\t" + p + "\n";
  write_text(cfg + "/users", users);
  // The script only tests whether `auth_required` and `implicit` exist, so their content does not
  // matter and they must not be written when the option is off.
  if (opts.auth_required) write_text(cfg + "/auth_required", "1\n");
  // The order counts: the script takes the first line as the certificate and the second as the
  // key.
  if (!opts.tls_cert.empty()) write_text(cfg + "/tls", opts.tls_cert + "\n" + opts.tls_key + "\n");
  if (opts.implicit_tls) write_text(cfg + "/implicit", "1\n");
  // pid_ is still -1 here, so ok() is false and the destructor has no process to stop.
  if (::access("/usr/bin/python3", X_OK) != 0) return;
  // A port taken by someone else between the choice and the bind: try another.
  // Two tests starting at once can choose the same port. A server of another test on it must
  // not be taken for ours: the greeting names this sink, and ours says READY once it holds the
  // port (a server speaking TLS first cannot be told by its greeting).
  static int made = 0;
  // The process id separates test processes running at once, the counter separates sinks within
  // one process: the second sink of process 4711 is "sink-4711-2".
  const std::string name = "sink-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
  const std::string log = dir_ + "/sink.log";
  for (int attempt = 0; attempt < 4 && pid_ < 0; ++attempt) {
    port_ = free_loopback_port();
    pid_ = start_server({"/usr/bin/python3", dir_ + "/sink.py", cfg, out, std::to_string(port_), name},
                        log, port_, 10000, opts.implicit_tls, opts.implicit_tls ? "" : name);
    if (pid_ < 0) continue;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int st;
    // The script prints READY only after its controller has started, or FAILED before it exits
    // with status 1, so this loop ends by the text, by the exit of the child or after 10 s.
    while (read_file(log).find("READY\n") == std::string::npos) {
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {  // it could not take the port: another one
        // waitpid has just reaped the child, so there is nothing to stop; -1 sends the outer loop
        // to its next attempt.
        pid_ = -1;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        // This child still runs, so it has to be stopped before its pid is forgotten.
        stop_server(pid_, SIGKILL);
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

aiosmtpd_sink::~aiosmtpd_sink() {
  // SIGTERM is the signal the script waits for; on it the controller is stopped and the script
  // ends.
  stop_server(pid_, SIGTERM);
  // Any value of this variable, even an empty one, keeps the configuration, log and messages for
  // inspection.
  if (std::getenv("QUENDA_KEEP_SINK")) return;
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::vector<smtp_received> aiosmtpd_sink::messages() const {
  std::vector<smtp_received> r;
  // The script writes the envelope first and renames the message to ".eml" last, so a file listed
  // here is complete and its envelope is already there.
  for (const std::string& eml : files_with(dir_ + "/out", ".eml")) {
    smtp_received m;
    m.data = read_file(eml);
    // Cuts the four characters of ".eml", so "0001.eml" leads to "0001.env".
    std::string env = eml.substr(0, eml.size() - 4) + ".env";
    std::istringstream in(read_file(env));
    std::string line;
    while (std::getline(in, line)) {
      // Only the first tab separates key and value. "rcpt" comes once per recipient and is
      // appended, which keeps the envelope's order; the other keys come once.
      size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      std::string k = line.substr(0, tab), v = line.substr(tab + 1);
      if (k == "helo") m.helo = v;
      else if (k == "esmtp") m.esmtp = v == "1";
      else if (k == "from") m.mail_from = v;
      else if (k == "rcpt") m.rcpt.push_back(v);
      else if (k == "login") m.auth_login = v;
      else if (k == "tls") m.tls = v == "1";
      else if (k == "mech") m.auth_mech = v;
    }
    r.push_back(m);
  }
  return r;
}

bool aiosmtpd_sink::wait_messages(size_t n, int ms) const {
  return wait_count([this] { return files_with(dir_ + "/out", ".eml").size(); }, n, ms);
}

// ---- OpenSMTPD ---------------------------------------------------------------------------------

opensmtpd_sink::opensmtpd_sink() {
  dir_ = make_dir();
  if (::access("/usr/sbin/smtpd", X_OK) != 0) {
    why_ = "OpenSMTPD is not installed";
    return;
  }
  if (::geteuid() != 0) {
    why_ = "OpenSMTPD needs root";
    return;
  }
  // The delivery agent runs as "nobody": it must reach the directory and write into out/.
  ::chmod(dir_.c_str(), 0755);
  // The umask can cut the mode given to mkdir, so chmod sets it again. The sticky bit in 01777
  // lets any user add files but not remove those of others.
  std::string out = dir_ + "/out";
  ::mkdir(out.c_str(), 0777);
  ::chmod(out.c_str(), 01777);
  // The bare "@" is the catch-all entry, which maps every recipient to the user nobody.
  write_text(dir_ + "/vusers", "@ nobody\n");
  std::string mda = dir_ + "/deliver.sh";
  // The text goes to a hidden ".msg." name and is renamed when complete, so messages(), which
  // takes names starting with "msg.", does not see half a message. The new name begins with the
  // time in nanoseconds, which makes name order follow delivery; the shell's process id keeps
  // equal times apart.
  write_text(mda, "#!/bin/sh\nt=\"$1/.msg.$$\"\ncat > \"$t\" && mv \"$t\" \"$1/msg.$(date +%s%N).$$\"\n");
  ::chmod(mda.c_str(), 0755);
  std::string log = dir_ + "/smtpd.log";
  for (int attempt = 0; attempt < 3 && pid_ < 0; ++attempt) {
    port_ = free_loopback_port();
    std::string conf = dir_ + "/smtpd.conf";
    write_text(conf, "table vusers file:" + dir_ + "/vusers\n"
                     "listen on 127.0.0.1 port " + std::to_string(port_) + "\n"
                     "action \"sink\" mda \"" + mda + " " + out + "\" user nobody virtual <vusers>\n"
                     "match from local for any action \"sink\"\n");
    // One OpenSMTPD per machine owns the control socket and the queue: each sink gets its own
    // in a private mount namespace, so tests running at once do not meet.
    std::string cmd = "mount -t tmpfs -o mode=0755 tmpfs /run && "
                      "mount -t tmpfs -o mode=0711 tmpfs /var/spool/smtpd && "
                      "exec /usr/sbin/smtpd -d -f '" + conf + "'";
    // unshare, the shell and smtpd replace one another by exec, so the pid returned is the
    // daemon's own and stop_server signals it directly. The tmpfs mounts go away with the
    // namespace once its last process has ended.
    pid_ = start_server({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", cmd},
                        log, port_, 5000);
  }
  // The log collects the output of all the attempts, so the reason covers each of them.
  if (pid_ < 0) why_ = "OpenSMTPD did not start: " + read_file(log);
}

opensmtpd_sink::~opensmtpd_sink() {
  stop_server(pid_, SIGTERM);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::vector<std::string> opensmtpd_sink::messages() const {
  std::vector<std::string> r;
  // Without an `out` directory, as after an early return of the constructor, the error_code turns
  // the listing into an empty result.
  std::error_code ec;
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir_ + "/out", ec))
    if (e.path().filename().string().rfind("msg.", 0) == 0) names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  for (auto& n : names) r.push_back(read_file(n));
  return r;
}

bool opensmtpd_sink::wait_messages(size_t n, int ms) const {
  return wait_count([this] { return messages().size(); }, n, ms);
}

}  // namespace qu::test
