// The SMTP dialogue: commands and replies, the greeting with HELO or EHLO and AUTH, and the
// delivery of one message.
#include "transport/smtp.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstring>
#include <string>

#include "config/identity.h"
#include "config/secrets.h"
#include "base/report.h"
#include "config/cfgfile.h"
#include "codec/encodings.h"
#include "store/header.h"
#include "store/records.h"
#include "transport/connect.h"
#include "transport/login.h"
#include "transport/outgoing.h"

// Runs one SMTP session at a time over a shared socket, with the latest reply kept beside it.
// Sending a message opens the session, secures it where the settings ask for that, greets, logs in
// if a user is set, then passes the envelope and the text; each step needs the reply code of the
// one before. A command yields that code, or -1 when no usable reply came. This sign picks the
// ending: QUIT after a real reply, a plain close otherwise.
int smtpsock = -1;

namespace {

qu::smtp_reply last_reply;
// A server that keeps sending continuation lines is cut off after this many.
constexpr int MAX_REPLY_LINES_READ = 1000;

void warn_reply() { display_msg(MSG_WARN, "smtp", "%-.127s", last_reply.text.c_str()); }

std::string b64(const std::string& s) {
  std::string out;
  // The last group may be short: 4 bytes are encoded as groups of 3 and 1.
  for (size_t i = 0; i < s.size(); i += 3)
    out += base64_encode_3(s.data() + i, static_cast<int>(std::min<size_t>(3, s.size() - i)));
  return out;
}

// Sends a line that holds a secret, logged as `shown`, and reads the reply. The line is
// wiped afterwards.
int secret_command(const char* shown, std::string* line) {
  display_msg(MSG_LOG, "smtp", "-> %-.127s", shown);
  int r = qu::login_send_secret(smtpsock, line->c_str());
  // Wiped before the result is looked at, so a failed send leaves no secret in the line either.
  qu::wipe_string(line);
  if (r != 0) return -1;
  // With a null format nothing is sent; only the reply is read.
  return smtp_command(nullptr);
}

// Logs in with AUTH PLAIN or LOGIN as `user`. 0 or -1 (the connection is ended then).
int smtp_auth(const std::string& user, const std::string& host, const std::string& port,
              const qu::ehlo_caps& caps) {
  // After a fallback to HELO the capabilities are empty, so a configured user ends here too.
  if (!caps.auth_plain && !caps.auth_login) {
    display_msg(MSG_WARN, "smtp", "Server does not support AUTH PLAIN or LOGIN");
    smtp_end();
    return -1;
  }
  qu::login_account la;
  la.acc = {"smtp", user, host, port};
  la.title = "SMTP account";
  la.label = "SMTP account on";
  la.keep = true;  // once given, the run's password serves the send timer too
  la.timed = supress_errors != 0;
  la.sock = smtpsock;
  qu::secret_text pw;
  if (qu::login_password(&la, &pw) != 0) {
    display_msg(MSG_LOG, "smtp", "No password for SMTP user %s: the message is not sent",
                user.c_str());
    smtp_end();
    return -1;
  }
  // Taken from `la` after login_password has had it by pointer, so the name and the password come
  // from the same record.
  const std::string& who = la.acc.user;
  int code;
  if (caps.auth_plain) {
    // The layout is zero byte, user, zero byte, password. The zero bytes are built by count,
    // because a "\0" literal would be taken as an empty string.
    std::string blob = std::string(1, '\0') + who + std::string(1, '\0') + pw.c_str();
    std::string line = "AUTH PLAIN " + b64(blob);
    qu::wipe_string(&blob);
    code = secret_command("AUTH PLAIN *******", &line);
  } else {
    code = smtp_command("AUTH LOGIN");
    // 334 asks for the next item. Any other code skips the remaining steps and is judged below.
    if (code == 334) code = smtp_command("%s", b64(who).c_str());
    if (code == 334) {
      std::string line = b64(pw.c_str());
      code = secret_command("*******", &line);
    }
  }
  if (code == 235) {
    qu::login_accepted(la, pw);
    return 0;
  }
  if (code >= 0) warn_reply();
  // Only 535, credentials rejected, counts against the password; other failures say nothing about
  // it.
  if (code == 535) qu::login_refused(la);
  if (code >= 0)
    smtp_end();
  else
    smtp_close();
  return -1;
}

}  // namespace

