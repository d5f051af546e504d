/*
 * Keeps a table of character sets looked up by name and converts text in place for display.
 * Entries sharing a code form one set whose first entry is the canonical name, and an entry with
 * code 255 ends the scans, so adding and removing must keep it right behind the used entries. The
 * built-in entries are filled in during static initialization; restore_charsets then lays
 * configured fonts, aliases and defaults over them, and save_charset_aliases writes user aliases
 * back. UTF-8 text is decoded, looked up in a reverse table of the target set and otherwise
 * replaced by look-alikes; utf8_conv also carries a cut character over to its next call.
 */
#include "codec/charset.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <utility>
#include <vector>

#include "base/report.h"
#include "base/utf8_rules.h"
#include "config/cfgfile.h"
#include "codec/charset_tables.h"

charset_rec supp_charsets[MAX_CHARSETS];
int def_charset = 0;
int def_encoding = 4;

namespace {

// Same value as the default charset_code of charset_rec, so a cleared slot also stops a scan of
// the table.
constexpr int CODE_END = 255;
constexpr int CODE_KOI8R = 11;
constexpr int CODE_UTF8 = 12;

// Code of the 8-bit set UTF-8 text is converted to for display.
int utf8_display_code = 1;

// Font style, font size and conv_data keep the defaults of charset_rec; a null description is
// stored as an empty string.
charset_rec make_entry(int code, const char* name, const char* descr, char* (*conv)(char*)) {
  charset_rec r;
  r.charset_code = code;
  r.charset_name = name;
  r.descr = descr ? descr : "";
  r.conv = conv;
  r.charset_flags = CHARSET_BUILTIN;
  return r;
}

charset_rec end_entry() {
  charset_rec r = make_entry(CODE_END, "unknown", "Gibrish", nullptr);
  r.charset_flags = 0;
  return r;
}

bool same_name(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Doubles as the position of the end entry. Unlike the other scans it is also bounded by the table
// size, so it stops even when no end entry is in place.
int used_entries() {
  int n = 0;
  while (n < MAX_CHARSETS && supp_charsets[n].charset_code != CODE_END) ++n;
  return n;
}

// Gives the position of the set's canonical entry, which is why table order matters: an alias must
// stand behind the name it belongs to. The end entry is not searched, so code 255 gives -1.
int first_of_code(int code) {
  for (int i = 0; supp_charsets[i].charset_code != CODE_END; ++i)
    if (supp_charsets[i].charset_code == code) return i;
  return -1;
}

bool is_canonical(int pos) { return first_of_code(supp_charsets[pos].charset_code) == pos; }

// Closes the gap by moving the later entries down one slot, the end entry included, then clears
// the slot the end entry left. Positions above `pos` drop by one, so a position kept from before
// the call may name another entry.
void remove_entry(int pos) {
  int n = used_entries();
  for (int i = pos; i < n; ++i) supp_charsets[i] = std::move(supp_charsets[i + 1]);
  supp_charsets[n] = charset_rec{};
}

// Fills the slots from 0 and returns how many it used; the caller puts the end entry there.
// Canonical spellings come before their variants, so iso-8859-2 at position 2 is canonical and
// iso8859-2 at position 12 is its alias.
int fill_builtin() {
  static const char* const descr[] = {"Latin-1",  "Latin-2", "Esperanto", "Baltic", "Cyrillic",
                                      "Arabic",   "Greek",   "Hebrew",    "Turkish", "Nordic"};
  int n = 0;
  supp_charsets[n++] = make_entry(0, "us-ascii", "English", nullptr);
  char name[16];
  for (int i = 1; i <= 10; ++i) {
    std::snprintf(name, sizeof name, "iso-8859-%d", i);
    supp_charsets[n++] = make_entry(i, name, descr[i - 1], i == 8 ? hebrew_conv : nullptr);
  }
  for (int i = 1; i <= 10; ++i) {
    std::snprintf(name, sizeof name, "iso8859-%d", i);
    supp_charsets[n++] = make_entry(i, name, descr[i - 1], i == 8 ? hebrew_conv : nullptr);
  }
  supp_charsets[n++] = make_entry(CODE_KOI8R, "KOI8-R", "Russian", nullptr);
  // Must land on position 22, the value of CHARSET_UTF8: one entry for us-ascii, two groups of ten
  // and KOI8-R fill positions 0 to 21. An entry inserted further up would shift it.
  supp_charsets[n++] = make_entry(CODE_UTF8, "utf-8", "Unicode", utf8_conv);
  supp_charsets[n++] = make_entry(CODE_UTF8, "utf8", "Unicode", utf8_conv);
  // Supersets of Latin-1 that most mail from Windows programs declares.
  supp_charsets[n++] = make_entry(1, "windows-1252", "Western", cp1252_conv);
  // Code 1 makes this name an alias of iso-8859-1 that shares its font settings, yet the entry has
  // its own conversion. A user alias of code 1 gets the conversion of the canonical entry instead,
  // see add_charset.
  supp_charsets[n++] = make_entry(1, "iso-8859-15", "Latin-9", latin9_conv);
  static_assert(CHARSET_BUILTINS == 26, "built-in entries");
  return n;
}

// Fills the table before main runs. The object has to stay below supp_charsets, because objects in
// one source file are initialized in the order they are defined.
struct table_init {
  table_init() { reset_charsets(); }
} the_table_init;

// ---- UTF-8 to an 8-bit set -----------------------------------------------------------------

using rev_map = std::vector<std::pair<char32_t, unsigned char>>;

// Code point to byte for the upper half of the set `code` (1-11), sorted by code point.
const rev_map& reverse_map(int code) {
  // Each map is built on first use and kept for the program's life. Index 0 stays unused, so a
  // code can serve directly as the index.
  static std::array<rev_map, 12> maps;
  static std::array<bool, 12> built{};
  if (!built[code]) {
    built[code] = true;
    if (code >= 1 && code <= qu::cs::eight_bit_sets_num) {
      const char16_t* up = qu::cs::eight_bit_sets[code - 1].upper;
      for (int i = 0; i < 128; ++i)
        if (up[i]) maps[code].emplace_back(up[i], static_cast<unsigned char>(128 + i));
      // byte_for finds code points by binary search, which needs this order.
      std::sort(maps[code].begin(), maps[code].end());
    }
  }
  return maps[code];
}

// Returns the byte that stands for `cp` in the set `code`, or -1 when there is none. ASCII passes
// whatever the code, so with code 0 (us-ascii) the characters from 128 up are reported as missing.
int byte_for(char32_t cp, int code) {
  if (cp < 128) return static_cast<int>(cp);
  if (code < 1 || code > qu::cs::eight_bit_sets_num) return -1;
  const rev_map& m = reverse_map(code);
  // Byte 0 sorts before the stored bytes, which start at 128, so the search lands on the first
  // pair with this code point, if there is one.
  auto it = std::lower_bound(m.begin(), m.end(), std::make_pair(cp, static_cast<unsigned char>(0)));
  if (it != m.end() && it->first == cp) return it->second;
  return -1;
}

// A plain-text look-alike of a character the font cannot show; never longer than the
// character's UTF-8 form, so conversion in place stays possible.
const char* look_alike(char32_t cp) {
  switch (cp) {
    case 0x2018: case 0x2019: case 0x201A: case 0x201B: case 0x2032: case 0x02BC:
      return "'";
    case 0x201C: case 0x201D: case 0x201E: case 0x201F: case 0x2033: case 0x00AB: case 0x00BB:
      return "\"";
    case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015: case 0x2212:
      return "-";
    case 0x2026:
      return "...";
    case 0x2022: case 0x2023: case 0x2043: case 0x00B7:
      return "*";
    case 0x00A0: case 0x2002: case 0x2003: case 0x2004: case 0x2005: case 0x2006: case 0x2007:
    case 0x2008: case 0x2009: case 0x200A: case 0x202F: case 0x205F:
      return " ";
    case 0x200B: case 0x200C: case 0x200D: case 0x2060: case 0xFEFF:
      return "";  // invisible by nature
    case 0x20AC:
      return "EUR";
    case 0x2122:
      return "TM";
    default:
      return nullptr;
  }
}

// Reads one UTF-8 character at s[i..n). Returns its length and stores the code point, or
// returns the number of bytes that form one malformed unit with cp set to 0xFFFFFFFF.
size_t read_utf8(const unsigned char* s, size_t i, size_t n, char32_t* cp) {
  unsigned c = s[i];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  size_t len;
  char32_t v;
  char32_t min;
  // C0 and C1 could only start overlong forms, and bytes above F4 only code points past 10FFFF, so
  // they fall through to the malformed case along with stray continuation bytes.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, v = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, v = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, v = c & 0x07, min = 0x10000;
  } else {
    *cp = 0xFFFFFFFF;
    return 1;
  }
  size_t k = 1;
  for (; k < len; ++k) {
    if (i + k >= n || (s[i + k] & 0xC0) != 0x80) {
      *cp = 0xFFFFFFFF;
      // The byte that broke the sequence is not counted, so it is read afresh as the next
      // character: E2 41 gives one malformed unit of length 1 and then "A".
      return k;
    }
    v = (v << 6) | (s[i + k] & 0x3F);
  }
  // Refuses what the lead byte alone does not reveal: overlong forms such as E0 80 80 (value 0,
  // below 0x800), values past 10FFFF and surrogates.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
    *cp = 0xFFFFFFFF;
    return len;
  }
  *cp = v;
  return len;
}

