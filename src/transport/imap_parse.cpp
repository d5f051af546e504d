// Reading and writing the IMAP4 data forms.
#include "transport/imap_parse.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "store/records.h"

namespace qu::imap {

namespace {

// Taking the byte as unsigned matters: with a signed char, bytes from 0x80 up would be negative.
// Here they fail the upper bound, while NUL, controls and the blank fail the lower one. '[' passes
// although ']' does not.
bool is_atom_char(unsigned char c) {
  return c > ' ' && c < 0x7f && c != '(' && c != ')' && c != '{' && c != '"' && c != '%' &&
         c != '*' && c != '\\' && c != ']';
}

constexpr const char* month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
long days_from_civil(long y, unsigned m, unsigned d) {
  // January and February count as the end of the year before, so a leap day comes last in its
  // shifted year. For 1996-07-17: era 4, yoe 396, doy 138, doe 144774, giving 584388 + 144774 -
  // 719468 = 9694 days.
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

}  // namespace

// ---- sources -------------------------------------------------------------------------------------

bool memory_source::next_line(std::string* line) {
  if (pos_ >= text_.size()) return false;
  size_t lf = text_.find('\n', pos_);
  size_t end = lf == std::string::npos ? text_.size() : lf;
  size_t content = end;
  // The check against pos_ keeps an empty line from looking at a byte before its own start.
  if (content > pos_ && text_[content - 1] == '\r') --content;
  line->assign(text_, pos_, content - pos_);
  // A last line without LF is still delivered; pos_ then stands at the end and the next call
  // returns false.
  pos_ = lf == std::string::npos ? text_.size() : lf + 1;
  return true;
}

int memory_source::read_literal(long n, std::string* out, FILE* file) {
  // The subtraction cannot wrap, since pos_ never passes the size. When too few bytes remain, the
  // rest is used up, so a later next_line() fails too.
  if (n < 0 || static_cast<size_t>(n) > text_.size() - pos_) {
    pos_ = text_.size();
    return -1;
  }
  const char* p = text_.data() + pos_;
  if (out) out->append(p, static_cast<size_t>(n));
  if (file && std::fwrite(p, 1, static_cast<size_t>(n), file) != static_cast<size_t>(n)) return -1;
  pos_ += static_cast<size_t>(n);
  return 0;
}

// ---- the reader ----------------------------------------------------------------------------------

bool reader::fail(const char* text) {
  // The first error wins, so the cause found deep in a nested value is not replaced by a later
  // one. The constant false lets callers fail and return in one statement.
  if (error_.empty()) error_ = text;
  return false;
}

void reader::skip_blanks() {
  while (pos_ < line_.size() && (line_[pos_] == ' ' || line_[pos_] == '\t')) ++pos_;
}

bool reader::at_end() {
  skip_blanks();
  return pos_ >= line_.size();
}

char reader::peek() {
  skip_blanks();
  return pos_ < line_.size() ? line_[pos_] : '\0';
}

bool reader::expect(char c) {
  if (peek() != c) return false;
  ++pos_;
  return true;
}

std::string reader::rest() {
  skip_blanks();
  std::string r = pos_ < line_.size() ? line_.substr(pos_) : std::string();
  pos_ = line_.size();
  return r;
}

bool reader::next_line() {
  std::string next;
  if (!src_ || !src_->next_line(&next)) {
    status_ = -1;
    return fail("Uncomplete FETCH responce");
  }
  line_ = std::move(next);
  pos_ = 0;
  return true;
}

long reader::literal_here() {
  skip_blanks();
  if (pos_ >= line_.size() || line_[pos_] != '{') return -1;
  // The marker must be the last thing on the line, so "{5} x" gives -1 just as a missing marker
  // does. Callers look for '{' first and can therefore report -1 as an invalid literal.
  long n = is_literal(line_.c_str() + pos_);
  return n;
}

long is_literal(const char* text) {
  if (!text) return -1;
  const char* open = std::strrchr(text, '{');
  if (!open) return -1;
  const char* p = open + 1;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return -1;
  long n = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    // Tested before multiplying: n is at most 100000000 here, so the next value is at most
    // 1000000009, which fits even a 32-bit long.
    if (n > 100000000) return -1;  // far beyond any limit; keeps the sum in range
    n = n * 10 + (*p - '0');
  }
  if (*p != '}' || p[1] != '\0') return -1;
  return n;
}

bool reader::read_literal_value(long n, std::string* out) {
  // the marker ends the line; the literal's bytes follow, then the rest of the response
  pos_ = line_.size();
  // An oversized literal must still be taken from the source, or its bytes would be read as
  // response lines. The value fails, but the cursor ends up on the line after it and status_ is
  // left alone, which tells a skipped value from a broken source.
  if (n >= IMAP_MAX_MEM_LITERAL) {
    int r = src_ ? src_->read_literal(n, nullptr, nullptr) : -1;
    if (r < 0) {
      status_ = r;
      return fail("Can not receive string");
    }
    if (!next_line()) return false;
    return fail("Server responce too long, skipping");
  }
  std::string bytes;
  int r = src_ ? src_->read_literal(n, &bytes, nullptr) : -1;
  if (r < 0) {
    status_ = r;
    return fail("Can not receive string");
  }
  // The response goes on in a new line after the literal, even if only with ")". *out is set only
  // once that line has arrived.
  if (!next_line()) return false;
  if (out) *out = std::move(bytes);
  return true;
}

bool reader::get_quoted(std::string* out) {
  // at the opening quote
  ++pos_;
  std::string s;
  while (pos_ < line_.size()) {
    char c = line_[pos_++];
    if (c == '"') {
      *out = std::move(s);
      return true;
    }
    // The character after a backslash is taken as it is, so an escaped quote does not end the
    // string.
    if (c == '\\' && pos_ < line_.size()) c = line_[pos_++];
    s += c;
  }
  return fail("Unterminated string");
}

bool reader::get_atom(std::string* out) {
  skip_blanks();
  size_t start = pos_;
  int depth = 0;
  // Inside brackets blanks and parentheses belong to the atom; depth 0 brings the delimiters back.
  // '\\', '%' and '*' are let through here though is_atom_char refuses them, so a flag such as
  // \Seen reads as one atom. A ']' with no open bracket ends the atom and is left unread.
  while (pos_ < line_.size()) {
    unsigned char c = static_cast<unsigned char>(line_[pos_]);
    if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (depth == 0) break;
      --depth;
    } else if (depth == 0 && !is_atom_char(c) && c != '\\' && c != '%' && c != '*') {
      break;
    } else if (depth > 0 && c == '"') {
      // a quoted header name inside a section: keep it whole
      size_t q = line_.find('"', pos_ + 1);
      if (q == std::string::npos) return fail("Unterminated string");
      // Moves to the closing quote, which the common ++pos_ then passes; brackets within the
      // quotes are not counted.
      pos_ = q;
    }
    ++pos_;
  }
  if (depth != 0) return fail("Unterminated section");
  if (pos_ == start) return fail("Missing atom");
  out->assign(line_, start, pos_ - start);
  return true;
}

