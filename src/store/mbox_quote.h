// The quoting of "From " lines in mbox files. A line of a message that begins with "From ",
// after any number of '>', gets one more '>' when it is written into an mbox file, and loses
// one when it is read back, so that writing and reading give the message's own lines again,
// including lines that already began with ">From ".
#pragma once

#include <string>
#include <string_view>

namespace qu {

// True for a line that begins with '>' characters (at least `min_quotes`) and then "From ".
bool mbox_quoted_from_line(std::string_view line, int min_quotes);
// Writes `line` (without its line feed) as it goes into an mbox file: one '>' in front of it
// when it begins with ">...>From " or "From ".
void mbox_quote_line(std::string_view line, std::string* out);
// Undoes mbox_quote_line on every line of `text` (a whole message: header and body).
void mbox_unquote_lines(std::string* text);

}  // namespace qu
