/*
 * Checks how address text becomes a chain of records and how such records become lines for
 * display. The parser's result is dumped as bracketed text and compared whole, so order, number
 * and content of the records are checked together. The display tests mostly fill records by hand,
 * which keeps them independent of the parser, and compare the raw, decoded and short forms. A
 * chain from get_address belongs to the test and is given back with discard_address, while chains
 * reached through a parsed message stay with its header.
 */
#include <gtest/gtest.h>

#include <string>

#include "codec/charset.h"
#include "store/ops.h"
#include "store/store.h"
#include "store_test_util.h"

namespace {

using qu::test::addr_dump;

struct addr_case {
  const char* text;
  int mode;
  const char* records;  // "[name|addr|comment]..."
  const char* why;
};

// Text that cannot be parsed is kept rather than dropped: an unclosed comment or angle bracket
// stays in the address part. A comma separates addresses only outside quotes, and not at all with
// ADDR_SINGLE.
TEST(GetAddress, ParsesTheFormsSeenInMail) {
  const addr_case cases[] = {
      {"John Doe <john@example.com>", 0, "[John Doe|john@example.com|]", "name and angle address"},
      {"john@example.com (John Doe)", 0, "[|john@example.com|John Doe]", "comment as full name"},
      {"\"Doe, John\" <john@example.com>, jane@example.com", 0,
       "[Doe, John|john@example.com|][|jane@example.com|]", "comma inside quotes"},
      {"<bare@example.com>", 0, "[|bare@example.com|]", "angle address alone"},
      {"", 0, "[||]", "empty text: one empty record"},
      {"a@example.com, b@example.com", ADDR_SINGLE, "[|a@example.com, b@example.com|]",
       "single mode: the comma does not separate"},
      {"a@example.com, b@example.com, c@example.com", ADDR_FIRST, "[|a@example.com|]",
       "first mode stops after one"},
      {"(Comment first) x@example.com", 0, "[|x@example.com|Comment first]",
       "comment before the address"},
      {"x@example.com (one) (two)", 0, "[|x@example.com|one two]",
       "later comments are joined, not lost"},
      {"x@example.com (outer (inner) text)", 0, "[|x@example.com|outer (inner) text]",
       "nested comment"},
      {"x@example.com (unclosed", 0, "[|x@example.com (unclosed|]", "unclosed comment is text"},
      {"Name <unclosed@example.com", 0, "[|Name <unclosed@example.com|]", "unclosed angle is text"},
      {"\"unclosed <q@example.com>", 0, "[unclosed|q@example.com|]",
       "unclosed quote: only the quote is taken"},
      {"\"Say \\\"hi\\\"\" <hi@example.com>", 0, "[Say \\\"hi\\\"|hi@example.com|]",
       "escaped quotes inside a quoted name"},
      {"Tim O'Brien <tim@example.com>, Joe's Shop <joe@example.com>", 0,
       "[Tim O'Brien|tim@example.com|][Joe's Shop|joe@example.com|]",
       "an apostrophe inside a word is no quote"},
      {"'Single Quoted' <sq@example.com>", 0, "[Single Quoted|sq@example.com|]",
       "single quotes around a name"},
      {"a@example.com, , b@example.com,", 0, "[|a@example.com|][|b@example.com|]",
       "empty list entries are no addresses"},
      {"undisclosed-recipients:;", 0, "[|undisclosed-recipients:;|]", "empty group kept as text"},
      {"Friends: a@example.com, b@example.com;", 0, "[|Friends: a@example.com|][|b@example.com;|]",
       "group: taken as plain list entries"},
      {"=?ISO-8859-1?Q?J=FCrgen?= <j@example.de>", 0, "[=?ISO-8859-1?Q?J=FCrgen?=|j@example.de|]",
       "encoded names are held encoded"},
      {"<a@example.com> trailing name", 0, "[trailing name|a@example.com|]",
       "text after the angle address is the name"},
  };
  for (const auto& c : cases) {
    addr_rec* a = get_address(c.text, c.mode);
    EXPECT_EQ(addr_dump(a), c.records) << c.why << ": " << c.text;
    int n = 0;
    for (addr_rec* r = a; r; r = r->next) ++n;
    if (a) {
      EXPECT_EQ(a->num_addr, n) << c.why;
      for (addr_rec* r = a->next; r; r = r->next) EXPECT_EQ(r->num_addr, 0);
    }
    discard_address(a);
  }
  // Null text gives no record at all, unlike empty text, which gives one empty record.
  EXPECT_EQ(get_address(nullptr, 0), nullptr);
}

// Guards against fixed-size buffers in the parser: a name of 300 characters and an address of 262
// must come back whole.
TEST(GetAddress, LongAddressesAndLongListsAreNotCut) {
  std::string name(300, 'n'), local(250, 'l');
  addr_rec* a = get_address((name + " <" + local + "@example.com>").c_str(), 0);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, name);
  EXPECT_EQ(a->addr, local + "@example.com");
  discard_address(a);

