#include <gtest/gtest.h>

#include <string>

#include "codec/charset.h"
#include "codec/encodings.h"

namespace {

struct decode_row {
  const char* in;
  const char* out;
  const char* charset;  // expected charset of the first word, null: -1
  const char* why;
};

TEST(EncodedWords, DecodeValidAndMalformedWords) {
  const decode_row rows[] = {
      {"=?iso-8859-1?Q?caf=E9?= =?iso-8859-1?Q?_noir?=", "caf\xE9 noir", "iso-8859-1",
       "blank between two words dropped, underscore is a space"},
      {"Re: =?utf-8?B?Y2Fmw6k=?= ok", "Re: caf\xC3\xA9 ok", "utf-8", "base64 word between text"},
      {"=?UTF-8?b?Y2Fmw6k?=", "caf\xC3\xA9", "utf-8", "lower-case letter, padding missing"},
      {"=?koi8-r?B?8NLJ18XU?=", "\xF0\xD2\xC9\xD7\xC5\xD4", "KOI8-R", "Cyrillic, name in lower case"},
      {"=?iso-8859-2?q?=B1?=\t=?iso-8859-2?q?=E6?=", "\xB1\xE6", "iso-8859-2", "tab between words dropped"},
      {"=?us-ascii*en?Q?Hello?=", "Hello", "us-ascii", "language suffix ignored for the lookup"},
      {"=?x-unknown?Q?abc?=", "abc", nullptr, "unknown charset still decoded"},
      {"=?x?Q?a?=", "=?x?Q?a?=", nullptr, "charset of one character: literal"},
      {"=?iso-8859-1?X?abc?=", "=?iso-8859-1?X?abc?=", nullptr, "unknown encoding letter: literal"},
      {"=?iso-8859-1?Q?" "?=", "=?iso-8859-1?Q?" "?=", nullptr, "empty encoded text: literal"},
      {"=?iso-8859-1?Q?abc", "=?iso-8859-1?Q?abc", nullptr, "no end: literal"},
      {"=?utf-8?B?Q!?=", "=?utf-8?B?Q!?=", nullptr, "base64 of a single character: literal"},
      {"=?utf-8?Q?a=00b?=", "=?utf-8?Q?a=00b?=", nullptr, "a NUL would cut the text: literal"},
      {"a =?iso-8859-1?Q?=E9?= b", "a \xE9 b", "iso-8859-1", "blanks around one word kept"},
      {"plain text", "plain text", nullptr, "nothing to decode"},
  };
  for (const decode_row& r : rows) {
    int cs = -1;
    const char* got = rfc1522_decode(r.in, &cs);
    ASSERT_NE(got, nullptr) << r.why;
    EXPECT_EQ(std::string(got), r.out) << r.why;
    EXPECT_EQ(cs, r.charset ? get_charset_pos(r.charset) : -1) << r.why;
  }
}

TEST(EncodedWords, EncodingLetterIsTakenFromTheWordItself) {
  // A "?Q?" later in the text must not turn this base64 word into a quoted-printable one.
  const char* in = "=?utf-8?B?w6k=?= and ?Q? later";
  EXPECT_EQ(std::string(rfc1522_decode(in, nullptr)), "\xC3\xA9 and ?Q? later");
  const char* in2 = "=?iso-8859-1?q?=E9?= =?utf-8?B?w6k=?=";
  EXPECT_EQ(std::string(rfc1522_decode(in2, nullptr)), "\xE9\xC3\xA9");
}

TEST(EncodedWords, DecodeReturnsItsInputWhenNothingWasDecoded) {
  const char* plain = "Nothing here =? at all";
  EXPECT_EQ(rfc1522_decode(plain, nullptr), plain);
  // Regression: a text over 200 characters kept its encoded words (a long subject showed raw).
  std::string long_text(190, 'x');
  EXPECT_EQ(std::string(rfc1522_decode((long_text + " =?iso-8859-1?Q?=E9?=").c_str(), nullptr)),
            long_text + " \xE9");
  EXPECT_EQ(rfc1522_decode(nullptr, nullptr), nullptr);
  int known = 3;  // not -1: the caller did not ask
  rfc1522_decode("=?utf-8?Q?x?=", &known);
  EXPECT_EQ(known, 3);
}

TEST(EncodedWords, DecodingLeavesABodyStreamAlone) {
  int len = 0;
  base64_decode(nullptr, &len);
  base64_decode("QU", &len);  // half a group of a body part in progress
  rfc1522_decode("=?utf-8?B?w6k=?=", nullptr);
  const char* r = base64_decode("JD", &len);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string(r, len), "ABC");
}

TEST(EncodedWords, EncodeChunksWordsAndSeparatesAdjacentWords) {
  struct row {
    const char* in;
    int charset;
    int encoding;
    const char* out;
    const char* why;
  } rows[] = {
      // Regression: "Re:=?...?=" ran the word into the text before it, which readers need not
      // decode.
      {"Re: caf\xE9", 1, -1, "Re: =?iso-8859-1?Q?caf=E9?=", "plain first chunk, the blank outside the word"},
      {"caf\xE9 cr\xE8me", 1, 2, "=?iso-8859-1?Q?caf=E9?= =?iso-8859-1?Q?_cr=E8me?=",
       "two encoded chunks separated by a blank"},
      {"caf\xE9", 1, 3, "=?iso-8859-1?B?Y2Fm6Q==?=", "base64 form"},
      {"a=b? \xE9_", 1, -1, "a=b? =?iso-8859-1?Q?=E9=5F?=", "plain chunk keeps its specials"},
      {"hello world", 1, -1, "hello world", "nothing to encode"},
  };
  for (const row& r : rows) {
    const char* got = rfc1522_encode(r.in, r.charset, r.encoding);
    ASSERT_NE(got, nullptr) << r.why;
    EXPECT_EQ(std::string(got), r.out) << r.why;
  }
}