namespace qu {

// "250-SIZE" returns false and waits for more; "250 OK", or a bare "250", completes the reply with
// code 250. Lines beyond the limit are not kept in `lines`, but still update `text` and can still
// end the reply.
bool smtp_reply_line(smtp_reply& r, const char* line) {
  if (!line) line = "";
  if (r.lines.size() < SMTP_REPLY_MAX_LINES) r.lines.emplace_back(line);
  size_t n = std::strlen(line);
  r.text.assign(line, std::min<size_t>(n, SMTP_REPLY_LEN));
  if (n >= 4 && line[3] == '-') return false;
  r.complete = true;
  // The code: the leading decimal digits (at most three are read), nothing else.
  int code = -1;
  size_t digits = 0;
  while (digits < n && digits < 3 && std::isdigit(static_cast<unsigned char>(line[digits])))
    ++digits;
  // Without digits `code` stays -1, which smtp_command treats as a failure.
  if (digits > 0) std::from_chars(line, line + digits, code);
  r.code = code;
  return true;
}

ehlo_caps parse_ehlo(const smtp_reply& r) {
  ehlo_caps c;
  // The first line is the server's greeting and names no capability.
  for (size_t i = 1; i < r.lines.size(); ++i) {
    const std::string& l = r.lines[i];
    // substr(4) drops the code and its separator, and would throw on a shorter line.
    if (l.size() < 4) continue;
    std::string rest = l.substr(4);
    std::string word;
    size_t p = 0;
    // Each call goes on from `p`, and an empty word marks the end. "=" separates like a blank, so
    // "250-AUTH=PLAIN LOGIN" sets both flags.
    auto next_word = [&]() {
      while (p < rest.size() && (rest[p] == ' ' || rest[p] == '=')) ++p;
      size_t b = p;
      while (p < rest.size() && rest[p] != ' ' && rest[p] != '=') ++p;
      std::string w = rest.substr(b, p - b);
      for (char& ch : w) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      return w;
    };
    word = next_word();
    if (word.empty()) continue;
    c.keywords.push_back(word);
    if (word != "AUTH") continue;
    for (std::string m = next_word(); !m.empty(); m = next_word()) {
      if (m == "PLAIN") c.auth_plain = true;
      if (m == "LOGIN") c.auth_login = true;
    }
  }
  return c;
}

}  // namespace qu

const qu::smtp_reply& smtp_last_reply() { return last_reply; }

int smtp_command(const char* format, ...) {
  // Cleared first, so that after a failure smtp_last_reply does not show the answer to an earlier
  // command.
  last_reply = qu::smtp_reply{};
  if (smtpsock == -1) return -1;
  if (format) {
    char cmd[1024];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(cmd, sizeof cmd, format, ap);
    va_end(ap);
    // vsnprintf returns the full length wanted: 1023 characters fit, 1024 would be cut. A cut
    // command is never sent.
    if (n < 0 || static_cast<size_t>(n) >= sizeof cmd) {
      display_msg(MSG_WARN, "smtp", "Command too long");
      return -1;
    }
    display_msg(MSG_LOG, "smtp", "-> %-.127s", cmd);
    if (putline(cmd, smtpsock) != 0) return -1;
  }
  char line[SMTP_REPLY_LEN + 1];
  for (int i = 0; i < MAX_REPLY_LINES_READ; ++i) {
    if (!getline(line, SMTP_REPLY_LEN, smtpsock)) return -1;
    if (!qu::smtp_reply_line(last_reply, line)) continue;
    display_msg(MSG_LOG, "smtp", "<- %-.127s", last_reply.text.c_str());
    if (last_reply.code < 0) {
      warn_reply();
      return -1;
    }
    return last_reply.code;
  }
  display_msg(MSG_WARN, "smtp", "Reply too long");
  return -1;
}

void smtp_close() { host_disconnect(&smtpsock); }

void smtp_end() {
  if (smtpsock == -1) return;
  // This replaces last_reply, so callers show a failed step's reply before they come here. The
  // connection is dropped whatever the answer is.
  int code = smtp_command("QUIT");
  if (code >= 0 && code != 221) warn_reply();
  smtp_close();
}

namespace {

// Ends the session after a failed step: politely after a reply (`code` >= 0), which is shown,
// at once when the connection broke.
int give_up(int code) {
  if (code >= 0) {
    warn_reply();
    smtp_end();
  } else {
    smtp_close();
  }
  return -1;
}

}  // namespace