// Converts s[0..n) into `out` (which may be s itself: the output never outruns the input).
size_t convert_utf8(const unsigned char* s, size_t n, char* out, int code) {
  size_t o = 0;
  for (size_t i = 0; i < n;) {
    char32_t cp;
    size_t len = read_utf8(s, i, n, &cp);
    // The whole character has been read before anything is written, which lets `out` be `s`
    // itself. The output stays within the bytes consumed: a malformed unit of one or more bytes
    // gives one "?", and the three bytes of an ellipsis give "...".
    i += len;
    if (cp == 0xFFFFFFFF) {
      out[o++] = '?';
      continue;
    }
    int b = byte_for(cp, code);
    if (b >= 0) {
      out[o++] = static_cast<char>(b);
      continue;
    }
    const char* alike = look_alike(cp);
    if (!alike) alike = "?";
    // An empty look-alike writes nothing, so zero-width characters vanish instead of becoming "?".
    for (; *alike; ++alike) out[o++] = *alike;
  }
  return o;
}

// Indexed by set code, with us-ascii sharing the Latin-1 font. Codes above KOI8-R, such as those
// of added sets, fall back to iso8859-1.
const char* registry_of_code(int code) {
  static const char* const names[] = {"iso8859-1", "iso8859-1", "iso8859-2", "iso8859-3",
                                      "iso8859-4", "iso8859-5", "iso8859-6", "iso8859-7",
                                      "iso8859-8", "iso8859-9", "iso8859-10", "koi8-r"};
  if (code >= 0 && code <= CODE_KOI8R) return names[code];
  return "iso8859-1";
}

}  // namespace

