// Encoded words for display names and comments: nothing of the name may be read as address
// syntax, every word stays within 75 characters, and decoding gives the name back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codec/charset.h"
#include "codec/encodings.h"

namespace {

TEST(EncodedPhrase, OnlySafeCharactersAndShortWordsRoundTrip) {
  std::string long_name;
  for (int i = 0; i < 40; ++i) long_name += "J\xC3\xB6rg ";
  struct row {
    std::string text;
    int cs;
    const char* why;
    bool whole_chars = true;  // every word starts with a whole character
  };
  const row rows[] = {
      {"M\xFCller, Hans", 1, "a comma stays inside the name"},
      {"\"O'N\xE9il\" <x@y> (z) @;:", 1, "quotes, brackets and specials"},
      {"a_b=c?d !*+-/ \xE9", 1, "the characters of the word syntax themselves"},
      {long_name, CHARSET_UTF8, "a long UTF-8 name in several words, cut between characters"},
      {"\xFF" + std::string(30, '\x94'), CHARSET_UTF8,
       "a broken lead byte takes at most four bytes with it (found by the fuzzer)", false},
  };
  for (const row& r : rows) {
    std::string enc = rfc1522_encode_phrase(r.text.c_str(), r.cs);
    size_t p = 0;
    int words = 0;
    std::string whole;  // the words decoded one by one (blanks between words are dropped)
    while (p < enc.size()) {
      size_t e = enc.find(' ', p);
      std::string w = enc.substr(p, e == std::string::npos ? std::string::npos : e - p);
      ++words;
      EXPECT_LE(w.size(), 75u) << r.why << ": " << w;
      ASSERT_EQ(w.rfind("=?", 0), 0u) << r.why << ": " << w;
      std::string payload = w.substr(w.find("?Q?") + 3);
      payload.resize(payload.size() - 2);
      for (char c : payload)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!*+-/=_", c))
            << r.why << ": " << c;
      std::string dec = rfc1522_decode(w.c_str(), nullptr);
      whole += dec;
      if (r.cs == CHARSET_UTF8 && r.whole_chars) {
        EXPECT_NE(static_cast<unsigned char>(dec[0]) & 0xC0, 0x80) << "starts inside a character";
      }
      p = e == std::string::npos ? enc.size() : e + 1;
    }
    EXPECT_GE(words, 1);
    EXPECT_EQ(whole, r.text) << r.why << ": " << enc;
  }
  // Without an 8-bit byte the text is returned as it is.
  const char* plain = "Hans, Mueller";
  EXPECT_EQ(rfc1522_encode_phrase(plain, 1), plain);
}

}  // namespace
