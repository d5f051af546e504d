/*
 * Gets the process into a UTF-8 character locale if it can, and turns text between UTF-8 and other
 * encodings. setup_text_locale has to run before a key_text_decoder is built without a codeset,
 * because the decoder then reads the encoding in force. The decoder collects bytes in pending_
 * until they form a character, checking UTF-8 by its byte rules and handing other encodings to
 * iconv. The two Latin-1 functions keep no state.
 */
#include "base/text_locale.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/utf8_rules.h"

namespace qu {
namespace {

bool is_utf8_name(const char* cs) {
  return cs && (strcasecmp(cs, "UTF-8") == 0 || strcasecmp(cs, "UTF8") == 0);
}

bool ctype_is_utf8() { return is_utf8_name(nl_langinfo(CODESET)); }

// The locale the environment asks for LC_CTYPE, as setlocale would pick it.
std::string environment_ctype() {
  // The first variable that is set and not empty wins; an empty one counts as unset.
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  return "C";
}

// A false result can still leave the named locale in force, when it exists but its encoding is not
// UTF-8.
bool try_ctype(const std::string& name) {
  return std::setlocale(LC_CTYPE, name.c_str()) && ctype_is_utf8();
}

// Whether `b` may follow the first `have` bytes of a character that `lead` starts.
bool utf8_continues(unsigned char lead, size_t have, unsigned char b) {
  unsigned char lo = 0x80, hi = 0xBF;
  if (have == 1) utf8::second_byte_range(lead, lo, hi);
  return b >= lo && b <= hi;
}

}  // namespace

std::string setup_text_locale() {
  std::string env = environment_ctype();
  if (!try_ctype(env)) {
    // The same language and territory in UTF-8 ("de_DE.ISO-8859-1@euro" -> "de_DE.UTF-8").
    std::string base = env.substr(0, env.find_first_of(".@"));
    bool done = false;
    if (!base.empty() && base != "C" && base != "POSIX")
      done = try_ctype(base + ".UTF-8") || try_ctype(base + ".utf8");
    // The environment's locale is set again explicitly, since the attempts before may have changed
    // LC_CTYPE.
    if (!done && !try_ctype("C.UTF-8") && !try_ctype("C.utf8") &&
        !std::setlocale(LC_CTYPE, env.c_str()))
      std::setlocale(LC_CTYPE, "C");
  }
  return nl_langinfo(CODESET);
}

key_text_decoder::key_text_decoder(std::string codeset) : codeset_(std::move(codeset)) {
  if (codeset_.empty()) codeset_ = nl_langinfo(CODESET);
  utf8_ = is_utf8_name(codeset_.c_str());
  if (utf8_) return;
  const char* from = codeset_.c_str();
  if (codeset_ == "ANSI_X3.4-1968" || strcasecmp(from, "ASCII") == 0 ||
      strcasecmp(from, "US-ASCII") == 0)
    from = "ISO-8859-1";
  // If neither conversion opens, cd_ stays null and feed returns "" for every byte.
  iconv_t cd = iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-8", "ISO-8859-1");
  cd_ = cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd;
}

key_text_decoder::~key_text_decoder() {
  if (cd_) iconv_close(static_cast<iconv_t>(cd_));
}

void key_text_decoder::reset() {
  pending_.clear();
  if (cd_) iconv(static_cast<iconv_t>(cd_), nullptr, nullptr, nullptr, nullptr);
}

std::string key_text_decoder::convert(std::string_view bytes, bool* incomplete) {
  *incomplete = false;
  if (!cd_) return {};
  // feed passes the whole pending sequence each time, so the conversion must start from the
  // initial state and not from where the last attempt stopped.
  iconv(static_cast<iconv_t>(cd_), nullptr, nullptr, nullptr, nullptr);
  std::string in(bytes);
  char out[64];
  char* ip = in.data();
  size_t il = in.size();
  char* op = out;
  size_t ol = sizeof out;
  if (iconv(static_cast<iconv_t>(cd_), &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
    // EINVAL means the input ends inside a character, so more bytes may complete it; other errors
    // mean that waiting is useless.
    if (errno == EINVAL) *incomplete = true;
    return {};
  }
  return std::string(out, static_cast<size_t>(op - out));
}

std::string key_text_decoder::feed(unsigned char byte) {
  if (utf8_) {
    if (!pending_.empty()) {
      auto lead = static_cast<unsigned char>(pending_[0]);
      // C3 then A9 completes a two-byte character and returns both bytes. C3 then "a" drops the C3
      // and goes on below, where "a" is returned alone.
      if (utf8_continues(lead, pending_.size(), byte)) {
        pending_ += static_cast<char>(byte);
        if (static_cast<int>(pending_.size()) < utf8::sequence_length(lead))
          return {};
        std::string done;
        done.swap(pending_);
        return done;
      }
      pending_.clear();  // an unfinished character is dropped; the byte may start a new one
    }
    int n = utf8::sequence_length(byte);
    if (n == 1) return std::string(1, static_cast<char>(byte));
    if (n > 1) pending_ = static_cast<char>(byte);
    return {};
  }
  bool incomplete = false;
  pending_ += static_cast<char>(byte);
  std::string s = convert(pending_, &incomplete);
  // The limit of 8 bytes ends a sequence that never completes, so pending_ cannot grow without
  // bound.
  if (incomplete && pending_.size() < 8) return {};
  if (s.empty() && pending_.size() > 1) {
    // The byte does not continue what came before: drop that and try the byte alone.
    pending_.assign(1, static_cast<char>(byte));
    s = convert(pending_, &incomplete);
    if (incomplete) return {};
  }
  pending_.clear();
  return s;
}

}  // namespace qu

namespace qu {

std::string latin1_to_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // The top two bits go into the first byte and the low six into the second: E9 becomes C3 A9.
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

std::string utf8_to_latin1(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = utf8::sequence_length(c);
    // A sequence cut off by the end of the text is not whole, so its bytes are copied one by one
    // and nothing past the end is read.
    bool whole = n > 1 && i + static_cast<size_t>(n) <= s.size();
    for (int k = 1; whole && k < n; ++k)
      whole = utf8_continues(c, static_cast<size_t>(k),
                             static_cast<unsigned char>(s[i + static_cast<size_t>(k)]));
    if (n == 1 || !whole) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The mask strips the length bits from the lead byte: for C3 A9 it leaves 3, and (3 << 6) \|
    // 29 hex gives E9. E2 82 AC gives 20AC, which does not fit and becomes a single '?'.
    unsigned code = c & (0xff >> (n + 1));
    for (int k = 1; k < n; ++k) code = (code << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    out += code < 0x100 ? static_cast<char>(code) : '?';
    i += static_cast<size_t>(n);
  }
  return out;
}

}  // namespace qu
