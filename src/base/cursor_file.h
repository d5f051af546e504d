// The images of one size in an X cursor theme file, read straight from the file's bytes. Only a
// file of the plain form the theme tools write is read here; for anything else the caller asks
// the cursor library itself, which then decides as always.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace qu {

struct cursor_image_view {
  uint32_t size, width, height, xhot, yhot, delay;
  const unsigned char* pixels;  // width * height 32-bit ARGB words, least significant byte first
};

// The images the cursor library loads for a cursor of `size`: every frame, in the file's order,
// of the nominal size nearest to it (the first of two equally near). False, with nothing
// given, when the file is not of the plain form (then the library must read it).
bool plain_cursor_images(std::string_view file, uint32_t size, std::vector<cursor_image_view>* out);

}  // namespace qu
