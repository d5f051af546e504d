// A private Dovecot (IMAP4 and POP3) on loopback for tests: its own configuration, users file
// and Maildirs in a fresh directory, ports chosen at run time, started from its binary and
// stopped on destruction. Needs root (Dovecot drops to its own users) and the dovecot-imapd
// and dovecot-pop3d packages; `available()` says whether it could start, `error()` why not.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qu::test {

// A certificate and its key (PEM files) for a server with TLS.
struct tls_files {
  std::string cert, key;
};

class dovecot_server {
 public:
  // Users as {name, password}; each gets an empty Maildir INBOX ("." separates levels), except
  // those also named in `mbox_users`, whose folders are mbox files ("/" separates levels). With
  // `tls` (cert and key set) the server offers STLS and STARTTLS and listens for pop3s and imaps
  // too.
  explicit dovecot_server(std::vector<std::pair<std::string, std::string>> users = {
                              {"alice", "secret"}},
                          tls_files tls = {}, std::vector<std::string> mbox_users = {});
  ~dovecot_server();
  dovecot_server(const dovecot_server&) = delete;
  dovecot_server& operator=(const dovecot_server&) = delete;

  bool available() const { return running_; }
  const std::string& error() const { return error_; }
  int pop3_port() const { return pop3_port_; }
  int imap_port() const { return imap_port_; }
  // The implicit-TLS listeners (0 without TLS).
  int pop3s_port() const { return pop3s_port_; }
  int imaps_port() const { return imaps_port_; }
  const std::string& dir() const { return dir_; }

  // The user's Maildir ("<dir>/mail/<user>/Maildir").
  std::string maildir(const std::string& user) const;
  // Puts a message into the user's INBOX (new/), owned by the mail user; returns its path.
  std::string deliver(const std::string& user, const std::string& text);
  // The same into a Maildir folder below INBOX ("Work", "Work.Sub"), made when missing.
  std::string deliver(const std::string& user, const std::string& folder, const std::string& text);
  // The configuration file, and doveadm run with it (`args` as for a shell); its output.
  std::string conf() const { return dir_ + "/dovecot.conf"; }
  std::string doveadm(const std::string& args) const;
  // The messages in the user's INBOX (new/ and cur/), their contents sorted by file name.
  std::vector<std::string> messages(const std::string& user) const;
  // Empties the user's INBOX.
  void clear(const std::string& user);
  // Dovecot's log file.
  std::string log() const;
  // Stops and starts it again (clears its penalty for failed logins). False when it failed.
  bool restart();

 private:
  bool start();
  void stop();
  std::string dir_, error_;
  std::vector<std::pair<std::string, std::string>> users_;
  tls_files tls_;
  std::vector<std::string> mbox_users_;
  int pop3_port_ = 0, imap_port_ = 0, pop3s_port_ = 0, imaps_port_ = 0;
  bool running_ = false;
  int counter_ = 0;
};

}  // namespace qu::test
