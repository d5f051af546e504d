/*
 * Hashes bytes in four lanes, 32 bytes a round, then folds the lanes into one word and mixes it.
 * The length enters each lane's start value, so a text and the same text with zero bytes added
 * start apart even when their padded words agree.
 */
#include "base/digest.h"

#include <cstring>

namespace qu {
namespace {

constexpr uint64_t K1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t K2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t K3 = 0xFF51AFD7ED558CCDULL;
constexpr uint64_t K4 = 0xC4CEB9FE1A85EC53ULL;
constexpr uint64_t K5 = 0x165667B19E3779F9ULL;

// r must be 1 to 63: 0 would shift by 64, which is undefined.
inline uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

inline uint64_t load_le(const unsigned char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap64(w);
#endif
  return w;
}

inline uint64_t step(uint64_t lane, uint64_t word) { return rotl(lane ^ (word * K2), 29) * K1; }

}  // namespace

uint64_t digest64(const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  const uint64_t len = static_cast<uint64_t>(n) * K5;
  uint64_t lane[4] = {K1 ^ len, K2 ^ len, K3 ^ len, K4 ^ len};
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    lane[0] = step(lane[0], load_le(p + i));
    lane[1] = step(lane[1], load_le(p + i + 8));
    lane[2] = step(lane[2], load_le(p + i + 16));
    lane[3] = step(lane[3], load_le(p + i + 24));
  }
  // Skipped for n = 0, so data may then be null.
  if (i < n) {
    unsigned char tail[32] = {};
    std::memcpy(tail, p + i, n - i);
    // With 9 bytes left, w takes 0 and 1; lanes 2 and 3 stay as they are.
    for (size_t w = 0; w * 8 < n - i; ++w) lane[w] = step(lane[w], load_le(tail + w * 8));
  }
  uint64_t x = lane[0] ^ rotl(lane[1], 7) ^ rotl(lane[2], 19) ^ rotl(lane[3], 41);
  x ^= x >> 33;
  x *= K3;
  x ^= x >> 29;
  x *= K4;
  x ^= x >> 32;
  return x;
}

}  // namespace qu
