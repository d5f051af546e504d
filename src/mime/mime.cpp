/*
 * Holds the table of MIME types and reads and writes the MIME fields of messages and parts. A
 * Content-Type text is split and looked up in the table; the result is either a table row, shared
 * and never freed, or a record made on the fly, marked MC_ONFLY and owned by whoever asked.
 * Charset, encoding, file name and size come from field texts through one parameter parser. The
 * address of the first row, text/plain, serves as the test for plain text, so that row must stay
 * first.
 */
#include "mime/mime.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/report.h"
#include "store/fmail.h"
#include "store/header.h"

// The rows in use end at the first one with MC_ONFLY. Parts keep pointers to rows, so rows must
// not be moved.
mailcap_rec mailcap[MAX_MAILCAP];

namespace {

// A subtype_code of 0 marks the wildcard row, which stands for all other subtypes of its type.
struct builtin_type {
  int type_code;
  const char* type;
  int subtype_code;
  const char* subtype;
  bool multipart;
  const char* ext;
  int att_encoding;
};

// Order counts: text/plain must be first, as code compares with &mailcap[0], and a wildcard row
// must be last of its type, because the lookup stops at it.
const builtin_type builtin_types[] = {
    {MC_TEXT, "text", 1, "plain", false, "txt", ENC_7BIT},
    {MC_TEXT, "text", 2, "richtext", false, "rtf", ENC_7BIT},
    {MC_TEXT, "text", 3, "html", false, "htm", ENC_7BIT},
    {MC_TEXT, "text", 0, "*", false, "", ENC_7BIT},
    {MC_MULTIPART, "multipart", 4, "mixed", true, "", ENC_NONE},
    {MC_MULTIPART, "multipart", 5, "alternative", true, "", ENC_NONE},
    {MC_MULTIPART, "multipart", 6, "digest", true, "", ENC_NONE},
    {MC_MULTIPART, "multipart", 7, "parallel", true, "", ENC_NONE},
    {MC_MULTIPART, "multipart", 8, "report", true, "", ENC_NONE},
    {MC_MULTIPART, "multipart", 9, "encrypted", true, "", ENC_NONE},
    {MC_MULTIPART, "multipart", 10, "signed", true, "", ENC_NONE},
    {MC_MULTIPART, "multipart", 0, "*", true, "", ENC_NONE},
    {MC_MESSAGE, "message", 11, "rfc822", false, "", ENC_7BIT},
    {MC_MESSAGE, "message", 12, "partial", false, "", ENC_7BIT},
    {MC_MESSAGE, "message", 13, "external-body", false, "", ENC_7BIT},
    {MC_MESSAGE, "message", 0, "*", false, "", ENC_7BIT},
    {MC_APPLICATION, "application", 14, "octet-stream", false, "exe", ENC_BASE64},
    {MC_APPLICATION, "application", 15, "PostScript", false, "ps", ENC_BASE64},
    {MC_APPLICATION, "application", 16, "pgp", false, "pgp", ENC_7BIT},
    {MC_APPLICATION, "application", 17, "pgp-signature", false, "pgp", ENC_7BIT},
    {MC_APPLICATION, "application", 18, "pgp-encrypted", false, "pgp", ENC_7BIT},
    {MC_IMAGE, "image", 19, "gif", false, "gif", ENC_BASE64},
    {MC_IMAGE, "image", 20, "jpeg", false, "jpg", ENC_BASE64},
    {MC_VIDEO, "video", 22, "mpeg", false, "mpg", ENC_BASE64},
    {MC_AUDIO, "audio", 21, "basic", false, "au", ENC_BASE64},
};

// Fills the table during static initialization. It must stay below the definition of mailcap,
// whose strings have to be constructed first.
struct mailcap_init {
  mailcap_init() { reset_mailcap(); }
} the_mailcap_init;

// Decides only whether a name is reported; lookup_mailcap still makes a record for a name with
// other characters.
bool valid_type_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// The lookup, optionally without reports (for the message list's attachment mark, which runs
// over every message each time the list is built).
mailcap_rec* lookup_mailcap(const char* type, const char* subtype, bool report) {
  // Both names must have 1 to 32 characters, so a caller has to expect null for text taken from
  // mail.
  if (!type || !subtype || !*type || !*subtype || std::strlen(type) > 32 ||
      std::strlen(subtype) > 32) {
    if (report) display_msg(MSG_WARN, "MIME", "Invalid MIME type");
    return nullptr;
  }
  int n = 0;
  for (; n < MAX_MAILCAP && mailcap[n].type_code != MC_ONFLY; ++n) {
    mailcap_rec& e = mailcap[n];
    if (strcasecmp(e.type_name.c_str(), type) != 0) continue;
    // The copy keeps the functions and the encoding of the wildcard row but carries the subtype
    // asked for. So "multipart/related" is still handled by process_multipart, and "text/css" gets
    // 7-bit.
    if (e.subtype_code == 0) {
      mailcap_rec* copy = copy_mailcap(&e);
      copy->type_code = MC_ONFLY;
      set_limited(copy->subtype_name, subtype, MAILCAP_NAME_LEN);
      return copy;
    }
    // Returns the row itself and not a copy, so comparing addresses with the table works.
    if (strcasecmp(e.subtype_name.c_str(), subtype) == 0) return &e;
  }
  // After a walk without a match, n is the number of rows in use; in a table this full the lookup
  // gives null instead of a new record.
  if (n > 126) return nullptr;
  if (report) {
    // One report per bad name, not per character: hostile mail cannot pile up boxes.
    for (const char* p = type; *p; ++p)
      if (!valid_type_char(*p)) {
        display_msg(MSG_WARN, "MIME", "Invalid MIME type %s/%s", type, subtype);
        break;
      }
    for (const char* p = subtype; *p; ++p)
      if (!valid_type_char(*p)) {
        display_msg(MSG_WARN, "MIME", "Invalid MIME subtype %s/%s", type, subtype);
        break;
      }
  }
  // Reached when the type has neither a matching nor a wildcard row, as with "image/png". The
  // caller must discard the record.
  auto* r = new mailcap_rec;
  r->type_code = MC_ONFLY;
  r->subtype_code = MC_ONFLY;
  set_limited(r->type_name, type, MAILCAP_NAME_LEN);
  set_limited(r->subtype_name, subtype, MAILCAP_NAME_LEN);
  r->att_encoding = ENC_BASE64;
  return r;
}

// Splits the text of a "Content-Type" field into type and subtype as the lookups take them.
void split_type(const char* text, std::string& type, std::string& subtype) {
  // Takes at most 63 characters before the ";". " text/html; charset=x" gives "text" and "html"; a
  // bare "text" means "plain", and other bare types get "*".
  std::string t(text, std::min<size_t>(std::strcspn(text, ";"), 63));
  size_t b = t.find_first_not_of(" \t");
  t = b == std::string::npos ? std::string() : t.substr(b);
  t = t.substr(0, t.find_first_of(" \t\r\n"));
  size_t slash = t.find('/');
  if (slash != std::string::npos) {
    type = t.substr(0, slash);
    subtype = t.substr(slash + 1);
  } else {
    type = t;
    subtype = strcasecmp(t.c_str(), "text") == 0 ? "plain" : "*";
  }
}

mailcap_rec* mailcap_of_text(const char* text, bool report) {
  std::string type, subtype;
  split_type(text, type, subtype);
  return lookup_mailcap(type.c_str(), subtype.c_str(), report);
}

// When a part is given, its fields are used and the message is not looked at. The text belongs to
// the field, so it lasts only as long as the field is unchanged.
const char* field_text(msg_rec* msg, mime_part* part, const char* name) {
  field_rec* f = part ? find_mime_field(part, name) : find_field(msg, name);
  return f ? f->f_line.c_str() : nullptr;
}

std::string trimmed(const char* s) {
  std::string t = s;
  size_t b = t.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = t.find_last_not_of(" \t\r\n");
  return t.substr(b, e - b + 1);
}

// The closing quote of the quoted text that starts at `q` (its NUL when it is not closed);
// a backslash escapes the character after it.
const char* quoted_end(const char* q) {
  // In "a\"b" the inner quote is stepped over along with its backslash. Testing e[1] keeps a
  // backslash at the very end from carrying the scan past the NUL.
  const char* e = q + 1;
  while (*e && *e != *q) e += (*e == '\\' && e[1]) ? 2 : 1;
  return e;
}

// The whole value of parameter `name`: 0 none, 1 a bare name without "=", 2 a value.
int find_param(const char* field, const char* name, std::string* value) {
  if (!field || !name) return 0;
  size_t nlen = std::strlen(name);
  // Names shorter than two characters are not searched for.
  if (nlen < 2) return 0;
  // Looked at: the start of the text and each quote or ";" outside quoted text.
  for (const char* p = field; p; p = std::strpbrk(p, "\"';")) {
    // Quoted text is jumped over whole, so a "; name=" inside a file name is not taken for a
    // parameter.
    if ((*p == '"' || *p == '\'') && (p == field || p[-1] != '\\')) {
      const char* e = quoted_end(p);
      if (!*e) return 0;  // quoted to the end: nothing more to search
      p = e + 1;
      continue;
    }
    const char* s = p;
    while (*s == ';' || *s == ' ' || *s == '\t') ++s;
    // A match of the first letters is not enough: the next thing must be the end, ";" or "=".
    // Searching for "name" therefore passes over "name*0=", which extended_param asks for by its
    // full name.
    if (strncasecmp(s, name, nlen) == 0) {
      const char* t = s + nlen;
      while (*t == ' ' || *t == '\t') ++t;
      // A bare word counts as found, also at the start of the text. That is how is_mime_text
      // recognises "attachment; filename=x".
      if (!*t || *t == ';') return 1;
      if (*t == '=') {
        ++t;
        while (*t == ' ' || *t == '\t') ++t;
        const char* e;
        if (*t == '"' || *t == '\'') {
          // A quoted string: a backslash makes the next character an ordinary one.
          e = quoted_end(t);
          value->clear();
          // Drops the backslash and keeps the character after it. Building the value one character
          // at a time is needed because the result can be shorter than the source.
          for (const char* c = t + 1; c < e; ++c) {
            if (*c == '\\' && c + 1 < e) ++c;
            *value += *c;
          }
          return 2;
        } else {
          // An unquoted value runs to the next ";" and may contain blanks; those at its end are
          // cut off.
          e = t + std::strcspn(t, ";");
          while (e > t && (e[-1] == ' ' || e[-1] == '\t')) --e;
        }
        value->assign(t, static_cast<size_t>(e - t));
        return 2;
      }
    }
    // Only an empty rest gets here with a NUL. Otherwise one step forward is needed, or strpbrk
    // would find the same ";" again.
    if (!*p) break;
    ++p;
  }
  return 0;
}

// Percent escapes of an extended parameter value taken back to their bytes.
std::string percent_decoded(const std::string& raw) {
  std::string value;
  for (size_t i = 0; i < raw.size(); ++i) {
    // Two characters must follow the "%". A result of 0 or less leaves the text as it stands, so
    // an escape can not put a NUL byte into the name; "a%20b" becomes "a b".
    int h = raw[i] == '%' && i + 2 < raw.size() ? get_hex(raw.c_str() + i + 1) : -1;
    if (h > 0) {
      value += static_cast<char>(h);
      i += 2;
    } else {
      value += raw[i];
    }
  }
  return value;
}

// The charset'language' in front of an extended value is not part of it.
std::string without_charset(const std::string& raw) {
  // "utf-8'en'a%20b" gives "a%20b". With fewer than two apostrophes the value is returned whole.
  size_t q1 = raw.find('\'');
  size_t q2 = q1 == std::string::npos ? std::string::npos : raw.find('\'', q1 + 1);
  return q2 == std::string::npos ? raw : raw.substr(q2 + 1);
}

// RFC 2231 form of a parameter: name*=charset'language'value, or the value split into numbered
// pieces name*0=, name*1*=, ... (a "*" after the number marks a percent-encoded piece) as mail
// programs write long file names. The bytes are kept as they come, like every other header text.
std::string extended_param(const char* field, const char* name) {
  // The undivided form wins over numbered pieces when both are there.
  std::string v;
  if (find_param(field, (std::string(name) + "*").c_str(), &v) == 2)
    return percent_decoded(without_charset(v));
  std::string out;
  // Pieces are asked for by number, so their order in the field does not matter, and the first gap
  // ends the name. With name*0*=utf-8''a%20 and name*1=b.txt the result is "a b.txt". Only piece 0
  // carries a charset. The limit bounds the work on hostile mail.
  for (int k = 0; k < 1000; ++k) {
    std::string stem = std::string(name) + "*" + std::to_string(k);
    if (find_param(field, (stem + "*").c_str(), &v) == 2)
      out += percent_decoded(k == 0 ? without_charset(v) : v);
    else if (find_param(field, stem.c_str(), &v) == 2)
      out += v;
    else
      break;
  }
  return out;
}

// Encoded words in a quoted file name, as many mail programs write them. Each blank-separated
// piece is decoded on its own (a long name is several words), and as between encoded words of
// a header, the blank between two of them goes.
std::string decoded_name(const std::string& text) {
  // Text without "=?" can not hold an encoded word, so its blanks are kept exactly.
  if (text.find("=?") == std::string::npos) return text;
  std::string out;
  bool prev_word = false;
  size_t i = 0;
  while (i < text.size()) {
    size_t b = text.find_first_not_of(" \t", i);
    std::string blanks = text.substr(i, (b == std::string::npos ? text.size() : b) - i);
    if (b == std::string::npos) {
      out += blanks;
      break;
    }
    size_t e = text.find_first_of(" \t", b);
    if (e == std::string::npos) e = text.size();
    std::string piece = text.substr(b, e - b);
    const char* d = rfc1522_decode(piece.c_str(), nullptr);
    // The decoder hands back its argument when there was nothing to decode, so a different pointer
    // means an encoded word.
    bool word = d && d != piece.c_str();
    // Two encoded words and then "x", all separated by blanks, give both words joined, then a
    // blank and "x".
    if (!(word && prev_word)) out += blanks;
    out += d ? d : piece.c_str();
    prev_word = word;
    i = e;
  }
  return out;
}

}  // namespace

