#include "base/compact_string.h"

#include <cstdlib>
#include <new>
#include <ostream>
#include <stdexcept>

namespace qu {

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define QU_SMALL_ALLOC_USES_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QU_SMALL_ALLOC_USES_MALLOC 1
#endif
#endif

constexpr size_t STEP = 8;

#ifndef QU_SMALL_ALLOC_USES_MALLOC
constexpr size_t SMALL_MAX = 256;
constexpr size_t CLASSES = SMALL_MAX / STEP + 1;
constexpr size_t SLAB = 4096 - 16;  // with malloc's header, one 4 KB chunk

// Per thread, so that no lock is needed; a block released by another thread simply joins that
// thread's list (slabs are never given back). Every slab begins with a link to the previous
// one, which keeps them reachable for leak checkers.
struct free_block {
  free_block* next;
};
thread_local free_block* free_lists[CLASSES];
thread_local char* bump[CLASSES];
thread_local char* bump_end[CLASSES];
thread_local void* slabs;
#endif

}  // namespace

void* small_alloc(size_t n) {
  void* p = small_alloc_nothrow(n);
  if (!p) throw std::bad_alloc();
  return p;
}

void* small_alloc_nothrow(size_t n) noexcept {
#ifndef QU_SMALL_ALLOC_USES_MALLOC
  if (n > 0 && n <= SMALL_MAX) {
    size_t c = (n + STEP - 1) / STEP;
    if (free_block* b = free_lists[c]) {
      free_lists[c] = b->next;
      return b;
    }
    size_t size = c * STEP;
    if (static_cast<size_t>(bump_end[c] - bump[c]) < size) {
      char* slab = static_cast<char*>(std::malloc(SLAB));
      if (!slab) return nullptr;
      std::memcpy(slab, &slabs, sizeof slabs);
      slabs = slab;
      bump[c] = slab + 16;
      bump_end[c] = slab + SLAB;
    }
    void* p = bump[c];
    bump[c] += size;
    return p;
  }
#endif
  return std::malloc(n ? n : 1);
}

void small_free(void* p, size_t n) noexcept {
  if (!p) return;
#ifndef QU_SMALL_ALLOC_USES_MALLOC
  if (n > 0 && n <= SMALL_MAX) {
    size_t c = (n + STEP - 1) / STEP;
    free_block* b = static_cast<free_block*>(p);
    b->next = free_lists[c];
    free_lists[c] = b;
    return;
  }
#else
  (void)n;
#endif
  std::free(p);
}

namespace {

// The capacity for at least n characters: the block (with the terminator) fills whole steps.
size_t capacity_for(size_t n) {
  if (n >= compact_string::npos / 4 || n >= 0x7FFFFFFFu - STEP)
    throw std::length_error("compact_string");
  return (n + STEP) / STEP * STEP - 1;
}

}  // namespace

void compact_string::set_size(size_t n) noexcept {
  if (is_long()) {
    uint32_t n32 = static_cast<uint32_t>(n);
    std::memcpy(raw_ + 8, &n32, sizeof n32);
    long_ptr()[n] = '\0';
  } else {
    set_short(n);
  }
}

void compact_string::clear() noexcept { set_size(0); }

void compact_string::reserve(size_t n) {
  if (n <= capacity()) return;
  size_t len = size(), cap = capacity_for(n);
  char* p = static_cast<char*>(small_alloc(cap + 1));
  std::memcpy(p, data(), len);
  release();
  set_long(p, len, cap);
}

compact_string& compact_string::replace(size_t pos, size_t n, const char* s, size_t len) {
  size_t old = size();
  if (pos > old) throw std::out_of_range("compact_string::replace");
  if (n > old - pos) n = old - pos;
  size_t now = old - n + len;
  const char* d = data();
  if (len && s >= d && s < d + old) {  // a piece of this very text: copy it first
    std::string piece(s, len);
    return replace(pos, n, piece.data(), piece.size());
  }
  if (now > capacity()) {
    // Grow by half again at least, so that appending piece by piece stays linear.
    size_t cap = capacity_for(std::max(now, old + old / 2));
    char* p = static_cast<char*>(small_alloc(cap + 1));
    std::memcpy(p, d, pos);
    if (len) std::memcpy(p + pos, s, len);
    std::memcpy(p + pos + len, d + pos + n, old - pos - n);
    release();
    set_long(p, now, cap);
    return *this;
  }
  char* w = data();
  if (len != n) std::memmove(w + pos + len, w + pos + n, old - pos - n);
  if (len) std::memcpy(w + pos, s, len);
  set_size(now);
  return *this;
}

compact_string& compact_string::assign(size_t n, char c) {
  clear();
  return append(n, c);
}

compact_string& compact_string::append(size_t n, char c) {
  size_t old = size();
  reserve(old + n);
  std::memset(data() + old, c, n);
  set_size(old + n);
  return *this;
}

void compact_string::resize(size_t n, char c) {
  size_t old = size();
  if (n <= old) set_size(n);
  else append(n - old, c);
}

std::ostream& operator<<(std::ostream& os, const compact_string& s) { return os << s.view(); }

}  // namespace qu
