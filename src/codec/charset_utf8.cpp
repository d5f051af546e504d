// Text of any character set turned into UTF-8 for display: the program's tables for the 8-bit
// sets it has, iconv for the rest.
#include <errno.h>
#include <iconv.h>
#include <strings.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "base/utf8_rules.h"
#include "codec/charset.h"
#include "codec/charset_tables.h"
#include "codec/encodings.h"

namespace {

constexpr int kTableSets = 11;  // ISO 8859-1 to -10 and KOI8-R, by code

void put_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool same(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

constexpr char kMark[] = "\xEF\xBF\xBD";  // U+FFFD

// How many bytes at the start of `s` begin a character well: all of it when whole, else the
// broken start that one U+FFFD stands for (at least 1). *whole tells which.
size_t char_start(std::string_view s, bool* whole) {
  auto c = static_cast<unsigned char>(s[0]);
  size_t n = static_cast<size_t>(qu::utf8::sequence_length(c));
  *whole = n == 1;
  if (n <= 1) return 1;
  size_t k = 1;
  for (; k < n && k < s.size(); ++k) {
    auto b = static_cast<unsigned char>(s[k]);
    unsigned char lo = 0x80, hi = 0xBF;
    if (k == 1) qu::utf8::second_byte_range(c, lo, hi);
    if (b < lo || b > hi) break;
  }
  *whole = k == n;
  return k;
}

// Whether `s` holds a well-formed character of more than one byte.
bool has_utf8_char(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    bool whole;
    size_t n = char_start(s.substr(i), &whole);
    if (whole && n > 1) return true;
    i += n;
  }
  return false;
}

iconv_t open_to_utf8(const char* name) {
  if (!name || !*name) return reinterpret_cast<iconv_t>(-1);
  return iconv_open("UTF-8", name);
}

}  // namespace

utf8_decoder::utf8_decoder(const charset_rec* cs, utf8_bad bad) : bad_(bad) {
  if (!cs || cs->charset_code == 0 || cs->charset_code == 255) return;
  if (cs->conv == utf8_conv) {
    kind_ = kind::utf8;
    return;
  }
  // The Latin-1 supersets share Latin-1's code and font but not its table.
  bool superset = cs->conv == cp1252_conv || cs->conv == latin9_conv;
  if (!superset && cs->charset_code >= 1 && cs->charset_code <= kTableSets &&
      cs->charset_code <= qu::cs::eight_bit_sets_num) {
    kind_ = kind::table;
    table_ = qu::cs::eight_bit_sets[cs->charset_code - 1].upper;
    return;
  }
  open(superset ? (cs->conv == cp1252_conv ? "WINDOWS-1252" : "ISO-8859-15")
                : cs->charset_name.c_str());
}

utf8_decoder::utf8_decoder(const char* name, utf8_bad bad) : bad_(bad) {
  if (!name || same(name, "us-ascii")) return;
  int pos = get_charset_pos(name);
  if (pos >= 0) {
    utf8_decoder d(&supp_charsets[pos], bad);
    kind_ = d.kind_;
    table_ = d.table_;
    std::swap(cd_, d.cd_);
    return;
  }
  open(name);
}

