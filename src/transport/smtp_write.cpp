// Writing a message for SMTP (and for the POP transmit route and the sendmail program's copy):
// the header rebuilt from the record, folded and encoded as "encheader" says, then the body.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/identity.h"
#include "base/fileutil.h"
#include "base/report.h"
#include "config/cfgfile.h"
#include "codec/charset.h"
#include "codec/encodings.h"
#include "mime/mime.h"
#include "store/address.h"
#include "store/fmail.h"
#include "store/header.h"
#include "transport/connect.h"
#include "transport/outgoing.h"
#include "transport/smtp.h"

namespace {

// Collected bytes are sent once this much has gathered.
constexpr size_t SEND_CHUNK = 16384;

// Runs `write` on a memory stream and hands every line it wrote to `out`. 0 or -1.
template <class F>
int via_stream(qu::data_out& out, F write) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* mem = open_memstream(&buf, &len);
  if (!mem) return -1;
  write(mem);
  bool ok = std::fclose(mem) == 0;
  int r = ok ? 0 : -1;
  size_t start = 0;
  for (size_t i = 0; ok && i < len && r == 0; ++i)
    if (buf[i] == '\n') {
      r = out.line(buf + start, i - start);
      start = i + 1;
    }
  if (r == 0 && ok && start < len) r = out.line(buf + start, len - start);
  std::free(buf);
  return r;
}

int charset_position(const charset_rec* cs) {
  if (!cs) return -1;
  for (int k = 0; k < MAX_CHARSETS && supp_charsets[k].charset_code != 255; ++k)
    if (&supp_charsets[k] == cs) return k;
  return -1;
}

bool named(const field_rec* f, const char* name) {
  return !is_raw_line(f) && qu::field_name_is(f->f_name, name);
}

}  // namespace

namespace qu {

int data_out::put(const char* text, size_t len) {
  if (file_) {
    if (len && std::fwrite(text, 1, len, file_) != len) return -1;
    return std::fputc('\n', file_) == EOF ? -1 : 0;
  }
  if (!text_ && sock_ < 0) return -1;
  if (len && text[0] == '.') buf_ += '.';
  buf_.append(text, len);
  buf_ += "\r\n";
  if (buf_.size() >= SEND_CHUNK) return flush();
  return 0;
}

int data_out::line(const char* text, size_t len) {
  // A CR LF line end, and any CR left inside the line, never go out as they are: the peer
  // would see a line end where there is none.
  std::string clean;
  if (std::memchr(text, '\r', len) || std::memchr(text, '\n', len)) {
    clean.reserve(len);
    for (size_t i = 0; i < len; ++i)
      if (text[i] != '\r' && text[i] != '\n') clean += text[i];
    text = clean.data();
    len = clean.size();
  }
  if (file_ || len <= static_cast<size_t>(SMTP_MAX_LINE)) return put(text, len);
  ++broken_;
  // In the header a piece goes on as a continuation line; in the body it is a line of its own.
  size_t pos = 0;
  bool first = true;
  while (pos < len) {
    size_t room = static_cast<size_t>(SMTP_MAX_LINE) - (header_ && !first ? 1 : 0);
    size_t n = std::min(room, len - pos);
    std::string piece = header_ && !first ? " " : "";
    piece.append(text + pos, n);
    if (int r = put(piece.data(), piece.size()); r != 0) return r;
    pos += n;
    first = false;
  }
  return 0;
}

int data_out::flush() {
  if (file_) return std::fflush(file_) == 0 ? 0 : -1;
  if (buf_.empty()) return 0;
  if (text_) {
    *text_ += buf_;
    buf_.clear();
    return 0;
  }
  // putdata adds the CR LF that ends the collected text itself.
  int r = putdata(buf_.data(), static_cast<long>(buf_.size() - 2), sock_, nullptr);
  buf_.clear();
  return r;
}

}  // namespace qu

int smtp_header_charset(msg_rec* msg) {
  if (!b_getcfg_int(conf_name, "encheader", 1)) return -2;
  mime_part* text = msg ? get_text_part(msg) : nullptr;
  int cs = text ? charset_position(text->charset) : -1;
  return cs < 0 ? def_charset : cs;
}

int smtp_header_field(field_rec* field, qu::data_out& out, int charset) {
  if (!field) return -1;
  return via_stream(out, [&](FILE* fp) { print_header_field(field, fp, charset >= -1 ? 1 : 0); });
}

