// Writing headers and messages in the layout the program stores them.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/fileutil.h"
#include "base/report.h"
#include "codec/encodings.h"
#include "store/fmail.h"
#include "store/header.h"

namespace {

// The first occurrence of a two-character pattern starting before `room`.
long find_pair(const std::string& s, size_t from, long room, const char* pat) {
  for (long i = 0; i + 1 < room && from + static_cast<size_t>(i) + 1 < s.size(); ++i)
    if (s[from + i] == pat[0] && s[from + i + 1] == pat[1]) return i;
  return -1;
}

void put(const std::string& s, FILE* fp) { std::fwrite(s.data(), 1, s.size(), fp); }

bool blank(char c) { return c == ' ' || c == '\t'; }

// Names and comments are encoded as phrases: nothing of them can be read as address syntax.
std::string encoded(const std::string& s, int charset) {
  if (s.empty() || s.find('\0') != std::string::npos) return s;
  const char* e = rfc1522_encode_phrase(s.c_str(), charset);
  return e ? e : s;
}

bool needs_quotes(const std::string& name) {
  if (name.empty() || name[0] == '"' || name[0] == '\'') return false;
  return name.find_first_of(".,;'\"()<>") != std::string::npos;
}

// One address without the field name; its length is returned.
std::string format_addr(const addr_rec* a) {
  std::string q = needs_quotes(a->name) ? "\"" : "";
  std::string out;
  if (!a->name.empty()) {
    out = q + a->name + q + " <" + a->addr + ">";
    if (!a->comment.empty()) out += " (" + a->comment + ")";
  } else if (!a->comment.empty()) {
    out = "(" + a->comment + ") <" + a->addr + ">";
  } else {
    out = a->addr;
  }
  return out;
}

// The length the line-breaking rule counts for an address.
size_t counted_len(const addr_rec* a) {
  size_t n = a->addr.size();
  if (!a->name.empty()) n += a->name.size() + 3 + (needs_quotes(a->name) ? 2 : 0);
  if (!a->comment.empty()) n += a->comment.size() + 3;
  return n;
}

}  // namespace

void print_header_field(field_rec* field, FILE* fp, int encode) {
  if (!field || !fp) return;
  if (is_raw_line(field)) {
    put(field->f_line, fp);
    std::fputc('\n', fp);
    return;
  }
  std::string text = field->f_line;
  if (encode && text.find('\0') == std::string::npos) {
    const char* e = rfc1522_encode(text.c_str(), -1, -1);
    if (e) text = e;
  }
  put(field->f_name, fp);
  std::fputs(": ", fp);
  long room = 78 - static_cast<long>(field->f_name.size());
  if (room < 1) room = 1;
  size_t pos = 0;
  while (static_cast<long>(text.size() - pos) > room) {
    long brk = -1;    // index of the blank to break at
    long piece = -1;  // length of the text before the break
    long i = find_pair(text, pos, room, "; ");
    if (i < 0) i = find_pair(text, pos, room, ", ");
    if (i >= 0) {
      brk = i + 1;
      piece = i + 1;
    } else {
      for (long j = room - 1; j >= 1; --j)
        if (text[pos + static_cast<size_t>(j)] == ' ') {
          brk = j;
          piece = j;
          break;
        }
    }
    if (brk < 0) {
      std::fwrite(text.data() + pos, 1, static_cast<size_t>(room), fp);
      pos += static_cast<size_t>(room);
      room = 80;
      continue;
    }
    long after = static_cast<long>(text.size() - pos) - brk - 1;
    std::fwrite(text.data() + pos, 1, static_cast<size_t>(piece), fp);
    // A break next to a second blank, or after a carriage return, would lose it when the line
    // is read back.
    const char* b = text.data() + pos + brk;
    bool clean = !blank(b[-1]) && b[-1] != '\r' && after > 0 && !blank(b[1]);
    if (piece > 9 && after > 9 && clean) {
      std::fputs("\n ", fp);
      pos += static_cast<size_t>(brk) + 1;
      room = 79;
    } else {
      pos += static_cast<size_t>(brk);
      room = 80;
    }
  }
  std::fwrite(text.data() + pos, 1, text.size() - pos, fp);
  std::fputc('\n', fp);
}