// Can be called again to get back the built-in state; functions set through set_mailcap_funcs are
// lost then. The 25 built-in rows need one more for the end entry, so MAX_MAILCAP must be at least
// 26.
void reset_mailcap() {
  for (auto& e : mailcap) e = mailcap_rec{};
  int n = 0;
  for (const builtin_type& b : builtin_types) {
    mailcap_rec& e = mailcap[n++];
    e.type_code = b.type_code;
    e.type_name = b.type;
    e.subtype_code = b.subtype_code;
    e.subtype_name = b.subtype;
    e.process_func = b.multipart ? process_multipart : nullptr;
    e.ext = b.ext;
    e.att_encoding = b.att_encoding;
  }
  mailcap[n] = mailcap_rec{};  // end entry
}

// Finds a row by its exact names, "*" for a wildcard row. Functions set on a wildcard row pass to
// the copies lookup_mailcap makes later, not to those made before.
int set_mailcap_funcs(const char* type, const char* subtype, mime_func view, mime_func print) {
  for (int i = 0; i < MAX_MAILCAP && mailcap[i].type_code != MC_ONFLY; ++i)
    if (strcasecmp(mailcap[i].type_name.c_str(), type) == 0 &&
        strcasecmp(mailcap[i].subtype_name.c_str(), subtype) == 0) {
      mailcap[i].view_func = view;
      mailcap[i].print_func = print;
      return 0;
    }
  return -1;
}