bool reader::get_value(value* out, int depth) {
  // The nesting comes from the server and each level is a recursive call, so this bounds the
  // stack. The outermost value has depth 0.
  if (depth > IMAP_MAX_NESTING) return fail("Nesting level too high");
  char c = peek();
  out->items.clear();
  out->text.clear();
  if (c == '\0') return fail("Missing value");
  if (c == '(') {
    ++pos_;
    out->kind = value::LIST;
    for (;;) {
      // peek() works on whatever line is current, so a list can run on after a literal: "(A {3}"
      // followed by "xyz B)" yields A, xyz and B. Without a literal, the end of the line inside a
      // list is an error.
      char d = peek();
      if (d == ')') {
        ++pos_;
        return true;
      }
      if (d == '\0') return fail("Unterminated parenthized list");
      value item;
      if (!get_value(&item, depth + 1)) return false;
      out->items.push_back(std::move(item));
    }
  }
  if (c == ')') return fail("Unexpected )");
  if (c == '"') {
    out->kind = value::STRING;
    return get_quoted(&out->text);
  }
  if (c == '{') {
    long n = literal_here();
    if (n < 0) return fail("Invalid literal");
    out->kind = value::STRING;
    return read_literal_value(n, &out->text);
  }
  std::string atom;
  if (!get_atom(&atom)) return false;
  // Only the bare word becomes NIL; a quoted "NIL" has already returned as a STRING.
  if (strcasecmp(atom.c_str(), "NIL") == 0) {
    out->kind = value::NIL;
    return true;
  }
  out->kind = value::ATOM;
  out->text = std::move(atom);
  return true;
}