int smtp_init() {
  if (smtpsock != -1) {
    display_msg(MSG_WARN, "smtp", "SMTP busy");
    return -1;
  }
  std::string host = b_getcfg_str(conf_name, "smtphost", "127.0.0.1");
  std::string port = b_getcfg_str(conf_name, "smtport", "25");
  std::string user = b_getcfg_str(conf_name, "smtpuser", "");
  int s = host_connect(host.c_str(), port.c_str(), nullptr);
  if (s < 0) return -1;
  smtpsock = s;
  int tls = qu::tls_mode("smtptls");
  // With implicit TLS even the server's greeting is encrypted, so the handshake comes before the
  // first read.
  if (tls == qu::TLS_IMPLICIT && qu::conn_start_tls(smtpsock) != 0) {
    smtp_close();
    return -1;
  }
  int code = smtp_command(nullptr);
  if (code != 220) return give_up(code);
  const char* me = getmyhostname();
  const bool upgrade = tls != qu::TLS_IMPLICIT && qu::tls_upgrade_required(tls, smtpsock);
  // Neither a login nor STARTTLS is needed, so the list of capabilities is not either and plain
  // HELO will do.
  if (user.empty() && !upgrade) {
    code = smtp_command("HELO %s", me);
    return code == 250 ? 0 : give_up(code);
  }
  code = smtp_command("EHLO %s", me);
  qu::ehlo_caps caps;
  if (code == 250) {
    caps = qu::parse_ehlo(last_reply);
  } else if (!upgrade && (code == 500 || code == 502)) {
    // 500 and 502 mean that the server does not know EHLO. This is not tried when an upgrade is
    // required, since HELO cannot offer STARTTLS.
    code = smtp_command("HELO %s", me);
    if (code != 250) return give_up(code);
  } else if (upgrade && code >= 0) {
    qu::tls_not_offered(smtpsock);
    smtp_end();
    return -1;
  } else {
    return give_up(code);
  }
  if (upgrade) {
    // parse_ehlo has put the keywords in upper case, so an exact comparison is enough.
    if (std::find(caps.keywords.begin(), caps.keywords.end(), "STARTTLS") == caps.keywords.end()) {
      qu::tls_not_offered(smtpsock);
      smtp_end();
      return -1;
    }
    code = smtp_command("STARTTLS");
    if (code != 220) {
      if (code < 0) return give_up(code);
      errno = 0;
      display_msg(MSG_WARN, "TLS", "%s refused STARTTLS: %-.127s", host.c_str(),
                  last_reply.text.c_str());
      smtp_end();
      return -1;
    }
    if (qu::conn_start_tls(smtpsock) != 0) {
      // After a failed handshake the two sides no longer agree on the state of the stream, so no
      // QUIT is sent.
      smtp_close();
      return -1;
    }
    // what the server offered before the upgrade is forgotten
    code = smtp_command("EHLO %s", me);
    if (code != 250) return give_up(code);
    caps = qu::parse_ehlo(last_reply);
    if (user.empty()) return 0;
  }
  return smtp_auth(user, host, port, caps);
}

int smtp_send_message(msg_rec* msg) {
  if (!msg || !msg->header || !msg->header->from) return -1;
  if (smtp_init() != 0) return -1;
  int code = smtp_command("MAIL FROM: <%s>", msg->header->from->addr.c_str());
  if (code != 250) return give_up(code);
  // Bcc recipients are named here in the envelope, while smtp_message leaves the field out of the
  // header by default. One refused recipient gives up the whole message before DATA, so nobody
  // receives it.
  for (addr_rec* list : {msg->header->to, msg->header->cc, msg->header->bcc})
    for (addr_rec* a = list; a; a = a->next) {
      code = smtp_command("RCPT TO: <%s>", a->addr.c_str());
      // 251: the server forwards it, which is a success as well.
      if (code != 250 && code != 251) return give_up(code);
    }
  code = smtp_command("DATA");
  if (code != 354) return give_up(code);
  qu::data_out out(smtpsock);
  // The flush must come before the final ".", which goes straight to the socket and would
  // otherwise overtake the collected text.
  if (smtp_message(msg, out) != 0 || out.flush() != 0) {
    // The server is still reading message text and would take QUIT as part of it. Closing without
    // the final "." leaves the message unfinished.
    smtp_close();
    return -1;
  }
  if (out.broken_lines())
    display_msg(MSG_LOG, "smtp", "%d line(s) longer than %d characters were broken",
                out.broken_lines(), SMTP_MAX_LINE);
  // Text lines that begin with "." were doubled by data_out, so only this one ends the message.
  code = smtp_command(".");
  if (code != 250) return give_up(code);
  // The message is already accepted, so the answer to QUIT does not change the result.
  smtp_end();
  return 0;
}
