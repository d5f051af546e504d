#include "store/header.h"

#include <strings.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/report.h"

char* mmsg = nullptr;
long mmpos = 0;
long mmlen = 0;
long mmmax = 0;
long mmofft = 0;
int mmapfd = -1;

namespace {

// Whether the current mapping was made for the cursor (and so is the cursor's to unmap).
bool mm_owned = false;

// Enlarges a growable mapping; geometric steps keep a very long line linear to read.
bool mm_grow() {
  if (mmapfd < 0 || mmlen >= mmmax) return false;
  long want = std::min(mmmax, mmlen + std::max(1024L, mmlen));
  void* p = ::mmap(nullptr, static_cast<size_t>(want), PROT_READ, MAP_PRIVATE, mmapfd, 0);
  if (p == MAP_FAILED) {
    display_msg(MSG_WARN, "mmgets", "MMAP failed");
    return false;
  }
  if (mmsg && mm_owned) ::munmap(mmsg, static_cast<size_t>(mmlen));
  mmsg = static_cast<char*>(p);
  mmlen = want;
  mm_owned = true;
  return true;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// An mbox separator ("From " and the envelope), not a From field written with a blank before
// its colon.
bool is_envelope_line(std::string_view line) {
  // most lines are told apart by their first letter, without a call
  if (line.size() < 5 || (line[0] | 0x20) != 'f' || (line[1] | 0x20) != 'r' ||
      (line[2] | 0x20) != 'o' || (line[3] | 0x20) != 'm' || line[4] != ' ')
    return false;
  size_t i = 5;
  while (i < line.size() && blank(line[i])) ++i;
  return i >= line.size() || line[i] != ':';
}

// Trailing blanks, tabs and line-end characters go: they do not survive a rewrite anyway.
template <class S>
void rtrim(S& s) {
  while (!s.empty() && (blank(s.back()) || s.back() == '\r' || s.back() == '\n')) s.pop_back();
}

void append_addr(addr_rec*& chain, addr_rec* more) {
  if (!more) return;
  if (!chain) {
    chain = more;
    return;
  }
  addr_rec* a = chain;
  while (a->next) a = a->next;
  a->next = more;
  chain->num_addr += more->num_addr;
  more->num_addr = 0;
}

// A From field usually holds one address, but a display name with an unquoted comma is common
// too. Take it as a list only when every part of the list is a real address.
addr_rec* parse_from(std::string_view text, bool short_mode) {
  addr_rec* list = qu::get_address(text, short_mode ? ADDR_FIRST : 0);
  bool all_real = list != nullptr;
  for (addr_rec* a = list; a; a = a->next)
    if (a->addr.find('@') == std::string::npos) all_real = false;
  if (all_real) return list;
  discard_address(list);
  return qu::get_address(text, ADDR_SINGLE);
}

}  // namespace

long mmtell(int) { return mmofft + mmpos; }

int mmseek(int, long offset, int whence) {
  long target;
  switch (whence) {
    case 0:
      target = offset - mmofft;
      break;
    case 1:
      target = mmpos + offset;
      break;
    case 2:
      target = mmlen + offset;
      break;
    default:
      return -1;
  }
  if (!mmsg || target < 0 || target > mmlen) return -1;
  mmpos = target;
  return 0;
}

char* mmgets(char* buffer, size_t size, int) {
  if (!mmsg || mmpos >= mmmax || size == 0 || !buffer) return nullptr;
  for (;;) {
    size_t avail = static_cast<size_t>(std::max(0L, mmlen - mmpos));
    size_t n = std::min(avail, size - 1);
    const char* start = mmsg + mmpos;
    const void* nl = n ? std::memchr(start, '\n', n) : nullptr;
    if (nl)
      n = static_cast<size_t>(static_cast<const char*>(nl) - start) + 1;
    else if (n == avail && mmmax > mmlen) {
      if (!mm_grow()) return nullptr;
      continue;
    }
    if (n == 0 && avail == 0) return nullptr;
    std::memcpy(buffer, start, n);
    buffer[n] = '\0';
    mmpos += static_cast<long>(n);
    return buffer;
  }
}

namespace qu {

bool field_name_is(const std::string& name, const char* want) {
  size_t n = name.size();
  while (n && (name[n - 1] == ' ' || name[n - 1] == '\t')) --n;
  return n == std::strlen(want) && strncasecmp(name.data(), want, n) == 0;
}

namespace {

// A name of up to 16 bytes as two words that overlap when it is shorter: bytes [0, w) and
// [n - w, n), w = 8 for names of 8 bytes or more, else 4 (names of 4 to 7 bytes).
struct name_words {
  uint64_t head = 0, tail = 0;
};

name_words load_words(const char* p, size_t n) {
  name_words w;
  if (n >= 8) {
    std::memcpy(&w.head, p, 8);
    std::memcpy(&w.tail, p + n - 8, 8);
  } else {
    uint32_t h, t;
    std::memcpy(&h, p, 4);
    std::memcpy(&t, p + n - 4, 4);
    w.head = h;
    w.tail = t;
  }
  return w;
}

// A name the program reads: its letters in lower case, and 0x20 in the bytes that are letters.
// A name matches when its words with the mask set equal the lower-case words: a letter byte
// ORed with 0x20 gives its lower-case letter only from that letter in either case.
struct known_name {
  size_t n = 0;
  unsigned char first = 0;  // in lower case
  qu::field_kind kind = qu::field_kind::other;
  name_words lower, mask;
};

// The word of bytes [from, from + w) of `bytes` as load_words reads it from memory.
constexpr uint64_t word_of(const unsigned char* bytes, size_t from, size_t w) {
  uint64_t v = 0;
  for (size_t i = 0; i < w; ++i) {
    size_t shift = std::endian::native == std::endian::little ? i : w - 1 - i;
    v |= static_cast<uint64_t>(bytes[from + i]) << (8 * shift);
  }
  return v;
}

constexpr known_name make_known(std::string_view name, qu::field_kind kind) {
  known_name k;
  k.n = name.size();
  k.kind = kind;
  unsigned char lower[16] = {}, mask[16] = {};
  for (size_t i = 0; i < k.n; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    lower[i] = letter ? (c | 0x20) : c;
    mask[i] = letter ? 0x20 : 0;
  }
  k.first = lower[0];
  size_t w = k.n >= 8 ? 8 : 4;
  k.lower = {word_of(lower, 0, w), word_of(lower, k.n - w, w)};
  k.mask = {word_of(mask, 0, w), word_of(mask, k.n - w, w)};
  return k;
}

// The known names of four bytes or more by length: at most two, with different first letters.
constexpr size_t longest_known = 14;
struct known_names {
  known_name by_length[longest_known + 1][2] = {};
  constexpr known_names() {
    struct entry {
      std::string_view name;
      qu::field_kind kind;
    };
    constexpr entry all[] = {
        {"From", qu::field_kind::from},
        {"Date", qu::field_kind::date},
        {"Sender", qu::field_kind::sender},
        {"Subject", qu::field_kind::subject},
        {"X-RDate", qu::field_kind::x_rdate},
        {"Message-ID", qu::field_kind::message_id},
        {"References", qu::field_kind::references},
        {"In-Reply-To", qu::field_kind::in_reply_to},
        {"Content-Type", qu::field_kind::content_type},
        {"QUENDAstatus", qu::field_kind::status},
        {"Content-Length", qu::field_kind::content_length},
    };
    for (const entry& e : all) {
      known_name* slot = by_length[e.name.size()];
      if (slot[0].n) ++slot;
      *slot = make_known(e.name, e.kind);
    }
  }
};
constexpr known_names known;

// Names of fewer than four bytes, letter by letter.
bool same_letters(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    if ((x | 0x20) != (y | 0x20) || (x | 0x20) < 'a' || (x | 0x20) > 'z') return false;
  }
  return true;
}

}  // namespace

field_kind header_field_kind(std::string_view name) {
  size_t n = name.size();
  if (n < 2 || n > longest_known) return field_kind::other;
  const char* p = name.data();
  if (n < 4) {
    // To, Cc, Bcc
    if (n == 3) return same_letters(p, "Bcc", 3) ? field_kind::bcc : field_kind::other;
    if (same_letters(p, "To", 2)) return field_kind::to;
    return same_letters(p, "Cc", 2) ? field_kind::cc : field_kind::other;
  }
  unsigned char first = static_cast<unsigned char>(p[0]) | 0x20;
  for (const known_name& k : known.by_length[n]) {
    if (!k.n) break;
    if (k.first != first) continue;
    name_words w = load_words(p, n);
    if ((w.head | k.mask.head) == k.lower.head && (w.tail | k.mask.tail) == k.lower.tail)
      return k.kind;
    return field_kind::other;
  }
  return field_kind::other;
}

bool mmgetline(std::string& line) {
  line.clear();
  if (!mmsg || mmpos >= mmmax) return false;
  for (;;) {
    long avail = mmlen - mmpos;
    const char* start = mmsg + mmpos;
    const void* nl = avail > 0 ? std::memchr(start, '\n', static_cast<size_t>(avail)) : nullptr;
    if (nl) {
      long n = static_cast<const char*>(nl) - start + 1;
      line.append(start, static_cast<size_t>(n));
      mmpos += n;
      return true;
    }
    if (avail > 0) {
      line.append(start, static_cast<size_t>(avail));
      mmpos += avail;
    }
    if (!mm_grow()) return !line.empty();
  }
}

void mm_attach(char* text, long len, long max, long offt, int fd) {
  mm_detach();
  mmsg = text;
  mmpos = 0;
  mmlen = len;
  mmmax = fd >= 0 ? std::max(max, len) : len;
  mmofft = offt;
  mmapfd = fd;
  mm_owned = fd >= 0;
}

void mm_detach() {
  if (mmsg && mm_owned) ::munmap(mmsg, static_cast<size_t>(mmlen));
  mmsg = nullptr;
  mmpos = mmlen = mmmax = mmofft = 0;
  mmapfd = -1;
  mm_owned = false;
}

mm_state mm_save() { return {mmsg, mmpos, mmlen, mmmax, mmofft, mmapfd, mm_owned}; }

void mm_restore(const mm_state& s) {
  mmsg = s.msg;
  mmpos = s.pos;
  mmlen = s.len;
  mmmax = s.max;
  mmofft = s.offt;
  mmapfd = s.fd;
  mm_owned = s.owned;
}

msg_head* parse_header_text(const char* text, size_t len, unsigned flags, int* ended) {
  mm_state old = mm_save();
  mm_restore(
      {const_cast<char*>(text), 0, static_cast<long>(len), static_cast<long>(len), 0, -1, false});
  msg_head* h = get_msg_header(-1, flags, ended);
  mm_restore(old);
  return h;
}

}  // namespace qu

