// A connection's far end for the fuzz targets of the network readers: it hands out the input in
// reads whose sizes come from the input itself, and takes whatever is written.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "transport/connect.h"

namespace fuzz {

struct replay_transport : qu::conn_transport {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  uint8_t step;
  replay_transport(const uint8_t* d, size_t n, uint8_t s) : data(d), size(n), step(s ? s : 1) {}
  long recv(char* buf, size_t len) override {
    size_t n = std::min({len, size - pos, static_cast<size_t>(step)});
    std::memcpy(buf, data + pos, n);
    pos += n;
    step = static_cast<uint8_t>(step * 5 + 3);
    if (!step) step = 1;
    return static_cast<long>(n);
  }
  long send(const char*, size_t len) override { return static_cast<long>(len); }
};

}  // namespace fuzz
