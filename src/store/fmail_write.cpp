// Writing headers and messages in the layout the program stores them.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/fileutil.h"
#include "base/report.h"
#include "codec/encodings.h"
#include "store/fmail.h"
#include "store/header.h"

namespace {

// The first occurrence of a two-character pattern that lies whole within the `room` characters
// from `from` (and within s), as an index from `from`; -1 when there is none. The first
// character is a rare one (';' or ','): it is searched for, the second checked.
long find_pair(std::string_view s, size_t from, long room, const char* pat) {
  if (room < 2 || from + 1 >= s.size()) return -1;
  // Candidates for the first character: indexes 0 .. room - 2, each with a character after it.
  const size_t n = std::min(static_cast<size_t>(room) - 1, s.size() - from - 1);
  const char* base = s.data() + from;
  for (size_t i = 0; i < n;) {
    const void* hit = std::memchr(base + i, pat[0], n - i);
    if (!hit) break;
    i = static_cast<size_t>(static_cast<const char*>(hit) - base);
    if (base[i + 1] == pat[1]) return static_cast<long>(i);
    ++i;
  }
  return -1;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// A field's name, any case, blanks before the colon left out.
bool name_is(std::string_view name, std::string_view want) {
  while (!name.empty() && blank(name.back())) name.remove_suffix(1);
  return name.size() == want.size() && strncasecmp(name.data(), want.data(), want.size()) == 0;
}

// Names and comments are encoded as phrases: nothing of them can be read as address syntax.
std::string encoded(std::string_view s, int charset) {
  std::string text(s);
  if (text.empty() || text.find('\0') != std::string::npos) return text;
  const char* e = rfc1522_encode_phrase(text.c_str(), charset);
  return e ? e : text;
}

bool needs_quotes(std::string_view name) {
  if (name.empty() || name[0] == '"' || name[0] == '\'') return false;
  return name.find_first_of(".,;'\"()<>") != std::string_view::npos;
}

// One address without the field name.
void append_addr(std::string& out, const addr_rec* a) {
  if (!a->name.empty()) {
    const bool q = needs_quotes(a->name);
    if (q) out += '"';
    out += a->name.view();
    if (q) out += '"';
    out += " <";
    out += a->addr.view();
    out += '>';
    if (!a->comment.empty()) {
      out += " (";
      out += a->comment.view();
      out += ')';
    }
  } else if (!a->comment.empty()) {
    out += '(';
    out += a->comment.view();
    out += ") <";
    out += a->addr.view();
    out += '>';
  } else {
    out += a->addr.view();
  }
}

// The length the line-breaking rule counts for an address.
size_t counted_len(const addr_rec* a) {
  size_t n = a->addr.size();
  if (!a->name.empty()) n += a->name.size() + 3 + (needs_quotes(a->name) ? 2 : 0);
  if (!a->comment.empty()) n += a->comment.size() + 3;
  return n;
}

// The stream forms write what the text forms give.
bool put(const std::string& s, FILE* fp) {
  return s.empty() || std::fwrite(s.data(), 1, s.size(), fp) == s.size();
}

}  // namespace

void print_header_field(field_rec* field, std::string& out, int encode) {
  if (!field) return;
  if (is_raw_line(field)) {
    out += field->f_line.view();
    out += '\n';
    return;
  }
  std::string_view text = field->f_line.view();
  std::string coded;
  if (encode && text.find('\0') == std::string_view::npos) {
    if (const char* e = rfc1522_encode(field->f_line.c_str(), -1, -1)) {
      coded = e;
      text = coded;
    }
  }
  out += field->f_name.view();
  out += ": ";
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
      out.append(text.data() + pos, static_cast<size_t>(room));
      pos += static_cast<size_t>(room);
      room = 80;
      continue;
    }
    long after = static_cast<long>(text.size() - pos) - brk - 1;
    out.append(text.data() + pos, static_cast<size_t>(piece));
    // A break next to a second blank, or after a carriage return, would lose it when the line
    // is read back.
    const char* b = text.data() + pos + brk;
    bool clean = !blank(b[-1]) && b[-1] != '\r' && after > 0 && !blank(b[1]);
    if (piece > 9 && after > 9 && clean) {
      out += "\n ";
      pos += static_cast<size_t>(brk) + 1;
      room = 79;
    } else {
      pos += static_cast<size_t>(brk);
      room = 80;
    }
  }
  out.append(text.data() + pos, text.size() - pos);
  out += '\n';
}

