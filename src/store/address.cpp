/*
 * Turns address records into text in two families. The char-pointer functions format into static
 * buffers or hand back borrowed text, so a caller must use or copy a result before asking for the
 * next. The functions in namespace qu build std::string results in UTF-8 of any length, with
 * stored backslash escapes removed before encoded words are decoded. The formatters share one
 * layout, choosing by whether name and comment are present, and most give a placeholder for a
 * record without an address. Two further functions find or count the address chains of a message
 * header.
 */
#include "store/address.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "codec/charset.h"
#include "codec/encodings.h"

namespace {

// Falls back to the input itself when the decoder returns null, so the result may point either
// into the decoder's buffer or into the caller's text.
const char* decode_words(const char* text, int* charset) {
  const char* d = rfc1522_decode(text, charset);
  return d ? d : text;
}

// Up to n characters of s.
std::string head_of(const char* s, size_t n) {
  size_t len = std::strlen(s);
  return std::string(s, len < n ? len : n);
}

}  // namespace

char* get_charset_addr_line(const char* prefix, addr_rec* addr, int* charset) {
  static char buf[256];
  if (!addr || addr->addr.empty()) {
    std::snprintf(buf, sizeof buf, "unknown");
    return buf;
  }
  if (!prefix) prefix = "";
  // The decoder has one buffer of its own: copy each result before the next call.
  std::string a = head_of(decode_words(addr->addr.c_str(), charset), 79);
  // With name and address held to 79 bytes each and 6 bytes of punctuation, 255 - 164 leaves 91
  // bytes for prefix and comment; snprintf cuts what goes beyond.
  std::string n, c;
  if (!addr->name.empty()) n = head_of(decode_words(addr->name.c_str(), charset), 79);
  if (!addr->comment.empty()) c = decode_words(addr->comment.c_str(), charset);
  if (!n.empty() && !addr->comment.empty())
    std::snprintf(buf, sizeof buf, "%s%s <%s> (%s)", prefix, n.c_str(), a.c_str(), c.c_str());
  else if (!addr->name.empty())
    std::snprintf(buf, sizeof buf, "%s%s <%s>", prefix, n.c_str(), a.c_str());
  else if (!addr->comment.empty())
    std::snprintf(buf, sizeof buf, "%s(%s) <%s>", prefix, c.c_str(), a.c_str());
  else
    std::snprintf(buf, sizeof buf, "%s%s", prefix, a.c_str());
  return buf;
}

char* get_full_addr_line(addr_rec* addr) {
  static char buf[256];
  if (!addr || addr->addr.empty()) {
    std::snprintf(buf, sizeof buf, "<UNKNOWN>");
    return buf;
  }
  const char* a = addr->addr.c_str();
  const char* n = addr->name.c_str();
  const char* c = addr->comment.c_str();
  if (*n && *c)
    std::snprintf(buf, sizeof buf, "%s <%s> (%s)", n, a, c);
  else if (*n)
    std::snprintf(buf, sizeof buf, "%s <%s>", n, a);
  else if (*c)
    std::snprintf(buf, sizeof buf, "(%s) <%s>", c, a);
  else
    std::snprintf(buf, sizeof buf, "%s", a);
  return buf;
}

const char* get_short_addr_line(addr_rec* addr) {
  if (!addr) return "unknown";
  // Starts at -1 as the decoder expects; the character set it reports is dropped.
  int charset = -1;
  if (!addr->name.empty()) return decode_words(addr->name.c_str(), &charset);
  if (!addr->comment.empty()) return decode_words(addr->comment.c_str(), &charset);
  return addr->addr.c_str();
}

char* get_addr_addr(addr_rec* addr) {
  static char buf[256];
  std::snprintf(buf, sizeof buf, "%s",
                !addr || addr->addr.empty() ? "unknown" : addr->addr.c_str());
  return buf;
}