TEST(EncodedWords, EncodeThenDecodeGivesTheTextBackInEverySetAndForm) {
  const char* texts[] = {"Gr\xFC\xDF" "e aus K\xF6ln", "\xE9\xE9\xE9 \xE8 x y \xFF",
                         "Re: \xC3\xA9t\xC3\xA9 \xE2\x80\x94 r\xC3\xA9sum\xC3\xA9"};
  for (const char* t : texts)
    for (int cs : {1, 2, CHARSET_UTF8})
      for (int e : {2, 3}) {
        std::string enc = rfc1522_encode(t, cs, e);
        EXPECT_NE(enc, t);
        int pos = -1;
        EXPECT_EQ(std::string(rfc1522_decode(enc.c_str(), &pos)), t) << enc;
        EXPECT_EQ(pos, cs) << enc;
      }
}

TEST(EncodedWords, BlanksBetweenEncodedWordsSurviveTheRoundTrip) {
  // A chunk of only blanks and tabs between two encoded words used to be written plain, and
  // a reader drops white space between encoded words (found by the encoded-word fuzzer).
  const char* texts[] = {"\xFB \t b\xE9", "\xE9 \t \t \xE8", "\xE9 \t plain", "x \t \xE9"};
  for (const char* t : texts) {
    std::string enc = rfc1522_encode(t, 2, 2);
    EXPECT_EQ(std::string(rfc1522_decode(enc.c_str(), nullptr)), t) << enc;
  }
  EXPECT_EQ(std::string(rfc1522_encode("\xE9 \t plain", 1, 2)), "=?iso-8859-1?Q?=E9?= \t plain")
      << "blanks before plain text stay plain";
}

TEST(EncodedWords, LongUtf8WordIsCutBetweenCharacters) {
  std::string word;
  for (int i = 0; i < 60; ++i) word += "\xC3\xA9";  // 120 bytes, no blank
  std::string enc = rfc1522_encode(word.c_str(), CHARSET_UTF8, 3);
  // Every word must decode to complete UTF-8 on its own.
  size_t p = 0;
  int words = 0;
  while ((p = enc.find("=?", p)) != std::string::npos) {
    size_t e = enc.find("?=", p + 10);
    std::string one = enc.substr(p, e + 2 - p);
    std::string dec = rfc1522_decode(one.c_str(), nullptr);
    EXPECT_EQ(dec.size() % 2, 0u) << one;
    EXPECT_EQ(static_cast<unsigned char>(dec[0]), 0xC3u) << one;
    ++words;
    p = e + 2;
  }
  EXPECT_GE(words, 2);
  EXPECT_EQ(std::string(rfc1522_decode(enc.c_str(), nullptr)), word);
}

// Regression: a text over 200 characters went out unencoded (8-bit bytes in the header), and a
// chunk of 75 8-bit bytes became one encoded word of over 200 characters. Now every length is
// encoded, in words of at most 75 characters that read back whole.
TEST(EncodedWords, LongTextsAreEncodedInShortWords) {
  EXPECT_EQ(rfc1522_encode(nullptr, 1, -1), nullptr);
  std::string cz;
  for (int i = 0; i < 30; ++i) cz += "P\xC5\x99\xC3\xADli\xC5\xA1 ";  // "Příliš " 30 times
  struct row {
    std::string text;
    int cs, enc;
    const char* why;
  };
  const row rows[] = {
      {std::string(201, '\xE9'), 1, -1, "201 Latin-1 bytes, no blank"},
      {std::string(200, '\xE9'), 1, 3, "the B form"},
      {cz, CHARSET_UTF8, -1, "a long UTF-8 subject of short words"},
      {"Re: " + cz, CHARSET_UTF8, 3, "the same in the B form after plain text"},
  };
  for (const row& r : rows) {
    std::string enc = rfc1522_encode(r.text.c_str(), r.cs, r.enc);
    for (unsigned char c : enc) ASSERT_LT(c, 128u) << r.why;
    size_t words = 0;
    for (size_t p = 0; (p = enc.find("=?", p)) != std::string::npos; ++words) {
      size_t e = enc.find("?=", p + 2 + supp_charsets[r.cs].charset_name.size() + 3);
      ASSERT_NE(e, std::string::npos) << r.why;
      EXPECT_LE(e + 2 - p, 75u) << r.why << ": " << enc.substr(p, e + 2 - p);
      p = e + 2;
    }
    EXPECT_GE(words, 2u) << r.why;
    EXPECT_EQ(std::string(rfc1522_decode(enc.c_str(), nullptr)), r.text) << r.why << ": " << enc;
  }
}

TEST(EncodedWords, DefaultCharsetIsUsedForMinusOne) {
  int saved = def_charset;
  def_charset = 2;
  EXPECT_EQ(std::string(rfc1522_encode("\xB1", -1, -1)), "=?iso-8859-2?Q?=B1?=");
  def_charset = saved;
}

}  // namespace
