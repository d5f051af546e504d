#include "base/cursor_file.h"

#include <cstddef>

// The form: a file header (magic "Xcur", its length 16, a version, the number of table
// entries), the table (type, subtype, position of each chunk), and the chunks. An image chunk
// has a 36-byte header (its length, type, subtype = nominal size, version 1, width, height,
// hot spot x and y, delay) and then its pixels. All words are 32 bits, least significant byte
// first.
namespace {

constexpr uint32_t kMagic = 0x72756358;  // "Xcur"
constexpr uint32_t kImage = 0xfffd0002;
constexpr uint32_t kMaxSide = 0x7fff;

uint32_t word(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint32_t distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

}  // namespace

namespace qu {

bool plain_cursor_images(std::string_view file, uint32_t size, std::vector<cursor_image_view>* out) {
  out->clear();
  const auto* p = reinterpret_cast<const unsigned char*>(file.data());
  size_t n = file.size();
  if (n < 16 || word(p) != kMagic || word(p + 4) != 16) return false;
  uint32_t ntoc = word(p + 12);
  if (ntoc == 0 || ntoc > 0x10000 || 16 + static_cast<size_t>(ntoc) * 12 > n) return false;
  const unsigned char* toc = p + 16;
  uint32_t best = 0;
  for (uint32_t i = 0; i < ntoc; ++i) {
    if (word(toc + 12 * i) != kImage) continue;
    uint32_t s = word(toc + 12 * i + 4);
    if (!best || distance(s, size) < distance(best, size)) best = s;
  }
  if (!best) return false;
  for (uint32_t i = 0; i < ntoc; ++i) {
    if (word(toc + 12 * i) != kImage || word(toc + 12 * i + 4) != best) continue;
    size_t at = word(toc + 12 * i + 8);
    if (at > n || n - at < 36) {
      out->clear();
      return false;
    }
    const unsigned char* c = p + at;
    cursor_image_view v;
    v.width = word(c + 16);
    v.height = word(c + 20);
    v.xhot = word(c + 24);
    v.yhot = word(c + 28);
    v.delay = word(c + 32);
    v.size = best;
    if (word(c) != 36 || word(c + 4) != kImage || word(c + 8) != best || word(c + 12) != 1 ||
        v.width == 0 || v.height == 0 || v.width > kMaxSide || v.height > kMaxSide ||
        v.xhot >= v.width || v.yhot >= v.height || n - at - 36 < size_t{v.width} * v.height * 4) {
      out->clear();
      return false;
    }
    v.pixels = c + 36;
    out->push_back(v);
  }
  return !out->empty();
}

}  // namespace qu