// The result may be null and may be owned by the caller, so it should end in discard_mailcap or in
// a part.
mailcap_rec* find_mailcap(const char* type, const char* subtype) {
  return lookup_mailcap(type, subtype, true);
}

mailcap_rec* copy_mailcap(const mailcap_rec* rec) { return rec ? new mailcap_rec(*rec) : nullptr; }

// Takes any lookup result: null and table rows are left alone, and only records made on the fly
// are deleted.
void discard_mailcap(mailcap_rec* rec) {
  if (rec && rec->type_code == MC_ONFLY) delete rec;
}

// A given message wins and the part is then ignored, unlike in field_text.
mailcap_rec* get_mailcap_entry(msg_rec* msg, mime_part* part) {
  const char* ct = field_text(msg, msg ? nullptr : part, "Content-Type");
  if (!ct) return nullptr;
  return mailcap_of_text(ct, true);
}

// Version "1.0" gives 10, as does a missing field; a text not shaped like "1.0" gives 0. The
// characters are not checked to be digits, so odd text can give values outside 0 to 10, which
// is_mime turns down.
int get_mime_version(msg_rec* msg) {
  field_rec* f = find_field(msg, "MIME-Version");
  if (!f) return 10;
  std::string v = trimmed(f->f_line.c_str());
  if (v.size() < 3 || v[1] != '.') return 0;
  return (v[0] - '0') * 10 + (v[2] - '0');
}