  std::string list;
  for (int i = 0; i < 1500; ++i) list += (i ? ", u" : "u") + std::to_string(i) + "@example.com";
  a = get_address(list.c_str(), 0);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->num_addr, 1500);
  discard_address(a);
}

TEST(FromField, ListOfRealAddressesOrOneAddressWithACommaInItsName) {
  struct {
    const char* from;
    const char* records;
  } cases[] = {
      {"Doe, John <john@example.com>", "[Doe, John|john@example.com|]"},
      {"a@example.com, b@example.com", "[|a@example.com|][|b@example.com|]"},
      {"A <a@example.com>, B <b@example.com>", "[A|a@example.com|][B|b@example.com|]"},
  };
  for (auto& c : cases) {
    auto m = qu::test::parsed(std::string("From: ") + c.from + "\n\n");
    EXPECT_EQ(addr_dump(m->header->from), c.records) << c.from;
  }
}

// ---- display lines ------------------------------------------------------------------------------

TEST(AddressLines, FormsByNameAndComment) {
  struct {
    const char* name;
    const char* addr;
    const char* comment;
    const char* full;
    // The expected line with the "To: " prefix; the same text from its fifth character on is
    // expected when no prefix is passed.
    const char* decoded_to;
    // The short form takes the name first, then the comment, and the address only when both are
    // empty.
    const char* shortf;
  } cases[] = {
      {"Joe", "joe@example.com", "", "Joe <joe@example.com>", "To: Joe <joe@example.com>", "Joe"},
      {"", "joe@example.com", "Joe Public", "(Joe Public) <joe@example.com>",
       "To: (Joe Public) <joe@example.com>", "Joe Public"},
      {"", "joe@example.com", "", "joe@example.com", "To: joe@example.com", "joe@example.com"},
      {"Joe", "joe@example.com", "work", "Joe <joe@example.com> (work)",
       "To: Joe <joe@example.com> (work)", "Joe"},
  };
  for (auto& c : cases) {
    addr_rec a;
    a.name = c.name;
    a.addr = c.addr;
    a.comment = c.comment;
    EXPECT_STREQ(get_full_addr_line(&a), c.full);
    int cs = -1;
    EXPECT_STREQ(get_charset_addr_line("To: ", &a, &cs), c.decoded_to);
    // Adding 4 skips "To: ". Both the prefix and the charset result may be null.
    EXPECT_STREQ(get_charset_addr_line(nullptr, &a, nullptr), c.decoded_to + 4);
    EXPECT_STREQ(get_short_addr_line(&a), c.shortf);
    EXPECT_STREQ(get_addr_addr(&a), c.addr);
  }
  // A record without any text is treated like a null one. The placeholder differs by function: the
  // full form says "<UNKNOWN>", the others "unknown", and the prefix is dropped with it.
  addr_rec empty;
  EXPECT_STREQ(get_full_addr_line(nullptr), "<UNKNOWN>");
  EXPECT_STREQ(get_full_addr_line(&empty), "<UNKNOWN>");
  EXPECT_STREQ(get_charset_addr_line("To: ", &empty, nullptr), "unknown");
  EXPECT_STREQ(get_short_addr_line(nullptr), "unknown");
  EXPECT_STREQ(get_addr_addr(&empty), "unknown");
}

