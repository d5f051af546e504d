// The text of a text part between UTF-8, which the editors hold, and the part's character set.
#include <iconv.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "mime/mime.h"

namespace qu {
namespace {

// A part without a character set counts as US-ASCII, so callers can use the result without a null
// test.
const charset_rec* charset_of(const mime_part* part) {
  return part->charset ? part->charset : &supp_charsets[CHARSET_US_ASCII];
}

// Set codes are compared, not names or addresses, so an alias carrying the code of UTF-8 counts as
// UTF-8 too.
bool is_utf8_set(const charset_rec* cs) {
  return cs->charset_code == supp_charsets[CHARSET_UTF8].charset_code;
}

bool all_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// The first table entry with the same code supplies the name; a code that is not in the table
// falls back to the record's own name.
const char* canonical_name(const charset_rec* cs) {
  for (int k = 0; k < MAX_CHARSETS && supp_charsets[k].charset_code != 255; ++k)
    if (supp_charsets[k].charset_code == cs->charset_code) return supp_charsets[k].charset_name.c_str();
  return cs->charset_name.c_str();
}

// By the name given, else by its set's canonical name (an alias the user added may be unknown
// to iconv).
bool convert_set(const charset_rec* cs, bool to_set, std::string_view in, std::string* out) {
  // convert_exactly writes *out only on success, so a failed first try leaves nothing behind for
  // the second.
  const char* names[] = {cs->charset_name.c_str(), canonical_name(cs)};
  for (const char* name : names)
    if (to_set ? convert_exactly("UTF-8", name, in, out) : convert_exactly(name, "UTF-8", in, out))
      return true;
  return false;
}

}  // namespace

bool convert_exactly(const char* from, const char* to, std::string_view in, std::string* out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string result;
  std::string src(in);
  char* ip = src.data();
  size_t il = src.size();
  char buf[4096];
  bool ok = true;
  for (;;) {
    char* op = buf;
    size_t ol = sizeof buf;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    result.append(buf, static_cast<size_t>(op - buf));
    // The buffer is full, but iconv has moved ip and il forward, so the next round goes on where
    // this one stopped.
    if (r == static_cast<size_t>(-1) && errno == E2BIG) continue;
    // EILSEQ, an unfinished sequence at the end, or (r > 0) characters iconv replaced.
    ok = r == 0;
    break;
  }
  // A stateful set such as ISO-2022-JP may need a closing shift sequence, which this call without
  // input fetches.
  char* op = buf;
  size_t ol = sizeof buf;
  if (ok && iconv(cd, nullptr, nullptr, &op, &ol) != static_cast<size_t>(-1))
    result.append(buf, static_cast<size_t>(op - buf));
  iconv_close(cd);
  if (ok) *out = std::move(result);
  return ok;
}

std::string text_for_part(mime_part* part, const std::string& utf8) {
  const charset_rec* cs = charset_of(part);
  // Testing these cases first keeps bytes that are not UTF-8 from reaching the switch of the part
  // to UTF-8 below.
  if (all_ascii(utf8) || is_utf8_set(cs) || !is_utf8_text(utf8)) return utf8;
  std::string out;
  if (convert_set(cs, true, utf8, &out)) return out;
  part->charset = &supp_charsets[CHARSET_UTF8];
  if (part->mailcap)
    replace_mime_field(part, "Content-Type",
                       (part->mailcap->type_name + "/" + part->mailcap->subtype_name +
                        "; charset=" + part->charset->charset_name)
                           .c_str());
  return utf8;
}

std::string part_text_as_utf8(const mime_part* part, const std::string& bytes) {
  const charset_rec* cs = charset_of(part);
  if (all_ascii(bytes) || is_utf8_set(cs)) return bytes;
  std::string out;
  return convert_set(cs, false, bytes, &out) ? out : bytes;
}

}  // namespace qu
