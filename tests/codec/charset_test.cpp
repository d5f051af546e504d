/*
 * Checks the table of character sets: finding names and aliases, adding and deleting aliases,
 * keeping them in the settings, and converting text to the bytes of the display font's set. A
 * position is an index into supp_charsets, while a code names the set that a canonical entry
 * shares with its aliases. The table, the defaults and the settings are global, so the Charsets
 * fixture resets the table and empties the settings around its tests. Stored values take effect
 * when restore_charsets() reads them. utf8_conv() also has state: it holds the start of a cut
 * character for the next call, and a call with null clears it.
 */
#include "codec/charset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/cfgfile.h"
#include "support/capture_sink.h"

namespace {

class Charsets : public ::testing::Test {
 protected:
  // Cleans up before the test as well as after it, since tests without this fixture may have
  // touched the same globals.
  void SetUp() override {
    cfg_free();
    reset_charsets();
  }
  void TearDown() override {
    cfg_free();
    reset_charsets();
  }
  qu::test::capture_sink sink;
};

TEST_F(Charsets, LookupsResolveNamesAliasesAndCase) {
  // For an alias the last column is the canonical entry's position plus one, which leaves 0 free
  // to mean "not an alias". So iso8859-8, at position 18, belongs to position 8 and gives 9.
  struct row {
    const char* name;
    int pos, code, alias;
  } rows[] = {
      {"us-ascii", 0, 0, 0},      {"ISO-8859-1", 1, 1, 0},   {"iso8859-1", 11, 1, 2},
      {"iso8859-8", 18, 8, 9},    {"iso-8859-10", 10, 10, 0}, {"koi8-r", 21, 11, 0},
      {"UTF-8", CHARSET_UTF8, 12, 0}, {"utf8", CHARSET_UTF8 + 1, 12, CHARSET_UTF8 + 1},
      {"x-mac-roman", -1, -1, -1}, {"unknown", -1, -1, -1},
  };
  for (const row& r : rows) {
    EXPECT_EQ(get_charset_pos(r.name), r.pos) << r.name;
    EXPECT_EQ(get_charset_code(r.name), r.code) << r.name;
    EXPECT_EQ(is_charset_alias(r.name), r.alias) << r.name;
  }
  EXPECT_EQ(get_charset_pos(nullptr), -1);
  EXPECT_EQ(get_charset_style("x-mac-roman"), -1);
  EXPECT_EQ(get_charset_size("iso8859-2"), 14);
  // Position 8 is the canonical Hebrew entry and 18 its built-in alias; both need the conversion,
  // whichever name a text declares.
  EXPECT_EQ(supp_charsets[8].conv, hebrew_conv);
  EXPECT_EQ(supp_charsets[18].conv, hebrew_conv);
  EXPECT_EQ(supp_charsets[CHARSET_BUILTINS].charset_code, 255) << "end entry follows the built-ins";
}

TEST_F(Charsets, StyleAndSizeApplyToTheWholeSet) {
  // The size is set through the alias and read through the canonical name, the style the other way
  // round, so a change has to reach the entire set from either side.
  EXPECT_EQ(set_charset_size("iso8859-5", 18), 0);
  EXPECT_EQ(set_charset_style("ISO-8859-5", 3), 0);
  EXPECT_EQ(get_charset_size("iso-8859-5"), 18);
  EXPECT_EQ(supp_charsets[15].font_style, 3) << "the alias entry too";
  // The neighbouring set keeps the default size of 14.
  EXPECT_EQ(get_charset_size("iso-8859-6"), 14);
  EXPECT_EQ(set_charset_size("nosuch", 10), -1);
}

TEST_F(Charsets, AddAndDeleteAliases) {
  ASSERT_EQ(add_charset("latin1", "West", 1), 0);
  EXPECT_EQ(get_charset_code("latin1"), 1);
  EXPECT_EQ(is_charset_alias("latin1"), 2);
  // An entry added at run time has no flags. The deletions below accept it but refuse the
  // predefined iso8859-1.
  EXPECT_EQ(supp_charsets[get_charset_pos("latin1")].charset_flags, 0);

  // Names are compared without case, so this is a duplicate of latin1.
  EXPECT_EQ(add_charset("LATIN1", nullptr, 1), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Charset already exists"));
  EXPECT_EQ(add_charset("foo", nullptr, 77), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Can not add alias to non-existent charset"));

  // The Hebrew set's aliases inherit its display conversion.
  ASSERT_EQ(add_charset("hebrew", nullptr, 8), 0);
  EXPECT_EQ(supp_charsets[get_charset_pos("hebrew")].conv, hebrew_conv);

  EXPECT_EQ(del_charset("iso8859-1"), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "This is a predefined alias\ncan not delete it"));
  EXPECT_EQ(del_charset("latin1"), 0);
  EXPECT_EQ(get_charset_pos("latin1"), -1);
  // latin1 was added at CHARSET_BUILTINS and hebrew right behind it; deleting latin1 moves hebrew
  // into its place. A position kept across del_charset() may therefore point to another entry and
  // has to be looked up again.
  EXPECT_EQ(get_charset_pos("hebrew"), CHARSET_BUILTINS) << "later entries moved up";
  EXPECT_EQ(del_charset("nosuch"), -1);
}

TEST_F(Charsets, DeletingACanonicalNameRemovesOnlyUserAliases) {
  ASSERT_EQ(add_charset("l2a", nullptr, 2), 0);
  ASSERT_EQ(add_charset("l2b", nullptr, 2), 0);
  // The call succeeds, yet the canonical entry and its built-in alias stay. The two user aliases
  // are neighbours, so the second moves into the slot of the first while they are being removed
  // and must not be skipped.
  EXPECT_EQ(del_charset("iso-8859-2"), 0);
  EXPECT_EQ(get_charset_pos("l2a"), -1);
  EXPECT_EQ(get_charset_pos("l2b"), -1);
  EXPECT_EQ(get_charset_pos("iso-8859-2"), 2);
  EXPECT_EQ(get_charset_pos("iso8859-2"), 12);
}

TEST_F(Charsets, NineNamesIsTheMostASetCanHave) {
  // iso-8859-3 already has two names.
  for (int i = 0; i < 7; ++i) ASSERT_EQ(add_charset(("l3-" + std::to_string(i)).c_str(), nullptr, 3), 0);
  // Two built-in names and seven added ones make nine, which is the canonical name with the eight
  // aliases the message allows.
  EXPECT_EQ(add_charset("l3-last", nullptr, 3), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Can not have more then 8 aliases of the same charset"));
}

TEST_F(Charsets, TableHoldsAtMostSixtyThreeEntries) {
  // Counts the entries in use without the end entry, which needs the last slot; hence the bound
  // MAX_CHARSETS - 1 in the loops.
  int used = CHARSET_BUILTINS;
  int added = 0;
  // Latin-1 already has four names, so the aliases go to the other sets.
  for (int code = 2; used < MAX_CHARSETS - 1; ++code) {
    // Six aliases a set stay below the limit of nine names, so no add fails for that reason before
    // the table is full.
    for (int i = 0; i < 6 && used < MAX_CHARSETS - 1; ++i, ++used, ++added)
      ASSERT_EQ(add_charset(("n" + std::to_string(code) + "-" + std::to_string(i)).c_str(), nullptr, code), 0);
  }
  EXPECT_EQ(add_charset("onemore", nullptr, 12), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Too many charsets"));
  // The end entry, code 255, must still be there in the last slot once the table is full.
  EXPECT_EQ(supp_charsets[MAX_CHARSETS - 1].charset_code, 255);
}

TEST_F(Charsets, AliasesRoundTripThroughTheSettings) {
  ASSERT_EQ(add_charset("latin1", "West", 1), 0);
  ASSERT_EQ(add_charset("l1", nullptr, 1), 0);
  ASSERT_EQ(add_charset("cp1250x", "Central", 2), 0);
  save_charset_aliases();
  // The key holds pairs of name and description separated by blanks. A missing description is
  // written as "-" to keep the pairs in step, and is read back as empty.
  EXPECT_STREQ(b_getcfg_str(nullptr, "iso-8859-1Alias", ""), "latin1 West l1 -");
  EXPECT_STREQ(b_getcfg_str(nullptr, "iso-8859-2Alias", ""), "cp1250x Central");
  EXPECT_FALSE(cfg_exist("iso-8859-3Alias"));

  b_putcfg_int(nullptr, "iso-8859-1FSize", 20);
  b_putcfg_int(nullptr, "charset", CHARSET_UTF8);
  b_putcfg_int(nullptr, "encoding", 2);
  // Drops the aliases from memory, so what is found after restore_charsets() can only come from
  // the settings.
  reset_charsets();
  restore_charsets();
  EXPECT_EQ(get_charset_code("latin1"), 1);
  EXPECT_EQ(supp_charsets[get_charset_pos("latin1")].descr, "West");
  EXPECT_TRUE(supp_charsets[get_charset_pos("l1")].descr.empty());
  EXPECT_EQ(get_charset_code("cp1250x"), 2);
  // The size was stored under the canonical name alone; the user alias and the built-in one both
  // have to show it.
  EXPECT_EQ(get_charset_size("latin1"), 20) << "size read before the aliases were added";
  EXPECT_EQ(get_charset_size("iso8859-1"), 20);
  EXPECT_EQ(def_charset, CHARSET_UTF8);
  EXPECT_EQ(def_encoding, 2);

  // Deleting the user aliases and saving removes the stored key.
  ASSERT_EQ(del_charset("latin1"), 0);
  ASSERT_EQ(del_charset("l1"), 0);
  save_charset_aliases();
  EXPECT_FALSE(cfg_exist("iso-8859-1Alias"));
  // The aliases were restored into a freshly reset table, so no name may have been met twice.
  EXPECT_TRUE(sink.entries.empty() || !sink.has(MSG_WARN, "Charset already exists"));
}

TEST_F(Charsets, DialogStepsCheckTheirAnswers) {
  // The dialog functions take a position, not a code: 1 is the canonical iso-8859-1 and 11 its
  // built-in alias. "thirteen-char" and "a description" are both 13 characters long, one over the
  // limit. A blank in a name is refused, and blanks are also what separates the fields of the
  // stored alias key.
  struct row {
    int pos;
    const char* name;
    const char* descr;
    int result;
    const char* report;  // null: none
  } rows[] = {
      {1, "latin1", "West", 0, nullptr},
      {11, "l1x", "alias", -1, "Can not make alias to alias"},
      {1, "thirteen-char", "x", -1, "charset name can not be longer then 12 characters"},
      {1, "bad name", "x", -1, "invalid character in charset name"},
      {1, "okname", "a description", -1, "charset description can not be longer then 12 characters"},
      {1, "okname2", "tab\there", -1, "invalid character in charset description"},
      {2, "latin2", nullptr, 0, nullptr},
  };
  for (const row& r : rows) {
    // Reports of the row before would otherwise break the check that a good answer reports
    // nothing.
    sink.clear();
    EXPECT_EQ(charset_add_alias(r.pos, r.name, r.descr), r.result) << r.name;
    if (r.report)
      EXPECT_TRUE(sink.has(MSG_WARN, r.report)) << r.name;
    else
      EXPECT_TRUE(sink.entries.empty()) << r.name;
  }
  EXPECT_EQ(charset_del_alias(1), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Only charset aliases can be deleted"));
  EXPECT_EQ(charset_del_alias(get_charset_pos("latin1")), 0);
  EXPECT_EQ(get_charset_pos("latin1"), -1);
  EXPECT_EQ(charset_del_alias(11), -1) << "built-in alias";
}

TEST_F(Charsets, OutOfRangeDefaultsFallBack) {
  b_putcfg_int(nullptr, "charset", 200);
  b_putcfg_int(nullptr, "encoding", 99);
  restore_charsets();
  // A stored position beyond the table must not be used as an index, so it falls back to position
  // 0, us-ascii.
  EXPECT_EQ(def_charset, 0);
  EXPECT_EQ(def_encoding, 4);
}

TEST_F(Charsets, ListLinesHaveFixedColumns) {
  set_charset_size("iso-8859-1", 18);
  // The three text columns are 12 wide, the same as the longest name the dialog accepts. The third
  // names the canonical set and is blank for a canonical entry.
  EXPECT_EQ(charset_line(0), "us-ascii    English                 14   5   ");
  EXPECT_EQ(charset_line(11), "iso8859-1   Latin-1     iso-8859-1  18   5   ");
  EXPECT_EQ(std::string(CHARSET_LIST_HEADING).find("Size"), charset_line(0).find("14"))
      << "columns line up with the heading";
  // A position past the table gives an empty line instead of reading beyond the end.
  EXPECT_EQ(charset_line(64), "");
}

TEST(HebrewConv, ReversesHebrewRunsAndLeavesLatinInPlace) {
  // The blank after a run is turned round with it: E0 E1 E2 and a blank become a blank and E2 E1
  // E0, with "abc" left in place. In the third row the digit closes the run E0 E1, and E2 then
  // forms a run of its own.
  struct row {
    std::string in, out;
    const char* why;
  } rows[] = {
      {"\xE0\xE1\xE2 abc", " \xE2\xE1\xE0" "abc", "run and the blank after it reversed"},
      {"abc \xE0\xE1", "abc \xE1\xE0", "run at the end"},
      {"\xE0\xE1" "1\xE2", "\xE1\xE0" "1\xE2", "a digit ends the run"},
      {"plain", "plain", "no Hebrew"},
  };
  for (const row& r : rows) {
    std::string buf = r.in;
    EXPECT_EQ(hebrew_conv(buf.data()), buf.data());
    EXPECT_EQ(buf, r.out) << r.why;
  }
  std::string big(251, 'a');
  // The conversion works in place and normally returns its argument, but a text of 251 bytes gives
  // null, so a caller has to check before using the result.
  EXPECT_EQ(hebrew_conv(big.data()), nullptr);
  EXPECT_EQ(hebrew_conv(nullptr), nullptr);
  EXPECT_EQ(ishebrew(224), 1);
  EXPECT_EQ(ishebrew(251), 0);
}

TEST(Utf8Display, ConvertsToTheFontSetWithVisibleStandIns) {
  // The code column picks the target: 0 is ASCII, 1 Latin-1, 2 Latin-2 and 11 KOI8-R. A surrogate
  // has the shape of one three-byte character and gives one '?', while the bytes C0 and AF of the
  // overlong form give one each.
  struct row {
    std::string in;
    int code;
    std::string out;
    const char* why;
  } rows[] = {
      {"caf\xC3\xA9", 1, "caf\xE9", "Latin-1 letter"},
      {"\xC4\x85\xC5\xBC", 2, "\xB1\xBF", "Latin-2 letters"},
      {"\xD0\x9F\xD1\x80", 11, "\xF0\xD2", "Cyrillic into KOI8-R"},
      {"\xD0\x9F", 1, "?", "not in the set: stand-in"},
      {"\xE2\x80\x9Cq\xE2\x80\x9D \xE2\x80\x94 \xE2\x80\xA6", 1, "\"q\" - ...", "look-alikes"},
      {"\xE2\x82\xAC" "5", 1, "EUR5", "euro sign"},
      {"a\xFF" "b\xC3", 1, "a?b?", "malformed bytes and a cut sequence"},
      {"\xED\xA0\x80", 1, "?", "surrogate"},
      {"\xC0\xAF", 1, "??", "overlong form"},
      {"\xEF\xBB\xBFhi", 1, "hi", "byte order mark"},
      {"caf\xC3\xA9", 0, "caf?", "ASCII display"},
  };
  for (const row& r : rows) EXPECT_EQ(utf8_to_charset(r.in, r.code), r.out) << r.why;
}

TEST_F(Charsets, Utf8CharactersCutBetweenPiecesAreJoined) {
  // A base64 body decodes to 57-byte pieces that cut characters anywhere.
  const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x9Cq\xE2\x80\x9D \xC5\xBC \xF0\x9F\x98\x80!";
  std::string whole = text;
  // Null clears any bytes held from an earlier text; it has to come before a new text starts.
  utf8_conv(nullptr);
  utf8_conv(whole.data());
  EXPECT_STREQ(whole.c_str(), "Gr\xFC\xDF" "e \"q\" ? ?!");
  for (size_t cut = 1; cut < text.size(); ++cut) {
    // Starting at cut makes the middle piece empty at first, which must not lose the held bytes.
    // With cut2 two further on, the four-byte character can be spread over all three pieces.
    for (size_t cut2 = cut; cut2 < text.size(); cut2 += 2) {
      std::string a = text.substr(0, cut), b = text.substr(cut, cut2 - cut), c = text.substr(cut2);
      utf8_conv(nullptr);
      std::string got = utf8_conv(a.data());
      got += utf8_conv(b.data());
      got += utf8_conv(c.data());
      // Compared through c_str() because the conversion shortened the text in place, while the
      // string object still has its old length.
      EXPECT_EQ(got, whole.c_str()) << "cut at " << cut << " and " << cut2;
    }
  }
  // A piece that was cut short and never completed leaves no trace in the next text.
  std::string cut_short = "ab\xC3";
  utf8_conv(nullptr);
  EXPECT_STREQ(utf8_conv(cut_short.data()), "ab");
  // No null call comes between the two texts: 'c' cannot continue the held 0xC3, which is dropped
  // without a '?'.
  std::string next = "cd";
  EXPECT_STREQ(utf8_conv(next.data()), "cd");
}

TEST_F(Charsets, Utf8EntryConvertsInPlaceToTheConfiguredSet) {
  std::string s = "\xC5\xBC\xC3\xA9";
  EXPECT_EQ(supp_charsets[CHARSET_UTF8].conv(s.data()), s.data());
  // The default font set is Latin-1, which has E9 for the second character but nothing for the
  // first.
  EXPECT_STREQ(s.c_str(), "?\xE9");
  EXPECT_STREQ(get_charset_font_registry(CHARSET_UTF8), "iso8859-1");

  // The font set for UTF-8 text is a setting of its own and takes effect in restore_charsets(). In
  // Latin-2 both characters exist, as BF and E9.
  b_putcfg_str(nullptr, "utf-8FCharset", "iso-8859-2");
  restore_charsets();
  // Filled again because the first conversion overwrote the buffer.
  s = "\xC5\xBC\xC3\xA9";
  supp_charsets[CHARSET_UTF8 + 1].conv(s.data());
  EXPECT_STREQ(s.c_str(), "\xBF\xE9") << "the alias converts the same way";
  EXPECT_STREQ(get_charset_font_registry(CHARSET_UTF8), "iso8859-2");
  EXPECT_STREQ(get_charset_font_registry(21), "koi8-r");
  EXPECT_EQ(get_charset_font_registry(-1), nullptr);
}

TEST_F(Charsets, WindowsAndLatin9MailIsShownWithTheLatin1Font) {
  // Mail from Windows programs declares these sets; they must not raise "Unsupported charset".
  struct row {
    const char* name;
    const char* in;
    const char* shown;
  } rows[] = {
      {"windows-1252", "\x93quoted\x94 \x96 dash \x80 5 caf\xe9", "\"quoted\" - dash E 5 caf\xe9"},
      {"Windows-1252", "it\x92s\x85", "it's."},
      {"iso-8859-15", "\xa4 10, \xbd uvre", "E 10, o uvre"},
  };
  for (const row& r : rows) {
    int pos = get_charset_pos(r.name);
    ASSERT_GE(pos, 0) << r.name;
    EXPECT_EQ(get_charset_code(r.name), 1) << r.name << " shares the Latin-1 font";
    ASSERT_NE(supp_charsets[pos].conv, nullptr);
    std::string text = r.in;
    EXPECT_STREQ(supp_charsets[pos].conv(text.data()), r.shown) << r.name;
  }
  // The entries come after the older ones: no stored position moved.
  EXPECT_EQ(get_charset_pos("utf8"), CHARSET_UTF8 + 1);
  // The "charset" setting stores a position, so a new built-in entry has to go behind the existing
  // ones; put in between, it would make a saved value select a different set.
  EXPECT_EQ(get_charset_pos("windows-1252"), CHARSET_UTF8 + 2);
}

}  // namespace

TEST(Utf8Display, TextThatReadsAsUtf8) {
  // True needs at least one character above 127 and no broken sequence. A single bad byte is
  // enough for false, because Latin-1 text taken for UTF-8 would be garbled.
  struct row {
    const char* text;
    bool utf8;
    const char* why;
  } rows[] = {
      {"Gr\xC3\xBC\xC3\x9F" "e", true, "two-byte characters"},
      {"\xE2\x80\x94 \xF0\x9F\x98\x80", true, "three- and four-byte characters"},
      {"plain ascii", false, "nothing above 127: nothing to convert"},
      {"Caf\xE9", false, "Latin-1"},
      {"J\xFCrgen M\xFCller", false, "Latin-1 letter before ASCII"},
      {"\xC3", false, "cut off at the end"},
      {"\xE2\x80x", false, "a three-byte character broken by ASCII"},
      {"\xC0\xAF", false, "an overlong lead byte"},
      {"\xBC", false, "a continuation byte alone"},
  };
  for (const row& r : rows) EXPECT_EQ(is_utf8_text(r.text), r.utf8) << r.why;
}