TEST(AddressLines, ResultsAreCutAt255AndBuffersAreSeparate) {
  addr_rec a;
  a.name = std::string(400, 'n');
  a.addr = std::string(400, 'a');
  // The name alone is longer than the limit, so the address does not appear in the full line at
  // all.
  EXPECT_EQ(std::string(get_full_addr_line(&a)).size(), 255u);
  // the decoded form keeps 79 characters of the name and of the address
  EXPECT_EQ(std::string(get_charset_addr_line("", &a, nullptr)),
            std::string(79, 'n') + " <" + std::string(79, 'a') + ">");
  addr_rec b;
  b.addr = "b@example.com";
  // Both results are held at the same time, so a buffer shared by the two functions would show the
  // second address in the first pointer.
  const char* full = get_full_addr_line(&a);
  const char* bare = get_addr_addr(&b);
  EXPECT_EQ(std::string(full).substr(0, 3), "nnn");  // untouched by the other function
  EXPECT_STREQ(bare, "b@example.com");
}

TEST(AddressLines, ChainByFieldNameAndRecipientCount) {
  auto m = qu::test::parsed(
      "From: f@example.com\nTo: t1@example.com, t2@example.com\nCc: c@example.com\n"
      "Bcc: b@example.com\nSender: s@example.com\n\n");
  // Static so that the lambda below can count without a capture, and set to 0 separately because a
  // static keeps its value if the test is repeated in one process.
  static int loads;
  loads = 0;
  // Static so that the table lasts at least as long as the message it is bound to. The other
  // operations are left empty, so the lookups may call nothing but the header loading.
  static const qu::message_ops counting = [] {
    qu::message_ops o{};  // only the header loading
    o.get_header = [](msg_rec*) {
      ++loads;
      return 0;
    };
    return o;
  }();
  qu::bind_ops(m.get(), counting);
  // The pointers are compared, not the text: a lookup returns the header's own chain, which the
  // caller must not discard.
  EXPECT_EQ(get_addr_by_name(m.get(), "From"), m->header->from);
  EXPECT_EQ(loads, 0);  // From needs no full header
  EXPECT_EQ(get_addr_by_name(m.get(), "cc"), m->header->cc);
  EXPECT_EQ(get_addr_by_name(m.get(), "TO"), m->header->to);
  EXPECT_EQ(get_addr_by_name(m.get(), "Bcc"), m->header->bcc);
  EXPECT_EQ(get_addr_by_name(m.get(), "Sender"), m->header->sender);
  // Cc, To, Bcc and Sender each asked for the full header once, whatever the case of the name, and
  // From added nothing.
  EXPECT_EQ(loads, 4);
  EXPECT_EQ(get_addr_by_name(m.get(), "Reply-To"), nullptr);
  EXPECT_EQ(get_addr_by_name(m.get(), nullptr), nullptr);
  EXPECT_EQ(get_addr_by_name(nullptr, "To"), nullptr);
  EXPECT_EQ(count_recipients(m.get()), 4);  // two To, one Cc, one Bcc; not From or Sender
  EXPECT_EQ(count_recipients(nullptr), 0);
}

}  // namespace

namespace {

TEST(AddressLines, EncodedWordsAreDecodedForDisplay) {
  addr_rec a;
  a.addr = "ms@example.cz";
  a.name = "=?ISO-8859-2?Q?Ma=B9ka?=";
  a.comment = "=?ISO-8859-2?Q?pr=E1ce?=";
  // A value of -1 means that no charset has been found yet, which lets the call fill it in.
  int cs = -1;
  // The decoded bytes stay in the word's own charset, so "=B9" becomes the single byte B9 and not
  // UTF-8. The literal is split after "\xe1" because the letters "ce" would otherwise be read as
  // part of the escape.
  EXPECT_STREQ(get_charset_addr_line("To: ", &a, &cs),
               "To: Ma\xb9ka <ms@example.cz> (pr\xe1"
               "ce)");
  EXPECT_EQ(cs, get_charset_pos("iso-8859-2"));
  int kept = 7;  // a charset already found is not replaced
  get_charset_addr_line(nullptr, &a, &kept);
  EXPECT_EQ(kept, 7);
  EXPECT_STREQ(get_short_addr_line(&a), "Ma\xb9ka");
  // The full form does not decode, so the encoded words come out as they are stored.
  EXPECT_STREQ(get_full_addr_line(&a),
               "=?ISO-8859-2?Q?Ma=B9ka?= <ms@example.cz> (=?ISO-8859-2?Q?pr=E1ce?=)");
}

}  // namespace
