/*
 * Adds and strips the '>' that guards "From " lines, one test serving both directions: zero quotes
 * suffice when writing, one is needed when reading back.
 */
#include "store/mbox_quote.h"

#include <utility>

namespace qu {

bool mbox_quoted_from_line(std::string_view line, int min_quotes) {
  size_t n = 0;
  while (n < line.size() && line[n] == '>') ++n;
  return static_cast<int>(n) >= min_quotes && line.substr(n).starts_with("From ");
}

void mbox_quote_line(std::string_view line, std::string* out) {
  if (mbox_quoted_from_line(line, 0)) out->push_back('>');
  out->append(line);
}

void mbox_unquote_lines(std::string* text) {
  if (text->find(">From ") == std::string::npos) return;  // every quoted line holds one
  std::string out;
  out.reserve(text->size());
  std::string_view t(*text);
  while (!t.empty()) {
    size_t nl = t.find('\n');
    // The line keeps its line feed; a last line without one runs to the end of the text.
    size_t end = nl == std::string_view::npos ? t.size() : nl + 1;
    std::string_view line = t.substr(0, end);
    if (mbox_quoted_from_line(line, 1)) line.remove_prefix(1);
    out.append(line);
    t.remove_prefix(end);
  }
  *text = std::move(out);
}

}  // namespace qu
