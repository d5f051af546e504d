/*
 * Checks the conversion of text from a named character set to UTF-8, in one call with
 * charset_to_utf8() and in pieces with utf8_decoder, where the results of feed() followed by
 * finish() must add up to the same bytes. UTF-8 is checked and passed on, the 8-bit sets go
 * through the program's own tables, and iconv reads sets the program has no table for. Bytes that
 * a set does not define are kept by default or replaced by U+FFFD with utf8_bad::mark. The tables
 * are also compared with iconv byte by byte, and the records made for iconv's sets are checked for
 * identity.
 */
#include <gtest/gtest.h>

#include <iconv.h>

#include <string>

#include "codec/charset.h"
#include "codec/charset_tables.h"

namespace {

struct Row {
  const char* set;
  std::string in, want;
  const char* why;
};

// These rows use the default mode, which keeps bad bytes, so a result need not be valid UTF-8: the
// FF in the second gb2312 row comes out between two converted characters.
const Row kRows[] = {
    {"iso-8859-1", "caf\xE9", "caf\xC3\xA9", "Latin-1 through the table"},
    {"iso-8859-2", "Ma\xB9l\xE1\xF8ov\xE1", "Ma\xC5\xA1l\xC3\xA1\xC5\x99ov\xC3\xA1",
     "Czech in Latin-2"},
    {"KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
     "Cyrillic in KOI8-R"},
    {"iso-8859-3", "a\xA5z", "a\xA5z", "a byte the set leaves undefined is kept"},
    {"windows-1252", "\x93x\x94 \x80", "\xE2\x80\x9Cx\xE2\x80\x9D \xE2\x82\xAC",
     "curly quotes and the euro sign, not look-alikes"},
    {"iso-8859-15", "\xA4", "\xE2\x82\xAC", "Latin-9's euro sign"},
    {"windows-1251", "\xCF\xF0\xE8", "\xD0\x9F\xD1\x80\xD0\xB8", "a set only iconv knows"},
    {"gb2312", "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87", "Chinese, two bytes a character"},
    {"big5", "\xA4\xA4\xA4\xE5", "\xE4\xB8\xAD\xE6\x96\x87", "Chinese in Big5"},
    {"shift_jis", "a\x93\xFA\x96\x7B", "a\xE6\x97\xA5\xE6\x9C\xAC", "Japanese in Shift JIS"},
    {"gb2312", "\xD6\xD0\xFF\xCE\xC4", "\xE4\xB8\xAD\xFF\xE6\x96\x87",
     "a byte no character starts is kept and the rest still read"},
    {"utf-8", "\xC5\x99\xFF\xE4\xB8\xAD", "\xC5\x99\xFF\xE4\xB8\xAD",
     "UTF-8 stays byte for byte, a stray byte too"},
    {"us-ascii", "caf\xE9", "caf\xC3\xA9", "8-bit bytes without a set read as Latin-1"},
    {"x-no-such-set", "caf\xE9", "caf\xC3\xA9", "an unknown set reads as Latin-1"},
};

TEST(CharsetUtf8, EverySetAtEveryPieceSize) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(std::string(r.set) + ": " + r.why);
    EXPECT_EQ(charset_to_utf8(r.in, r.set), r.want);
    // Pieces of one to three bytes cut the multi-byte characters at their inner borders; 57 and 76
    // are longer than any row and feed it whole.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{57}, size_t{76}}) {
      utf8_decoder d(r.set);
      std::string out;
      for (size_t i = 0; i < r.in.size(); i += piece)
        out += d.feed(r.in.data() + i, std::min(piece, r.in.size() - i));
      // Brings out what the decoder still holds; without it a character cut at the end of the text
      // would be lost.
      out += d.finish();
      EXPECT_EQ(out, r.want) << "pieces of " << piece;
    }
  }
}

