// Reads any bytes as a cursor theme file at several sizes: every image given lies whole inside
// the bytes, is of one nominal size, and has a sane size and hot spot.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/cursor_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view file(reinterpret_cast<const char*>(data), size);
  std::vector<qu::cursor_image_view> images;
  for (uint32_t want : {0u, 1u, 24u, 32u, 0xffffffffu}) {
    if (!qu::plain_cursor_images(file, want, &images)) {
      if (!images.empty()) abort();
      continue;
    }
    if (images.empty()) abort();
    for (const auto& im : images) {
      const auto* begin = reinterpret_cast<const unsigned char*>(data);
      size_t bytes = static_cast<size_t>(im.width) * im.height * 4;
      if (im.size != images[0].size || im.width == 0 || im.height == 0 || im.xhot >= im.width ||
          im.yhot >= im.height || im.pixels < begin || im.pixels + bytes > begin + size)
        abort();
      volatile unsigned char last = im.pixels[bytes - 1];  // readable to its end
      (void)last;
    }
  }
  return 0;
}