int strip_newline(char* text) {
  if (!text) return 0;
  size_t n = std::strlen(text);
  if (n == 0 || text[n - 1] != '\n') return 0;
  text[--n] = '\0';
  if (n && text[n - 1] == '\r') {
    text[n - 1] = '\0';
    return 2;
  }
  return 1;
}

// ---- fields -------------------------------------------------------------------------------------

field_rec* get_field(const char* line) {
  if (!line) return nullptr;
  return qu::get_field(std::string_view(line));
}

namespace qu {

field_rec* get_field(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > MAX_FIELD_NAME_LEN) return nullptr;
  field_rec* f = new (std::nothrow) field_rec;
  if (!f) {
    display_msg(MSG_WARN, "field parse", "malloc failed");
    return nullptr;
  }
  f->f_name.assign(line.substr(0, colon));
  size_t t = colon + 1;
  while (t < line.size() && blank(line[t])) ++t;
  f->f_line.assign(line.substr(t));
  rtrim(f->f_line);
  return f;
}

}  // namespace qu

field_rec* find_field(msg_rec* msg, const char* name) {
  if (!msg || !msg->header || !name || !*name || std::strlen(name) > 32) return nullptr;
  auto look = [&]() -> field_rec* {
    for (field_rec* f = msg->header->other_fields; f; f = f->next)
      if (!is_raw_line(f) && strcasecmp(f->f_name.c_str(), name) == 0) return f;
    return nullptr;
  };
  // A short header answers for what it holds (a remote folder's records hold more than the
  // short set); for other names the full header is loaded first.
  if (field_rec* f = look()) return f;
  if (!(msg->flags & MF_SHORT_HEADER) || is_short_header_field(name)) return nullptr;
  if (!msg->has_op(&qu::message_ops::get_header) || msg->get_header(msg) != 0 || !msg->header)
    return nullptr;
  return look();
}