namespace {

bool has_8bit(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// Header text kept on its line: a control character (a line end above all, which would start a
// new header line) goes as a blank, as the composer and the viewer show it.
std::string one_line(std::string s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return s;
}

bool readable_charset(const std::string& name) {
  return get_charset_pos(name.c_str()) >= 0 || iconv_charset(name.c_str());
}

// Header text as a person means it (UTF-8), in the set at `cs` when every character is in it,
// else in UTF-8; *used receives the set's table position.
std::string fitted(const std::string& utf8, int cs, int* used) {
  if (cs < 0) cs = def_charset;
  if (cs > CHARSET_US_ASCII && cs < MAX_CHARSETS && supp_charsets[cs].charset_code != 255 &&
      supp_charsets[cs].charset_code != supp_charsets[CHARSET_UTF8].charset_code) {
    std::string out;
    if (qu::convert_exactly("UTF-8", supp_charsets[cs].charset_name.c_str(), utf8, &out)) {
      *used = cs;
      return out;
    }
  }
  *used = CHARSET_UTF8;
  return utf8;
}

// What a header text says, in UTF-8, before it is encoded for sending: the text as the composer
// and the viewer show it (header_to_utf8), so a name received with a raw 8-bit byte or a broken
// character in a word goes out as the person saw it. Null when it must go
// as it stands: an ASCII text with a word of a set nothing here reads, or 8-bit text without
// words that is not UTF-8 (kept in the set of the text, as older drafts hold it).
bool meant_text(const std::string& text, std::string* utf8) {
  bool words = false, unreadable = false;
  for (const header_piece& p : split_encoded_words(text)) {
    if (p.word && readable_charset(p.charset)) words = true;
    if (p.word && !readable_charset(p.charset)) unreadable = true;
  }
  bool eight = has_8bit(text);
  if (unreadable && !eight) return false;
  if (!words && !unreadable && eight && !is_utf8_text(text)) return false;
  *utf8 = header_to_utf8(text);
  return true;
}

// An encoded name or comment (words apart by one blank) folded between its words, so that a
// long one never meets the line limit, which would cut a word in two. `col` is where it begins
// on its line. (Not before the first word: a blank opening a comment would be its own.)
std::string folded_words(const char* phrase, size_t col) {
  std::string p = phrase;
  if (col + p.size() <= 78) return p;
  std::string out;
  for (size_t pos = 0; pos <= p.size();) {
    size_t end = std::min(p.find(' ', pos), p.size());
    size_t len = end - pos;
    if (!out.empty() && col + 1 + len > 78) {
      out += "\n ";
      col = 1;
    } else if (!out.empty()) {
      out += ' ';
      ++col;
    }
    out.append(p, pos, len);
    col += len;
    pos = end + 1;
  }
  return out;
}

// The set of 8-bit text that goes out as it stands: UTF-8 when it is UTF-8, else the chosen one.
int raw_charset(const std::string& text, int cs) { return is_utf8_text(text) ? CHARSET_UTF8 : cs; }

// A display name or comment of a record as it goes out: encoded words in the fitting set when
// it holds other than ASCII (nothing of them reads as address syntax), else plain, in quotes
// (or for a comment with its brackets escaped) where the syntax needs it.
std::string wire_phrase(const std::string& stored, int cs, bool comment, size_t col) {
  if (stored.empty()) return stored;
  std::string meant = qu::unescaped_phrase(stored), u;
  if (!meant_text(meant, &u)) {
    meant = one_line(meant);
    if (!has_8bit(meant)) return one_line(stored);
    const char* e = rfc1522_encode_phrase(meant.c_str(), raw_charset(meant, cs));
    return e ? folded_words(e, col) : one_line(stored);
  }
  if (!has_8bit(u)) {
    if (!comment) return qu::phrase_needs_quotes(u) ? qu::quoted_phrase(u) : u;
    std::string out;
    for (char c : u) {
      if (c == '(' || c == ')' || c == '\\') out += '\\';
      out += c;
    }
    return out;
  }
  int used = CHARSET_UTF8;
  std::string t = fitted(u, cs, &used);
  const char* e = rfc1522_encode_phrase(t.c_str(), used);
  return e ? folded_words(e, col) : t;
}

}  // namespace

std::string smtp_subject(const std::string& subject, int charset) {
  if (charset < -1) return subject;
  std::string u;
  if (!meant_text(subject, &u)) {
    std::string line = one_line(subject);
    const char* e = rfc1522_encode(line.c_str(), raw_charset(line, charset), -1);
    return e ? e : line;
  }
  if (!has_8bit(u)) return u;
  int used = CHARSET_UTF8;
  std::string t = fitted(u, charset, &used);
  const char* e = rfc1522_encode(t.c_str(), used, -1);
  return e ? e : t;
}

int smtp_addr(addr_rec* list, const char* name, qu::data_out& out, int charset) {
  if (!list || !name) return -1;
  if (charset < -1) return via_stream(out, [&](FILE* fp) { print_addr(list, name, fp, charset); });
  // A copy whose names and comments are already in their sent form.
  std::vector<addr_rec> sent;
  for (addr_rec* a = list; a; a = a->next) {
    addr_rec& c = sent.emplace_back();
    c.addr = a->addr;
    // The column after the field's name ("Resent-Cc: " at most), and where the comment begins.
    c.name = wire_phrase(a->name.str(), charset, false, 12);
    size_t nl = c.name.str().rfind('\n');
    size_t col = (nl == std::string::npos ? 12 + c.name.size() : c.name.size() - nl - 1) + a->addr.size() + 5;
    c.comment = wire_phrase(a->comment.str(), charset, true, col);
  }
  for (size_t k = 0; k + 1 < sent.size(); ++k) sent[k].next = &sent[k + 1];
  return via_stream(out, [&](FILE* fp) { print_addr(sent.data(), name, fp, -2); });
}

int smtp_header(msg_rec* msg, qu::data_out& out, bool with_bcc) {
  if (!msg) return -1;
  if ((msg->flags & MF_SHORT_HEADER) && msg->has_op(&qu::message_ops::get_header))
    msg->get_header(msg);
  msg_head* h = msg->header;
  if (!h) return -1;
  int cs = smtp_header_charset(msg);
  out.set_header(true);
  for (field_rec* f = h->other_fields; f; f = f->next) {
    if (strip_when_send(f)) continue;
    // Exactly one Sender: the record's.
    if (h->sender && named(f, "Sender")) continue;
    if (!with_bcc && (named(f, "Bcc") || named(f, "Resent-Bcc"))) continue;
    if (smtp_header_field(f, out, cs) != 0) return -1;
  }
  smtp_addr(h->sender, "Sender", out, cs);
  smtp_addr(h->from, "From", out, cs);
  smtp_addr(h->to, "To", out, cs);
  if (!h->subject.empty()) {
    field_rec subject;
    subject.f_name = "Subject";
    subject.f_line = smtp_subject(h->subject.str(), cs);
    // folded between its words like every other field
    if (via_stream(out, [&](FILE* fp) { print_header_field(&subject, fp, 0); }) != 0) return -1;
  }
  smtp_addr(h->cc, "Cc", out, cs);
  if (with_bcc) smtp_addr(h->bcc, "Bcc", out, cs);
  out.set_header(false);
  return out.line("", 0);
}

int smtp_message(msg_rec* msg, qu::data_out& out, bool with_bcc) {
  if (!msg || !msg->header) return -1;
  if (smtp_header(msg, out, with_bcc) != 0) return -1;
  const char* path = msg->has_op(&qu::message_ops::get_file) ? msg->get_file(msg) : nullptr;
  qu::unique_fd fd(path ? qu::open_read_noatime(path) : -1);
  if (!fd) {
    display_msg(MSG_WARN, "smtp", "Can not open %s", path ? path : "message");
    return -1;
  }
  off_t at = static_cast<off_t>(msg->header->header_len);
  if (::lseek(fd.get(), 0, SEEK_END) < at) {
    display_msg(MSG_WARN, "smtp", "Can not access message body");
    return -1;
  }
  char buf[16384];
  std::string line;
  for (;;) {
    ssize_t n = ::pread(fd.get(), buf, sizeof buf, at);
    if (n < 0) {
      display_msg(MSG_WARN, "smtp", "Error reading mesage body");
      return -1;
    }
    if (n == 0) break;
    at += n;
    const char* p = buf;
    const char* end = buf + n;
    while (p < end) {
      const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!lf) {
        line.append(p, static_cast<size_t>(end - p));
        break;
      }
      line.append(p, static_cast<size_t>(lf - p));
      if (int r = out.line(line); r != 0) return -1;
      line.clear();
      p = lf + 1;
    }
  }
  if (!line.empty() && out.line(line) != 0) return -1;
  return 0;
}