void utf8_decoder::open(const char* name) {
  if (name && (same(name, "utf-8") || same(name, "utf8"))) {
    kind_ = kind::utf8;
    return;
  }
  iconv_t cd = open_to_utf8(name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return;  // Latin-1, as text without a set
  kind_ = kind::iconv;
  cd_ = cd;
}

utf8_decoder::~utf8_decoder() {
  if (cd_) iconv_close(static_cast<iconv_t>(cd_));
}

std::string utf8_decoder::bad_bytes(const char* data, size_t len) const {
  if (bad_ == utf8_bad::keep) return std::string(data, len);
  return len ? kMark : "";
}

std::string utf8_decoder::feed(const char* data, size_t len) {
  std::string out;
  switch (kind_) {
    case kind::utf8:
      if (bad_ == utf8_bad::keep) {
        out.assign(data, len);
        return out;
      }
      out = held_;
      out.append(data, len);
      held_.clear();
      // A character cut at the end of the piece waits for the rest.
      for (size_t back = 1; back <= 3 && back <= out.size(); ++back) {
        auto c = static_cast<unsigned char>(out[out.size() - back]);
        if (c >= 0x80 && c < 0xC0) continue;
        bool whole;
        std::string_view tail(out.data() + out.size() - back, back);
        if (static_cast<size_t>(qu::utf8::sequence_length(c)) > back && char_start(tail, &whole) == back) {
          held_.assign(tail);
          out.resize(out.size() - back);
        }
        break;
      }
      return utf8_mended(out);
    case kind::latin1:
    case kind::table:
      out.reserve(len + len / 4);
      for (size_t i = 0; i < len; ++i) {
        auto b = static_cast<unsigned char>(data[i]);
        char32_t c = b < 0x80 || kind_ == kind::latin1 ? b : table_[b - 0x80];
        if (c)
          put_utf8(out, c);
        else
          out += bad_bytes(data + i, 1);  // not in the set
      }
      return out;
    case kind::iconv:
      break;
  }
  std::string in = held_;
  in.append(data, len);
  held_.clear();
  auto cd = static_cast<iconv_t>(cd_);
  char* ip = in.data();
  size_t il = in.size();
  out.resize(in.size() * 4 + 16);
  char* op = out.data();
  size_t ol = out.size();
  while (il > 0) {
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      size_t used = static_cast<size_t>(op - out.data());
      out.resize(out.size() * 2);
      op = out.data() + used;
      ol = out.size() - used;
    } else if (errno == EINVAL) {
      held_.assign(ip, il);  // cut at the end of the piece
      break;
    } else {
      // a byte the set does not define: kept or marked, and the reading goes on after it
      std::string b = bad_bytes(ip, 1);
      if (ol < b.size()) {
        size_t used = static_cast<size_t>(op - out.data());
        out.resize(out.size() * 2);
        op = out.data() + used;
        ol = out.size() - used;
      }
      std::memcpy(op, b.data(), b.size());
      op += b.size();
      ol -= b.size();
      ++ip;
      --il;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  out.resize(static_cast<size_t>(op - out.data()));
  // iconv passes some forms no reader takes (its own UTF-8 reads up to 31 bits)
  return bad_ == utf8_bad::mark ? utf8_mended(out) : out;
}

std::string utf8_decoder::finish() {
  std::string rest;
  rest.swap(held_);
  if (cd_) iconv(static_cast<iconv_t>(cd_), nullptr, nullptr, nullptr, nullptr);
  return bad_bytes(rest.data(), rest.size());
}

std::string charset_to_utf8(const std::string& text, const charset_rec* cs, utf8_bad bad) {
  utf8_decoder d(cs, bad);
  std::string out = d.feed(text.data(), text.size());
  return out + d.finish();
}

std::string charset_to_utf8(const std::string& text, const char* name, utf8_bad bad) {
  utf8_decoder d(name, bad);
  std::string out = d.feed(text.data(), text.size());
  return out + d.finish();
}

std::string utf8_mended(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool whole;
    size_t n = char_start(text.substr(i), &whole);
    if (whole)
      out.append(text.substr(i, n));
    else
      out += kMark;
    i += n;
  }
  return out;
}

bool iconv_knows(const char* name) {
  iconv_t cd = open_to_utf8(name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

charset_rec* iconv_charset(const char* name) {
  static auto* known = new std::deque<charset_rec>;
  if (!name || !*name) return nullptr;
  for (charset_rec& r : *known)
    if (same(r.charset_name.c_str(), name)) return &r;
  if (!iconv_knows(name)) return nullptr;
  charset_rec r;
  r.charset_code = CHARSET_ICONV_CODE;
  r.charset_name = name;
  r.descr = "iconv";
  known->push_back(std::move(r));
  return &known->back();
}

namespace {
// Header text that came without a set: UTF-8 when it has UTF-8 characters in it (a broken one
// marked rather than the whole text read as Latin-1), else Latin-1.
std::string undeclared_to_utf8(const std::string& text) {
  if (has_utf8_char(text)) return utf8_mended(text);
  return charset_to_utf8(text, static_cast<const charset_rec*>(nullptr));
}
}  // namespace

std::string header_to_utf8(std::string_view text) {
  std::string out;
  std::vector<header_piece> pieces = split_encoded_words(text);
  for (size_t i = 0; i < pieces.size(); ++i) {
    const header_piece& p = pieces[i];
    if (!p.word) {
      out += undeclared_to_utf8(p.text);
    } else if (get_charset_pos(p.charset.c_str()) >= 0 || iconv_charset(p.charset.c_str())) {
      // Adjacent words of one set are read together: some writers cut a character between two.
      std::string bytes = p.text;
      while (i + 1 < pieces.size() && pieces[i + 1].word && same(pieces[i + 1].charset.c_str(), p.charset.c_str()))
        bytes += pieces[++i].text;
      out += charset_to_utf8(bytes, p.charset.c_str(), utf8_bad::mark);
    } else {
      out += undeclared_to_utf8(p.raw);  // a set nobody here can read: the word as it came
    }
  }
  // One line of text: C0 controls (line ends, tabs) become blanks, C1 controls, which no text
  // means, the mark.
  std::string line;
  line.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    if (c < 0x20 || c == 0x7F)
      line += ' ';
    else if (c == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) < 0xA0)
      line += kMark, ++i;
    else
      line += out[i];
  }
  return line;
}
