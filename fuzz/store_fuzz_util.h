// Shared checks of the mail store's fuzz targets.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "codec/charset.h"
#include "store/address.h"
#include "store/store.h"

namespace fuzz {

inline bool has_any(const std::string& s, const char* set) {
  return s.find_first_of(set) != std::string::npos;
}
inline bool edge(const std::string& s, const char* set) {
  return !s.empty() && (has_any(s.substr(0, 1), set) || has_any(s.substr(s.size() - 1), set));
}

// An address whose parts hold none of the characters that the address syntax gives a meaning
// to, beyond what the writer quotes: such an address must read back exactly as written.
inline bool plain_address(const addr_rec* a) {
  const char* ctl =
      "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16"
      "\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f";
  std::string all = a->addr + a->name + a->comment;
  if (all.find('\0') != std::string::npos || has_any(all, ctl) || has_any(all, "\\")) return false;
  if (has_any(a->addr, "\"'<>(),; ")) return false;
  if (has_any(a->name, "\"<>()") || edge(a->name, "' ")) return false;
  if (has_any(a->comment, "\"()") || edge(a->comment, "' ")) return false;
  return true;
}

// An address whose form in the composer's fields must read back as the same address: an
// address part without syntax characters, and a name and comment that do not begin or end
// with blanks or quotes once decoded, and decode to no further encoded words.
inline bool editable(const addr_rec* a) {
  const char* ctl =
      "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16"
      "\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x7f";
  std::string addr = a->addr;
  if (addr.find('\0') != std::string::npos || has_any(addr, ctl) || has_any(addr, "\"'<>(),; \\"))
    return false;
  for (const std::string& part : {a->name.str(), a->comment.str()}) {
    if (part.find('\0') != std::string::npos) return false;
    std::string d = header_to_utf8(qu::unescaped_phrase(part));
    if (d.find("=?") != std::string::npos || edge(d, " \"'")) return false;
  }
  return true;
}

inline bool plain_chain(const addr_rec* a) {
  int n = 0;
  bool all_at = true;
  for (const addr_rec* r = a; r; r = r->next, ++n) {
    if (!plain_address(r)) return false;
    if (r->addr.find('@') == std::string::npos) all_at = false;
  }
  // a list in a From field is taken as one only when each part is a real address
  return n <= 1 || all_at;
}

inline std::string dump(const addr_rec* a) {
  std::string s;
  for (; a; a = a->next) s += "[" + a->name + "|" + a->addr + "|" + a->comment + "]";
  return s;
}

inline void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

}  // namespace fuzz