// User aliases, added sets and changed font settings are lost here, and the UTF-8 display set
// returns to Latin-1. def_charset and def_encoding keep their values until restore_charsets reads
// them again.
void reset_charsets() {
  for (auto& e : supp_charsets) e = charset_rec{};
  int n = fill_builtin();
  supp_charsets[n] = end_entry();
  utf8_display_code = 1;
}

// Names are compared without regard to case. The end entry is not compared, so asking for
// "unknown" gives -1 unless a set of that name was added; null gives -1 too.
int get_charset_pos(const char* name) {
  if (!name) return -1;
  for (int i = 0; supp_charsets[i].charset_code != CODE_END; ++i)
    if (same_name(supp_charsets[i].charset_name, name)) return i;
  return -1;
}

int get_charset_code(const char* name) {
  int pos = get_charset_pos(name);
  return pos < 0 ? -1 : supp_charsets[pos].charset_code;
}

int is_charset_alias(const char* name) {
  int pos = get_charset_pos(name);
  if (pos < 0) return -1;
  int first = first_of_code(supp_charsets[pos].charset_code);
  // The added 1 keeps an alias of position 0 apart from the answer 0 for a canonical name. For
  // "utf8" at position 23, the canonical entry is 22 and the result 23.
  return first == pos ? 0 : first + 1;
}

// Reads the canonical entry, whichever of the set's names was asked for.
int get_charset_style(const char* name) {
  int pos = get_charset_pos(name);
  return pos < 0 ? -1 : supp_charsets[first_of_code(supp_charsets[pos].charset_code)].font_style;
}

int get_charset_size(const char* name) {
  int pos = get_charset_pos(name);
  return pos < 0 ? -1 : supp_charsets[first_of_code(supp_charsets[pos].charset_code)].font_size;
}

