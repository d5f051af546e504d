// Writing a message for SMTP (and for the POP transmit route and the sendmail program's copy):
// the header rebuilt from the record, folded and encoded as "encheader" says, then the body.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/identity.h"
#include "base/fileutil.h"
#include "base/report.h"
#include "config/cfgfile.h"
#include "codec/charset.h"
#include "codec/encodings.h"
#include "mime/mime.h"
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
// Names and subjects typed in the composer are UTF-8: their encoded words say so, whatever the
// set of the text. Other 8-bit header text is taken to be in the text's set, as before.
int header_text_charset(const std::string& s, int charset) {
  return charset >= -1 && is_utf8_text(s) ? CHARSET_UTF8 : charset;
}
}  // namespace

int smtp_addr(addr_rec* list, const char* name, qu::data_out& out, int charset) {
  if (!list || !name) return -1;
  for (addr_rec* a = list; a; a = a->next)
    if (header_text_charset(a->name + a->comment, charset) == CHARSET_UTF8) charset = CHARSET_UTF8;
  return via_stream(out, [&](FILE* fp) { print_addr(list, name, fp, charset); });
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
    const char* s = cs >= -1 ? rfc1522_encode(h->subject.c_str(), header_text_charset(h->subject, cs), -1)
                             : h->subject.c_str();
    if (out.line(std::string("Subject: ") + (s ? s : h->subject.c_str())) != 0) return -1;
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