int reader::get_string_to_file(FILE* file, long* size) {
  if (size) *size = 0;
  char c = peek();
  if (c == '{') {
    long n = literal_here();
    if (n < 0) {
      fail("Invalid literal");
      return -1;
    }
    // Literals go from the source straight to the file without passing through memory, which is
    // why this branch does not use get_value() and has its own, larger limit.
    pos_ = line_.size();
    if (n >= IMAP_MAX_FILE_LITERAL) {
      int r = src_ ? src_->read_literal(n, nullptr, nullptr) : -1;
      if (r < 0) {
        status_ = r;
        fail("Can not receive string");
        return r;
      }
      // Moving on to the following line is what keeps the response readable after -3; *size stays
      // 0.
      if (!next_line()) return -1;
      fail("Server responce too long, skipping");
      return -3;
    }
    int r = src_ ? src_->read_literal(n, nullptr, file) : -1;
    if (r < 0) {
      status_ = r;
      fail("Can not receive string");
      return r;
    }
    // Set before the next line is fetched, so *size can be nonzero although the result is -1.
    if (size) *size = n;
    return next_line() ? 1 : -1;
  }
  value v;
  if (!get_value(&v)) return -1;
  if (v.kind == value::NIL) return 0;
  // The list has been parsed whole by now, so the cursor stands behind it when it is refused.
  if (v.kind == value::LIST) {
    fail("Invalid string");
    return -1;
  }
  if (file && std::fwrite(v.text.data(), 1, v.text.size(), file) != v.text.size()) return -1;
  if (size) *size = static_cast<long>(v.text.size());
  return 1;
}

// ---- strings for commands ------------------------------------------------------------------------

std::string imap_quoted(const char* text) {
  if (!text) return "NIL";
  size_t len = std::strlen(text);
  bool literal = false;
  // Starts at 2 for the enclosing quotes; a"b counts 2 + 1 + 2 + 1 = 6.
  size_t quoted_len = 2;
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n' || c == 0 || c >= 0x80) literal = true;
    quoted_len += (c == '"' || c == '\\') ? 2 : 1;
  }
  if (quoted_len > IMAP_MAX_QUOTED) literal = true;
  // A literal carries the bytes unescaped, so the count is len and not quoted_len. A CR or LF in a
  // quoted string would break the command line.
  if (literal) return "{" + std::to_string(len) + "}\r\n" + std::string(text, len);
  std::string r = "\"";
  for (size_t i = 0; i < len; ++i) {
    if (text[i] == '"' || text[i] == '\\') r += '\\';
    r += text[i];
  }
  r += '"';
  return r;
}

std::string imap_string(const char* text) {
  if (!text) return "NIL";
  size_t len = std::strlen(text);
  // An empty text would vanish as an atom and the word NIL would mean no string, so both go
  // through imap_quoted().
  bool atom = len > 0 && len < IMAP_MAX_QUOTED && strcasecmp(text, "NIL") != 0;
  for (size_t i = 0; atom && i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // '/' and '.' are common in folder names and need no quotes; ']' only in responses
    if (!is_atom_char(c) || c == ']') atom = false;
  }
  return atom ? std::string(text, len) : imap_quoted(text);
}

