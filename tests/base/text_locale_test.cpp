// Typed bytes assembled into UTF-8 characters, and the choice of the character type locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/text_locale.h"

namespace {

// Feeds every byte and joins what came out, marking each completed character with '|'.
std::string decode(const char* codeset, const std::string& bytes) {
  // A new decoder for every call keeps a sequence left unfinished by one case out of the next.
  qu::key_text_decoder d(codeset);
  std::string out;
  for (unsigned char b : bytes) {
    std::string c = d.feed(b);
    // feed() returns an empty string while a character is incomplete or a byte is dropped. For c3
    // a9 the first call gives nothing and the second gives both bytes, so a single '|' follows
    // them.
    if (!c.empty()) out += c + "|";
  }
  return out;
}

struct decode_case {
  const char* why;
  const char* codeset;
  std::string in;
  std::string out;
};

TEST(KeyTextDecoder, BytesBecomeWholeCharacters) {
  // Literals such as "\x80" "b" are split on purpose: a hex escape takes in every hex digit that
  // follows, so an unsplit 'b' would become part of the number.
  const std::vector<decode_case> cases = {
      {"ASCII passes one by one", "UTF-8", "ab", "a|b|"},
      {"two-, three- and four-byte characters come out whole", "UTF-8",
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9|\xe2\x82\xac|\xf0\x9f\x98\x80|"},
      {"Czech, Cyrillic and CJK", "UTF-8", "\xc4\x8d\xd0\x96\xe4\xb8\xad",
       "\xc4\x8d|\xd0\x96|\xe4\xb8\xad|"},
      {"a lone continuation byte is dropped", "UTF-8", "a\x80" "b", "a|b|"},
      {"an unfinished sequence ended by ASCII is dropped, the ASCII kept", "UTF-8",
       "\xe2\x82" "x", "x|"},
      {"a new lead byte ends an unfinished sequence", "UTF-8", "\xc3\xc3\xa9", "\xc3\xa9|"},
      {"overlong forms and surrogates are refused", "UTF-8", "\xc0\xaf\xe0\x80\xaf\xed\xa0\x80z",
       "z|"},
      {"past U+10FFFF is refused", "UTF-8", "\xf4\x90\x80\x80q", "q|"},
      {"Latin-1 bytes become two-byte UTF-8", "ISO-8859-1", "a\xe9", "a|\xc3\xa9|"},
      {"the C locale's input method gives Latin-1", "ANSI_X3.4-1968", "\xfc", "\xc3\xbc|"},
      {"KOI8-R", "KOI8-R", "\xf7", "\xd0\x92|"},
      {"a double-byte set waits for the second byte", "EUC-JP", "\xc6\xfc" "a",
       "\xe6\x97\xa5|a|"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.codeset, c.in), c.out) << c.why;
}

TEST(KeyTextDecoder, ResetForgetsAnUnfinishedCharacter) {
  qu::key_text_decoder d("UTF-8");
  EXPECT_EQ(d.feed(0xe2), "");
  EXPECT_TRUE(d.pending());
  // Without the reset, 0x82 below would count as the second byte of the character that 0xe2 began,
  // and pending() would stay true.
  d.reset();
  EXPECT_FALSE(d.pending());
  EXPECT_EQ(d.feed(0x82), "");  // a continuation with nothing before it
  EXPECT_EQ(d.feed('k'), "k");
}

// Sets the environment's locale variables for one case and puts them back afterwards.
class TextLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* s = std::getenv(v);
      // The "\x01" entry marks a variable that was not set, which keeps it apart from one set to
      // an empty string.
      saved_.push_back(s ? s : "\x01");
      ::unsetenv(v);
    }
  }
  void TearDown() override {
    // Must keep the order of the list in SetUp, because saved_ is matched to the names by index.
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (size_t i = 0; i < 3; ++i) {
      if (saved_[i] == "\x01")
        ::unsetenv(names[i]);
      else
        ::setenv(names[i], saved_[i].c_str(), 1);
    }
    // The locale belongs to the whole process, so later tests would otherwise run in the one
    // chosen here.
    std::setlocale(LC_ALL, "C");
  }
  std::vector<std::string> saved_;
};

TEST_F(TextLocale, AnyEnvironmentEndsInUtf8WhenTheSystemHasIt) {
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale here";
  // Undoes the probe above; otherwise the first row would start with UTF-8 already in force.
  std::setlocale(LC_ALL, "C");
  // One variable is set per row. The row of nulls leaves all three unset, which must end in UTF-8
  // as well.
  struct row {
    const char* var;
    const char* value;
  } rows[] = {{"LANG", "C.UTF-8"},          {"LC_ALL", "C"},
              {"LANG", "POSIX"},            {"LC_CTYPE", "xx_YY.ISO-8859-1"},
              {"LANG", "de_DE.ISO-8859-1"}, {nullptr, nullptr}};
  for (const row& r : rows) {
    if (r.var) ::setenv(r.var, r.value, 1);
    EXPECT_EQ(qu::setup_text_locale(), "UTF-8") << (r.var ? r.value : "nothing set");
    // Numbers keep the C form whatever the environment says.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    // LC_ALL overrides the other two, so a value left behind would hide what the next row sets.
    if (r.var) ::unsetenv(r.var);
    std::setlocale(LC_ALL, "C");
  }
}

}  // namespace

namespace {

TEST(Latin1Text, ConvertsBothWays) {
  struct row {
    std::string utf8, latin1, why;
  } rows[] = {
      {"plain", "plain", "ASCII is the same"},
      {"caf\xc3\xa9 \xc3\xbf", "caf\xe9 \xff", "Latin-1 letters, the last one too"},
      {"\xe2\x82\xac \xc4\x8d \xe4\xb8\xad", "? ? ?", "outside Latin-1: one '?' a character"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(qu::utf8_to_latin1(r.utf8), r.latin1) << r.why;
    // A '?' no longer tells which character it replaced, so those rows cannot be converted back.
    if (r.latin1.find('?') == std::string::npos) {
      EXPECT_EQ(qu::latin1_to_utf8(r.latin1), r.utf8) << r.why << " (back)";
    }
  }
  // Here 0xe9 is followed by 'z' and 0xc3 by the end of the text, so neither forms a UTF-8
  // character. Such bytes are copied, unlike whole characters outside Latin-1, which become '?'.
  EXPECT_EQ(qu::utf8_to_latin1("a\xe9z\xc3"), "a\xe9z\xc3") << "stray bytes stay as they are";
}

}  // namespace
