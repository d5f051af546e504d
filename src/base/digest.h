// A fast 64-bit digest of bytes, for telling whether bytes seen again are the same ones (the
// spool journal's record of each message). Not for security: anyone can make two texts with
// the same digest on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qu {

// The digest is stable: it is kept in files and read back by later versions, so the function
// below must never change. What it computes, for n bytes at p:
//   - four lanes start at the constants K1..K4 of digest.cpp, each xored with n * K5;
//   - the bytes are taken in blocks of 32 as four 64-bit words read little-endian (whatever the
//     machine's byte order); word i of a block goes to lane i: lane = rotl(lane ^ (word * K2),
//     29) * K1;
//   - the last 0..31 bytes are padded with zero bytes to whole words (at most four) and go into
//     the lanes in the same way, word by word, from lane 0;
//   - the result is lane0 ^ rotl(lane1, 7) ^ rotl(lane2, 19) ^ rotl(lane3, 41), then mixed:
//     x ^= x >> 33; x *= K3; x ^= x >> 29; x *= K4; x ^= x >> 32.
// The empty text has a digest too (the lanes mixed with n = 0).
uint64_t digest64(const void* p, size_t n);
inline uint64_t digest64(std::string_view s) { return digest64(s.data(), s.size()); }

}  // namespace qu