// Writes the style to all names of the set, so the canonical entry and its aliases stay in step.
// The value is stored without a range check.
int set_charset_style(const char* name, int style) {
  int code = get_charset_code(name);
  if (code < 0) return -1;
  for (int i = 0; supp_charsets[i].charset_code != CODE_END; ++i)
    if (supp_charsets[i].charset_code == code) supp_charsets[i].font_style = style;
  return 0;
}

int set_charset_size(const char* name, int size) {
  int code = get_charset_code(name);
  if (code < 0) return -1;
  for (int i = 0; supp_charsets[i].charset_code != CODE_END; ++i)
    if (supp_charsets[i].charset_code == code) supp_charsets[i].font_size = size;
  return 0;
}

// A `code` of 0 or more adds an alias to that existing set; a negative one starts a new set.
// Returns 0 on success and -1 on refusal, leaving the table unchanged in that case.
int add_charset(const char* name, const char* descr, int code) {
  if (!name) return -1;
  if (get_charset_pos(name) >= 0) {
    display_msg(MSG_WARN, "add charset", "Charset already exists");
    return -1;
  }
  int first = -1;
  if (code >= 0) {
    int count = 0;
    for (int i = 0; supp_charsets[i].charset_code != CODE_END; ++i)
      if (supp_charsets[i].charset_code == code) {
        if (first < 0) first = i;
        ++count;
      }
    if (first < 0) {
      display_msg(MSG_WARN, "add charset", "Can not add alias to non-existent charset");
      return -1;
    }
    // `count` includes the canonical name, so 9 entries mean 8 aliases and no room for another.
    // Built-in aliases count as well: code 1 starts out with three.
    if (count > MAX_CHARSET_ALIASES) {
      display_msg(MSG_WARN, "add charset", "Can not have more then 8 aliases of the same charset");
      return -1;
    }
  } else {
    // A new set takes the code after the highest one in use.
    code = 0;
    for (int i = 0; supp_charsets[i].charset_code != CODE_END; ++i)
      code = std::max(code, supp_charsets[i].charset_code + 1);
    if (code >= CODE_END) {
      display_msg(MSG_WARN, "add charset", "Too many charsets");
      return -1;
    }
  }
  int n = used_entries();
  // Adding needs two slots, the new entry's and the one the end entry moves to. With 64 slots, at
  // most 63 entries can be in use.
  if (n >= MAX_CHARSETS - 1) {
    display_msg(MSG_WARN, "add charset", "Too many charsets");
    return -1;
  }
  // The end entry moves up first, since the new entry takes over its slot.
  supp_charsets[n + 1] = std::move(supp_charsets[n]);
  charset_rec r;
  r.charset_code = code;
  r.charset_name = name;
  r.descr = descr ? descr : "";
  r.charset_flags = 0;
  // An alias starts with the conversion and font of its canonical entry; a new set keeps the
  // defaults of charset_rec and has no conversion.
  if (first >= 0) {
    r.conv = supp_charsets[first].conv;
    r.conv_data = supp_charsets[first].conv_data;
    r.font_style = supp_charsets[first].font_style;
    r.font_size = supp_charsets[first].font_size;
  }
  supp_charsets[n] = std::move(r);
  return 0;
}

// An alias name removes just that alias, unless it is built in. A canonical name removes all
// entries of the set that are not built in: an added set disappears with its aliases, while a
// built-in set loses its user aliases, keeps its own names and still gives 0.
int del_charset(const char* name) {
  int pos = get_charset_pos(name);
  if (pos < 0) return -1;
  if (!is_canonical(pos)) {
    if (supp_charsets[pos].charset_flags & CHARSET_BUILTIN) {
      display_msg(MSG_WARN, "delete charset alias", "This is a predefined alias\ncan not delete it");
      return -1;
    }
    remove_entry(pos);
    return 0;
  }
  int code = supp_charsets[pos].charset_code;
  // `i` advances only when nothing was removed, because remove_entry moves the next entry into the
  // current slot.
  for (int i = 0; supp_charsets[i].charset_code != CODE_END;) {
    if (supp_charsets[i].charset_code == code && !(supp_charsets[i].charset_flags & CHARSET_BUILTIN))
      remove_entry(i);
    else
      ++i;
  }
  return 0;
}

