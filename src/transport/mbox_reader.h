// Splitting an mbox file into messages, by whole lines. Used by spool incorporation and import;
// not a public interface of the transport subsystem.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>
#include <vector>

namespace qu {

struct mbox_message {
  off_t start = 0;  // offset of its "From " separator line
  off_t end = 0;    // offset just behind it: the next separator, or the end of the data
  // Header and body as stored: without the separator line and without the one empty line that
  // stands in front of the next separator. The bytes are the reader's; they stay valid until
  // its next call of next().
  std::string_view text;
  bool by_length = false;  // its body was delimited by a "Content-Length" field
};

// True for "Content-Length" (any case), optional blanks, then a colon; sets *value to the
// decimal number behind it (-1 when there is none or it does not fit).
bool parse_content_length(std::string_view line, long long* value);

// Reads the first `size` bytes of `fd` (with pread, so the descriptor's offset is not used) in
// blocks of `block` bytes and hands out one message at a time. A message is handed out whole
// from the reader's buffer, which grows for a message longer than it.
//
// A line beginning with "From " starts a new message, unless it lies inside a body whose
// length a "Content-Length" field of the message's header announced; that field is trusted
// only when the announced body ends exactly at the end of the data or just before a "From "
// line (one empty line in between allowed), and only when it is in the header.
class mbox_reader {
 public:
  static constexpr size_t default_block = 256 * 1024;
  mbox_reader(int fd, off_t size, size_t block = default_block);

  // 1: the next message is in m; 0: no more; -1: read error (errno set);
  // -2: the data does not begin with a "From " line.
  int next(mbox_message& m);

 private:
  // The buffered bytes from the start of the current message on.
  const char* at(size_t i) const { return buf_.data() + msg_ + i; }
  size_t held() const { return len_ - msg_; }
  // Reads more behind what is held, moving the current message to the front of the buffer
  // (or growing it) first. 1: more bytes; 0: the end of the data; -1: error.
  int fill();
  // Makes bytes [i, i + n) of the current message available; 0 when the data ends before.
  int hold(size_t i, size_t n);
  // The offset (within the current message) of the first `c` at or after `from`, or held()
  // when the data ends without one.
  int find(char c, size_t from, size_t* found);
  // The same for a `c` that begins a line (`from` > 0).
  int find_line_start(char c, size_t from, size_t* found);
  // Both: the first place `search(begin, end)` finds in the bytes from `from` on, reading more
  // until it finds one or the data ends.
  template <class Search>
  int find_by(size_t from, size_t* found, Search search);
  bool separator_at(size_t i, int* r);
  bool content_length_fits(off_t body_start, long long len);

  int fd_;
  off_t size_;
  size_t block_;
  std::vector<char> buf_;
  off_t buf_off_ = 0;  // file offset of buf_[0]
  size_t len_ = 0;     // valid bytes in buf_
  size_t msg_ = 0;     // where the current message (its separator line) starts in buf_
  bool started_ = false;
  bool done_ = false;
};

}  // namespace qu
