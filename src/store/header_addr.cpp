// Parsing address lists of header fields into address records.
#include <cstring>
#include <new>
#include <utility>
#include <string>
#include <string_view>

#include "base/report.h"
#include "store/header.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }
bool blank_or_quote(char c) { return blank(c) || c == '"' || c == '\''; }

// The texts below are views into the parser's buffers: the records copy what they keep.
std::string_view trimmed(std::string_view s, bool quotes) {
  size_t b = 0, e = s.size();
  if (quotes) {
    while (b < e && blank_or_quote(s[b])) ++b;
    while (e > b && blank_or_quote(s[e - 1])) --e;
  } else {
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
  }
  return s.substr(b, e - b);
}

// What ends a run of plain text in an address list: 1 a bracket or quote, 2 a comma.
constexpr unsigned char SEP_ALWAYS = 1, SEP_COMMA = 2;
struct separator_table {
  unsigned char of[256] = {};
  constexpr separator_table() {
    for (unsigned char c : {'<', '(', '"', '\''}) of[c] = SEP_ALWAYS | SEP_COMMA;
    of[static_cast<unsigned char>(',')] = SEP_COMMA;
  }
};
constexpr separator_table separators;

// Whether the character at i is escaped: an odd number of backslashes before it.
bool escaped_at(std::string_view t, size_t i, size_t from) {
  size_t n = 0;
  while (i > from + n && t[i - n - 1] == '\\') ++n;
  return n % 2 == 1;
}

// A display name without the quotes around it: one enclosing pair is removed, else stray quotes
// at either end (an escaped closing quote stays).
std::string_view trimmed_name(std::string_view s) {
  std::string_view t = trimmed(s, false);
  if (t.size() >= 2 && (t[0] == '"' || t[0] == '\'') && t.back() == t[0] && !escaped_at(t, t.size() - 1, 1))
    return trimmed(t.substr(1, t.size() - 2), false);
  size_t b = 0, e = t.size();
  while (b < e && blank_or_quote(t[b])) ++b;
  while (e > b && blank_or_quote(t[e - 1]) && !(e - 1 > b && escaped_at(t, e - 1, b))) --e;
  return t.substr(b, e - b);
}

bool has_text(std::string_view s) {
  for (char c : s)
    if (!blank(c)) return true;
  return false;
}

// The end of a parenthesised comment starting at p (just after its '('): nested comments and
// backslash escapes count. Null when it is not closed.
const char* comment_end(const char* p, const char* end) {
  int depth = 1;
  for (; p < end; ++p) {
    if (*p == '\\' && p + 1 < end)
      ++p;
    else if (*p == '(')
      ++depth;
    else if (*p == ')' && --depth == 0)
      return p;
  }
  return nullptr;
}

// The closing quote of a quoted piece starting at p (just after the opening quote).
const char* quote_end(const char* p, const char* end, char q) {
  for (; p < end; ++p) {
    if (q == '"' && *p == '\\' && p + 1 < end)
      ++p;
    else if (*p == q)
      return p;
  }
  return nullptr;
}

}  // namespace

addr_rec* get_address(const char* text, int mode) {
  if (!text) return nullptr;
  return qu::get_address(std::string_view(text), mode);
}