void restore_charsets() {
  for (int i = 0; supp_charsets[i].charset_code != CODE_END; ++i) {
    if (!is_canonical(i)) continue;
    // The entry may move when an alias is added; work on a copy of the name.
    std::string name = supp_charsets[i].charset_name;
    int code = supp_charsets[i].charset_code;
    // Fonts are set before the aliases are added, as add_charset copies them from the canonical
    // entry. The value already in the table serves as the default for a missing setting.
    set_charset_style(name.c_str(),
                      b_getcfg_int(nullptr, (name + "FStyle").c_str(), supp_charsets[i].font_style));
    set_charset_size(name.c_str(),
                     b_getcfg_int(nullptr, (name + "FSize").c_str(), supp_charsets[i].font_size));
    std::string key = name + "Alias";
    if (!cfg_exist(key.c_str())) continue;
    std::string text = b_getcfg_str(nullptr, key.c_str(), "");
    std::vector<std::string> tok;
    size_t p = 0;
    while (true) {
      p = text.find_first_not_of(" \t", p);
      if (p == std::string::npos) break;
      size_t e = text.find_first_of(" \t", p);
      if (e == std::string::npos) e = text.size();
      // Longer words are cut to 12 characters and the rest is skipped, since `p` moves on to the
      // end of the whole word.
      tok.push_back(text.substr(p, std::min(e - p, MAX_CHARSET_TOKEN_LEN)));
      p = e;
    }
    // Words are taken in pairs of name and description, "-" meaning no description: "l1 Western l2
    // -" adds l1 described as Western and l2 without a description. An unpaired last word is
    // ignored.
    for (size_t k = 0; k + 1 < tok.size(); k += 2) {
      const char* d = tok[k + 1] == "-" ? nullptr : tok[k + 1].c_str();
      if (get_charset_pos(tok[k].c_str()) >= 0) continue;  // already known: nothing to say
      add_charset(tok[k].c_str(), d, code);
    }
  }
  int disp = get_charset_code(b_getcfg_str(nullptr, "utf-8FCharset", "iso-8859-1"));
  // Only codes 0 to 11 can be a display set, so a name that is unknown, or one for UTF-8 or an
  // added set, falls back to Latin-1.
  utf8_display_code = (disp >= 0 && disp <= CODE_KOI8R) ? disp : 1;

  def_encoding = b_getcfg_int(nullptr, "encoding", 4);
  if (def_encoding < 0 || def_encoding > 5) def_encoding = 4;
  def_charset = b_getcfg_int(nullptr, "charset", 0);
  // Checked last because the position may refer to an alias added by the loop above.
  if (def_charset < 0 || def_charset >= used_entries()) def_charset = 0;
}

// Writes the format restore_charsets reads: names and descriptions in turn, parted by blanks.
// Built-in aliases are left out, since fill_builtin supplies them.
void save_charset_aliases() {
  for (int i = 0; supp_charsets[i].charset_code != CODE_END; ++i) {
    if (!is_canonical(i)) continue;
    std::string list;
    // Aliases stand behind their canonical entry, so the search can start just after it.
    for (int j = i + 1; supp_charsets[j].charset_code != CODE_END; ++j) {
      const charset_rec& a = supp_charsets[j];
      if (a.charset_code != supp_charsets[i].charset_code || (a.charset_flags & CHARSET_BUILTIN))
        continue;
      if (!list.empty()) list += ' ';
      list += a.charset_name + " " + (a.descr.empty() ? std::string("-") : a.descr);
    }
    std::string key = supp_charsets[i].charset_name + "Alias";
    if (!list.empty())
      b_putcfg_str(nullptr, key.c_str(), list.c_str());
    else if (cfg_exist(key.c_str()))
      b_delcfg_str(nullptr, key.c_str());
  }
}

// Returns 0 when allowed. A position outside the used entries is refused without a message, an
// alias with one.
int charset_can_alias(int pos) {
  if (pos < 0 || pos >= used_entries()) return -1;
  if (!is_canonical(pos)) {
    display_msg(MSG_WARN, "add charset alias", "Can not make alias to alias");
    return -1;
  }
  return 0;
}