void add_field(msg_rec* msg, const char* name, const char* text) {
  if (!msg || !name || !text || !msg->header) return;
  size_t n = std::strlen(name);
  if (n == 0 || n > MAX_FIELD_NAME_LEN) return;
  field_rec* f = new (std::nothrow) field_rec;
  if (!f) {
    display_msg(MSG_WARN, "malloc", "malloc failed");
    return;
  }
  f->f_name = name;
  f->f_line = text;
  f->next = msg->header->other_fields;
  msg->header->other_fields = f;
  f->f_num++;
}

void replace_field(msg_rec* msg, const char* name, const char* text) {
  if (!msg || !name || !text) return;
  if (field_rec* f = find_field(msg, name)) {
    f->f_line = text;
    return;
  }
  add_field(msg, name, text);
}

void delete_field(msg_rec* msg, field_rec* field) {
  if (!msg || !msg->header || !field) return;
  for (field_rec** pp = &msg->header->other_fields; *pp; pp = &(*pp)->next) {
    if (*pp == field) {
      *pp = field->next;
      delete field;
      return;
    }
  }
}

char* get_field_content(msg_rec* msg, const char* name, int* mode) {
  static char buf[256];
  if (mode) *mode = 0;
  if (!msg || !name || !msg->header) return nullptr;
  auto prefix = [name](const char* w) { return strncasecmp(name, w, std::strlen(w)) == 0; };
  bool whole = prefix("Message"), body = prefix("Body"), head = prefix("Header");
  if ((whole || body || head) && msg->has_op(&qu::message_ops::get_text) &&
      msg->get_text(msg, nullptr, 0) == 0 && msg->msg_body) {
    if (msg->has_op(&qu::message_ops::get_header)) msg->get_header(msg);
    if (whole || body) {
      if (mode) *mode = 1;
      unsigned long off = body ? std::min(msg->header->header_len, msg->msg_body_len) : 0;
      return msg->msg_body + off;
    }
    unsigned long n = std::min(msg->header->header_len, msg->msg_body_len);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy) {
      display_msg(MSG_WARN, "malloc", "malloc failed");
      return nullptr;
    }
    std::memcpy(copy, msg->msg_body, n);
    copy[n] = '\0';
    if (mode) *mode = 2;
    return copy;
  }
  if (prefix("Subject")) {
    const std::string& s = msg->header->subject;
    std::snprintf(buf, sizeof buf, "%s", s.empty() ? "nosubject" : s.c_str());
    return buf;
  }
  field_rec* f = find_field(msg, name);
  if (!f) return nullptr;
  std::snprintf(buf, sizeof buf, "%s", f->f_line.c_str());
  return buf;
}

