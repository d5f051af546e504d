// Text of any character set turned into UTF-8 for display: the program's tables for the 8-bit
// sets it has, iconv for the rest.
#include <errno.h>
#include <iconv.h>
#include <strings.h>

#include <cstring>
#include <deque>
#include <string>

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

iconv_t open_to_utf8(const char* name) {
  if (!name || !*name) return reinterpret_cast<iconv_t>(-1);
  return iconv_open("UTF-8", name);
}

}  // namespace

utf8_decoder::utf8_decoder(const charset_rec* cs) {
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

utf8_decoder::utf8_decoder(const char* name) {
  if (!name || same(name, "us-ascii")) return;
  int pos = get_charset_pos(name);
  if (pos >= 0) {
    utf8_decoder d(&supp_charsets[pos]);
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

std::string utf8_decoder::feed(const char* data, size_t len) {
  std::string out;
  switch (kind_) {
    case kind::utf8:
      out.assign(data, len);
      return out;
    case kind::latin1:
    case kind::table:
      out.reserve(len + len / 4);
      for (size_t i = 0; i < len; ++i) {
        auto b = static_cast<unsigned char>(data[i]);
        char32_t c = b < 0x80 || kind_ == kind::latin1 ? b : table_[b - 0x80];
        if (c)
          put_utf8(out, c);
        else
          out.push_back(static_cast<char>(b));  // not in the set: kept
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
      // a byte the set does not define: kept, and the reading goes on after it
      if (ol < 1) continue;
      *op++ = *ip++;
      --ol;
      --il;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  out.resize(static_cast<size_t>(op - out.data()));
  return out;
}

std::string utf8_decoder::finish() {
  std::string rest;
  rest.swap(held_);
  if (cd_) iconv(static_cast<iconv_t>(cd_), nullptr, nullptr, nullptr, nullptr);
  return rest;
}

std::string charset_to_utf8(const std::string& text, const charset_rec* cs) {
  utf8_decoder d(cs);
  std::string out = d.feed(text.data(), text.size());
  return out + d.finish();
}

std::string charset_to_utf8(const std::string& text, const char* name) {
  utf8_decoder d(name);
  std::string out = d.feed(text.data(), text.size());
  return out + d.finish();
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

std::string header_to_utf8(std::string_view text) {
  std::string out;
  for (const header_piece& p : split_encoded_words(text)) {
    if (!p.word)
      out += is_utf8_text(p.text) ? p.text : charset_to_utf8(p.text, static_cast<const charset_rec*>(nullptr));
    else if (get_charset_pos(p.charset.c_str()) >= 0 || iconv_charset(p.charset.c_str()))
      out += charset_to_utf8(p.text, p.charset.c_str());
    else
      out += p.raw;  // a set nobody here can read: the word as it came
  }
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}
