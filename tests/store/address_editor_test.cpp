// Addresses as the composer's fields show them: names decoded into UTF-8, in quotes where the
// syntax needs them, so that what the field holds reads back into the same address.
#include <gtest/gtest.h>

#include <string>

#include "codec/charset.h"
#include "store/address.h"
#include "store/header.h"

namespace {

// Each row goes from header text to a record, to the editor's text, and back to a second record,
// which must match the first. For example "=C3=BC" decodes to one letter, "=2C" to a comma and "_"
// to a blank; the name is then quoted, since a bare comma would split it into two addresses.
TEST(AddressForEditor, DecodedQuotedAndReadBackTheSame) {
  struct row {
    const char* header;  // the field's value in a message
    const char* edited;  // what the field shows
    const char* why;
  };
  // Bytes that cannot be decoded appear as EF BF BD, the UTF-8 replacement character. A word in an
  // unknown set is left encoded. Where a hex escape is followed by a digit, the literal is split,
  // because C++ would take "\x9A8" as one escape.
  const row rows[] = {
      {"=?UTF-8?Q?Ma=C5=A1l=C3=A1?= <m@x.cz>", "Ma\xC5\xA1l\xC3\xA1 <m@x.cz>", "an encoded name"},
      {"=?iso-8859-2?Q?Ma=B9l=E1?= <m@x.cz>", "Ma\xC5\xA1l\xC3\xA1 <m@x.cz>", "in Latin-2"},
      {"=?utf-8?Q?M=C3=BCller=2C_Hans?= <h@x.de>", "\"M\xC3\xBCller, Hans\" <h@x.de>",
       "a decoded comma needs quotes"},
      {"=?utf-8?Q?Jan_=22Honza=22?= <j@x.cz>", "\"Jan \\\"Honza\\\"\" <j@x.cz>", "decoded quotes escaped"},
      {"\"Smith, John\" <j@x.org>", "\"Smith, John\" <j@x.org>", "a quoted ASCII name stays quoted"},
      {"\"a\\\\b\" <j@x.org>", "\"a\\\\b\" <j@x.org>", "a backslash stays escaped"},
      {"John Smith <j@x.org>", "John Smith <j@x.org>", "plain"},
      {"O'Brien <o@x.ie>", "O'Brien <o@x.ie>", "an apostrophe inside a word"},
      {"j@x.org (=?utf-8?Q?J=C3=B6rg_=28home=29?=)", "(J\xC3\xB6rg \\(home\\)) <j@x.org>",
       "a comment with brackets of its own"},
      {"=?utf-8?Q?J=C3=B6rg?= <j@x.org> (work)", "J\xC3\xB6rg <j@x.org> (work)", "name and comment"},
      {"j@x.org", "j@x.org", "a bare address"},
      {"=?x-nobody?Q?abc?= <a@x.org>", "=?x-nobody?Q?abc?= <a@x.org>", "a set nobody reads"},
      // Found by fuzzing: bytes the word's set does not define were kept, read back as Latin-1.
      {"\"=?utf-8?Q?M=C3=BCller=2C_Ha\x97s?=\" <h@x.de>", "\"M\xC3\xBCller, Ha\xEF\xBF\xBDs\" <h@x.de>",
       "a raw 8-bit byte inside a UTF-8 word is marked"},
      {"\"=?utf-8?Q?M=C3=B\xC3ller=2C_Hans?=\" <h@x.de>", "\"M\xEF\xBF\xBD=B\xEF\xBF\xBDller, Hans\" <h@x.de>",
       "a broken escape and a raw lead byte"},
      {"=?iso-8859-2?Q?Ma=B9l=E1?=\xA0<m@x.cz> (=?utf-7?Q?J=C3=B6r\x9A" "8home=29?=)",
       "Ma\xC5\xA1l\xC3\xA1\xC2\xA0 <m@x.cz> (J\xEF\xBF\xBD\xEF\xBF\xBDr\xEF\xBF\xBD" "8home\\))",
       "8-bit bytes a UTF-7 comment cannot hold; raw Latin-1 after a word"},
      {"\"=?utx-8?Q?M=C3=BCller=2C_Hans?=\" <h@x.de>", "=?utx-8?Q?M=C3=BCller=2C_Hans?= <h@x.de>",
       "a quoted word of an unknown set stays as it came"},
  };
  for (const row& r : rows) {
    addr_rec* a = get_address(r.header, 0);
    ASSERT_NE(a, nullptr) << r.why;
    std::string shown = qu::addr_line_for_editor(a);
    EXPECT_EQ(shown, r.edited) << r.why;
    // Mending leaves valid UTF-8 as it is, so an unchanged string proves that the text was valid.
    EXPECT_EQ(utf8_mended(shown), shown) << r.why << ": the editor gets valid UTF-8";
    addr_rec* back = get_address(shown.c_str(), 0);
    ASSERT_NE(back, nullptr) << r.why;
    // A second record would mean that a comma in the name was left outside quotes.
    EXPECT_EQ(back->next, nullptr) << r.why << ": one address";
    EXPECT_EQ(back->addr.str(), a->addr.str()) << r.why;
    // The decoded lines are compared, not the raw names: the first record may still hold an
    // encoded word where the second holds plain UTF-8.
    EXPECT_EQ(qu::addr_line_utf8(nullptr, back), qu::addr_line_utf8(nullptr, a)) << r.why;
    // Showing the text read back must add no further quotes or backslashes, or a field would grow
    // with every edit.
    EXPECT_EQ(qu::addr_line_for_editor(back), shown) << r.why << ": edited again, the same";
    discard_address(a);
    discard_address(back);
  }
  // No record gives an empty field, not a placeholder such as "unknown".
  EXPECT_EQ(qu::addr_line_for_editor(nullptr), "");
}

}  // namespace