void print_header_field(field_rec* field, FILE* fp, int encode) {
  if (!field || !fp) return;
  std::string out;
  print_header_field(field, out, encode);
  put(out, fp);
}

void print_addr(addr_rec* addr, const char* field_name, std::string& out, int charset) {
  if (!addr || !field_name) return;
  // Display names and comments are encoded for sending and showing, never in message files.
  addr_rec coded;
  auto prepared = [&](const addr_rec* a) -> const addr_rec* {
    if (charset < -1) return a;
    coded.addr = a->addr;
    coded.name = encoded(a->name, charset);
    coded.comment = encoded(a->comment, charset);
    return &coded;
  };
  const size_t line_at = out.size();
  out += field_name;
  out += ": ";
  append_addr(out, prepared(addr));
  size_t cur = out.size() - line_at;
  for (addr_rec* a = addr->next; a; a = a->next) {
    const addr_rec* p = prepared(a);
    if (cur + counted_len(p) + 2 > 79) {
      out += ",\n ";
      cur = 1;
    } else {
      out += ", ";
      cur += 2;
    }
    const size_t at = out.size();
    append_addr(out, p);
    cur += out.size() - at;
  }
  out += '\n';
}

void print_addr(addr_rec* addr, const char* field_name, FILE* fp, int charset) {
  if (!addr || !fp || !field_name) return;
  std::string out;
  print_addr(addr, field_name, out, charset);
  put(out, fp);
}

int print_message_header(msg_rec* msg, std::string& out) {
  if (!msg) return -1;
  if ((msg->flags & MF_SHORT_HEADER) && msg->has_op(&qu::message_ops::get_header))
    msg->get_header(msg);
  msg_head* h = msg->header;
  if (!h) return -1;
  // A second From, Sender or Subject field is written after the line of the first, so that
  // reading the file again takes the same one as the first.
  auto later = [h](const field_rec* f) -> int {
    if (is_raw_line(f)) return 0;
    const std::string_view name = f->f_name.view();
    if (h->sender && name_is(name, "Sender")) return 1;
    if (h->from && name_is(name, "From")) return 2;
    if (!h->subject.empty() && name_is(name, "Subject")) return 3;
    return 0;
  };
  unsigned kept_for_later = 0;  // the kinds of fields that wait for their line
  for (field_rec* f = h->other_fields; f; f = f->next) {
    if (int which = later(f))
      kept_for_later |= 1u << which;
    else
      print_header_field(f, out, 0);
  }
  auto write_later = [&](int which) {
    if (!(kept_for_later & (1u << which))) return;
    for (field_rec* f = h->other_fields; f; f = f->next)
      if (later(f) == which) print_header_field(f, out, 0);
  };
  // The status: four hexadecimal digits, capitals.
  static constexpr char hex[] = "0123456789ABCDEF";
  const unsigned status = msg->flags & MF_PERSISTENT_MASK;
  out += "QUENDAstatus: ";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(status >> shift) & 0xF];
  out += '\n';
  print_addr(h->sender, "Sender", out, -2);
  write_later(1);
  print_addr(h->from, "From", out, -2);
  write_later(2);
  print_addr(h->to, "To", out, -2);
  if (!h->subject.empty()) {
    out += "Subject: ";
    out += h->subject.view();
    out += '\n';
  }
  write_later(3);
  print_addr(h->cc, "Cc", out, -2);
  print_addr(h->bcc, "Bcc", out, -2);
  out += '\n';
  return 0;
}

int print_message_header(msg_rec* msg, FILE* fp) {
  if (!msg || !fp) return -1;
  std::string out;
  if (print_message_header(msg, out) != 0) return -1;
  put(out, fp);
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
