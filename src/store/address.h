// Address records as display texts: list lines, tooltips, the viewer's recipients, the composer.
// These texts are for showing and comparing only; message files are written by print_addr.
#pragma once

#include <string>

#include "store/records.h"

// Each function that builds a text has its own 256-byte result buffer, valid until its next call.
// The decoded display form, `prefix` (may be null) in front. *charset receives the character
// set of the first encoded word while it holds -1.
char* get_charset_addr_line(const char* prefix, addr_rec* addr, int* charset);
// The full form, not decoded.
char* get_full_addr_line(addr_rec* addr);
// The single most readable part: decoded name, else decoded comment, else the address. The
// result may be the decoder's own buffer: copy it before asking for a second one.
const char* get_short_addr_line(addr_rec* addr);
// The bare address.
char* get_addr_addr(addr_rec* addr);
// The chain for "From", "To", "Cc", "Bcc" or "Sender" (any case); loads a short header first.
addr_rec* get_addr_by_name(msg_rec* msg, const char* field);
// To, Cc and Bcc together.
int count_recipients(msg_rec* msg);

namespace qu {
// A stored display name or comment as the person means it: the backslashes that escaped
// characters of a quoted string taken away.
std::string unescaped_phrase(const std::string& stored);
// The decoded display form in UTF-8, any length: "name <address> (comment)" as
// get_charset_addr_line gives it, each encoded word read in its own set.
std::string addr_line_utf8(const char* prefix, const addr_rec* addr);
// The address as a person edits it, in UTF-8: the name decoded, and put in quotes (with '"' and
// '\\' escaped) when it holds characters that would otherwise be read as address syntax, so
// that get_address reads the text back into the same address. Empty for no address.
std::string addr_line_for_editor(const addr_rec* addr);
// Whether a display name must be a quoted string to stand in an address line as it is.
bool phrase_needs_quotes(const std::string& name);
// `name` as a quoted string, '"' and '\\' escaped.
std::string quoted_phrase(const std::string& name);
}  // namespace qu
