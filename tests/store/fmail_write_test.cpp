/*
 * Checks the text that the header writers put into a stream: single fields, address lists and
 * whole message headers. Each writer runs against a stream in memory, and the result is compared
 * with exact text or parsed again and compared with the record it came from. The exact cases fix
 * the layout, folding and quoting; the round trips make sure that this layout loses nothing when a
 * stored message is read back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "store/store.h"
#include "store_test_util.h"

namespace {

// What a writer function put into a stream.
template <class F>
std::string written(F f) {
  // open_memstream sets buf and len when the stream is flushed or closed, so the string may be
  // built only after fclose. The buffer then belongs to the caller and is freed here. Building the
  // string with len keeps NUL bytes in the output.
  char* buf = nullptr;
  size_t len = 0;
  FILE* fp = open_memstream(&buf, &len);
  f(fp);
  std::fclose(fp);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

// The last argument of 0 writes the text as it is, without encoding, so the cases that use this
// see folding alone.
std::string field_out(const std::string& name, const std::string& text) {
  field_rec f;
  f.f_name = name;
  f.f_line = text;
  return written([&](FILE* fp) { print_header_field(&f, fp, 0); });
}

// A fold keeps the separator and puts a line feed before the blank, so the continuation line
// starts with that blank. The first "; " is preferred, then the first ", ", then the last blank
// that fits. In the X-Words case seven words of 9 with 6 blanks are 69 characters, which with
// "X-Words: " make a line of 78.
TEST(FieldWriter, FoldsLongTextsAtTheDesignatedPlaces) {
  const std::string a(20, 'a'), b(20, 'b'), c(20, 'c'), d(20, 'd');
  std::string words;
  for (int i = 0; i < 10; ++i) words += (i ? " " : "") + std::string(9, 'w');
  const std::string id = "<" + std::string(118, 'm') + ">";
  struct {
    std::string name, text, want, why;
  } cases[] = {
      {"Subject", "short", "Subject: short\n", "fits"},
      {"Message-ID", id, "Message-ID: " + id + "\n", "no place to break: one line"},
      {"X-List", a + "; " + b + "; " + c + "; " + d,
       "X-List: " + a + ";\n " + b + "; " + c + "; " + d + "\n", "first \"; \" breaks"},
      {"X-List", a + ", " + b + ", " + c + ", " + d,
       "X-List: " + a + ",\n " + b + ", " + c + ", " + d + "\n", "else the first \", \""},
      {"X-Words", words, "X-Words: " + words.substr(0, 69) + "\n " + words.substr(70) + "\n",
       "else the last blank"},
      {"X-E", "ab; " + std::string(100, 'x'), "X-E: ab; " + std::string(100, 'x') + "\n",
       "a piece of 9 characters or fewer is not broken off"},
  };
  for (auto& t : cases) EXPECT_EQ(field_out(t.name, t.text), t.want) << t.why;
}

// An empty f_name marks a line that could not be split into name and text. Only f_line is written,
// with no colon added.
TEST(FieldWriter, RawLinesAreWrittenAsTheyCame) {
  field_rec raw;
  raw.f_line = "a header line without a colon";
  EXPECT_EQ(written([&](FILE* fp) { print_header_field(&raw, fp, 0); }),
            "a header line without a colon\n");
}

// Builds a list from heap copies of the given records; the caller releases it with
// discard_address.
addr_rec* chain(std::initializer_list<addr_rec> list) {
  addr_rec* head = nullptr;
  // `tail` points at the link to be filled next, first the head and then the `next` of the newest
  // record, so the first record needs no special case.
  addr_rec** tail = &head;
  for (const addr_rec& a : list) {
    *tail = new addr_rec(a);
    tail = &(*tail)->next;
  }
  return head;
}

// A comma, a period or an apostrophe in a name calls for quotes, while a name that already has
// them isn't quoted twice. A comment goes in front when there is no name and after the address
// when there is one. The last argument of -2 asks for no encoding.
TEST(AddressWriter, QuotesNamesThatNeedItAndKeepsLinesShort) {
  struct {
    addr_rec a;
    const char* want;
  } one[] = {
      {{0, "j@example.com", "Plain Name", "", nullptr}, "To: Plain Name <j@example.com>\n"},
      {{0, "j@example.com", "Doe, John", "", nullptr}, "To: \"Doe, John\" <j@example.com>\n"},
      {{0, "j@example.com", "J. Doe", "", nullptr}, "To: \"J. Doe\" <j@example.com>\n"},
      {{0, "o@example.com", "O'Brien", "", nullptr}, "To: \"O'Brien\" <o@example.com>\n"},
      {{0, "q@example.com", "\"Quoted\" Already", "", nullptr},
       "To: \"Quoted\" Already <q@example.com>\n"},
      {{0, "c@example.com", "", "Comment", nullptr}, "To: (Comment) <c@example.com>\n"},
      {{0, "c@example.com", "Name", "work", nullptr}, "To: Name <c@example.com> (work)\n"},
      {{0, "bare@example.com", "", "", nullptr}, "To: bare@example.com\n"},
  };
  for (auto& c : one) EXPECT_EQ(written([&](FILE* fp) { print_addr(&c.a, "To", fp, -2); }), c.want);

  addr_rec* five = chain({{0, "person.aaa@example.com", "Person Aaa", "", nullptr},
                          {0, "person.bbb@example.com", "Person Bbb", "", nullptr},
                          {0, "person.ccc@example.com", "Person Ccc", "", nullptr},
                          {0, "person.ddd@example.com", "Person Ddd", "", nullptr},
                          {0, "person.eee@example.com", "Person Eee", "", nullptr}});
  // Each entry takes 35 characters, so two of them with "To: " and their commas fill 77 columns
  // and a third moves to the next line. Breaks come only between entries, after the comma.
  EXPECT_EQ(written([&](FILE* fp) { print_addr(five, "To", fp, -2); }),
            "To: Person Aaa <person.aaa@example.com>, Person Bbb <person.bbb@example.com>,\n"
            " Person Ccc <person.ccc@example.com>, Person Ddd <person.ddd@example.com>,\n"
            " Person Eee <person.eee@example.com>\n");
  discard_address(five);
  // An empty list writes nothing at all, not even the field name.
  EXPECT_EQ(written([&](FILE* fp) { print_addr(nullptr, "To", fp, -2); }), "");
}

// The parsed records are compared, not the texts, because the writer may choose other quotes than
// the input had.
TEST(AddressWriter, WhatIsWrittenParsesBackTheSame) {
  const char* lists[] = {
      "\"Doe, John\" <john@example.com>, Jane Roe <jane@example.com> (home), x@example.com",
      "(Only Comment) <c@example.com>, \"Say \\\"hi\\\"\" <hi@example.com>",
      "Tim O'Brien <tim@example.com>, 'Single' <s@example.com>",
  };
  for (const char* text : lists) {
    addr_rec* a = get_address(text, 0);
    std::string out = written([&](FILE* fp) { print_addr(a, "Cc", fp, -2); });
    // The output is a complete Cc field; the added line feed is the blank line that ends a header.
    auto back = qu::test::parsed(out + "\n");
    EXPECT_EQ(qu::test::addr_dump(back->header->cc), qu::test::addr_dump(a)) << out;
    discard_address(a);
  }
}

// The input is deliberately out of order. The other fields keep their order among themselves and
// come first, then the status line, then Sender, From, To, Subject, Cc and Bcc, and a blank line
// ends the header.
TEST(HeaderWriter, StoredLayout) {
  auto m = qu::test::parsed(
      "Cc: c@example.com\n"
      "X-B: second\n"
      "Subject: The subject\n"
      "Bcc: b@example.com\n"
      "To: t@example.com\n"
      "X-A: first\n"
      "From: F <f@example.com>\n"
      "Sender: s@example.com\n"
      "odd line\n"
      "Date: Tue, 4 Mar 1997 15:30:00 +0000\n"
      "\n");
  // The status line is made from the record's flags, not from a field: unread 0002 and answered
  // 0200 give 0202.
  m->flags = MF_UNREAD | MF_ANSWERED;
  EXPECT_EQ(written([&](FILE* fp) { EXPECT_EQ(print_message_header(m.get(), fp), 0); }),
            "X-B: second\n"
            "X-A: first\n"
            "odd line\n"
            "Date: Tue, 4 Mar 1997 15:30:00 +0000\n"
            "QUENDAstatus: 0202\n"
            "Sender: s@example.com\n"
            "From: F <f@example.com>\n"
            "To: t@example.com\n"
            "Subject: The subject\n"
            "Cc: c@example.com\n"
            "Bcc: b@example.com\n"
            "\n");
}

}  // namespace

namespace {

// Lends the header to a temporary record for the writing. The pointer is taken back before that
// record goes out of scope, as the header still belongs to the caller's message.
std::string header_of(msg_head* h) {
  msg_rec m;
  m.header = h;
  m.flags = h->flags;
  std::string s = written([&](FILE* fp) { print_message_header(&m, fp); });
  m.header = nullptr;
  return s;
}

// Everything a header holds, as text.
std::string held(msg_rec* m) {
  msg_head* h = m->header;
  std::string s = "subject=" + h->subject + "\nfrom=" + qu::test::addr_dump(h->from) +
                  "\nsender=" + qu::test::addr_dump(h->sender) +
                  "\nto=" + qu::test::addr_dump(h->to) + "\n";
  // Follows the chain in order, so other fields that change places show up as a difference.
  for (field_rec* f = h->other_fields; f; f = f->next) s += f->f_name + "=" + f->f_line + "\n";
  return s;
}

// Other fields are written ahead of From, Sender and Subject, so a repeated one put among them
// could be read back as the first. The remaining cases are texts that a careless fold or join
// would change, such as two blanks of which a fold would use up one.
TEST(HeaderWriter, RewrittenHeadersReadBackTheSame) {
  struct {
    std::string header, why;
  } cases[] = {
      {"From: a@example.com\nFrom: b@example.com\nTo: t@example.com\n",
       "a second From stays second"},
      {"X-A: 1\nSubject: first\nSubject: second\n", "a second Subject stays second"},
      {"X-A: 1\nSender: s1@example.com\nSender: s2@example.com\n", "a second Sender stays second"},
      {"no colon here\n\t: but its continuation has one\n", "a raw line keeps its lines"},
      {"   \n second: line\n", "a blank first line is dropped, not joined"},
      {"X-Date: " + std::string(70, 'd') + "\r " + std::string(30, 'e') + "\n",
       "no fold after a carriage return"},
      {"X-Spaces: " + std::string(60, 'a') + "  " + std::string(30, 'b') + "\n",
       "no fold at a double blank"},
      {std::string("X-Nul: a\0b\n", 11), "a NUL byte in a field"},
  };
  // Writes each header once and parses the result. Comparing what the two records hold allows the
  // text to differ in layout but not in content.
  for (auto& c : cases) {
    auto m = qu::test::parsed(c.header + "\n");
    std::string once = header_of(m->header);
    auto back = qu::test::parsed(once);
    EXPECT_EQ(held(back.get()), held(m.get())) << c.why << "\n" << once;
  }
}

}  // namespace

namespace {

TEST(FieldWriter, EncodesOnlyWhenAsked) {
  field_rec f;
  f.f_name = "Subject";
  // The literal is split because a hex escape takes in every hex digit that follows: "\xdfe" would
  // be read as one escape.
  f.f_line =
      "Gr\xfc\xdf"
      "e";
  EXPECT_EQ(written([&](FILE* fp) { print_header_field(&f, fp, 0); }),
            "Subject: Gr\xfc\xdf"
            "e\n");
  std::string coded = written([&](FILE* fp) { print_header_field(&f, fp, 1); });
  // "=?" opens an encoded word as defined for mail headers. Only this start is checked, so the
  // test doesn't depend on the charset or encoding chosen.
  EXPECT_EQ(coded.rfind("Subject: =?", 0), 0u) << coded;
  EXPECT_EQ(coded.find('\xfc'), std::string::npos) << coded;

  addr_rec a;
  a.addr = "j@example.de";
  a.name = "J\xfcrgen";
  EXPECT_EQ(written([&](FILE* fp) { print_addr(&a, "From", fp, -2); }),
            "From: J\xfcrgen <j@example.de>\n");
  // For addresses -1 turns the encoding on where -2 leaves it off. Only the name is encoded; the
  // address in angle brackets has to stay plain.
  std::string from = written([&](FILE* fp) { print_addr(&a, "From", fp, -1); });
  EXPECT_EQ(from.rfind("From: =?", 0), 0u) << from;
  EXPECT_NE(from.find(" <j@example.de>\n"), std::string::npos) << from;
  EXPECT_EQ(a.name, "J\xfcrgen");  // the record itself is not changed
}

}  // namespace
