// SMTP delivery: one fresh connection to the relay of "smtphost"/"smtport" per message, the
// greeting (HELO, or EHLO with authentication when "smtpuser" is set), the envelope and the
// message itself, written with CR LF line ends and dot-stuffing. The message writer also serves
// the POP3 transmit route.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct msg_rec;
struct field_rec;
struct addr_rec;

constexpr int SMTP_REPLY_LEN = 255;       // a reply line is read with this limit
constexpr int SMTP_MAX_LINE = 998;        // longest text line sent inside DATA (without CR LF)

extern int smtpsock;  // -1 while no connection is open

namespace qu {

// One SMTP reply as it is read line by line: lines whose fourth character is "-" continue it.
struct smtp_reply {
  int code = -1;              // from the last line; -1 when it had no leading number
  std::string text;           // the last line
  std::vector<std::string> lines;  // every line, at most SMTP_REPLY_MAX_LINES kept
  bool complete = false;
};
constexpr size_t SMTP_REPLY_MAX_LINES = 64;

// Adds one line (without its line end) to `r`; true when it was the last line of the reply.
bool smtp_reply_line(smtp_reply& r, const char* line);

// What an EHLO reply offers.
struct ehlo_caps {
  bool auth_plain = false;
  bool auth_login = false;
  std::vector<std::string> keywords;  // upper-case keyword of every line after the first
};
ehlo_caps parse_ehlo(const smtp_reply& r);

// Where the message bytes go: the connection of `sock` or a text (tests, the fuzz target), as
// for SMTP: every text line is sent whole up to SMTP_MAX_LINE characters with CR LF, a leading
// "." doubled, and no CR or LF of the text reaches the peer inside a line; lines are collected
// and sent in large pieces. Or a local file (the sendmail program's copy): LF line ends, no
// dot-stuffing, lines kept whole.
class data_out {
 public:
  explicit data_out(int sock) : sock_(sock) {}
  explicit data_out(std::string* text) : text_(text) {}
  explicit data_out(FILE* file) : file_(file) {}
  // One text line without its line end (it may hold stray CR bytes). 0, -1 or -2 (Abort).
  int line(const char* text, size_t len);
  int line(const std::string& s) { return line(s.data(), s.size()); }
  // Sends what is collected. 0, -1 or -2.
  int flush();
  // Lines longer than SMTP_MAX_LINE that had to be broken.
  int broken_lines() const { return broken_; }
  // While set, a broken line goes on as a header continuation line (led by a blank).
  void set_header(bool on) { header_ = on; }

 private:
  int put(const char* text, size_t len);
  int sock_ = -1;
  std::string* text_ = nullptr;
  FILE* file_ = nullptr;
  std::string buf_;
  int broken_ = 0;
  bool header_ = false;
};

}  // namespace qu

// Sends one command (when `format` is not null) and reads the reply; the reply code or -1.
int smtp_command(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The last reply read by smtp_command.
const qu::smtp_reply& smtp_last_reply();
// Opens a connection and greets; 0 or -1.
int smtp_init();
// Drops the connection without QUIT.
void smtp_close();
// Sends QUIT and drops the connection.
void smtp_end();
// Delivers one message; 0 or -1.
int smtp_send_message(msg_rec* msg);
// Writes the header (without the fields never sent, and without Bcc unless `with_bcc`), the
// empty line and the body of `msg`; not the final ".". 0 or -1.
int smtp_message(msg_rec* msg, qu::data_out& out, bool with_bcc = false);
// The header as smtp_message writes it, with or without Bcc (the transmit route keeps it).
int smtp_header(msg_rec* msg, qu::data_out& out, bool with_bcc);
// One header field, encoded as "encheader" says and folded. 0 or -1.
int smtp_header_field(field_rec* field, qu::data_out& out, int charset);
// One address field from a list, folded; -1 (writing nothing) for an empty list. Names and
// comments go as the Subject does (see smtp_subject), as phrases; plain ones in quotes where
// the syntax needs them. `charset` -2: nothing encoded.
int smtp_addr(addr_rec* list, const char* name, qu::data_out& out, int charset);
// The character set position used for header texts: -2 when "encheader" is 0.
int smtp_header_charset(msg_rec* msg);
// The Subject text as it goes out with the header set `charset` (as smtp_header_charset gives
// it; below -1 nothing is encoded): text in UTF-8, its encoded words decoded first, in that set
// when every character is in it, else in UTF-8, as encoded words.
std::string smtp_subject(const std::string& subject, int charset);
