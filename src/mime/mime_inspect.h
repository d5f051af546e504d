// What the inspection tool prints of a message's MIME structure: the decoded subject and, for
// each part of the chain, its type, encoding, character set, file name, byte range, flags and
// the length and digests of its decoded content.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/inspect.h"

namespace qu {

// subject_decoded, parts.
const std::vector<inspect_member>& mime_inspect_members();

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);
// The text with every CRLF turned into LF and the line feeds at its end removed, so that texts
// compare whatever their line ends.
std::string normalized_text(std::string_view data);
// "PF_TEXT" and so on, in bit order.
std::vector<std::string> part_flag_list(int flags);

}  // namespace qu
