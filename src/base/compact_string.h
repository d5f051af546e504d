// Memory for the many small records of an open folder: blocks without malloc's per-block
// overhead (small_alloc) and a 16-byte text type with the read interface of std::string
// (compact_string), which keeps texts of up to 15 characters inside itself.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

namespace qu {

// Blocks of up to 256 bytes come from free lists by size (8-byte steps) carved out of 4 KB slabs:
// no header per block and no rounding up to 16 bytes as with malloc. A released block is kept
// for the next one of the same size. The size given back must be the size asked for. Builds
// with AddressSanitizer take every block from malloc, so overruns and use after release are
// still found.
void* small_alloc(size_t n);
void* small_alloc_nothrow(size_t n) noexcept;  // null when there is no memory
void small_free(void* p, size_t n) noexcept;

class compact_string {
 public:
  using size_type = size_t;
  using value_type = char;
  using iterator = char*;
  using const_iterator = const char*;
  static constexpr size_t npos = std::string::npos;

  compact_string() noexcept { set_short(0); }
  compact_string(const char* s) : compact_string() {
    if (s) assign(s, std::strlen(s));
  }
  compact_string(const char* s, size_t n) : compact_string() { assign(s, n); }
  compact_string(std::string_view v) : compact_string() { assign(v.data(), v.size()); }
  compact_string(const std::string& s) : compact_string() { assign(s.data(), s.size()); }
  compact_string(size_t n, char c) : compact_string() { assign(n, c); }
  compact_string(const compact_string& o) : compact_string() { assign(o.data(), o.size()); }
  compact_string(compact_string&& o) noexcept {
    std::memcpy(raw_, o.raw_, sizeof raw_);
    o.set_short(0);
  }
  ~compact_string() { release(); }

  compact_string& operator=(const compact_string& o) {
    if (this != &o) assign(o.data(), o.size());
    return *this;
  }
  compact_string& operator=(compact_string&& o) noexcept {
    if (this != &o) {
      release();
      std::memcpy(raw_, o.raw_, sizeof raw_);
      o.set_short(0);
    }
    return *this;
  }
  compact_string& operator=(const char* s) { return s ? assign(s, std::strlen(s)) : assign("", 0); }
  compact_string& operator=(std::string_view v) { return assign(v.data(), v.size()); }
  compact_string& operator=(const std::string& s) { return assign(s.data(), s.size()); }
  compact_string& operator=(char c) { return assign(&c, 1); }

