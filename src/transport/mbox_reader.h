// Splitting an mbox file into messages, by whole lines. Used by spool incorporation and import;
// not a public interface of the transport subsystem.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace qu {

struct mbox_message {
  off_t start = 0;   // offset of its "From " separator line
  off_t end = 0;     // offset just behind it: the next separator, or the end of the data
  std::string text;  // header and body as stored: without the separator line and without the
                     // one empty line that stands in front of the next separator
  bool by_length = false;  // its body was delimited by a "Content-Length" field
};

// True for "Content-Length" (any case), optional blanks, then a colon; sets *value to the
// decimal number behind it (-1 when there is none or it does not fit).
bool parse_content_length(std::string_view line, long long* value);

// Reads the first `size` bytes of `fd` (with pread, so the descriptor's offset is not used) and
// hands out one message at a time.
//
// A line beginning with "From " starts a new message, unless it lies inside a body whose
// length a "Content-Length" field of the message's header announced; that field is trusted
// only when the announced body ends exactly at the end of the data or just before a "From "
// line (one empty line in between allowed), and only when it is in the header.
class mbox_reader {
 public:
  mbox_reader(int fd, off_t size);

  // 1: the next message is in m; 0: no more; -1: read error (errno set);
  // -2: the data does not begin with a "From " line.
  int next(mbox_message& m);

 private:
  // The next whole line (with its line feed, if any) and its offset; false at the end.
  // The view stays valid until the next call.
  int read_line(std::string_view* line, off_t* off);
  int fill();
  bool content_length_fits(off_t body_start, long long len);

  int fd_;
  off_t size_;
  std::vector<char> buf_;
  off_t buf_off_ = 0;  // file offset of buf_[0]
  size_t pos_ = 0;     // next unread byte in buf_
  size_t len_ = 0;     // valid bytes in buf_
  std::string long_line_;
  off_t line_off_ = 0;  // offset just behind the last line handed out

  bool started_ = false;
  off_t next_start_ = -1;  // offset of a separator already read for the next message
};

}  // namespace qu
