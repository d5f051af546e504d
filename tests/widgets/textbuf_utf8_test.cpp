/*
 * Checks the helpers that step through UTF-8 text by character, by glyph and by display column.
 * One table lists each sample's characters and cursor stops by byte offset, and three tests walk
 * it forwards, backwards and by column, expecting the directions to agree. Bytes that form no
 * character must still be passed one at a time, so that each walk reaches the end. A last test
 * encodes single code points and decodes them again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "widgets/textbuf_utf8.h"

namespace {

// The length is not stored: a character ends where the next one starts, or at the end of the text.
// The starts must therefore be listed in ascending order.
struct Ch {
  int start, code, width;  // code -1: a byte kept as it is, shown as a box
};

// glyphs is a subset of the character starts, because zero-width characters join the glyph before
// them. An e with two marks followed by x has characters at 0, 1, 3 and 5 but glyphs at 0 and 5.
struct Text {
  const char* why;
  std::string s;
  std::vector<Ch> chars;
  std::vector<int> glyphs;  // starts of the cursor's steps
};

// Every text of the table, character by character, as a reader of the bytes sees it.
const std::vector<Text>& texts() {
  // Some strings are split into adjacent literals because a hex escape takes in all hex digits
  // that follow: an a right after \x87 would be read as part of it. In a broken sequence each byte
  // gets its own entry of width 1.
  static const std::vector<Text> t = {
      {"ASCII", "Hi!", {{0, 'H', 1}, {1, 'i', 1}, {2, '!', 1}}, {0, 1, 2}},
      {"Latin-1 letters converted to UTF-8", "caf\xC3\xA9 \xC3\xBF",
       {{0, 'c', 1}, {1, 'a', 1}, {2, 'f', 1}, {3, 0xE9, 1}, {5, ' ', 1}, {6, 0xFF, 1}},
       {0, 1, 2, 3, 5, 6}},
      {"Czech", "Ma\xC5\x99\xC3\xAD",
       {{0, 'M', 1}, {1, 'a', 1}, {2, 0x159, 1}, {4, 0xED, 1}}, {0, 1, 2, 4}},
      {"Cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8",
       {{0, 0x41F, 1}, {2, 0x440, 1}, {4, 0x438, 1}}, {0, 2, 4}},
      {"CJK takes two columns a character", "\xE4\xB8\xAD\xE6\x96\x87" "a",
       {{0, 0x4E2D, 2}, {3, 0x6587, 2}, {6, 'a', 1}}, {0, 3, 6}},
      {"full-width form and a four-byte emoji", "\xEF\xBC\xA1\xF0\x9F\x98\x80" "b",
       {{0, 0xFF21, 2}, {3, 0x1F600, 2}, {7, 'b', 1}}, {0, 3, 7}},
      {"combining marks take no column and ride with their letter",
       "e\xCC\x81\xCC\xA3x",
       {{0, 'e', 1}, {1, 0x301, 0}, {3, 0x323, 0}, {5, 'x', 1}}, {0, 5}},
      {"a mark at the start of a line is a glyph of its own", "\xCC\x81" "a",
       {{0, 0x301, 0}, {2, 'a', 1}}, {0, 2}},
      {"stray and impossible bytes stand alone", "a\xFF\x80\xC0\xAF",
       {{0, 'a', 1}, {1, -1, 1}, {2, -1, 1}, {3, -1, 1}, {4, -1, 1}}, {0, 1, 2, 3, 4}},
      {"a lead byte without its continuation", "\xC3(\xE4\xB8",
       {{0, -1, 1}, {1, '(', 1}, {2, -1, 1}, {3, -1, 1}}, {0, 1, 2, 3}},
      {"a surrogate and a code beyond U+10FFFF are not characters", "\xED\xA0\x80\xF4\x90\x80\x80",
       {{0, -1, 1}, {1, -1, 1}, {2, -1, 1}, {3, -1, 1}, {4, -1, 1}, {5, -1, 1}, {6, -1, 1}},
       {0, 1, 2, 3, 4, 5, 6}},
      {"a continuation byte after a whole character", "\xE4\xB8\xAD\xB8z",
       {{0, 0x4E2D, 2}, {3, -1, 1}, {4, 'z', 1}}, {0, 3, 4}},
      {"control characters show as a box", "\x01\x7F\xC2\x85",
       {{0, 1, 1}, {1, 0x7F, 1}, {2, 0x85, 1}}, {0, 1, 2}},
      {"the soft hyphen is shown; the zero-width space is not", "\xC2\xAD\xE2\x80\x8B",
       {{0, 0xAD, 1}, {2, 0x200B, 0}}, {0}},
  };
  return t;
}

int size(const Text& t) { return static_cast<int>(t.s.size()); }

TEST(TextBufUtf8, CharactersCodesAndWidths) {
  for (const auto& t : texts()) {
    SCOPED_TRACE(t.why);
    const char* s = t.s.c_str();
    int len = size(t);
    int p = 0;
    for (size_t i = 0; i < t.chars.size(); ++i) {
      const Ch& c = t.chars[i];
      // Fatal, since after a wrong start the remaining entries would be compared with the wrong
      // characters. It also checks the tb_next_char() step of the previous round.
      ASSERT_EQ(p, c.start) << "character " << i;
      int n = 0;
      EXPECT_EQ(tb_char_code(s, len, p, &n), c.code) << "at " << p;
      EXPECT_EQ(tb_char_width(s, len, p), c.width) << "at " << p;
      int end = i + 1 < t.chars.size() ? t.chars[i + 1].start : len;
      EXPECT_EQ(n, end - p) << "length at " << p;
      EXPECT_EQ(tb_char_len(s, len, p), end - p);
      p = tb_next_char(s, len, p);
    }
    EXPECT_EQ(p, len);
    // At the end the length is 0 and the next position stays put, so a caller can detect the end
    // without reading beyond it.
    EXPECT_EQ(tb_char_len(s, len, len), 0);
    EXPECT_EQ(tb_next_char(s, len, len), len);
    // The same starts walking back.
    for (size_t i = t.chars.size(); i-- > 0;) {
      p = tb_prev_char(s, len, p);
      EXPECT_EQ(p, t.chars[i].start) << "back to character " << i;
    }
    EXPECT_EQ(tb_prev_char(s, len, 0), 0);
    // Valid exactly when no entry has code -1. Control characters count as valid although they
    // show as a box.
    EXPECT_EQ(tb_valid_utf8(s, len),
              std::none_of(t.chars.begin(), t.chars.end(), [](const Ch& c) { return c.code < 0; }));
  }
}

TEST(TextBufUtf8, GlyphStepsAndCharacterStarts) {
  for (const auto& t : texts()) {
    SCOPED_TRACE(t.why);
    const char* s = t.s.c_str();
    int len = size(t);
    std::vector<int> fwd;
    for (int p = 0; p < len; p = tb_next_glyph(s, len, p)) fwd.push_back(p);
    EXPECT_EQ(fwd, t.glyphs);
    std::vector<int> back;
    // Steps back from the end and puts each start in front, which leaves the list ascending for
    // the comparison. The loop ends because each step has to give a smaller offset.
    for (int p = len; p > 0;) back.insert(back.begin(), p = tb_prev_glyph(s, len, p));
    EXPECT_EQ(back, t.glyphs);
    // Any byte belongs to the character that starts at or before it.
    for (int b = 0; b < len; ++b) {
      // Keeps the last start not beyond b. For a three-byte character at 0, bytes 0, 1 and 2 all
      // give 0.
      int want = 0;
      for (const Ch& c : t.chars)
        if (c.start <= b) want = c.start;
      EXPECT_EQ(tb_char_start(s, len, b), want) << "byte " << b;
    }
  }
}

TEST(TextBufUtf8, ColumnsAndByteOffsets) {
  for (const auto& t : texts()) {
    SCOPED_TRACE(t.why);
    const char* s = t.s.c_str();
    int len = size(t);
    int col = 0;
    for (const Ch& c : t.chars) {
      EXPECT_EQ(tb_byte_to_col(s, len, c.start), col) << "byte " << c.start;
      col += c.width;
    }
    EXPECT_EQ(tb_span_width(s, 0, len), col);
    EXPECT_EQ(tb_byte_to_col(s, len, len), col);
    // Each column maps to the glyph drawn there, and a glyph start maps back to its column.
    for (int g : t.glyphs) {
      // A mark that opens the line has width 0 and shares its column with the next glyph. That
      // column belongs to the visible one, so there is no way back to the mark.
      if (tb_span_width(s, g, tb_next_glyph(s, len, g)) == 0) continue;
      EXPECT_EQ(tb_col_to_byte(s, len, tb_byte_to_col(s, len, g)), g);
    }
    for (int c = 0; c < col; ++c) {
      int b = tb_col_to_byte(s, len, c);
      int bc = tb_byte_to_col(s, len, b);
      int w = tb_span_width(s, b, tb_next_glyph(s, len, b));
      // A wide glyph covers two columns and both must give its start: in the CJK sample, columns 0
      // and 1 give byte 0 and column 2 gives byte 3.
      EXPECT_TRUE(bc <= c && c < bc + w) << "column " << c << " gave byte " << b;
    }
    EXPECT_EQ(tb_col_to_byte(s, len, col), len);
    EXPECT_EQ(tb_col_to_byte(s, len, col + 5), len);
  }
}

TEST(TextBufUtf8, EncodingACodePointDecodesToIt) {
  // Includes both sides of each change in encoded length: 0x7F and 0x80, 0x7FF and 0x800, 0xFFFF
  // and 0x10000.
  for (int code : {0x41, 0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0x4E2D, 0xFFFD, 0xFFFF, 0x10000, 0x1F600,
                   0x10FFFF}) {
    // Four bytes hold the longest encoding; the length comes from the return value, so no room for
    // a NUL is needed.
    char buf[4];
    int n = tb_put_utf8(buf, code);
    int m = 0;
    EXPECT_EQ(tb_char_code(buf, n, 0, &m), code) << std::hex << code;
    EXPECT_EQ(m, n);
  }
  char buf[4];
  // Surrogates and values outside the Unicode range have no encoding, which a length of 0 reports.
  for (int bad : {-1, 0xD800, 0xDFFF, 0x110000}) EXPECT_EQ(tb_put_utf8(buf, bad), 0) << bad;
}

}  // namespace