namespace qu {

addr_rec* get_address(std::string_view whole, int mode) {
  const char* text = whole.data();
  const char* end = text + whole.size();
  addr_rec* head = nullptr;
  addr_rec** tail = &head;
  // The address, name and comment as they are gathered; they keep their capacity from call to
  // call (the parser is never re-entered).
  static thread_local std::string abuf, nbuf, cbuf;
  abuf.clear();
  nbuf.clear();
  cbuf.clear();
  bool have_comment = false;
  std::string* cur = &abuf;
  const char* p = text;

  // with commas separating, every separator has the comma bit; without, only the others do
  const unsigned char stop = (mode & ADDR_SINGLE) ? SEP_ALWAYS : SEP_COMMA;

  for (;;) {
    const char* q = p;
    while (q < end && !(separators.of[static_cast<unsigned char>(*q)] & stop)) ++q;
    cur->append(p, static_cast<size_t>(q - p));
    char c = q < end ? *q : '\0';
    const bool at_end = q == end;
    if (at_end) {
      c = '\0';
    } else if (c == '(') {
      const char* e = comment_end(q + 1, end);
      if (!e) {
        cur->push_back('(');
        p = q + 1;
        continue;
      }
      std::string_view inner(q + 1, static_cast<size_t>(e - q - 1));
      if (!have_comment) {
        cbuf = inner;
        have_comment = true;
      } else if (has_text(inner)) {
        // further comments are joined, so that rewriting the field keeps them
        if (has_text(cbuf)) cbuf += ' ';
        cbuf += inner;
      }
      cur = has_text(abuf) ? &nbuf : &abuf;
      p = e + 1;
    } else if (c == '<') {
      const char* e =
          static_cast<const char*>(std::memchr(q + 1, '>', static_cast<size_t>(end - q - 1)));
      if (!e) {
        cur->push_back('<');
        p = q + 1;
        continue;
      }
      if (!has_text(nbuf)) nbuf = abuf;
      abuf.assign(q + 1, static_cast<size_t>(e - q - 1));
      cur = &nbuf;
      p = e + 1;
    } else if (c == '"' || c == '\'') {
      // An apostrophe inside a word (O'Brien) is a letter, not a quote.
      if (c == '\'' && q > text && !blank(q[-1]) && q[-1] != ',' && q[-1] != '<' && q[-1] != '(') {
        cur->push_back(c);
        p = q + 1;
        continue;
      }
      const char* e = quote_end(q + 1, end, c);
      if (!e) {
        cur->push_back(c);
        p = q + 1;
        continue;
      }
      cur->append(q, static_cast<size_t>(e - q + 1));
      p = e + 1;
    }
    if (at_end || c == ',') {
      std::string_view addr = trimmed(abuf, false), name = trimmed_name(nbuf);
      std::string_view comment = have_comment ? trimmed(cbuf, true) : std::string_view();
      bool empty = addr.empty() && name.empty() && comment.empty();
      // empty list entries ("a, , b" or a trailing comma) are no addresses; an empty text still
      // gives one empty record
      if (!empty || (!head && at_end)) {
        addr_rec* a = new (std::nothrow) addr_rec;
        if (!a) {
          display_msg(MSG_FATAL, "malloc", "Can not allocate memory!");
          return head;
        }
        // a new record's texts are empty: only what is there is copied
        if (!addr.empty()) a->addr = addr;
        if (!name.empty()) a->name = name;
        if (!comment.empty()) a->comment = comment;
        *tail = a;
        tail = &a->next;
        head->num_addr++;
        if (mode & ADDR_FIRST) break;
      }
      if (at_end) break;
      abuf.clear();
      nbuf.clear();
      cbuf.clear();
      have_comment = false;
      cur = &abuf;
      p = q + 1;
    }
  }
  return head;
}

}  // namespace qu

char* rem_tr_space(char* text) {
  static char empty[1];
  if (!text) return empty;
  while (blank(*text)) ++text;
  size_t n = std::strlen(text);
  while (n && blank(text[n - 1])) text[--n] = '\0';
  if (!n) {
    empty[0] = '\0';
    return empty;
  }
  return text;
}

char* rem_tr_spacequotes(char* text) {
  static char empty[1];
  if (!text) return empty;
  while (blank_or_quote(*text)) ++text;
  size_t n = std::strlen(text);
  while (n && blank_or_quote(text[n - 1])) text[--n] = '\0';
  if (!n) {
    empty[0] = '\0';
    return empty;
  }
  return text;
}

int graph_str(char* text) {
  if (!text) return 0;
  int changed = 0;
  for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p; ++p) {
    if ((*p < 32 && *p != '\t' && *p != '\n') || *p >= 128) {
      *p = '_';
      changed = 1;
    }
  }
  return changed;
}
