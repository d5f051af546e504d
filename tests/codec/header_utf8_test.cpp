// Header texts (subjects, names, comments) read into UTF-8: each encoded word in its own set,
// the text between them as it stands, and what is not a well-formed word kept as it came.
#include <gtest/gtest.h>

#include <string>

#include "codec/charset.h"
#include "codec/encodings.h"

namespace {

TEST(HeaderToUtf8, WordsAreReadInTheirOwnSets) {
  struct row {
    const char* in;
    const char* out;
    const char* why;
  };
  const row rows[] = {
      {"=?UTF-8?Q?Ma=C5=A1l=C3=A1?=", "Ma\xC5\xA1l\xC3\xA1", "a UTF-8 name, Q form"},
      {"=?utf-8?B?0JjQstCw0L0=?=", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "a Cyrillic name, B form"},
      {"RE: =?iso-8859-2?Q?Ma=B9l=E1?=", "RE: Ma\xC5\xA1l\xC3\xA1", "Latin-2 after plain text"},
      {"=?iso-8859-1?Q?Jos=E9?= =?koi8-r?B?8NLJ18XU?=", "Jos\xC3\xA9\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
       "adjacent words of two sets: each in its own, the blank between them dropped"},
      {"=?utf-8?Q?a?=\t =?utf-8?Q?b?= c", "ab c", "tabs and blanks between words dropped, not after"},
      {"=?UTF-8*cs?Q?=C4=8Caj?=", "\xC4\x8C" "aj", "a language suffix on the set's name"},
      {"=?windows-1252?Q?=93quoted=94?=", "\xE2\x80\x9Cquoted\xE2\x80\x9D", "a set only iconv knows"},
      {"=?x-nobody?Q?abc?= and", "=?x-nobody?Q?abc?= and", "a set nobody here reads: kept"},
      {"=?utf-8?Q?bad word?=", "=?utf-8?Q?bad word?=", "a blank inside the word: no word"},
      {"=?utf-8?X?abc?=", "=?utf-8?X?abc?=", "an unknown letter"},
      {"=?utf-8?Q?" "?=", "=?utf-8?Q?" "?=", "empty encoded text"},
      {"=?ab?Q?x?=", "=?ab?Q?x?=", "a set name of two characters"},
      {"=?utf-8?B?#?=", "=?utf-8?B?#?=", "base64 without a group"},
      {"=?utf-8?Q?a=00b?=", "=?utf-8?Q?a=00b?=", "a word with a NUL is kept as it came"},
      {"=?utf-8?Q?one=0Atwo=0D?=", "one two ", "line ends decoded from a word become blanks"},
      {"Caf\xE9 cr\xE8me", "Caf\xC3\xA9 cr\xC3\xA8me", "raw 8-bit text that is not UTF-8: Latin-1"},
      {"\xC4\x8C" "aj o p\xC3\xA1t\xC3\xA9", "\xC4\x8C" "aj o p\xC3\xA1t\xC3\xA9", "raw UTF-8 as it is"},
      {"", "", "empty"},
  };
  for (const row& r : rows) EXPECT_EQ(header_to_utf8(r.in), r.out) << r.why;
}

// Regression: a byte a word's set does not define, or a broken character, was kept as it came,
// so the text was not UTF-8 and the composer read it back (and sent it) as Latin-1 letters.
// Such bytes are marked with U+FFFD, which reads the same wherever the text goes.
TEST(HeaderToUtf8, BadBytesAreMarkedNeverOtherLetters) {
  struct row {
    const char* in;
    const char* out;
    const char* why;
  };
#define MARK "\xEF\xBF\xBD"
  const row rows[] = {
      {"=?utf-8?Q?=C5?=", MARK, "a UTF-8 word with a cut character"},
      {"=?utf-8?Q?M=C3=BCller=2C_Ha\x97s?=", "M\xC3\xBCller, Ha" MARK "s", "a raw 8-bit byte inside a UTF-8 word"},
      {"=?utf-8?Q?M=C3=B\xC3ller?=", "M" MARK "=B" MARK "ller", "a broken escape and a raw lead byte"},
      {"=?utf-8?Q?=C0=80=ED=A0=80?=", MARK MARK MARK MARK MARK, "an overlong form and a surrogate"},
      {"=?utf-8?Q?=C3?= =?utf-8?Q?=A9t=C3=A9?=", "\xC3\xA9t\xC3\xA9", "a character cut between two words of one set"},
      {"=?utf-8?Q?=C3?= =?iso-8859-1?Q?=A9?=", MARK "\xC2\xA9", "a cut character does not join a word of another set"},
      {"=?iso-8859-3?Q?a=A5z?=", "a" MARK "z", "a byte the table leaves undefined"},
      {"=?gb2312?Q?=D6=D0=FF?=", "\xE4\xB8\xAD" MARK, "a byte iconv refuses"},
      {"=?utf-7?Q?J=C3=B6rg?=", "J" MARK MARK "rg", "8-bit bytes in UTF-7"},
      {"=?iso-8859-1?Q?a=97b?=", "a" MARK "b", "a C1 control character"},
      {"=?utx-8?Q?Ha\x97s?=", "=?utx-8?Q?Ha" MARK "s?=", "a raw byte in a word of a set nobody reads"},
      {"M\xC3\xBCller \x97", "M\xC3\xBCller " MARK, "UTF-8 text with a stray byte: not read as Latin-1"},
      {"Caf\xE9 \x93x\x94", "Caf\xC3\xA9 " MARK "x" MARK, "Latin-1 text: its C1 bytes marked"},
      {"\xED\xA0\x80\xC3\xA9", MARK MARK MARK "\xC3\xA9", "a surrogate in raw UTF-8 text"},
  };
#undef MARK
  for (const row& r : rows) {
    std::string u = header_to_utf8(r.in);
    EXPECT_EQ(u, r.out) << r.why;
    EXPECT_EQ(utf8_mended(u), u) << r.why << ": valid UTF-8";
    EXPECT_EQ(header_to_utf8(u), u) << r.why << ": reads the same again";
  }
}

// Regression: texts over 200 characters were returned with their words still encoded.
TEST(HeaderToUtf8, LongSubjectsOfManyWords) {
  std::string in, want;
  for (int i = 0; i < 20; ++i) {
    in += (i ? " " : "") + std::string("=?utf-8?Q?=C5=BElu=C5=A5ou=C4=8Dk=C3=BD_?=");
    want += "\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD ";
  }
  ASSERT_GT(in.size(), 800u);
  EXPECT_EQ(header_to_utf8(in), want);
}

TEST(HeaderToUtf8, SplitKeepsEachPieceAsItCame) {
  auto pieces = split_encoded_words("a =?utf-8?q?b?=  =?iso-8859-1?B?6Q==?= c =?no");
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_FALSE(pieces[0].word);
  EXPECT_EQ(pieces[0].text, "a ");
  EXPECT_EQ(pieces[1].charset, "utf-8");
  EXPECT_EQ(pieces[1].raw, "=?utf-8?q?b?=");
  EXPECT_EQ(pieces[2].text, "\xE9");
  EXPECT_EQ(pieces[2].charset, "iso-8859-1");
  EXPECT_EQ(pieces[3].text, " c =?no");
  std::string joined;
  for (const auto& p : pieces) joined += p.raw;
  EXPECT_EQ(joined, "a =?utf-8?q?b?==?iso-8859-1?B?6Q==?= c =?no") << "only the blanks between words go";
}

}  // namespace
