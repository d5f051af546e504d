// Header fields of a newly received message that become flags or header members.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/header.h"
#include "store/records.h"
#include "filter/filing.h"

namespace {

// The value of parameter `name` of a structured field text ("type/sub; a=b; name="v""), or
// "" when it has none.
std::string field_param(std::string_view text, std::string_view name) {
  // Each pass takes one "name=value" part. In "multipart/signed; micalg=pgp-sha1; protocol=x" the
  // first pass reads micalg, sees that the name differs and goes on to the next semicolon; the
  // second returns "x".
  size_t i = text.find(';');
  while (i != std::string_view::npos) {
    ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t eq = text.find('=', i);
    if (eq == std::string_view::npos) return "";
    std::string_view pname = text.substr(i, eq - i);
    while (!pname.empty() && (pname.back() == ' ' || pname.back() == '\t')) pname.remove_suffix(1);
    size_t v = eq + 1;
    while (v < text.size() && (text[v] == ' ' || text[v] == '\t')) ++v;
    std::string value;
    size_t next;
    // A quoted value runs to its closing quote and the search for the next semicolon starts there,
    // so a semicolon inside the quotes does not end the parameter. Without a closing quote the
    // rest of the text is the value.
    if (v < text.size() && text[v] == '"') {
      size_t close = text.find('"', v + 1);
      value = std::string(text.substr(v + 1, close == std::string_view::npos ? close : close - v - 1));
      next = close == std::string_view::npos ? close : text.find(';', close);
    } else {
      next = text.find(';', v);
      std::string_view raw = text.substr(v, next == std::string_view::npos ? next : next - v);
      while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t')) raw.remove_suffix(1);
      value = std::string(raw);
    }
    if (pname.size() == name.size() && strncasecmp(pname.data(), name.data(), name.size()) == 0)
      return value;
    i = next;
  }
  return "";
}

bool contains_nocase(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i)
    if (strncasecmp(hay.data() + i, needle.data(), needle.size()) == 0) return true;
  return false;
}

// "1", "2" or "1 (Highest)": a leading number from 1 to 2.
bool urgent_x_priority(const std::string& text) {
  const char* p = text.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  // The digit test turns away empty text and signs, which strtol would accept. The whole number is
  // read: "10" gives 10 and is not urgent, while "1 (Highest)" stops at the blank and gives 1.
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  char* end = nullptr;
  long v = std::strtol(p, &end, 10);
  return v >= 1 && v <= 2;
}

}  // namespace

void convert_fields(msg_rec* msg) {
  if (!msg || !msg->header) return;
  // One at a time: a short header may be read whole by a look-up.
  received_fields f;
  if ((f.priority = find_field(msg, "Priority"))) convert_fields(msg, f);
  // The call may have deleted the field, so its pointer is cleared before the next call could look
  // at it again.
  f = {};
  if ((f.x_priority = find_field(msg, "X-PRIORITY"))) convert_fields(msg, f);
  f = {};
  if (!msg->header->to && (f.apparently_to = find_field(msg, "Apparently-To")))
    convert_fields(msg, f);
  f = {};
  if ((f.content_type = find_field(msg, "Content-Type"))) convert_fields(msg, f);
}

// Fields turned into a flag or member are deleted here, so the caller must not use its pointers to
// them afterwards. Content-Type stays in the message.
void convert_fields(msg_rec* msg, const received_fields& fields) {
  if (!msg || !msg->header) return;
  if (field_rec* f = fields.priority) {
    if (strncasecmp(f->f_line.c_str(), "urgent", 6) == 0) {
      msg->flags |= MF_URGENT;
      delete_field(msg, f);
    }
  }
  if (field_rec* f = fields.x_priority) {
    if (urgent_x_priority(f->f_line)) {
      msg->flags |= MF_URGENT;
      delete_field(msg, f);
    }
  }
  if (!msg->header->to) {
    if (field_rec* f = fields.apparently_to) {
      msg->header->to = get_address(f->f_line.c_str(), 0);
      delete_field(msg, f);
    }
  }
  if (field_rec* f = fields.content_type) {
    std::string protocol = field_param(f->f_line, "protocol");
    // A protocol parameter decides alone: with another value, such as
    // "application/pkcs7-signature", neither flag is set. The search for "application/pgp" is only
    // for types without one.
    if (!protocol.empty()) {
      if (strcasecmp(protocol.c_str(), "application/pgp-signature") == 0)
        msg->flags |= MF_PGP_SIGNED;
      if (strcasecmp(protocol.c_str(), "application/pgp-encrypted") == 0)
        msg->flags |= MF_PGP_ENCRYPTED;
    } else if (contains_nocase(f->f_line, "application/pgp")) {
      msg->flags |= MF_PGP_ENCRYPTED;
    }
  }
}