addr_rec* get_addr_by_name(msg_rec* msg, const char* field) {
  if (!msg || !field || !msg->header) return nullptr;
  if (strcasecmp(field, "From") == 0) return msg->header->from;
  // A pointer to member, not the chain itself: loading the full header frees the old msg_head and
  // puts a new one in msg->header, so a chain taken before that would dangle.
  addr_rec* msg_head::*chain = nullptr;
  if (strcasecmp(field, "To") == 0)
    chain = &msg_head::to;
  else if (strcasecmp(field, "Cc") == 0)
    chain = &msg_head::cc;
  else if (strcasecmp(field, "Bcc") == 0)
    chain = &msg_head::bcc;
  else if (strcasecmp(field, "Sender") == 0)
    chain = &msg_head::sender;
  else
    return nullptr;
  if (msg->has_op(&qu::message_ops::get_header)) msg->get_header(msg);
  return msg->header ? msg->header->*chain : nullptr;
}

// Counts what the present header holds, without loading a fuller one; an address listed twice
// counts twice.
int count_recipients(msg_rec* msg) {
  if (!msg || !msg->header) return 0;
  int n = 0;
  for (addr_rec* chain : {msg->header->to, msg->header->cc, msg->header->bcc})
    for (addr_rec* a = chain; a; a = a->next) ++n;
  return n;
}

namespace qu {

std::string unescaped_phrase(const std::string& stored) {
  if (stored.find('\\') == std::string::npos) return stored;
  std::string out;
  out.reserve(stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    // The character after a backslash is copied unexamined, so two backslashes give one. A lone
    // backslash at the very end is kept.
    if (stored[i] == '\\' && i + 1 < stored.size()) ++i;
    out += stored[i];
  }
  return out;
}

std::string addr_line_utf8(const char* prefix, const addr_rec* addr) {
  if (!addr || addr->addr.empty()) return "unknown";
  std::string out = prefix ? prefix : "";
  std::string a = header_to_utf8(addr->addr.str());
  // Unescaping comes before decoding, so a backslash that an encoded word itself yields stays in
  // the name.
  std::string n = addr->name.empty() ? "" : header_to_utf8(unescaped_phrase(addr->name.str()));
  std::string c = addr->comment.empty() ? "" : header_to_utf8(unescaped_phrase(addr->comment.str()));
  if (!addr->name.empty())
    out += n + " <" + a + ">" + (addr->comment.empty() ? "" : " (" + c + ")");
  else if (!addr->comment.empty())
    out += "(" + c + ") <" + a + ">";
  else
    out += a;
  return out;
}

bool phrase_needs_quotes(const std::string& name) {
  if (name.empty()) return false;
  // An apostrophe opening a word is read as a quote.
  if (name[0] == '\'' || name.find(" '") != std::string::npos) return true;
  // Bytes outside ASCII never match, so an accented name alone needs no quotes; "Smith, J." does,
  // for its comma and dot.
  return name.find_first_of("()<>[]:;@\\,.\"") != std::string::npos;
}

std::string quoted_phrase(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

std::string addr_line_for_editor(const addr_rec* addr) {
  // Empty rather than "unknown", which would be read back as an address.
  if (!addr || addr->addr.empty()) return "";
  std::string n = header_to_utf8(unescaped_phrase(addr->name.str()));
  std::string c = header_to_utf8(unescaped_phrase(addr->comment.str()));
  // A comment keeps its brackets balanced: the ones it brings are escaped.
  std::string comment;
  for (char ch : c) {
    // A comment a(b) becomes (a\(b\)) in the line.
    if (ch == '(' || ch == ')' || ch == '\\') comment += '\\';
    comment += ch;
  }
  std::string a = addr->addr.str();
  if (!n.empty()) {
    std::string out = (phrase_needs_quotes(n) ? quoted_phrase(n) : n) + " <" + a + ">";
    if (!c.empty()) out += " (" + comment + ")";
    return out;
  }
  if (!c.empty()) return "(" + comment + ") <" + a + ">";
  return a;
}

}  // namespace qu
