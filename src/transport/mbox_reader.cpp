#include "transport/mbox_reader.h"

#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cerrno>
#include <charconv>
#include <cstring>
#include <strings.h>

namespace qu {
namespace {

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

mbox_reader::mbox_reader(int fd, off_t size, size_t block)
    : fd_(fd), size_(size < 0 ? 0 : size), block_(block < 8 ? 8 : block) {}

int mbox_reader::fill() {
  // The message being read moves to the front; the ones before it were handed out.
  if (msg_ > 0) {
    std::memmove(buf_.data(), buf_.data() + msg_, len_ - msg_);
    buf_off_ += static_cast<off_t>(msg_);
    len_ -= msg_;
    msg_ = 0;
  }
  const off_t from = buf_off_ + static_cast<off_t>(len_);
  if (from >= size_) return 0;
  if (buf_.empty())
    buf_.resize(block_);
  else if (len_ == buf_.size())
    buf_.resize(buf_.size() * 2);  // one message fills the buffer: it is handed out whole
  size_t want = buf_.size() - len_;
  if (static_cast<off_t>(want) > size_ - from) want = static_cast<size_t>(size_ - from);
  ssize_t r = pread_full(fd_, buf_.data() + len_, want, from);
  if (r < 0) return -1;
  len_ += static_cast<size_t>(r);
  return r > 0 ? 1 : 0;
}

int mbox_reader::hold(size_t i, size_t n) {
  while (held() < i + n) {
    int r = fill();
    if (r <= 0) return r;
  }
  return 1;
}

namespace {

// The first p in [from, end) where *p is `c` and p[-1] a line feed (from[-1] must be readable),
// or nullptr. Such pairs are rare in text, single letters are not: the pairs are looked for
// sixteen bytes at a time.
const char* line_start(const char* from, const char* end, char c) {
  const char* p = from;
#if defined(__SSE2__)
  const __m128i nl = _mm_set1_epi8('\n'), want = _mm_set1_epi8(c);
  for (; end - p >= 16; p += 16) {
    __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
    __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(before, nl), _mm_cmpeq_epi8(here, want))));
    if (hits) return p + __builtin_ctz(hits);
  }
#endif
  for (; p < end; ++p)
    if (*p == c && p[-1] == '\n') return p;
  return nullptr;
}

}  // namespace

template <class Search>
int mbox_reader::find_by(size_t from, size_t* found, Search search) {
  for (;;) {
    const size_t h = held();
    if (from < h) {
      if (const char* p = search(at(from), at(h))) {
        *found = static_cast<size_t>(p - at(0));
        return 1;
      }
      from = h;
    }
    int r = fill();
    if (r < 0) return -1;
    if (r == 0) {
      *found = held();
      return 0;
    }
  }
}

int mbox_reader::find(char c, size_t from, size_t* found) {
  return find_by(from, found, [c](const char* begin, const char* end) {
    return static_cast<const char*>(std::memchr(begin, c, static_cast<size_t>(end - begin)));
  });
}

int mbox_reader::find_line_start(char c, size_t from, size_t* found) {
  return find_by(from, found,
                 [c](const char* begin, const char* end) { return line_start(begin, end, c); });
}

// Whether a line starting at `i` is a separator; *r is -1 after a read error.
bool mbox_reader::separator_at(size_t i, int* r) {
  *r = hold(i, 5);
  return *r > 0 && std::memcmp(at(i), "From ", 5) == 0;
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
  m.text = {};
  m.by_length = false;
  if (done_) return 0;
  int r = 0;
  if (!started_) {
    started_ = true;
    r = hold(0, 1);
    if (r <= 0 || !separator_at(0, &r)) {
      done_ = true;
      return r < 0 ? -1 : r == 0 && held() == 0 ? 0 : -2;
    }
  }
  // The current message starts with its separator line, at offset 0 of what is held.
  m.start = buf_off_ + static_cast<off_t>(msg_);
  auto ends_at_the_end = [&](size_t text_at, size_t text_end) {
    m.text = std::string_view(at(text_at), text_end - text_at);
    m.end = size_;
    done_ = true;
    return 1;
  };
  auto ends_at_separator = [&](size_t text_at, size_t text_end, size_t sep) {
    m.text = std::string_view(at(text_at), text_end - text_at);
    m.end = m.start + static_cast<off_t>(sep);
    msg_ += sep;  // the next message; the bytes before it stay until the next call
    return 1;
  };

  size_t nl = 0;
  if ((r = find('\n', 0, &nl)) < 0) return -1;
  if (r == 0) return ends_at_the_end(held(), held());  // a separator and nothing behind it
  const size_t text_at = nl + 1;

  // The header, line by line, up to its empty line.
  bool have_length = false;
  long long length = -1;
  size_t line = text_at;
  for (;;) {
    if (separator_at(line, &r)) return ends_at_separator(text_at, line, line);
    if (r < 0 || (r = find('\n', line, &nl)) < 0) return -1;
    if (r == 0) return ends_at_the_end(text_at, held());
    std::string_view l(at(line), nl + 1 - line);
    line = nl + 1;
    if (is_blank(l)) break;
    if (!have_length && (l[0] == 'C' || l[0] == 'c') && parse_content_length(l, &length))
      have_length = true;
  }
  const size_t body = line;
  size_t guard = body;  // lines starting before this are body text whatever they begin with
  if (have_length && length > 0 &&
      content_length_fits(m.start + static_cast<off_t>(body), length)) {
    guard = body + static_cast<size_t>(length);
    m.by_length = true;
  }

  // The body: the next line beginning with "From " at or after the guard. Only an 'F' behind a
  // line feed can start one.
  size_t sep = guard;
  bool found = separator_at(sep, &r);
  if (r < 0) return -1;
  for (size_t from = sep + 1; !found;) {
    if ((r = find_line_start('F', from, &sep)) < 0) return -1;
    if (r == 0) break;
    found = separator_at(sep, &r);
    if (r < 0) return -1;
    from = sep + 1;
  }
  const size_t stop = found ? sep : held();
  // One empty line in front of the separator (or the end) belongs to the mbox format, not to
  // the message, unless the announced length covers it.
  size_t text_end = stop;
  size_t blank_at = stop;
  if (stop >= 2 && *at(stop - 1) == '\n') {
    if (*at(stop - 2) == '\n')
      blank_at = stop - 1;
    else if (stop >= 3 && *at(stop - 2) == '\r' && *at(stop - 3) == '\n')
      blank_at = stop - 2;
  }
  if (blank_at < stop && blank_at >= body && blank_at >= guard) text_end = blank_at;
  return found ? ends_at_separator(text_at, text_end, sep) : ends_at_the_end(text_at, text_end);
}

}  // namespace qu
