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
      {"=?utf-8?Q?=C5?=", "\xC5", "a word with a broken character keeps the byte"},
      {"", "", "empty"},
  };
  for (const row& r : rows) EXPECT_EQ(header_to_utf8(r.in), r.out) << r.why;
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