void free_field_content(msg_rec* msg, char* text, int mode) {
  if (mode == 2) std::free(text);
  if ((mode == 1 || mode == 2) && msg && msg->has_op(&qu::message_ops::free_text))
    msg->free_text(msg);
}

// ---- the header parser --------------------------------------------------------------------------

namespace {

// Reads the hexadecimal digits of a status field (at most four).
unsigned status_flags(std::string_view text) {
  unsigned v = 0;
  int digits = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      break;
    v = v * 16 + static_cast<unsigned>(d);
    if (++digits == 4) break;
  }
  return v & MF_PERSISTENT_MASK;
}

// The first of each recorded field of a short header; the keys are joined at the end.
struct short_seen {
  bool content_type = false, own = false, reply_to = false, references = false;
  std::string own_key, reply_key, refs_key;
  void reset() {
    content_type = own = reply_to = references = false;
    own_key.clear();
    reply_key.clear();
    refs_key.clear();
  }
};

// "<...>" from `lt` up to its ">" (or the end; never past a NUL byte).
std::string_view id_key(std::string_view text, size_t lt) {
  if (lt == std::string_view::npos) return std::string_view();
  std::string_view rest = text.substr(lt);
  const void* gt = std::memchr(rest.data(), '>', rest.size());
  size_t end = gt ? static_cast<size_t>(static_cast<const char*>(gt) - rest.data()) + 1 : rest.size();
  if (const void* nul = std::memchr(rest.data(), '\0', end))
    end = static_cast<size_t>(static_cast<const char*>(nul) - rest.data());
  return rest.substr(0, end);
}