// A message without MIME-Version still counts when it has a Content-Type.
int is_mime(msg_rec* msg) {
  int v = get_mime_version(msg);
  if (v == 0) return 0;
  if (v > 10 || v < 0) {
    display_msg(MSG_WARN, "MIME", "Unsupported MIME version %d", v);
    return 0;
  }
  return find_field(msg, "Content-Type") ? 1 : 0;
}

// Says 1 for types other than plain text. The comparison needs the record, so it is discarded
// after the test.
int is_mime_msg(msg_rec* msg) {
  field_rec* f = find_field(msg, "Content-Type");
  if (!f) return 0;
  mailcap_rec* m = mailcap_of_text(f->f_line.c_str(), false);
  int res = m && m != &mailcap[0] ? 1 : 0;
  discard_mailcap(m);
  return res;
}

// The value sits in a static buffer that the next call overwrites, and it is cut at MAX_PARAM_LEN.
// A bare name gives the text "exists", which callers must tell apart from a real value.
const char* get_fld_param(const char* field, const char* name) {
  static char buf[MAX_PARAM_LEN + 1];
  std::string value;
  int found = find_param(field, name, &value);
  if (found == 0) return nullptr;
  if (found == 1) return "exists";
  size_t n = std::min(value.size(), MAX_PARAM_LEN);
  std::memcpy(buf, value.data(), n);
  buf[n] = '\0';
  return buf;
}