// Blanks have to be refused because they part the words of the saved alias list. An empty text
// passes here; charset_add_alias refuses an empty name itself.
int check_charset_token(const char* text, const char* what) {
  if (!text) return -1;
  if (std::strlen(text) > MAX_CHARSET_TOKEN_LEN) {
    display_msg(MSG_WARN, "add charset alias", "charset %s can not be longer then 12 characters",
                what);
    return -1;
  }
  for (const char* p = text; *p; ++p)
    if (!std::isgraph(static_cast<unsigned char>(*p))) {
      display_msg(MSG_WARN, "add charset alias", "invalid character in charset %s", what);
      return -1;
    }
  return 0;
}

int charset_add_alias(int pos, const char* name, const char* descr) {
  if (charset_can_alias(pos) != 0) return -1;
  if (!name || !*name || check_charset_token(name, "name") != 0) return -1;
  if (descr && check_charset_token(descr, "description") != 0) return -1;
  return add_charset(name, descr && *descr ? descr : nullptr, supp_charsets[pos].charset_code);
}

int charset_del_alias(int pos) {
  if (pos < 0 || pos >= used_entries()) return -1;
  if (is_canonical(pos)) {
    display_msg(MSG_WARN, "delete charset alias", "Only charset aliases can be deleted");
    return -1;
  }
  // A copy, because removing the entry overwrites the record this name lives in. del_charset still
  // refuses the alias if it is built in.
  std::string name = supp_charsets[pos].charset_name;
  return del_charset(name.c_str());
}

std::string charset_line(int pos) {
  if (pos < 0 || pos >= used_entries()) return {};
  const charset_rec& r = supp_charsets[pos];
  int first = first_of_code(r.charset_code);
  const char* alias_of = first == pos ? "" : supp_charsets[first].charset_name.c_str();
  char buf[80];
  // Size before style, as the list's heading names them.
  std::snprintf(buf, sizeof buf, "%-11.11s %-11.11s %-11.11s %-4d %-4d", r.charset_name.c_str(),
                r.descr.c_str(), alias_of, r.font_size, r.font_style);
  return buf;
}

// The range of the Hebrew letters, final forms included, in ISO 8859-8.
int ishebrew(int c) { return c >= 224 && c <= 250 ? 1 : 0; }

// Turns stored order into display order by reversing each Hebrew run while other text keeps its
// order. Letters A, B, a space and C come out as C, space, B, A. Text over 250 bytes is left as it
// is and null returned, so a caller has to tell that from success.
char* hebrew_conv(char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  if (n > 250) return nullptr;
  std::string out;
  out.reserve(n);
  size_t ins = 0;
  bool run = false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (ishebrew(c)) {
      if (!run) ins = out.size();
      run = true;
      // Inserting at the fixed start of the run, not at the end, is what reverses it.
      out.insert(out.begin() + static_cast<long>(ins), static_cast<char>(c));
    } else if ((c < 128 && std::isalnum(c)) || c < 32 || c == 127) {
      // ASCII letters, digits and control characters end the run; the next Hebrew letter starts a
      // new one behind them.
      run = false;
      out.push_back(static_cast<char>(c));
      ins = out.size();
    } else if (run) {
      // Blanks, punctuation and other high bytes inside a run are reversed along with it, so words
      // parted by a blank stay one run.
      out.insert(out.begin() + static_cast<long>(ins), static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(c));
      ins = out.size();
    }
  }
  // Each byte was put into `out` exactly once, so the length is unchanged and the terminating null
  // in `text` still stands.
  std::memcpy(text, out.data(), n);
  return text;
}

char* cp1252_conv(char* text) {
  if (!text) return nullptr;
  // 0x80-0x9F of Windows-1252; '?' for the bytes it leaves undefined.
  static const char look[33] = "E?,f\".++^%S<O?Z?" "?''\"\"*--~Ts>o?zY";
  for (char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x80 && c <= 0x9F) *p = look[c - 0x80];
  }
  return text;
}

char* latin9_conv(char* text) {
  if (!text) return nullptr;
  for (char* p = text; *p; ++p) {
    // Without the cast, a platform with signed char would give negative values here that match
    // none of the labels.
    switch (static_cast<unsigned char>(*p)) {
      case 0xA4: *p = 'E'; break;  // euro sign
      case 0xA6: *p = 'S'; break;
      case 0xA8: *p = 's'; break;
      case 0xB4: *p = 'Z'; break;
      case 0xB8: *p = 'z'; break;
      case 0xBC: *p = 'O'; break;  // OE
      case 0xBD: *p = 'o'; break;  // oe
      case 0xBE: *p = 'Y'; break;
      default: break;
    }
  }
  return text;
}

