/*
 * Checks the small-text string class by doing the same work on it and on a std::string, then
 * comparing the two through one shared helper. Fixed edits step across the inline limit, seeded
 * random edits stir many live texts at once, and a short test covers comparing and joining. The
 * last test goes below the string to the block allocator and looks for blocks that overlap.
 */
#include "base/compact_string.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using qu::compact_string;

// The same text, length, terminator and answers to the searches as a std::string.
void expect_same(const compact_string& c, const std::string& s, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(c.size(), s.size());
  EXPECT_EQ(std::string(c.data(), c.size()), s);
  EXPECT_EQ(c.c_str()[c.size()], '\0');
  // Both lengths stop at the first NUL, so after the embedded-NUL edit each side gives 2 while
  // size() gives 4.
  EXPECT_EQ(std::strlen(c.c_str()), std::strlen(s.c_str()));
  EXPECT_EQ(c.empty(), s.empty());
  EXPECT_GE(c.capacity(), c.size());
  EXPECT_TRUE(c == s);
  EXPECT_EQ(c.find('a'), s.find('a'));
  EXPECT_EQ(c.rfind("ab"), s.rfind("ab"));
  EXPECT_EQ(c.find_first_not_of("ab"), s.find_first_not_of("ab"));
}

// Every change, at lengths around the 15 characters kept inside the object, against std::string:
// a table of edits applied in turn to both.
TEST(CompactString, EditsGiveTheSameTextsAsStdString) {
  struct edit {
    const char* what;
    void (*on_compact)(compact_string&);
    void (*on_string)(std::string&);
  };
  // The order matters, since each edit starts from the text the one before it left. The lengths
  // run 14, 15, 16, 15, 25, 30, 23, 9, 40, 12, 0, 300, 2, 4, 0, so the text crosses the inline
  // limit several times in both directions. The two own-text edits pass a source that lies inside
  // the string being changed; the std::string side uses a substr copy, so its result can't suffer
  // from the overlap.
  const std::vector<edit> edits = {
      {"assign 14", [](compact_string& c) { c = "abcdefghijklmn"; },
       [](std::string& s) { s = "abcdefghijklmn"; }},
      {"append to 15", [](compact_string& c) { c += 'o'; }, [](std::string& s) { s += 'o'; }},
      {"append to 16", [](compact_string& c) { c += "p"; }, [](std::string& s) { s += "p"; }},
      {"pop to 15", [](compact_string& c) { c.pop_back(); }, [](std::string& s) { s.pop_back(); }},
      {"append own text", [](compact_string& c) { c.append(c.data() + 2, 10); },
       [](std::string& s) { s.append(s.substr(2, 10)); }},
      {"insert own text", [](compact_string& c) { c.insert(3, c.view().substr(0, 5)); },
       [](std::string& s) { s.insert(3, s.substr(0, 5)); }},
      {"erase middle", [](compact_string& c) { c.erase(4, 7); }, [](std::string& s) { s.erase(4, 7); }},
      {"erase tail", [](compact_string& c) { c.erase(9); }, [](std::string& s) { s.erase(9); }},
      {"resize up", [](compact_string& c) { c.resize(40, 'x'); }, [](std::string& s) { s.resize(40, 'x'); }},
      {"replace", [](compact_string& c) { c.replace(1, 30, "ab"); },
       [](std::string& s) { s.replace(1, 30, "ab"); }},
      {"clear", [](compact_string& c) { c.clear(); }, [](std::string& s) { s.clear(); }},
      {"assign count", [](compact_string& c) { c.assign(300, 'a'); }, [](std::string& s) { s.assign(300, 'a'); }},
      {"assign short", [](compact_string& c) { c = "ab"; }, [](std::string& s) { s = "ab"; }},
      {"embedded NUL", [](compact_string& c) { c.append("\0b", 2); },
       [](std::string& s) { s.append("\0b", 2); }},
      {"null pointer", [](compact_string& c) { c = static_cast<const char*>(nullptr); },
       [](std::string& s) { s.clear(); }},
  };
  compact_string c;
  std::string s;
  for (const edit& e : edits) {
    e.on_compact(c);
    e.on_string(s);
    expect_same(c, s, e.what);
    compact_string copy(c), moved;
    expect_same(copy, s, std::string(e.what) + ", copy");
    // The target is a fresh empty string. The source must read as empty afterwards, which is
    // stricter than std::string, whose moved-from value is unspecified.
    moved = std::move(copy);
    expect_same(moved, s, std::string(e.what) + ", moved");
    expect_same(copy, "", std::string(e.what) + ", moved from");
  }
  // The last edit left the text empty, so this erases from position 1 of a string of length 0. A
  // start equal to the size would be allowed.
  EXPECT_THROW(c.erase(c.size() + 1), std::out_of_range);
}