void record_short_field(msg_head* h, qu::field_kind kind, std::string_view text, short_seen& seen) {
  switch (kind) {
    case qu::field_kind::date:
      h->snt_time = qu::get_date(text);  // the last Date field says, as in a full read
      break;
    case qu::field_kind::content_type:
      if (!seen.content_type) {
        // as the list tells MIME mail: any type but plain text
        size_t b = text.find_first_not_of(" \t");
        std::string_view ct = b == std::string_view::npos ? std::string_view() : text.substr(b);
        bool plain = ct.size() >= 10 && strncasecmp(ct.data(), "text/plain", 10) == 0 &&
                     (ct.size() == 10 || ct[10] == ';' || ct[10] == ' ' || ct[10] == '\t');
        h->mime_type = !plain;
      }
      seen.content_type = true;
      break;
    case qu::field_kind::message_id:
      if (!seen.own) seen.own_key.assign(id_key(text, text.find('<')));
      seen.own = true;
      break;
    case qu::field_kind::in_reply_to:
      if (!seen.reply_to) seen.reply_key.assign(id_key(text, text.rfind('<')));
      seen.reply_to = true;
      break;
    case qu::field_kind::references:
      if (!seen.references) seen.refs_key.assign(id_key(text, text.rfind('<')));
      seen.references = true;
      break;
    default:
      break;
  }
}

void finish_thread_keys(msg_head* h, short_seen& seen) {
  if (seen.refs_key == seen.reply_key) seen.refs_key.clear();  // stored once
  if (seen.own_key.empty() && seen.reply_key.empty() && seen.refs_key.empty()) return;
  // joined first, so that the record's text is written once
  static std::string keys;
  keys.assign(seen.own_key).append(1, '\0').append(seen.reply_key).append(1, '\0').append(seen.refs_key);
  h->thread_keys.assign(keys);
}

}  // namespace

namespace {

// A line of the header at `p` (up to and with its line feed, or to `end`); `p` moves past it.
std::string_view next_line(const char*& p, const char* end) {
  const char* b = p;
  const void* nl = std::memchr(b, '\n', static_cast<size_t>(end - b));
  p = nl ? static_cast<const char*>(nl) + 1 : end;
  return std::string_view(b, static_cast<size_t>(p - b));
}

// Skips the continuation lines at `p` without reading them.
void skip_continuations(const char*& p, const char* end) {
  while (p < end && blank(*p)) next_line(p, end);
}

template <class S>
void rtrim_view(S& s) {
  size_t n = s.size();
  while (n && (blank(s[n - 1]) || s[n - 1] == '\r' || s[n - 1] == '\n')) --n;
  s = s.substr(0, n);
}

}  // namespace

