// The message digest kept in the spool journal: it must stay the function its comment
// describes (journals written by one version are read by the next), whatever the length and
// alignment of the bytes.
#include "base/digest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>

namespace {

// The description in digest.h, followed literally, a byte at a time.
uint64_t described_digest(const std::string& s) {
  const uint64_t K1 = 0x9E3779B185EBCA87ULL, K2 = 0xC2B2AE3D27D4EB4FULL,
                 K3 = 0xFF51AFD7ED558CCDULL, K4 = 0xC4CEB9FE1A85EC53ULL,
                 K5 = 0x165667B19E3779F9ULL;
  auto rotl = [](uint64_t x, int r) { return (x << r) | (x >> (64 - r)); };
  const uint64_t n = s.size() * K5;
  uint64_t lane[4] = {K1 ^ n, K2 ^ n, K3 ^ n, K4 ^ n};
  std::string padded = s;
  while (padded.size() % 8) padded.push_back('\0');
  for (size_t w = 0; w * 8 < padded.size(); ++w) {
    uint64_t word = 0;
    for (int b = 7; b >= 0; --b) word = (word << 8) | static_cast<unsigned char>(padded[w * 8 + b]);
    // Whole blocks go lane by lane; the words of the last part start again at lane 0.
    size_t whole_words = s.size() / 32 * 4;
    size_t l = w < whole_words ? w % 4 : (w - whole_words);
    lane[l] = rotl(lane[l] ^ (word * K2), 29) * K1;
  }
  uint64_t x = lane[0] ^ rotl(lane[1], 7) ^ rotl(lane[2], 19) ^ rotl(lane[3], 41);
  x ^= x >> 33;
  x *= K3;
  x ^= x >> 29;
  x *= K4;
  x ^= x >> 32;
  return x;
}

TEST(Digest64, IsTheDescribedFunctionForEveryLengthAndAlignment) {
  std::mt19937 rng(7);
  std::string buf(300, '\0');
  for (char& c : buf) c = static_cast<char>(rng());
  for (size_t offset : {0u, 1u, 3u, 7u})
    for (size_t len = 0; len + offset <= 200; ++len) {
      std::string s = buf.substr(offset, len);
      ASSERT_EQ(qu::digest64(buf.data() + offset, len), described_digest(s))
          << "length " << len << " at offset " << offset;
    }
}

TEST(Digest64, EveryBitAndTheLengthCount) {
  std::string text = "From a@b Sat Jan  1 00:00:00 2000\nSubject: x\n\nbody of the message\n";
  std::set<uint64_t> seen = {qu::digest64(text)};
  for (size_t i = 0; i < text.size(); ++i)
    for (int bit = 0; bit < 8; ++bit) {
      std::string t = text;
      t[i] = static_cast<char>(t[i] ^ (1 << bit));
      EXPECT_TRUE(seen.insert(qu::digest64(t)).second) << "byte " << i << " bit " << bit;
    }
  // Zero bytes at the end are padding inside, but the length tells them apart.
  for (size_t zeros = 1; zeros <= 40; ++zeros)
    EXPECT_TRUE(seen.insert(qu::digest64(text + std::string(zeros, '\0'))).second) << zeros;
}

}  // namespace