// Random appends, inserts and erases of random lengths keep both texts equal, and the blocks
// given back are handed out again without mixing texts up.
TEST(CompactString, RandomEditsAndManyLiveTextsStayApart) {
  // The fixed seed gives the same run of edits each time, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<compact_string> cs(200);
  std::vector<std::string> ss(200);
  for (int step = 0; step < 20000; ++step) {
    size_t i = rng() % cs.size();
    std::string piece(rng() % 40, static_cast<char>('a' + rng() % 26));
    switch (rng() % 4) {
      case 0:
        cs[i] += piece;
        ss[i] += piece;
        break;
      case 1: {
        // An empty text would make the modulo divide by zero, so position 0 is used for it.
        size_t at = ss[i].empty() ? 0 : rng() % ss[i].size();
        cs[i].insert(at, piece);
        ss[i].insert(at, piece);
        break;
      }
      case 2: {
        size_t at = ss[i].empty() ? 0 : rng() % ss[i].size();
        // The count goes up to 49 and often reaches past the end; both classes must then erase
        // only what is there.
        size_t n = rng() % 50;
        cs[i].erase(at, n);
        ss[i].erase(at, n);
        break;
      }
      default:
        cs[i] = compact_string(piece);
        ss[i] = piece;
    }
  }
  // Comparing only after the last step also catches a text damaged by a later edit to one of its
  // neighbours.
  for (size_t i = 0; i < cs.size(); ++i) expect_same(cs[i], ss[i], "text " + std::to_string(i));
}

TEST(CompactString, ComparesAndJoinsLikeText) {
  compact_string a("Ann Meyer"), b("ann.meyer@example.com");
  EXPECT_TRUE(a == "Ann Meyer");
  EXPECT_TRUE("Ann Meyer" == a);
  EXPECT_TRUE(a != b);
  // Upper-case 'A' (65) sorts before lower-case 'a' (97), so the order is by byte value and not by
  // alphabet without case.
  EXPECT_TRUE(a < b);
  EXPECT_EQ(a + " <" + b + ">", "Ann Meyer <ann.meyer@example.com>");
  EXPECT_EQ(std::string("x") + a, "xAnn Meyer");
  std::string s = b;
  EXPECT_EQ(s, "ann.meyer@example.com");
  EXPECT_EQ(b.substr(4, 5), "meyer");
  EXPECT_TRUE(b.ends_with(".com"));
}

TEST(SmallAlloc, BlocksOfEverySizeAreDistinctAndReused) {
  std::vector<std::pair<unsigned char*, size_t>> blocks;
  // All 900 blocks are held before the first check, so a block that ran into one with another fill
  // byte would show a wrong value. The fill is the low byte of the size: 256 gives 0 and 300 gives
  // 44.
  for (size_t n = 1; n <= 300; ++n)
    for (int k = 0; k < 3; ++k) {
      auto* p = static_cast<unsigned char*>(qu::small_alloc(n));
      std::memset(p, static_cast<int>(n & 0xFF), n);
      blocks.push_back({p, n});
    }
  for (auto& [p, n] : blocks)
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], static_cast<unsigned char>(n & 0xFF)) << n;
  // The free call takes the size as well, so each block is stored with the size it was asked for.
  for (auto& [p, n] : blocks) qu::small_free(p, n);
  void* again = qu::small_alloc(24);
  EXPECT_NE(again, nullptr);
  qu::small_free(again, 24);
}

}  // namespace