// ---- dates ---------------------------------------------------------------------------------------

std::string get_imap_datetime_str(time_t t) {
  struct tm lt;
  localtime_r(&t, &lt);
  // tm_gmtoff is in seconds east of UTC: -25200 becomes -420 minutes and prints as -0700. The sign
  // is taken before off is made positive.
  long off = lt.tm_gmtoff / 60;
  char sign = off > 0 ? '+' : '-';
  if (off < 0) off = -off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d-%s-%04d %02d:%02d:%02d %c%02ld%02ld", lt.tm_mday,
                month_names[lt.tm_mon % 12], lt.tm_year + 1900, lt.tm_hour, lt.tm_min, lt.tm_sec,
                sign, off / 60, off % 60);
  return buf;
}

time_t get_imap_date(const char* text) {
  if (!text) return 0;
  while (*text == ' ' || *text == '"') ++text;
  int day, year, h, m, s;
  char mon[4] = {0};
  char zone[8] = {0};
  // The widths keep mon and zone within their buffers, and all seven fields must be present.
  if (std::sscanf(text, "%2d-%3[A-Za-z]-%4d %2d:%2d:%2d %6s", &day, mon, &year, &h, &m, &s,
                  zone) != 7)
    return 0;
  int month = -1;
  for (int i = 0; i < 12; ++i)
    if (strcasecmp(mon, month_names[i]) == 0) month = i;
  if (month < 0 || day < 1 || day > 31 || year < 1970 || year > 9999 || h > 23 || m > 59 ||
      s > 60 || h < 0 || m < 0 || s < 0)
    return 0;
  if ((zone[0] != '+' && zone[0] != '-') || std::strlen(zone) < 5) return 0;
  for (int i = 1; i < 5; ++i)
    if (!std::isdigit(static_cast<unsigned char>(zone[i]))) return 0;
  int zh = (zone[1] - '0') * 10 + (zone[2] - '0');
  int zm = (zone[3] - '0') * 10 + (zone[4] - '0');
  long offset = (zh * 60L + zm) * 60L * (zone[0] == '-' ? -1 : 1);
  long days = days_from_civil(year, static_cast<unsigned>(month + 1), static_cast<unsigned>(day));
  // The zone is subtracted to get UTC. "17-Jul-1996 02:44:25 -0700" gives 9694 * 86400 + 9865 +
  // 25200 = 837596665. The long long factors avoid overflow where long has 32 bits.
  long long t = days * 86400LL + h * 3600LL + m * 60LL + s - offset;
  return t > 0 ? static_cast<time_t>(t) : 0;
}

// ---- tokens and flags ----------------------------------------------------------------------------

int token_comp(const char* pattern, const char* token) {
  if (!pattern || !token) return 0;
  // "$all" and "$num" must be tested before the general '$' case, which would take them as the
  // prefixes "all" and "num".
  if (std::strcmp(pattern, "$all") == 0) return 1;
  if (std::strcmp(pattern, "$num") == 0) {
    if (!*token) return 0;
    for (const char* p = token; *p; ++p)
      if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
    return 1;
  }
  if (pattern[0] == '$') return strncasecmp(pattern + 1, token, std::strlen(pattern + 1)) == 0;
  return strcasecmp(pattern, token) == 0;
}

std::string flags_text(unsigned flags) {
  std::string r;
  auto add = [&r](const char* f) {
    if (!r.empty()) r += ' ';
    r += f;
  };
  // The unread bit is the reverse of \Seen: flags of 0 give "\Seen", and MF_UNREAD alone gives an
  // empty string.
  if (!(flags & MF_UNREAD)) add("\\Seen");
  if (flags & MF_ANSWERED) add("\\Answered");
  if (flags & MF_MARKED) add("\\Flagged");
  if (flags & MF_DELETE) add("\\Deleted");
  return r;
}

}  // namespace qu::imap