// Where the text must stay UTF-8, what the set does not define is marked with U+FFFD: one for
// each byte, or for each broken start of a UTF-8 character, however the text is cut in pieces.
TEST(CharsetUtf8, BadBytesMarkedAtEveryPieceSize) {
// A macro, because only string literals join with their neighbours at compile time.
#define MARK "\xEF\xBF\xBD"
  // E4 B8 is a proper start of a character, so one mark stands for both bytes. In E0 80 AF the
  // second byte already rules out any character, so the three bytes get a mark each; C0 and AF
  // before them add two, which makes five.
  const Row rows[] = {
      {"utf-8", "\xC5\x99\xFF\xE4\xB8\xAD", "\xC5\x99" MARK "\xE4\xB8\xAD", "a stray byte"},
      {"utf-8", "a\xE4\xB8", "a" MARK, "a character cut at the end: one mark"},
      {"utf-8", "\xE4\xB8z\x80\x80", MARK "z" MARK MARK, "a cut character, then lone continuations"},
      {"utf-8", "\xC0\xAF\xE0\x80\xAF", MARK MARK MARK MARK MARK, "overlong forms"},
      {"utf-8", "\xED\xA0\x80\xED\x9F\xBF", MARK MARK MARK "\xED\x9F\xBF", "a surrogate, then U+D7FF"},
      {"utf-8", "\xF4\x90\x80\x80\xF4\x8F\xBF\xBF", MARK MARK MARK MARK "\xF4\x8F\xBF\xBF",
       "past U+10FFFF, then U+10FFFF"},
      {"iso-8859-3", "a\xA5z", "a" MARK "z", "a byte the table leaves undefined"},
      {"gb2312", "\xD6\xD0\xFF\xCE\xC4", "\xE4\xB8\xAD" MARK "\xE6\x96\x87", "a byte iconv refuses"},
      {"gb2312", "a\xD6", "a" MARK, "half a character at the end"},
      {"ISO-10646/UTF8/", "a\xF7\x8D\x8D\x8D", "a" MARK MARK MARK MARK,
       "UTF-8 through iconv, which passes a 21-bit form (found by fuzzing)"},
  };
#undef MARK
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.set) + ": " + r.why);
    EXPECT_EQ(charset_to_utf8(r.in, r.set, utf8_bad::mark), r.want);
    // A piece of five bytes can hold the longest UTF-8 character and the start of the next.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{5}}) {
      utf8_decoder d(r.set, utf8_bad::mark);
      std::string out;
      for (size_t i = 0; i < r.in.size(); i += piece)
        out += d.feed(r.in.data() + i, std::min(piece, r.in.size() - i));
      out += d.finish();
      EXPECT_EQ(out, r.want) << "pieces of " << piece;
    }
  }
}

TEST(CharsetUtf8, ACharacterCutAtTheEndIsKept) {
  utf8_decoder d("gb2312");
  // feed() held back D6 because a second byte could still follow; finish() is where the decoder
  // learns that none will.
  EXPECT_EQ(d.feed("a\xD6", 2), "a");
  EXPECT_EQ(d.finish(), "\xD6") << "the half character comes out as it was";
}

// The tables of the program and iconv read every byte of the 8-bit sets alike; a byte the
// table leaves undefined is one iconv refuses too.
TEST(CharsetUtf8, TablesAgreeWithIconv) {
  for (int s = 0; s < qu::cs::eight_bit_sets_num; ++s) {
    const auto& t = qu::cs::eight_bit_sets[s];
    SCOPED_TRACE(t.name);
    iconv_t cd = iconv_open("UTF-8", t.name);
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // Bytes below 0x80 are left out, as the table covers only the upper half: upper[0] belongs to
    // 0x80 and upper[127] to 0xFF.
    for (int b = 0x80; b < 0x100; ++b) {
      char in = static_cast<char>(b);
      char out[8];
      char* ip = &in;
      char* op = out;
      size_t il = 1, ol = sizeof out;
      // Puts the descriptor back into its initial state, so a byte refused in the last round
      // cannot affect this one.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      // iconv moves op past what it wrote, so op - out below is the length of the character.
      bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1);
      std::string via_table = charset_to_utf8(std::string(1, in), t.name);
      // A zero in the table means undefined. iconv must refuse such a byte, and the default mode
      // hands it back unchanged.
      if (!t.upper[b - 0x80]) {
        EXPECT_FALSE(ok) << std::hex << b << " is undefined in the table only";
        EXPECT_EQ(via_table, std::string(1, in));
      } else {
        EXPECT_TRUE(ok) << std::hex << b;
        EXPECT_EQ(via_table, std::string(out, static_cast<size_t>(op - out))) << std::hex << b;
      }
    }
    iconv_close(cd);
  }
}

TEST(CharsetUtf8, SetsOnlyIconvKnowsGetOneRecordEach) {
  charset_rec* a = iconv_charset("windows-1251");
  ASSERT_NE(a, nullptr);
  // The pointers are compared, not the contents: a second request must find the first record
  // instead of making another.
  EXPECT_EQ(iconv_charset("WINDOWS-1251"), a) << "names are compared without case";
  EXPECT_EQ(a->charset_code, CHARSET_ICONV_CODE);
  EXPECT_LT(get_charset_pos("windows-1251"), 0) << "not added to the table";
  EXPECT_EQ(charset_to_utf8("\xCF", a), "\xD0\x9F");
  // An unknown name gives no record here, whereas charset_to_utf8() with such a name reads the
  // text as Latin-1.
  EXPECT_EQ(iconv_charset("x-no-such-set"), nullptr);
}

}  // namespace