// A missing field means 8-bit here, while an unknown name is reported and gives the ENC_UNKNOWN
// record. Null is returned at once when there is neither message nor part.
const encoding_rec* get_mime_encoding(msg_rec* msg, mime_part* part) {
  if (!msg && !part) return nullptr;
  const char* cte = field_text(msg, part, "Content-Transfer-Encoding");
  if (!cte) return get_encoding_by_code(ENC_8BIT);
  std::string name = trimmed(cte);
  const encoding_rec* e = get_encoding_by_name(name.c_str());
  if (e) return e;
  display_msg(MSG_WARN, "MIME", "Unsupported encoding %s", name.c_str());
  return get_encoding_by_code(ENC_UNKNOWN);
}

// Tries the table first, then iconv, and falls back to the first table entry with a report. A
// missing or bare "charset" takes that entry quietly.
charset_rec* get_mime_charset(msg_rec* msg, mime_part* part) {
  if (!msg && !part) return nullptr;
  const char* ct = field_text(msg, part, "Content-Type");
  const char* cs = ct ? get_fld_param(ct, "charset") : nullptr;
  if (!cs || std::strcmp(cs, "exists") == 0) return &supp_charsets[0];
  std::string name = trimmed(cs);
  int pos = get_charset_pos(name.c_str());
  if (pos >= 0) return &supp_charsets[pos];
  if (charset_rec* other = iconv_charset(name.c_str())) return other;
  display_msg(MSG_WARN, "MIME", "Unsupported charset %s\nassuming US-ASCII", name.c_str());
  return &supp_charsets[0];
}

// A disposition of "attachment" overrules the type, so an attached text file is not text to show.
int is_mime_text(mime_part* part) {
  if (!part) return 0;
  field_rec* cd = find_mime_field(part, "Content-Disposition");
  if (cd && get_fld_param(cd->f_line.c_str(), "attachment")) return 0;
  return part->mailcap == &mailcap[0] ? 1 : 0;
}

// Scans the message on first use; after that the parts are there and just the flags are read.
mime_part* get_text_part(msg_rec* msg) {
  if (!msg) return nullptr;
  if (!msg->mime) mime_scan(msg);
  for (mime_part* p = msg->mime; p; p = p->m_next)
    if (p->flags & PF_TEXT) return p;
  return nullptr;
}

// get_text_part has already scanned the message, so its parts can be walked here. The first pgp or
// pgp-encrypted part decides the result.
mime_part* get_any_text_part(msg_rec* msg) {
  mime_part* t = get_text_part(msg);
  if (t) return t;
  if (!msg) return nullptr;
  for (mime_part* p = msg->mime; p; p = p->m_next) {
    const mailcap_rec* m = p->mailcap;
    if (!m || strcasecmp(m->type_name.c_str(), "application") != 0) continue;
    if (strcasecmp(m->subtype_name.c_str(), "pgp") == 0) {
      p->flags |= PF_ALTTEXT;
      return p;
    }
    if (strcasecmp(m->subtype_name.c_str(), "pgp-encrypted") == 0) {
      // For pgp-encrypted the text is in a separate octet-stream part. The search starts at the
      // head of the chain, so it may stand before or after; without one the answer is null.
      for (mime_part* q = msg->mime; q; q = q->m_next)
        if (q->mailcap && strcasecmp(q->mailcap->type_name.c_str(), "application") == 0 &&
            strcasecmp(q->mailcap->subtype_name.c_str(), "octet-stream") == 0) {
          q->flags |= PF_ALTTEXT;
          return q;
        }
      return nullptr;
    }
  }
  return nullptr;
}

