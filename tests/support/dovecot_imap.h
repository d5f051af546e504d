// A private Dovecot IMAP server on loopback for tests: its own configuration, directories and
// port in a fresh temporary directory, started from its binary and stopped on destruction.
// Two users: "alice" (password "secret") with a Maildir ("." separates levels) and "bob"
// (password "secret") with mbox files ("/" separates levels).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/capture_sink.h"

namespace qu::test {

class dovecot_imap {
 public:
  static constexpr int kUid = 5000;

  dovecot_imap() {
    d_ = dir_.path();
    ::chmod(d_.c_str(), 0755);  // Dovecot's users must pass through it
    port_ = free_port();
    for (const char* sub : {"run", "state", "mail", "mail/alice", "mail/bob", "mail/bob/mail"})
      ::mkdir((d_ + "/" + sub).c_str(), 0755);
    write(d_ + "/users",
          "alice:{PLAIN}secret:5000:5000::" + d_ + "/mail/alice::\n"
          "bob:{PLAIN}secret:5000:5000::" + d_ + "/mail/bob::userdb_mail=mbox:~/mail:INBOX=~/inbox\n");
    write(d_ + "/mail/bob/inbox", "");
    write(conf(),
          "instance_name = quenda-test-" + std::to_string(port_) + "\n"
          "base_dir = " + d_ + "/run\n"
          "state_dir = " + d_ + "/state\n"
          "protocols = imap\n"
          "listen = 127.0.0.1\n"
          "ssl = no\n"
          "disable_plaintext_auth = no\n"
          "auth_mechanisms = plain login\n"
          "auth_failure_delay = 0\n"
          "log_path = " + d_ + "/dovecot.log\n"
          "default_internal_user = dovecot\n"
          "default_login_user = dovenull\n"
          "mail_location = maildir:" + d_ + "/mail/%u/Maildir\n"
          "mail_fsync = never\n"
          "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " + d_ + "/users\n}\n"
          "userdb {\n  driver = passwd-file\n  args = username_format=%u " + d_ + "/users\n}\n"
          "service imap-login {\n  inet_listener imap {\n    address = 127.0.0.1\n    port = " +
              std::to_string(port_) + "\n  }\n  inet_listener imaps {\n    port = 0\n  }\n}\n");
    maildir_folder("alice", "");
    chown_all();
    started_ = run("dovecot -c " + conf()) == 0 && wait_ready();
  }
  ~dovecot_imap() {
    // The master ends its processes itself; waiting for that ("dovecot stop") takes seconds.
    if (started_) {
      std::string pid = read_file(d_ + "/run/master.pid");
      if (int p = std::atoi(pid.c_str()); p > 0) ::kill(p, SIGTERM);
    }
  }
  // Dovecot runs its mail processes as another user: only root can start it here.
  static bool can_run() { return ::geteuid() == 0 && ::access("/usr/sbin/dovecot", X_OK) == 0; }
  dovecot_imap(const dovecot_imap&) = delete;
  dovecot_imap& operator=(const dovecot_imap&) = delete;

  bool started() const { return started_; }
  std::string port() const { return std::to_string(port_); }
  std::string dir() const { return d_; }
  std::string conf() const { return d_ + "/dovecot.conf"; }
  std::string log() const { return read_file(d_ + "/dovecot.log"); }

  // A Maildir folder of `user` ("" is INBOX, "Work" or "Work.Sub" below it).
  std::string maildir_folder(const std::string& user, const std::string& name) {
    std::string p = d_ + "/mail/" + user + "/Maildir";
    ::mkdir(p.c_str(), 0700);
    if (!name.empty()) {
      p += "/." + name;
      ::mkdir(p.c_str(), 0700);
    }
    for (const char* sub : {"/cur", "/new", "/tmp"}) ::mkdir((p + sub).c_str(), 0700);
    chown_all();
    return p;
  }
  // Delivers a message into a Maildir folder's "new" (unseen), as a delivery agent does.
  void deliver(const std::string& user, const std::string& folder, const std::string& text) {
    std::string p = maildir_folder(user, folder);
    ++seq_;
    std::string name = p + "/new/" + std::to_string(1700000000 + seq_) + ".M" +
                       std::to_string(seq_) + "P1.test";
    write(name, text);
    chown_all();
  }
  // Runs doveadm with this server's configuration; its output.
  std::string doveadm(const std::string& args) {
    std::string out;
    std::string cmd = "doveadm -c " + conf() + " " + args + " 2>&1";
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      ::pclose(p);
    }
    return out;
  }

 private:
  static int run(const std::string& cmd) { return std::system(cmd.c_str()); }
  static int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
  }
  static void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  void chown_all() { run("chown -R 5000:5000 " + d_ + "/mail"); }
  // The greeting comes some milliseconds after the master started.
  bool wait_ready() {
    for (int i = 0; i < 200; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      sa.sin_port = htons(static_cast<uint16_t>(port_));
      if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        pollfd p{fd, POLLIN, 0};
        bool ok = ::poll(&p, 1, 2000) > 0;
        ::close(fd);
        if (ok) return true;
      }
      ::close(fd);
      ::usleep(10000);
    }
    return false;
  }

  temp_dir dir_;
  std::string d_;
  int port_ = 0;
  int seq_ = 0;
  bool started_ = false;
};

}  // namespace qu::test
