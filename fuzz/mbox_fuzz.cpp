// Splitting arbitrary bytes as an mbox file. Besides not crashing, the messages must tile the
// data exactly: each one is its "From " line, its stored text, and at most one empty line that
// was dropped in front of the next separator. Quoting every line of a message as the mbox
// writer does and unquoting it as import does gives the message back. Reading in small blocks
// gives the same messages.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/mbox_quote.h"
#include "transport/mbox_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("mbox", 0);
  if (fd < 0) return 0;
  if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  std::string_view all(reinterpret_cast<const char*>(data), size);
  qu::mbox_reader reader(fd, static_cast<off_t>(size));
  qu::mbox_message m;
  off_t expect_start = 0;
  int r;
  while ((r = reader.next(m)) == 1) {
    if (m.start != expect_start || m.end < m.start || m.end > static_cast<off_t>(size)) abort();
    std::string_view range = all.substr(static_cast<size_t>(m.start),
                                        static_cast<size_t>(m.end - m.start));
    if (!range.starts_with("From ")) abort();
    size_t nl = range.find('\n');
    size_t sep = nl == std::string_view::npos ? range.size() : nl + 1;
    std::string_view rest = range.substr(sep);
    if (!rest.starts_with(m.text)) abort();
    std::string_view dropped = rest.substr(m.text.size());
    if (!(dropped.empty() || dropped == "\n" || dropped == "\r\n")) abort();
    std::string quoted;
    for (std::string_view t = m.text; !t.empty();) {
      size_t e = t.find('\n');
      e = e == std::string_view::npos ? t.size() : e + 1;
      qu::mbox_quote_line(t.substr(0, e), &quoted);
      t.remove_prefix(e);
    }
    for (std::string_view t = quoted; !t.empty();) {  // no quoted line can start a message
      if (t.starts_with("From ")) abort();
      size_t e = t.find('\n');
      t.remove_prefix(e == std::string_view::npos ? t.size() : e + 1);
    }
    qu::mbox_unquote_lines(&quoted);
    if (quoted != m.text) abort();
    expect_start = m.end;
  }
  if (r == 0 && size > 0 && expect_start != static_cast<off_t>(size)) abort();
  if (r == -2 && all.starts_with("From ")) abort();
  // Read in small blocks (every message outgrows the buffer), it is the same split.
  qu::mbox_reader whole(fd, static_cast<off_t>(size));
  qu::mbox_reader small(fd, static_cast<off_t>(size), 8 + size % 32);
  qu::mbox_message a, b;
  int ra, rb;
  do {
    ra = whole.next(a);
    rb = small.next(b);
    if (ra != rb || a.start != b.start || a.end != b.end || a.text != b.text ||
        a.by_length != b.by_length)
      abort();
  } while (ra == 1);
  close(fd);
  return 0;
}
