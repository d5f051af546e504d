// Real SMTP servers on loopback for tests that send mail: Debian's aiosmtpd (run by
// /usr/bin/python3, the only interpreter that can import it) and OpenSMTPD in the foreground.
// Each listens on 127.0.0.1 on a port chosen at run time, keeps its files in a private temporary
// directory and is stopped by its destructor. What arrives is read back as `smtp_received`.
#pragma once

#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace qu::test {

// One message as the server took it.
struct smtp_received {
  std::string data;       // the message bytes, dot-unstuffed, line ends as sent (CR LF)
  std::string helo;       // the name given with HELO or EHLO
  bool esmtp = false;     // the client greeted with EHLO
  std::string mail_from;  // the envelope sender
  std::vector<std::string> rcpt;  // the envelope recipients in order
  std::string auth_login;         // the user that authenticated, empty without AUTH
  std::string auth_mech;          // "PLAIN" or "LOGIN"
  bool tls = false;               // the message came over TLS
};

struct aiosmtpd_options {
  std::set<std::string> refuse;    // RCPT TO of these is answered 550
  std::set<std::string> forward;   // RCPT TO of these is answered 251
  std::map<std::string, std::string> users;  // AUTH PLAIN and LOGIN accept these (login, password)
  bool auth_required = false;      // MAIL without a successful AUTH is answered 530
  std::set<std::string> auth_exclude;  // mechanisms not offered ("PLAIN" leaves only LOGIN)
  // With a certificate and key (PEM files): STARTTLS offered, or TLS from the first byte with
  // `implicit_tls`; AUTH is then offered only over TLS.
  std::string tls_cert, tls_key;
  bool implicit_tls = false;
};

class aiosmtpd_sink {
 public:
  // Starts the server; ok() tells whether it runs (false when aiosmtpd is not installed).
  explicit aiosmtpd_sink(const aiosmtpd_options& opts = {});
  ~aiosmtpd_sink();
  aiosmtpd_sink(const aiosmtpd_sink&) = delete;
  aiosmtpd_sink& operator=(const aiosmtpd_sink&) = delete;

  bool ok() const { return pid_ > 0; }
  int port() const { return port_; }
  std::string service() const { return std::to_string(port_); }
  // Every message received so far, in the order of arrival.
  std::vector<smtp_received> messages() const;
  // Waits until at least `n` messages arrived (or `ms` passed); returns messages().size() >= n.
  bool wait_messages(size_t n, int ms = 5000) const;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// OpenSMTPD, the stricter peer: every recipient is accepted by a catch-all table and each message
// is written to a file by the delivery agent. The server adds its own trace fields.
class opensmtpd_sink {
 public:
  opensmtpd_sink();
  ~opensmtpd_sink();
  opensmtpd_sink(const opensmtpd_sink&) = delete;
  opensmtpd_sink& operator=(const opensmtpd_sink&) = delete;

  bool ok() const { return pid_ > 0; }
  // Why it did not start (for a skip message).
  const std::string& why() const { return why_; }
  int port() const { return port_; }
  std::string service() const { return std::to_string(port_); }
  // The delivered messages' texts (as the delivery agent got them), in file-name order.
  std::vector<std::string> messages() const;
  bool wait_messages(size_t n, int ms = 5000) const;

 private:
  std::string dir_;
  std::string why_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A port on 127.0.0.1 that was free a moment ago.
int free_loopback_port();

}  // namespace qu::test