// The first match counts, and add_mime_field puts new fields in front, so the latest of several is
// found.
field_rec* find_mime_field(mime_part* part, const char* name) {
  if (!part || !name) return nullptr;
  for (field_rec* f = part->m_fields; f; f = f->next)
    if (strcasecmp(f->f_name.c_str(), name) == 0) return f;
  return nullptr;
}

// Does not look for a field of the same name; use replace_mime_field where there must be one. A
// name that is empty or too long is dropped silently.
void add_mime_field(mime_part* part, const char* name, const char* text) {
  if (!part || !name || !text) return;
  size_t n = std::strlen(name);
  if (n == 0 || n > MAX_FIELD_NAME_LEN) return;
  auto* f = new field_rec;
  f->f_name = name;
  f->f_line = text;
  f->next = part->m_fields;
  part->m_fields = f;
}

// Changes the first match where it stands, so the order of the header is kept, and adds a field
// only when there is none.
void replace_mime_field(mime_part* part, const char* name, const char* text) {
  if (!part || !name || !text) return;
  size_t n = std::strlen(name);
  if (n == 0 || n > MAX_FIELD_NAME_LEN) return;
  field_rec* f = find_mime_field(part, name);
  if (!f) {
    add_mime_field(part, name, text);
    return;
  }
  f->f_line = text;
  f->f_name = name;
}

// A text over 127 bytes is ignored as a whole and not cut.
void set_mime_descr(mime_part* part, const char* text) {
  if (!part || !text || std::strlen(text) > 127) return;
  part->c_descr = text;
  add_mime_field(part, "Content-Description", text);
}

// The plain forms are tried before the extended ones, and in each pair Content-Type comes before
// Content-Disposition. The result lives in a static string until the next call; null means that no
// name was found.
const char* get_mime_fname(mime_part* part) {
  static std::string name;
  field_rec* ct = find_mime_field(part, "Content-Type");
  field_rec* cd = find_mime_field(part, "Content-Disposition");
  // Whole values here: a file name is not cut at the parameter buffer's size.
  std::string v;
  bool found = ct && find_param(ct->f_line.c_str(), "name", &v) == 2;
  if (!found && cd) found = find_param(cd->f_line.c_str(), "filename", &v) == 2;
  if (!found && ct) found = !(v = extended_param(ct->f_line.c_str(), "name")).empty();
  if (!found && cd) found = !(v = extended_param(cd->f_line.c_str(), "filename")).empty();
  if (!found) return nullptr;
  name = decoded_name(v);
  return name.c_str();
}

// Reads back what finish_attachment wrote. A null part, a missing parameter or a text that is not
// a number gives 0.
long get_mime_fsize(mime_part* part) {
  field_rec* ct = find_mime_field(part, "Content-Type");
  if (!ct) return 0;
  const char* v = get_fld_param(ct->f_line.c_str(), "SizeOnDisk");
  return v ? std::strtol(v, nullptr, 10) : 0;
}

// Content-Type is left out for plain US-ASCII text that is not an attachment, since MIME assumes
// just that without the field. The empty line at the end separates the header from the body and is
// written even without fields.
void print_mime_header(mime_part* part, FILE* fp) {
  if (!part || !fp) return;
  for (field_rec* f = part->m_fields; f; f = f->next) {
    if (strcasecmp(f->f_name.c_str(), "Content-Type") == 0 && !(part->flags & PF_ATTACH) &&
        part->charset == &supp_charsets[0] && part->mailcap == &mailcap[0])
      continue;
    // The transfer encoding is always written: without it a reader takes 7bit.
    print_header_field(f, fp, 0);
  }
  std::fputc('\n', fp);
}

// Frees the part and all that follow it, so a single part must be unlinked first. A record made on
// the fly goes with its part, so two parts must not share one.
void discard_mime(mime_part* part) {
  while (part) {
    mime_part* next = part->m_next;
    discard_mailcap(part->mailcap);
    discard_field_chain(part->m_fields);
    delete part;
    part = next;
  }
}