void print_addr(addr_rec* addr, const char* field_name, FILE* fp, int charset) {
  if (!addr || !fp || !field_name) return;
  // Display names and comments are encoded for sending and showing, never in message files.
  addr_rec coded;
  auto prepared = [&](const addr_rec* a) -> const addr_rec* {
    if (charset < -1) return a;
    coded.addr = a->addr;
    coded.name = encoded(a->name, charset);
    coded.comment = encoded(a->comment, charset);
    return &coded;
  };
  std::string line = std::string(field_name) + ": " + format_addr(prepared(addr));
  put(line, fp);
  size_t cur = line.size();
  for (addr_rec* a = addr->next; a; a = a->next) {
    const addr_rec* p = prepared(a);
    if (cur + counted_len(p) + 2 > 79) {
      std::fputs(",\n ", fp);
      cur = 1;
    } else {
      std::fputs(", ", fp);
      cur += 2;
    }
    std::string s = format_addr(p);
    put(s, fp);
    cur += s.size();
  }
  std::fputc('\n', fp);
}

int print_message_header(msg_rec* msg, FILE* fp) {
  if (!msg || !fp) return -1;
  if ((msg->flags & MF_SHORT_HEADER) && msg->has_op(&qu::message_ops::get_header))
    msg->get_header(msg);
  msg_head* h = msg->header;
  if (!h) return -1;
  // A second From, Sender or Subject field is written after the line of the first, so that
  // reading the file again takes the same one as the first.
  auto later = [h](const field_rec* f) -> int {
    if (is_raw_line(f)) return 0;
    if (h->sender && qu::field_name_is(f->f_name, "Sender")) return 1;
    if (h->from && qu::field_name_is(f->f_name, "From")) return 2;
    if (!h->subject.empty() && qu::field_name_is(f->f_name, "Subject")) return 3;
    return 0;
  };
  auto write_later = [&](int which) {
    for (field_rec* f = h->other_fields; f; f = f->next)
      if (later(f) == which) print_header_field(f, fp, 0);
  };
  for (field_rec* f = h->other_fields; f; f = f->next)
    if (!later(f)) print_header_field(f, fp, 0);
  std::fprintf(fp, "%s: %04X\n", "QUENDAstatus", msg->flags & MF_PERSISTENT_MASK);
  print_addr(h->sender, "Sender", fp, -2);
  write_later(1);
  print_addr(h->from, "From", fp, -2);
  write_later(2);
  print_addr(h->to, "To", fp, -2);
  if (!h->subject.empty()) {
    std::fputs("Subject: ", fp);
    put(h->subject, fp);
    std::fputc('\n', fp);
  }
  write_later(3);
  print_addr(h->cc, "Cc", fp, -2);
  print_addr(h->bcc, "Bcc", fp, -2);
  std::fputc('\n', fp);
  return std::ferror(fp) ? -1 : 0;
}

int print_message_body(msg_rec* msg, FILE* fp) {
  if (!msg || !fp || !msg->header) return -1;
  const char* p = msg->has_op(&qu::message_ops::get_file) ? msg->get_file(msg) : nullptr;
  if (!p) return -1;
  qu::unique_fd fd(qu::open_read_noatime(p));
  if (!fd) return -1;
  off_t at = static_cast<off_t>(msg->header->header_len);
  char buf[16384];
  for (;;) {
    ssize_t n = ::pread(fd.get(), buf, sizeof buf, at);
    if (n < 0) return -1;
    if (n == 0) break;
    if (std::fwrite(buf, 1, static_cast<size_t>(n), fp) != static_cast<size_t>(n)) return -1;
    at += n;
  }
  return std::ferror(fp) ? -1 : 0;
}

// print_message, the stored form and the form for sending, is written with the viewer's code.