namespace {
// Bytes of a character cut off at the end of the last piece converted by utf8_conv.
unsigned char utf8_held[4];
// Shared by all calls of utf8_conv, so the pieces of two texts must not be mixed, and a null call
// is needed before a new text if the last one may have ended inside a character.
size_t utf8_held_len = 0;

// Bytes of the character that `c` starts; 1 for a byte that starts none.
size_t utf8_seq_len(unsigned char c) {
  return static_cast<size_t>(std::max(qu::utf8::sequence_length(c), 1));
}
}  // namespace

// Works in three steps: complete a character held from the last call, hold back one cut off at the
// end of this piece, and convert what lies between. The result may be empty when the piece held
// nothing but part of a character.
char* utf8_conv(char* text) {
  if (!text) {
    utf8_held_len = 0;
    return nullptr;
  }
  auto* s = reinterpret_cast<unsigned char*>(text);
  size_t n = std::strlen(text);
  size_t i = 0, o = 0;
  if (utf8_held_len) {
    // The viewer converts a text piece by piece (decoded lines of at most 254 bytes), so a
    // character may begin at the end of one piece and end in the next.
    size_t need = utf8_seq_len(utf8_held[0]);
    size_t k = 0;
    while (utf8_held_len + k < need && k < n && (s[k] & 0xC0) == 0x80) ++k;
    if (utf8_held_len + k == need) {
      unsigned char whole[4];
      std::memcpy(whole, utf8_held, utf8_held_len);
      std::memcpy(whole + utf8_held_len, s, k);
      char conv[8];
      // Converted into a separate buffer because the result may be longer than the bytes this
      // piece supplied. If the display set lacks the euro sign and only its last byte is here,
      // "EUR" would need three places where one is certain.
      size_t m = convert_utf8(whole, need, conv, utf8_display_code);
      // At least one byte of the character is in this piece: one byte of output always fits.
      if (m == 1)
        text[o++] = conv[0];
      else if (m > 1)
        text[o++] = '?';  // a longer look-alike would not fit in place
      // The bytes that completed the character are skipped. There is at least one, and at most one
      // byte has been written, so `o` does not pass `i` and the conversion below can still work in
      // place.
      i = k;
      utf8_held_len = 0;
    } else if (k == n) {
      std::memcpy(utf8_held + utf8_held_len, s, k);  // still not complete
      utf8_held_len += k;
      text[0] = '\0';
      return text;
    } else {
      utf8_held_len = 0;  // the rest never came: the piece before was cut short
    }
  }
  size_t end = n;
  // Looks back for the last byte that is not a continuation byte; three steps suffice, as a cut
  // character has at most three of its four bytes. For a piece ending in E2 82, the second step
  // finds E2, which needs 3 bytes, so both are held. The limit n - i keeps bytes already used
  // above out of the search.
  for (size_t back = 1; back <= 3 && back <= n - i; ++back) {
    unsigned char c = s[n - back];
    if ((c & 0xC0) == 0x80) continue;
    if (utf8_seq_len(c) > back) {
      end = n - back;
      std::memcpy(utf8_held, s + end, back);
      utf8_held_len = back;
    }
    break;
  }
  o += convert_utf8(s + i, end - i, text + o, utf8_display_code);
  text[o] = '\0';
  return text;
}

// Plain ASCII and empty text give false, since nothing in them tells UTF-8 from another set. A
// stray high byte or a sequence cut off at the end also gives false.
bool is_utf8_text(const std::string& s) {
  bool high = false;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = utf8_seq_len(c);
    if ((c >= 0x80 && n == 1) || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    high = high || n > 1;
    i += n;
  }
  return high;
}

std::string utf8_to_charset(const std::string& text, int code) {
  // The input length is enough room, because convert_utf8 does not write more than it reads; the
  // surplus is trimmed afterwards.
  std::string out(text.size(), '\0');
  size_t o = convert_utf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                          out.data(), code);
  out.resize(o);
  return out;
}

const char* get_charset_font_registry(int pos) {
  if (pos < 0 || pos >= used_entries()) return nullptr;
  int code = supp_charsets[pos].charset_code;
  if (code == CODE_UTF8) code = utf8_display_code;
  return registry_of_code(code);
}

int get_utf8_display_code() { return utf8_display_code; }
