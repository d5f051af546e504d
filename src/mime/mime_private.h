// Shared inside mime/: a read-only view of a whole file and a line cursor over it.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace qu::mime {

// A file mapped read-only (or empty); unmapped on destruction.
class mapped_file {
 public:
  mapped_file() = default;
  mapped_file(const mapped_file&) = delete;
  mapped_file& operator=(const mapped_file&) = delete;
  ~mapped_file();
  // False with errno set when the file cannot be opened or mapped.
  bool open(const char* path);
  const char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  const char* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
};

// Whole lines of a byte range, however long; offsets are those of the range's base.
struct line_cursor {
  const char* data = nullptr;
  size_t len = 0;
  size_t pos = 0;
  // The next line with its line end; false at the end.
  bool next(std::string_view& line) {
    if (pos >= len) return false;
    const void* nl = std::memchr(data + pos, '\n', len - pos);
    size_t e = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data) + 1 : len;
    line = std::string_view(data + pos, e - pos);
    pos = e;
    return true;
  }
};

// The line without its final line feed or carriage return and line feed.
inline std::string_view strip_line_end(std::string_view l) {
  if (!l.empty() && l.back() == '\n') {
    l.remove_suffix(1);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  }
  return l;
}

int is_boundary_view(std::string_view boundary, std::string_view line);

}  // namespace qu::mime
