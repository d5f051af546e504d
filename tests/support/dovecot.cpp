/*
 * Runs a private Dovecot on loopback ports, so that tests can talk POP3 and IMAP to a real server.
 * The constructor builds a directory with mail boxes and a user file, then start picks ports,
 * writes the configuration, launches the server and waits until it accepts connections. Tests put
 * mail straight into the Maildir and read it back from there, past the server. On failure the
 * reason is in error_ and running_ stays false. The directory outlives a stop, so restart finds
 * the same users and mail.
 */
#include "support/dovecot.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace qu::test {

namespace {

constexpr int MAIL_UID = 5000;
const char* const DOVECOT = "/usr/sbin/dovecot";

// A port nobody listens on now (bind to 0 and read what the system chose).
int free_port() {
  // The port is free again once this socket closes, so another process may take it before Dovecot
  // does. That is why the constructor tries start more than once.
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

bool port_open(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// Gives the exit status of the program, 127 if it could not be executed, or -1 if the fork failed
// or a signal ended it.
int run(const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    // execv finds the end of the arguments by this null pointer.
    a.push_back(nullptr);
    int devnull = ::open("/dev/null", O_RDWR);
    // Only input and output are redirected; error messages still reach the test's own output.
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
    }
    ::execv(a[0], a.data());
    // _exit skips the exit handlers and buffered output that the child inherited from the test
    // process.
    _exit(127);
  }
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The tests run as root, so what they create belongs to root. The mail processes run as MAIL_UID
// and could not change it.
void chown_tree(const std::string& p) {
  std::error_code ec;
  ::chown(p.c_str(), MAIL_UID, MAIL_UID);
  for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    ::chown(it->path().c_str(), MAIL_UID, MAIL_UID);
}

}  // namespace

dovecot_server::dovecot_server(std::vector<std::pair<std::string, std::string>> users,
                               tls_files tls, std::vector<std::string> mbox_users)
    : users_(std::move(users)), tls_(std::move(tls)), mbox_users_(std::move(mbox_users)) {
  // These early returns leave dir_ empty, which tells stop and the destructor that there is
  // nothing to end or delete.
  if (::access(DOVECOT, X_OK) != 0) {
    error_ = "dovecot is not installed";
    return;
  }
  if (::geteuid() != 0) {
    error_ = "dovecot needs root";
    return;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/quenda-dovecot-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) {
    error_ = "mkdtemp failed";
    return;
  }
  dir_ = buf.data();
  // Dovecot's own users and the mail user must reach everything below.
  ::chmod(dir_.c_str(), 0755);
  for (const char* d : {"run", "state", "mail"}) fs::create_directories(dir_ + "/" + d);
  std::string users_file;
  for (auto& [name, pw] : users_) {
    bool mbox = std::find(mbox_users_.begin(), mbox_users_.end(), name) != mbox_users_.end();
    // One passwd-file line: name, password, uid, gid, an empty field, home, an empty field,
    // extras. User ann with password pw gives ann:{PLAIN}pw:5000:5000:: and then her home below
    // mail/. For mbox users the extra field overrides the server-wide mail_location.
    users_file += name + ":{PLAIN}" + pw + ":" + std::to_string(MAIL_UID) + ":" +
                  std::to_string(MAIL_UID) + "::" + dir_ + "/mail/" + name + "::" +
                  (mbox ? "userdb_mail=mbox:~/mail:INBOX=~/inbox" : "") + "\n";
    if (mbox) {
      // The home is mail/<name>, so this directory and the empty inbox are the ~/mail and ~/inbox
      // of the user's line.
      fs::create_directories(dir_ + "/mail/" + name + "/mail");
      write_text(dir_ + "/mail/" + name + "/inbox", "");
      continue;
    }
    for (const char* sub : {"new", "cur", "tmp"}) fs::create_directories(maildir(name) + "/" + sub);
  }
  write_text(dir_ + "/users", users_file);
  // Done after all boxes exist, so that one pass covers them, and before the server can touch
  // them.
  chown_tree(dir_ + "/mail");
  // A new attempt picks new ports, which helps when one was taken in the meantime.
  for (int attempt = 0; attempt < 3 && !running_; ++attempt) running_ = start();
}

dovecot_server::~dovecot_server() {
  // The server has to be gone first, or it could still write into the directory while it is being
  // deleted.
  stop();
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

bool dovecot_server::start() {
  pop3_port_ = free_port();
  imap_port_ = free_port();
  if (pop3_port_ <= 0 || imap_port_ <= 0 || pop3_port_ == imap_port_) return false;
  const bool tls = !tls_.cert.empty();
  if (tls) {
    pop3s_port_ = free_port();
    imaps_port_ = free_port();
    if (pop3s_port_ <= 0 || imaps_port_ <= 0 || pop3s_port_ == imaps_port_) return false;
  }
  std::ostringstream c;
  // The process id and the counter keep instance names apart, also between starts of the same
  // object. A '<' before a path makes Dovecot read the value from that file.
  c << "instance_name = quenda-test-" << ::getpid() << "-" << counter_++ << "\n"
    << "base_dir = " << dir_ << "/run\nstate_dir = " << dir_ << "/state\n"
    << "protocols = imap pop3\nlisten = 127.0.0.1\n"
    << (tls ? "ssl = yes\nssl_cert = <" + tls_.cert + "\nssl_key = <" + tls_.key + "\n"
            : std::string("ssl = no\n"))
    << "disable_plaintext_auth = no\n"
    << "auth_mechanisms = plain login\nauth_failure_delay = 0\n"
    << "log_path = " << dir_ << "/dovecot.log\n"
    << "default_internal_user = dovecot\ndefault_login_user = dovenull\n"
    << "mail_location = maildir:" << dir_ << "/mail/%u/Maildir\n"
    << "pop3_uidl_format = %08Xu%08Xv\n"
    << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << dir_
    << "/users\n}\n"
    << "userdb {\n  driver = passwd-file\n  args = username_format=%u " << dir_ << "/users\n}\n"
    << "service imap-login {\n  inet_listener imap {\n    address = 127.0.0.1\n    port = "
    << imap_port_ << "\n  }\n  inet_listener imaps {\n    address = 127.0.0.1\n    port = "
    << imaps_port_ << "\n  }\n}\n"
    << "service pop3-login {\n  inet_listener pop3 {\n    address = 127.0.0.1\n    port = "
    << pop3_port_ << "\n  }\n  inet_listener pop3s {\n    address = 127.0.0.1\n    port = "
    << pop3s_port_ << "\n  }\n}\n";
  write_text(dir_ + "/dovecot.conf", c.str());
  if (run({DOVECOT, "-c", dir_ + "/dovecot.conf"}) != 0) {
    error_ = "dovecot did not start: " + log();
    return false;
  }
  // A successful launch does not mean the ports answer yet. Up to 300 rounds with a 10 ms pause
  // wait about three seconds, plus the time for the connection attempts.
  for (int i = 0; i < 300; ++i) {
    if (port_open(pop3_port_) && port_open(imap_port_) &&
        (!tls || (port_open(pop3s_port_) && port_open(imaps_port_))))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  error_ = "dovecot did not listen";
  stop();
  return false;
}

void dovecot_server::stop() {
  if (dir_.empty()) return;
  std::ifstream in(dir_ + "/run/master.pid");
  pid_t pid = 0;
  // No readable process id means no running master, so a second stop does nothing.
  if (!(in >> pid) || pid <= 0) return;
  // The master runs in a session of its own: ending its process group ends every Dovecot
  // process of this instance at once (a polite stop takes seconds).
  pid_t group = ::getpgid(pid);
  // The group is killed only if the master leads it. Otherwise -pid would not name the master's
  // group, and just the one process is ended.
  if (group == pid)
    ::kill(-pid, SIGKILL);
  else
    ::kill(pid, SIGKILL);
  // After SIGKILL the master cannot delete this file itself, and a later stop would signal an old
  // process id.
  fs::remove(dir_ + "/run/master.pid");
  running_ = false;
}

// start picks the ports anew, so callers must read them again after this.
bool dovecot_server::restart() {
  stop();
  running_ = start();
  return running_;
}

std::string dovecot_server::maildir(const std::string& user) const {
  return dir_ + "/mail/" + user + "/Maildir";
}

std::string dovecot_server::deliver(const std::string& user, const std::string& text) {
  char name[96];
  // The first number grows with the counter and keeps its ten digits, so names sort in the order
  // of delivery, which messages relies on.
  std::snprintf(name, sizeof name, "%ld.M%dP%d.quenda-test", 1700000000L + counter_, counter_,
                static_cast<int>(::getpid()));
  ++counter_;
  std::string tmp = maildir(user) + "/tmp/" + name;
  std::string dst = maildir(user) + "/new/" + name;
  // The file is completed and given to the mail user in tmp, then renamed into new. The server
  // thus does not see half a message.
  write_text(tmp, text);
  ::chown(tmp.c_str(), MAIL_UID, MAIL_UID);
  ::rename(tmp.c_str(), dst.c_str());
  return dst;
}

std::string dovecot_server::deliver(const std::string& user, const std::string& folder,
                                    const std::string& text) {
  if (folder.empty()) return deliver(user, text);
  // Folders lie inside the user's Maildir with a leading dot: Work becomes Maildir/.Work. An empty
  // folder name means the inbox.
  std::string box = maildir(user) + "/." + folder;
  for (const char* sub : {"/new", "/cur", "/tmp"}) fs::create_directories(box + sub);
  chown_tree(box);
  char name[96];
  std::snprintf(name, sizeof name, "%ld.M%dP%d.quenda-test", 1700000000L + counter_, counter_,
                static_cast<int>(::getpid()));
  ++counter_;
  std::string tmp = box + "/tmp/" + name, dst = box + "/new/" + name;
  write_text(tmp, text);
  ::chown(tmp.c_str(), MAIL_UID, MAIL_UID);
  ::rename(tmp.c_str(), dst.c_str());
  return dst;
}

std::string dovecot_server::doveadm(const std::string& args) const {
  std::string out;
  // The shell splits this line, so args needs its own quoting for blanks and special characters.
  // Error output is mixed into the result.
  std::string cmd = "doveadm -c " + conf() + " " + args + " 2>&1";
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

std::vector<std::string> dovecot_server::messages(const std::string& user) const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const char* sub : {"/new", "/cur"})
    for (auto& e : fs::directory_iterator(maildir(user) + sub, ec))
      if (e.is_regular_file()) names.push_back(e.path().string());
  // Sorted by file name without the directory, because a message the server has moved from new to
  // cur must keep its place.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return fs::path(a).filename() < fs::path(b).filename();
  });
  std::vector<std::string> out;
  for (auto& n : names) {
    std::ifstream in(n, std::ios::binary);
    out.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return out;
}

// Empties the inbox only; other folders have directories of their own.
void dovecot_server::clear(const std::string& user) {
  std::error_code ec;
  for (const char* sub : {"/new", "/cur"})
    for (auto& e : fs::directory_iterator(maildir(user) + sub, ec)) fs::remove(e.path(), ec);
}

// Gives an empty string when no log has been written yet.
std::string dovecot_server::log() const {
  std::ifstream in(dir_ + "/dovecot.log", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace qu::test