  // ---- reading
  size_t size() const noexcept { return is_long() ? long_size() : 15 - tag(); }
  size_t length() const noexcept { return size(); }
  bool empty() const noexcept { return size() == 0; }
  size_t capacity() const noexcept { return is_long() ? long_cap() : 15; }
  const char* data() const noexcept { return is_long() ? long_ptr() : raw_; }
  char* data() noexcept { return is_long() ? long_ptr() : raw_; }
  const char* c_str() const noexcept { return data(); }
  const char& operator[](size_t i) const noexcept { return data()[i]; }
  char& operator[](size_t i) noexcept { return data()[i]; }
  const char& front() const noexcept { return data()[0]; }
  const char& back() const noexcept { return data()[size() - 1]; }
  char& back() noexcept { return data()[size() - 1]; }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }
  char* begin() noexcept { return data(); }
  char* end() noexcept { return data() + size(); }
  std::string_view view() const noexcept { return {data(), size()}; }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(data(), size()); }
  operator std::string() const { return str(); }

  size_t find(std::string_view v, size_t pos = 0) const noexcept { return view().find(v, pos); }
  size_t find(char c, size_t pos = 0) const noexcept { return view().find(c, pos); }
  size_t find(const char* s, size_t pos = 0) const noexcept { return view().find(s, pos); }
  size_t rfind(std::string_view v, size_t pos = npos) const noexcept { return view().rfind(v, pos); }
  size_t rfind(char c, size_t pos = npos) const noexcept { return view().rfind(c, pos); }
  size_t rfind(const char* s, size_t pos = npos) const noexcept { return view().rfind(s, pos); }
  size_t find_first_of(std::string_view v, size_t pos = 0) const noexcept {
    return view().find_first_of(v, pos);
  }
  size_t find_first_of(char c, size_t pos = 0) const noexcept { return view().find(c, pos); }
  size_t find_last_of(std::string_view v, size_t pos = npos) const noexcept {
    return view().find_last_of(v, pos);
  }
  size_t find_last_of(char c, size_t pos = npos) const noexcept { return view().rfind(c, pos); }
  size_t find_first_not_of(std::string_view v, size_t pos = 0) const noexcept {
    return view().find_first_not_of(v, pos);
  }
  size_t find_first_not_of(char c, size_t pos = 0) const noexcept {
    return view().find_first_not_of(c, pos);
  }
  size_t find_last_not_of(std::string_view v, size_t pos = npos) const noexcept {
    return view().find_last_not_of(v, pos);
  }
  size_t find_last_not_of(char c, size_t pos = npos) const noexcept {
    return view().find_last_not_of(c, pos);
  }
  std::string substr(size_t pos = 0, size_t n = npos) const { return str().substr(pos, n); }
  int compare(std::string_view v) const noexcept { return view().compare(v); }
  bool starts_with(std::string_view v) const noexcept { return view().starts_with(v); }
  bool starts_with(char c) const noexcept { return view().starts_with(c); }
  bool ends_with(std::string_view v) const noexcept { return view().ends_with(v); }
  bool ends_with(char c) const noexcept { return view().ends_with(c); }

  // ---- changing (positions past the end throw std::out_of_range, as with std::string)
  compact_string& assign(const char* s, size_t n) {
    if (n <= 15 && !is_long()) {  // short into short: no block to keep or make
      std::memmove(raw_, s, n);
      set_short(n);
      return *this;
    }
    return replace(0, size(), s, n);
  }
  compact_string& assign(std::string_view v) { return assign(v.data(), v.size()); }
  compact_string& assign(size_t n, char c);
  void clear() noexcept;
  void reserve(size_t n);
  void resize(size_t n, char c = '\0');
  void push_back(char c) { append(&c, 1); }
  void pop_back() noexcept { set_size(size() - 1); }
  compact_string& append(const char* s, size_t n) { return replace(size(), 0, s, n); }
  compact_string& append(std::string_view v) { return append(v.data(), v.size()); }
  compact_string& append(size_t n, char c);
  compact_string& operator+=(char c) { return append(&c, 1); }
  compact_string& operator+=(const char* s) { return append(s, std::strlen(s)); }
  compact_string& operator+=(std::string_view v) { return append(v); }
  compact_string& operator+=(const std::string& s) { return append(s.data(), s.size()); }
  compact_string& operator+=(const compact_string& s) { return append(s.view()); }
  compact_string& insert(size_t pos, std::string_view v) { return replace(pos, 0, v.data(), v.size()); }
  compact_string& insert(size_t pos, const char* s) { return replace(pos, 0, s, std::strlen(s)); }
  compact_string& erase(size_t pos = 0, size_t n = npos) { return replace(pos, n, "", 0); }
  compact_string& replace(size_t pos, size_t n, std::string_view v) {
    return replace(pos, n, v.data(), v.size());
  }
  // The n characters at pos become the len characters at s (which may lie in this text).
  compact_string& replace(size_t pos, size_t n, const char* s, size_t len);

  friend bool operator==(const compact_string& a, const compact_string& b) noexcept {
    return a.view() == b.view();
  }
  friend bool operator==(const compact_string& a, std::string_view b) noexcept {
    return a.view() == b;
  }
  friend bool operator==(const compact_string& a, const char* b) noexcept { return a.view() == b; }
  friend bool operator==(const compact_string& a, const std::string& b) noexcept {
    return a.view() == std::string_view(b);
  }
  friend auto operator<=>(const compact_string& a, const compact_string& b) noexcept {
    return a.view() <=> b.view();
  }
  friend auto operator<=>(const compact_string& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }

 private:
  // Short form: raw_[0..14] hold the text and its terminator, raw_[15] is 15 minus the length
  // (so a text of 15 characters ends in that zero byte). Long form: bytes 0-7 the heap block,
  // 8-11 the length, 12-15 the capacity with the top bit set.
  static_assert(std::endian::native == std::endian::little);
  static constexpr uint32_t LONG_FLAG = 0x80000000u;
  unsigned char tag() const noexcept { return static_cast<unsigned char>(raw_[15]); }
  bool is_long() const noexcept { return tag() & 0x80; }
  char* long_ptr() const noexcept {
    char* p;
    std::memcpy(&p, raw_, sizeof p);
    return p;
  }
  size_t long_size() const noexcept {
    uint32_t n;
    std::memcpy(&n, raw_ + 8, sizeof n);
    return n;
  }
  size_t long_cap() const noexcept {
    uint32_t n;
    std::memcpy(&n, raw_ + 12, sizeof n);
    return n & ~LONG_FLAG;
  }
  void set_short(size_t n) noexcept {
    raw_[n] = '\0';
    raw_[15] = static_cast<char>(15 - n);
  }
  void set_long(char* p, size_t n, size_t cap) noexcept {
    uint32_t n32 = static_cast<uint32_t>(n), c32 = static_cast<uint32_t>(cap) | LONG_FLAG;
    std::memcpy(raw_, &p, sizeof p);
    std::memcpy(raw_ + 8, &n32, sizeof n32);
    std::memcpy(raw_ + 12, &c32, sizeof c32);
    p[n] = '\0';
  }
  void set_size(size_t n) noexcept;  // n <= capacity()
  void release() noexcept {
    if (is_long()) small_free(long_ptr(), long_cap() + 1);
  }

  char raw_[16];
};

static_assert(sizeof(compact_string) == 16);

std::ostream& operator<<(std::ostream& os, const compact_string& s);

inline std::string operator+(const compact_string& a, const compact_string& b) {
  return a.str().append(b.view());
}
inline std::string operator+(const compact_string& a, std::string_view b) {
  return a.str().append(b);
}
inline std::string operator+(const compact_string& a, const char* b) { return a.str().append(b); }
inline std::string operator+(const compact_string& a, const std::string& b) {
  return a.str().append(b);
}
inline std::string operator+(const compact_string& a, char b) { return a.str() + b; }
inline std::string operator+(const char* a, const compact_string& b) {
  return std::string(a).append(b.view());
}
inline std::string operator+(const std::string& a, const compact_string& b) {
  return std::string(a).append(b.view());
}
inline std::string operator+(std::string&& a, const compact_string& b) {
  return std::move(a.append(b.view()));
}
inline std::string operator+(char a, const compact_string& b) {
  return std::string(1, a).append(b.view());
}

}  // namespace qu
