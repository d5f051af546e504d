#include "transport/mbox_reader.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <strings.h>

namespace qu {
namespace {

constexpr size_t kBufSize = 256 * 1024;

bool is_separator(std::string_view line) { return line.starts_with("From "); }
bool is_blank(std::string_view line) { return line == "\n" || line == "\r\n"; }

ssize_t pread_full(int fd, char* p, size_t n, off_t off) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, p + got, n - got, off + static_cast<off_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

bool parse_content_length(std::string_view line, long long* value) {
  constexpr std::string_view name = "Content-Length";
  if (line.size() < name.size() || strncasecmp(line.data(), name.data(), name.size()) != 0)
    return false;
  size_t i = name.size();
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i == line.size() || line[i] != ':') return false;
  ++i;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  long long v = -1;
  const char* first = line.data() + i;
  const char* last = line.data() + line.size();
  auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || ptr == first || v < 0) v = -1;
  *value = v;
  return true;
}

mbox_reader::mbox_reader(int fd, off_t size) : fd_(fd), size_(size < 0 ? 0 : size) {
  buf_.resize(kBufSize);
}

int mbox_reader::fill() {
  // Keep the unread rest at the front, then read behind it.
  if (pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
    buf_off_ += static_cast<off_t>(pos_);
    len_ -= pos_;
    pos_ = 0;
  }
  off_t at = buf_off_ + static_cast<off_t>(len_);
  if (at >= size_) return 0;
  size_t want = buf_.size() - len_;
  if (static_cast<off_t>(want) > size_ - at) want = static_cast<size_t>(size_ - at);
  ssize_t r = pread_full(fd_, buf_.data() + len_, want, at);
  if (r < 0) return -1;
  len_ += static_cast<size_t>(r);
  return r > 0 ? 1 : 0;
}

int mbox_reader::read_line(std::string_view* line, off_t* off) {
  long_line_.clear();
  *off = buf_off_ + static_cast<off_t>(pos_);
  for (;;) {
    const char* start = buf_.data() + pos_;
    const char* nl = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
    if (nl) {
      size_t n = static_cast<size_t>(nl - start) + 1;
      pos_ += n;
      if (long_line_.empty()) {
        *line = std::string_view(start, n);
      } else {
        long_line_.append(start, n);
        *line = long_line_;
      }
      line_off_ = *off + static_cast<off_t>(line->size());
      return 1;
    }
    // No line feed in what is buffered: a line longer than the buffer keeps growing in
    // long_line_, so lines are never cut into pieces.
    if (len_ - pos_ == buf_.size()) {
      long_line_.append(start, len_ - pos_);
      pos_ = len_;
    }
    int r = fill();
    if (r < 0) return -1;
    if (r == 0) {
      // End of the data: a last line without line feed.
      if (pos_ < len_) {
        long_line_.append(buf_.data() + pos_, len_ - pos_);
        pos_ = len_;
      }
      if (long_line_.empty()) return 0;
      *line = long_line_;
      line_off_ = *off + static_cast<off_t>(line->size());
      return 1;
    }
  }
}

bool mbox_reader::content_length_fits(off_t body_start, long long len) {
  if (len < 0 || len > size_ - body_start) return false;
  off_t end = body_start + static_cast<off_t>(len);
  if (end == size_) return true;
  char tail[8];
  ssize_t n = pread_full(fd_, tail, sizeof tail, end - 1);
  if (n < 1) return false;
  std::string_view t(tail, static_cast<size_t>(n));
  if (t[0] != '\n') return false;  // the announced body must end a line
  t.remove_prefix(1);
  if (t.starts_with("From ")) return true;
  // One empty line between the body and the next separator, or in front of the end.
  for (std::string_view blank : {std::string_view("\n"), std::string_view("\r\n")}) {
    if (!t.starts_with(blank)) continue;
    off_t after = end + static_cast<off_t>(blank.size());
    if (after == size_) return true;
    std::string_view rest = t.substr(blank.size());
    if (rest.size() >= 5 ? rest.starts_with("From ") : false) return true;
    if (rest.size() < 5 && after + 5 <= size_) {
      char more[5];
      if (pread_full(fd_, more, 5, after) == 5 && std::memcmp(more, "From ", 5) == 0) return true;
    }
  }
  return false;
}

int mbox_reader::next(mbox_message& m) {
  m.text.clear();
  m.by_length = false;
  std::string_view line;
  off_t off = 0;

  if (!started_) {
    started_ = true;
    int r = read_line(&line, &off);
    if (r <= 0) return r;
    if (!is_separator(line)) return -2;
    next_start_ = off;
  }
  if (next_start_ < 0) return 0;

  m.start = next_start_;
  next_start_ = -1;
  bool in_header = true;
  bool have_length = false;
  long long length = -1;
  off_t protected_end = -1;  // body bytes before this offset are never separators
  std::string_view pending;  // the empty line held back in front of a possible separator

  for (;;) {
    int r = read_line(&line, &off);
    if (r < 0) return -1;
    if (r == 0) {
      m.end = size_;  // a held-back empty line at the very end is dropped
      return 1;
    }
    if (protected_end >= 0 && off < protected_end) {
      m.text.append(line);
      continue;
    }
    if (is_separator(line)) {
      m.end = off;
      next_start_ = off;
      return 1;
    }
    if (in_header) {
      m.text.append(line);
      if (is_blank(line)) {
        in_header = false;
        off_t body_start = off + static_cast<off_t>(line.size());
        if (have_length && length > 0 && content_length_fits(body_start, length)) {
          protected_end = body_start + static_cast<off_t>(length);
          m.by_length = true;
        }
      } else if (!have_length && parse_content_length(line, &length)) {
        have_length = true;
      }
      continue;
    }
    if (!pending.empty()) {
      m.text.append(pending);
      pending = {};
    }
    if (is_blank(line))
      pending = line.size() == 1 ? std::string_view("\n") : std::string_view("\r\n");
    else
      m.text.append(line);
  }
}

}  // namespace qu
