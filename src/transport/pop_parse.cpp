// Readers of what a POP3 server says. They take the text as given and never write past a
// fixed size: numbers are read with from_chars and checked, UIDs are measured before use.
#include <charconv>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "transport/pop.h"

namespace qu {

namespace {

// Parsing works on views into the caller's line: words are cut off the front one by one and
// checked as they come. The STAT, LIST and UIDL readers store results only after the last check,
// so a false return leaves the caller's variables untouched. The header readers at the end look
// for a field name and carry its state over continuation lines.
bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view skip_blanks(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  return s;
}

// Moves the caller's view past the word, so repeated calls walk the line. At the end it gives an
// empty word, which whole_number refuses, so missing words need no test of their own.
std::string_view next_word(std::string_view* s) {
  *s = skip_blanks(*s);
  size_t n = 0;
  while (n < s->size() && !blank((*s)[n])) ++n;
  std::string_view w = s->substr(0, n);
  s->remove_prefix(n);
  return w;
}

template <class T>
bool whole_number(std::string_view w, T* out) {
  if (w.empty()) return false;
  // from_chars stops at the first character that does not fit, so "12x" converts 12 but leaves the
  // pointer at "x" and is refused below. A number too large for T sets the error code.
  auto r = std::from_chars(w.data(), w.data() + w.size(), *out);
  return r.ec == std::errc() && r.ptr == w.data() + w.size();
}

}  // namespace

bool pop_parse_stat(std::string_view line, int* count, long* size) {
  std::string_view s = line;
  next_word(&s);  // "+OK"
  int c = 0;
  long z = 0;
  if (!whole_number(next_word(&s), &c) || !whole_number(next_word(&s), &z)) return false;
  // The signed types let "-1" through whole_number.
  if (c < 0 || z < 0) return false;
  *count = c;
  if (size) *size = z;
  return true;
}

bool pop_parse_list(std::string_view line, int* num, unsigned long* size) {
  std::string_view s = line;
  int n = 0;
  unsigned long z = 0;
  if (!whole_number(next_word(&s), &n) || !whole_number(next_word(&s), &z)) return false;
  if (n <= 0) return false;
  *num = n;
  *size = z;
  return true;
}

bool pop_parse_uidl(std::string_view line, int* num, std::string* uid) {
  std::string_view s = line;
  int n = 0;
  if (!whole_number(next_word(&s), &n) || n <= 0) return false;
  std::string_view u = next_word(&s);
  if (u.empty() || u.size() > static_cast<size_t>(POP_UID_MAX)) return false;
  // Only visible ASCII passes, so a stray CR at the end of the line makes the UID invalid instead
  // of becoming part of it.
  for (char c : u)
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e) return false;
  if (!skip_blanks(s).empty()) return false;
  *num = n;
  uid->assign(u);
  return true;
}

// "+OK 1200 octets" gives 1200; "+OK 12a" and "+OK message follows" give -1, as does a number too
// large for long.
long pop_stated_size(std::string_view line) {
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return -1;
  std::string_view s = skip_blanks(line.substr(sp));
  size_t n = 0;
  while (n < s.size() && std::isdigit(static_cast<unsigned char>(s[n]))) ++n;
  if (n == 0 || (n < s.size() && !blank(s[n]))) return -1;
  long v = 0;
  auto r = std::from_chars(s.data(), s.data() + n, v);
  if (r.ec != std::errc()) return -1;
  return v;
}

bool pop_field_is(std::string_view line, std::string_view name) {
  // The loop indexes `line` without a check of its own; the extra character is for the colon.
  if (line.size() < name.size() + 1) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) !=
        std::tolower(static_cast<unsigned char>(name[i])))
      return false;
  // Blanks may stand before the colon: "status : RO" matches "Status", while "StatusX: R" does
  // not.
  std::string_view rest = line.substr(name.size());
  rest = skip_blanks(rest);
  return !rest.empty() && rest.front() == ':';
}

bool pop_status_read(const std::vector<std::string>& lines) {
  bool in_status = false;
  for (const std::string& l : lines) {
    if (l.empty() || l == "\r") break;  // the end of the header
    // A leading blank continues the field above, so in_status still tells whose value this is.
    if (blank(l.front())) {
      if (in_status && l.find('R') != std::string::npos) return true;
      continue;
    }
    in_status = pop_field_is(l, "Status");
    if (in_status && l.find('R', l.find(':') + 1) != std::string::npos) return true;
  }
  return false;
}

}  // namespace qu