msg_head* get_msg_header(int, unsigned flags, int* ended) {
  msg_head* h = new (std::nothrow) msg_head;
  if (!h) {
    display_msg(MSG_FATAL, "malloc", "Can not allocate memory!");
    return nullptr;
  }
  h->flags = flags;
  if (ended) *ended = 0;
  const bool short_mode = (flags & MF_SHORT_HEADER) != 0;
  field_rec** tail = &h->other_fields;
  // The parser is never re-entered: one set of scratch texts keeps its capacity across headers.
  static short_seen seen;
  seen.reset();
  // Lines are read in place from the mapped text. A mapping that may grow is grown to the whole
  // file first (a header longer than the first map is rare), so that no view into it goes stale.
  while (mmsg && mmlen < mmmax && mm_grow()) {
  }
  const char* p = mmsg ? mmsg + std::min(mmpos, mmlen) : nullptr;
  const char* const end = mmsg ? mmsg + std::min(mmlen, mmmax) : nullptr;
  // The text of a field with continuation lines is joined here; it keeps its capacity.
  static std::string joined;

  while (p < end) {
    std::string_view line = next_line(p, end);
    if (line.back() == '\n') {
      line.remove_suffix(1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    if (line.empty()) {
      if (ended) *ended = 1;
      break;
    }
    // A line that begins with a blank continues nothing here (it comes first, or after a line
    // that was dropped); written back it would continue the field before it.
    if (blank(line[0])) {
      size_t i = line.find_first_not_of(" \t");
      if (i == std::string_view::npos) continue;
      line.remove_prefix(i);
    }
    if (is_envelope_line(line)) {
      skip_continuations(p, end);
      continue;
    }

    // What the line is, decided from its name before anything is built.
    // (a colon further on than the longest name makes no field either: no need to look there)
    const void* at = std::memchr(line.data(), ':', std::min<size_t>(line.size(), MAX_FIELD_NAME_LEN + 1));
    size_t colon = at ? static_cast<size_t>(static_cast<const char*>(at) - line.data()) : std::string_view::npos;
    const bool is_field = colon != std::string_view::npos && colon != 0 && colon <= MAX_FIELD_NAME_LEN;
    std::string_view name, text;
    qu::field_kind kind = qu::field_kind::other;
    bool status = false;
    if (is_field) {
      name = line.substr(0, colon);
      size_t n = name.size();
      while (n && blank(name[n - 1])) --n;
      kind = qu::header_field_kind(name.substr(0, n));
      if (short_mode &&
          (n != name.size() || !(qu::is_short_kind(kind) || qu::is_recorded_kind(kind)))) {
        // not in the short set: the line and its continuation lines go unread
        skip_continuations(p, end);
        continue;
      }
      // the status line is told by the first 12 letters of its name
      status = kind == qu::field_kind::status ||
               (name.size() > 12 && qu::header_field_kind(name.substr(0, 12)) == qu::field_kind::status);
      size_t t = colon + 1;
      while (t < line.size() && blank(line[t])) ++t;
      text = line.substr(t);
    } else {
      text = line;
    }
    rtrim_view(text);
    // Blanks only (at the very start): written back it would end the header. What follows is
    // read on its own.
    if (!is_field && text.empty()) continue;
    if (!is_field && short_mode) {
      skip_continuations(p, end);
      continue;
    }
    // continuation lines
    bool own_text = false;
    while (p < end && blank(*p)) {
      std::string_view more = next_line(p, end);
      size_t i = 0;
      while (i < more.size() && blank(more[i])) ++i;
      size_t e = more.size();
      if (e && more[e - 1] == '\n') --e;
      if (e && more[e - 1] == '\r') --e;
      if (e <= i) continue;  // a blank continuation adds nothing
      if (!own_text) {
        joined.assign(text);
        own_text = true;
      }
      if (!is_field) {
        // kept line by line: joined, the text could read as a field next time
        joined += '\n';
        joined.append(more.data(), e);
      } else {
        if (!joined.empty()) joined += ' ';
        joined.append(more.data() + i, e - i);
      }
      rtrim(joined);
    }
    if (own_text) text = joined;

    bool keep = true;
    if (!is_field) {
      // kept raw, so that a rewrite of the file keeps it
    } else if (short_mode && qu::is_recorded_kind(kind)) {
      record_short_field(h, kind, text, seen);
      keep = false;
    } else if (status) {
      h->flags = status_flags(text);
      keep = false;
    } else {
      switch (kind) {
        case qu::field_kind::subject:
          if (h->subject.empty() && text.size() > 1) {
            h->subject = text;
            keep = false;
          }
          break;
        case qu::field_kind::from:
          if (!h->from) {
            h->from = parse_from(text, short_mode);
            keep = false;
          }
          break;
        case qu::field_kind::to:
          append_addr(h->to, qu::get_address(text, short_mode ? ADDR_FIRST : 0));
          keep = false;
          break;
        case qu::field_kind::sender:
          if (!h->sender) {
            h->sender = qu::get_address(text, 0);
            keep = false;
          }
          break;
        case qu::field_kind::cc:
          append_addr(h->cc, qu::get_address(text, 0));
          keep = false;
          break;
        case qu::field_kind::bcc:
          append_addr(h->bcc, qu::get_address(text, 0));
          keep = false;
          break;
        case qu::field_kind::date:
          h->snt_time = qu::get_date(text);
          break;
        case qu::field_kind::x_rdate:
          h->rcv_time = qu::get_date(text);
          break;
        default:
          break;
      }
    }
    if (!keep) continue;
    field_rec* f = new (std::nothrow) field_rec;
    if (!f) {
      display_msg(MSG_FATAL, "malloc", "Can not allocate memory!");
      break;
    }
    if (is_field) f->f_name.assign(name.data(), name.size());
    f->f_line = text;
    *tail = f;
    tail = &f->next;
  }
  if (mmsg) mmpos = p - mmsg;

  if (short_mode) finish_thread_keys(h, seen);
  if (!h->rcv_time) h->rcv_time = h->snt_time;
  if (!h->snt_time) h->snt_time = h->rcv_time;
  h->header_len = static_cast<unsigned long>(mmtell(-1));
  return h;
}
