#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/lists.h"
#include "store/ops.h"
#include "store/store.h"
#include "store_test_util.h"
#include "support/capture_sink.h"

namespace {

using qu::test::addr_dump;
using qu::test::fixture;
using qu::test::parsed;

// ---- the cursor ---------------------------------------------------------------------------------

TEST(Cursor, ReadsLinesSeeksAndTells) {
  std::string text = "one\ntwo\r\nlast";
  auto saved = qu::mm_save();
  qu::mm_attach(text.data(), static_cast<long>(text.size()), 0, 100, -1);
  char buf[64];
  ASSERT_STREQ(mmgets(buf, sizeof buf, -1), "one\n");
  EXPECT_EQ(mmtell(-1), 104);  // file offset: mmofft + position
  ASSERT_STREQ(mmgets(buf, sizeof buf, -1), "two\r\n");
  ASSERT_STREQ(mmgets(buf, sizeof buf, -1), "last");  // partial last line
  EXPECT_EQ(mmgets(buf, sizeof buf, -1), nullptr);

  EXPECT_EQ(mmseek(-1, 104, 0), 0);
  ASSERT_STREQ(mmgets(buf, 3, -1), "tw");  // a chunk of size-1 bytes
  EXPECT_EQ(mmseek(-1, -4, 2), 0);
  ASSERT_STREQ(mmgets(buf, sizeof buf, -1), "last");
  EXPECT_EQ(mmseek(-1, 99, 0), -1);   // before the mapping
  EXPECT_EQ(mmseek(-1, 200, 0), -1);  // beyond it
  EXPECT_EQ(mmseek(-1, 0, 7), -1);
  EXPECT_EQ(mmgets(buf, 0, -1), nullptr);
  qu::mm_detach();
  EXPECT_EQ(mmgets(buf, sizeof buf, -1), nullptr);  // nothing mapped
  qu::mm_restore(saved);
}

TEST(Cursor, GrowsTheMappingForAHeaderLongerThanTheFirstMap) {
  // A header far beyond the first 2048 mapped bytes, with one line much longer than the step.
  std::string long_line = "X-Long: " + std::string(9000, 'a') + "\n";
  std::string msg = "Subject: grown\n" + long_line;
  for (int i = 0; i < 60; ++i) msg += "X-Field-" + std::to_string(i) + ": value\n";
  msg += "\nbody\n";
  qu::test::temp_dir dir;
  folder_rec f = qu::test::make_folder(dir);
  dir.write("1", msg);
  std::unique_ptr<msg_rec, qu::test::msg_deleter> m(get_message(1, &f));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header->header_len, msg.size() - 5);
  EXPECT_EQ(m->header->subject, "grown");
  field_rec* x = find_field(m.get(), "X-Long");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->f_line.size(), 9000u);
  EXPECT_TRUE(find_field(m.get(), "X-Field-59"));
  EXPECT_EQ(mmsg, nullptr);  // the reading mapping is gone
}

// ---- small text helpers -------------------------------------------------------------------------

TEST(TextHelpers, StripNewlineTrimAndGraph) {
  struct {
    const char* in;
    int ret;
    const char* out;
  } strip[] = {{"abc", 0, "abc"},
               {"abc\n", 1, "abc"},
               {"abc\r\n", 2, "abc"},
               {"\n", 1, ""},
               {"a\rb", 0, "a\rb"}};
  for (auto& c : strip) {
    std::string s = c.in;
    EXPECT_EQ(strip_newline(s.data()), c.ret) << c.in;
    EXPECT_STREQ(s.c_str(), c.out);
  }
  struct {
    const char* in;
    const char* space;
    const char* quotes;
  } trim[] = {{"  a b \t", "a b", "a b"},
              {"\"Joe\" ", "\"Joe\"", "Joe"},
              {" 'x' ", "'x'", "x"},
              {"   ", "", ""},
              {"\"\"", "\"\"", ""}};
  for (auto& c : trim) {
    std::string a = c.in, b = c.in;
    EXPECT_STREQ(rem_tr_space(a.data()), c.space) << c.in;
    EXPECT_STREQ(rem_tr_spacequotes(b.data()), c.quotes) << c.in;
  }
  EXPECT_STREQ(rem_tr_space(nullptr), "");
  std::string g = "ok\tline\n\x01\xe9";
  EXPECT_EQ(graph_str(g.data()), 1);
  EXPECT_EQ(g, "ok\tline\n__");
  std::string plain = "plain text";
  EXPECT_EQ(graph_str(plain.data()), 0);
}

// ---- field lines --------------------------------------------------------------------------------

TEST(Fields, GetFieldSplitsNameAndText) {
  struct {
    const char* line;
    const char* name;  // null: rejected
    const char* text;
  } cases[] = {
      {"Subject: hello", "Subject", "hello"},
      {"Subject:\t  spaced \t", "Subject", "spaced"},
      {"X-Empty:", "X-Empty", ""},
      {"Odd Name : v", "Odd Name ", "v"},  // a name keeps its blanks
      {"Key: a: b", "Key", "a: b"},        // only the first colon splits
      {"no colon here", nullptr, nullptr},
      {": no name", nullptr, nullptr},
      {"A-Name-Of-Exactly-31-Characters: x", "A-Name-Of-Exactly-31-Characters", "x"},
      {"A-Name-Of-Exactly-32-Characters!: x", nullptr, nullptr},
  };
  for (auto& c : cases) {
    std::unique_ptr<field_rec> f(get_field(c.line));
    if (!c.name) {
      EXPECT_FALSE(f) << c.line;
      continue;
    }
    ASSERT_TRUE(f) << c.line;
    EXPECT_EQ(f->f_name, c.name);
    EXPECT_EQ(f->f_line, c.text);
    EXPECT_EQ(f->f_num, 0);
  }
}

TEST(Fields, AddReplaceFindDelete) {
  auto m = parsed("Subject: subject\nX-A: 1\nx-b: 2\n\n");
  EXPECT_EQ(find_field(m.get(), "x-a")->f_line, "1");  // any case
  EXPECT_EQ(find_field(m.get(), "X-B")->f_line, "2");
  EXPECT_EQ(find_field(m.get(), "Subject"), nullptr);  // became the subject member
  EXPECT_EQ(find_field(m.get(), ""), nullptr);
  EXPECT_EQ(find_field(m.get(), nullptr), nullptr);
  EXPECT_EQ(find_field(m.get(), std::string(33, 'x').c_str()), nullptr);

  add_field(m.get(), "X-New", "n");
  ASSERT_EQ(m->header->other_fields->f_name, "X-New");  // at the head
  EXPECT_EQ(m->header->other_fields->f_num, 1);
  add_field(m.get(), std::string(32, 'y').c_str(), "too long a name");
  add_field(m.get(), "", "empty name");
  add_field(m.get(), "X-Null", nullptr);
  EXPECT_EQ(m->header->other_fields->f_name, "X-New");

  replace_field(m.get(), "X-A", "one");
  EXPECT_EQ(find_field(m.get(), "X-A")->f_line, "one");
  replace_field(m.get(), "X-C", "3");  // absent: added
  EXPECT_EQ(m->header->other_fields->f_name, "X-C");

  field_rec* b = find_field(m.get(), "X-B");
  delete_field(m.get(), b);
  EXPECT_EQ(find_field(m.get(), "X-B"), nullptr);
  field_rec stray;
  delete_field(m.get(), &stray);  // not in the chain: nothing happens
  EXPECT_EQ(qu::test::field_names(m.get()), "X-C,X-New,X-A");
}

TEST(Fields, ShortHeaderLoadsTheFullHeaderOnlyForOtherNames) {
  auto m = parsed("Subject: s\nX-Mailer: m\nContent-Length: 5\nMessage-ID: <id@x>\n\n",
                  MF_SHORT_HEADER);
  static int loads;
  loads = 0;
  m->flags |= MF_SHORT_HEADER;
  static const qu::message_ops loading = [] {
    qu::message_ops o{};  // only the header loading
    o.get_header = [](msg_rec* msg) {
      ++loads;
      msg->flags &= ~MF_SHORT_HEADER;
      add_field(msg, "X-Mailer", "loaded");
      return 0;
    };
    return o;
  }();
  qu::bind_ops(m.get(), loading);
  EXPECT_TRUE(find_field(m.get(), "Content-Length"));  // in the short set: no loading
  EXPECT_STREQ(get_thread_key(m.get(), TK_OWN), "<id@x>");  // taken into the record
  EXPECT_EQ(loads, 0);
  field_rec* f = find_field(m.get(), "X-Mailer");
  EXPECT_EQ(loads, 1);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->f_line, "loaded");

  auto failing = parsed("X-Mailer: m\n\n", MF_SHORT_HEADER);
  failing->flags |= MF_SHORT_HEADER;
  static const qu::message_ops failing_ops = [] {
    qu::message_ops o{};  // only the header loading
    o.get_header = [](msg_rec*) { return -1; };
    return o;
  }();
  qu::bind_ops(failing.get(), failing_ops);
  EXPECT_EQ(find_field(failing.get(), "X-Mailer"), nullptr);
}

// ---- the header parser --------------------------------------------------------------------------

TEST(HeaderParser, FoldedFieldsAreJoinedWithOneBlank) {
  auto m = fixture("folded-fields.msg");
  EXPECT_EQ(m->header->subject, "a subject folded over three lines");
  field_rec* r = find_field(m.get(), "Received");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->f_line, "from mx.example.org by mail.example.com; Tue, 4 Mar 1997 15:30:00 +0100");
  ASSERT_TRUE(m->header->to && m->header->to->next);
  EXPECT_EQ(addr_dump(m->header->to), "[|a@example.com|][Bee|b@example.com|]");
}

TEST(HeaderParser, CrlfLineEndsAreStripped) {
  auto m = fixture("crlf-line-ends.msg");
  std::string text = qu::test::read_fixture("crlf-line-ends.msg");
  EXPECT_EQ(m->header->subject, "windows line ends");
  EXPECT_EQ(addr_dump(m->header->from), "[Win User|win@example.com|]");
  EXPECT_EQ(find_field(m.get(), "X-Folded")->f_line, "first second");
  EXPECT_EQ(m->header->header_len, text.find("\r\n\r\n") + 4);
  EXPECT_EQ(m->header->snt_time, 857489400);  // 4 Mar 1997 15:30:00 +0000
}

TEST(HeaderParser, RecordMembersAndKeptFields) {
  auto m = parsed(
      "From sender@example.com Tue Mar  4 15:30:00 1997\n"
      "Received: by host\n"
      "From: First <first@example.com>\n"
      "From: Second <second@example.com>\n"
      "Sender: s1@example.com, s2@example.com\n"
      "Sender: later@example.com\n"
      "Subject: x\n"
      "Subject: the real subject\n"
      "Subject: a third\n"
      "To: one@example.com\n"
      "To-Do: not an address field\n"
      "Cc: c1@example.com, c2@example.com\n"
      "To: two@example.com\n"
      "Bcc: hidden@example.com\n"
      "X-RDate: Wed, 5 Mar 1997 10:00:00 +0000\n"
      "Date: Tue, 4 Mar 1997 15:30:00 +0000\n"
      "\n"
      "body\n");
  msg_head* h = m->header;
  EXPECT_EQ(addr_dump(h->from), "[First|first@example.com|]");
  EXPECT_EQ(addr_dump(h->sender), "[|s1@example.com|][|s2@example.com|]");
  EXPECT_EQ(h->subject, "the real subject");  // one character is no subject
  EXPECT_EQ(addr_dump(h->to), "[|one@example.com|][|two@example.com|]");
  EXPECT_EQ(h->to->num_addr, 2);
  EXPECT_EQ(addr_dump(h->cc), "[|c1@example.com|][|c2@example.com|]");
  EXPECT_EQ(addr_dump(h->bcc), "[|hidden@example.com|]");
  EXPECT_EQ(h->snt_time, 857489400);
  EXPECT_EQ(h->rcv_time, 857556000);
  // The envelope line is dropped; the second From and Sender, the short and the third Subject,
  // and a field that only begins with "To" stay ordinary fields, in file order.
  EXPECT_EQ(qu::test::field_names(m.get()),
            "Received,From,Sender,Subject,Subject,To-Do,X-RDate,Date");
}

TEST(HeaderParser, MissingTimesFillEachOther) {
  struct {
    const char* text;
    time_t snt, rcv;
  } cases[] = {
      {"Date: Tue, 4 Mar 1997 15:30:00 +0000\n\n", 857489400, 857489400},
      {"X-RDate: Tue, 4 Mar 1997 15:30:00 +0000\n\n", 857489400, 857489400},
      {"Date: too short\nX-RDate: Tue, 4 Mar 1997 15:30:00 +0000\n\n", 857489400, 857489400},
      {"Subject: none\n\n", 0, 0},
  };
  for (auto& c : cases) {
    auto m = parsed(c.text);
    EXPECT_EQ(m->header->snt_time, c.snt) << c.text;
    EXPECT_EQ(m->header->rcv_time, c.rcv) << c.text;
  }
}

TEST(HeaderParser, StatusHeaderSetsTheFlags) {
  struct {
    const char* line;
    unsigned flags;
  } cases[] = {
      {"QUENDAstatus: 0202", MF_UNREAD | MF_ANSWERED},
      {"quendastatus: 0a", 0x0a},       // any case, fewer digits
      {"QUENDAstatus: 12345", 0x1234},  // at most four digits
      {"QUENDAstatus: zz", 0},
  };
  for (auto& c : cases) {
    auto m = parsed(std::string(c.line) + "\nX-A: 1\n\n", MF_NEW);
    EXPECT_EQ(m->header->flags, c.flags) << c.line;  // replaces the seed
    EXPECT_EQ(qu::test::field_names(m.get()), "X-A");
  }
  auto seeded = parsed("X-A: 1\n\n", MF_NEW);
  EXPECT_EQ(seeded->header->flags, MF_NEW);
}

TEST(HeaderParser, ShortModeKeepsOnlyTheShortSetAndTheFirstTo) {
  auto m = parsed(
      "To: a@example.com, b@example.com, c@example.com\n"
      "X-Mailer: dropped\n"
      " continued\n"
      "Message-ID: <kept@example.com>\n"
      "no colon: dropped too\n"
      "\n",
      MF_SHORT_HEADER);
  EXPECT_EQ(addr_dump(m->header->to), "[|a@example.com|]");
  EXPECT_EQ(qu::test::field_names(m.get()), "");
  EXPECT_STREQ(get_thread_key(m.get(), TK_OWN), "<kept@example.com>");
}

// A short header keeps what the list, sorting and threading read again in its record: the
// sending time, whether the mail is MIME, and each thread key once; a full header keeps the
// fields, and the keys read from them are the same.
TEST(HeaderParser, ShortModeRecordsTimeTypeAndThreadKeysOnce) {
  struct row {
    const char* fields;
    const char* own;
    const char* reply;
    const char* refs;  // from the short header
    bool mime;
  } rows[] = {
      {"Message-ID: <a@x> (comment)\nIn-Reply-To: <p@x>\nReferences: <r@x>\n <p@x>\n"
       "Content-Type: text/plain; charset=utf-8\n",
       "<a@x>", "<p@x>", nullptr, false},
      {"Message-ID: <a@x>\nReferences: <r@x> <q@x>\nContent-Type: multipart/mixed; b=1\n", "<a@x>",
       nullptr, "<q@x>", true},
      {"In-Reply-To: Your message of <p@x>, <p2@x>\nReferences: <p@x>\nContent-Type: text/plainx\n",
       nullptr, "<p2@x>", "<p@x>", true},
      {"Message-ID: no angle\nMessage-ID: <second@x>\nContent-Type: TEXT/PLAIN\n", nullptr, nullptr,
       nullptr, false},
      {"Message-ID: <open-ended\n", "<open-ended", nullptr, nullptr, false},
  };
  auto same = [](const char* a, const char* b) {
    return (!a && !b) || (a && b && std::string(a).substr(0, std::string(a).find('>') + 1) ==
                                          std::string(b).substr(0, std::string(b).find('>') + 1));
  };
  for (const row& r : rows) {
    std::string text = std::string("Date: Tue, 4 Mar 1997 15:30:00 +0000\n") + r.fields + "\n";
    auto brief = parsed(text, MF_SHORT_HEADER);
    auto full = parsed(text);
    EXPECT_EQ(qu::test::field_names(brief.get()), "") << r.fields;
    EXPECT_EQ(brief->header->snt_time, full->header->snt_time) << r.fields;
    EXPECT_NE(brief->header->snt_time, 0) << r.fields;
    EXPECT_EQ(msg_is_mime(brief.get()), r.mime) << r.fields;
    EXPECT_EQ(msg_is_mime(full.get()), r.mime) << r.fields;
    const char* want[] = {r.own, r.reply, r.refs};
    for (int k : {TK_OWN, TK_REPLY_TO, TK_REFERENCES}) {
      const char* got = get_thread_key(brief.get(), k);
      EXPECT_TRUE(got ? want[k] && std::string(got) == want[k] : !want[k])
          << r.fields << " key " << k << ": " << (got ? got : "(none)");
      // the full header's keys point into its fields; References may repeat In-Reply-To there
      if (k != TK_REFERENCES || want[k]) {
        EXPECT_TRUE(same(get_thread_key(full.get(), k), want[k])) << r.fields << " full key " << k;
      }
    }
  }
}

// The parser decides from the name alone what a line is; the table lookup must agree with the
// short field set and take names in any case, but never a name that only shares a prefix, a
// length or a first letter with a known one.
TEST(HeaderParser, FieldNamesAreToldApartByTheirExactLetters) {
  for (int i = 0; i < shorthfields_num; ++i) {
    std::string lower = shorthfields[i];
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(is_short_header_field(shorthfields[i])) << shorthfields[i];
    EXPECT_TRUE(is_short_header_field(lower.c_str())) << lower;
    EXPECT_TRUE(qu::is_short_kind(qu::header_field_kind(lower))) << lower;
  }
  struct row {
    const char* name;
    qu::field_kind kind;
    const char* why;
  } rows[] = {
      {"SUBJECT", qu::field_kind::subject, "any case"},
      {"cC", qu::field_kind::cc, "two letters, mixed case"},
      {"bcc", qu::field_kind::bcc, ""},
      {"Sender", qu::field_kind::sender, "consumed but not in the short set"},
      {"x-rdate", qu::field_kind::x_rdate, ""},
      {"Dote", qu::field_kind::other, "same length and first letter as Date"},
      {"Fate", qu::field_kind::other, "same length as From and Date, other letter"},
      {"Subjects", qu::field_kind::other, "longer than a known name"},
      {"Subjec", qu::field_kind::other, "a prefix of a known name"},
      {"T", qu::field_kind::other, "one letter"},
      {"", qu::field_kind::other, "empty"},
      {"Message-Id", qu::field_kind::message_id, ""},
      {"QUENDAstatus", qu::field_kind::status, ""},
      {"Content-Lengths", qu::field_kind::other, "beyond the longest"},
      {"Subject ", qu::field_kind::other, "blanks are the caller's to cut"},
  };
  for (const row& r : rows)
    EXPECT_EQ(qu::header_field_kind(r.name), r.kind) << "'" << r.name << "': " << r.why;
  // Every known name with any one byte changed, at every place: it is still that name only
  // when the byte is the same letter in the other case (names are read several bytes at once).
  const std::pair<const char*, qu::field_kind> known[] = {
      {"To", qu::field_kind::to},
      {"Cc", qu::field_kind::cc},
      {"Bcc", qu::field_kind::bcc},
      {"From", qu::field_kind::from},
      {"Date", qu::field_kind::date},
      {"Sender", qu::field_kind::sender},
      {"Subject", qu::field_kind::subject},
      {"X-RDate", qu::field_kind::x_rdate},
      {"Message-ID", qu::field_kind::message_id},
      {"References", qu::field_kind::references},
      {"In-Reply-To", qu::field_kind::in_reply_to},
      {"Content-Type", qu::field_kind::content_type},
      {"QUENDAstatus", qu::field_kind::status},
      {"Content-Length", qu::field_kind::content_length},
  };
  auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c | 0x20 : c; };
  for (const auto& [name, kind] : known) {
    std::string n = name;
    for (size_t i = 0; i < n.size(); ++i) {
      for (int b = 0; b < 256; ++b) {
        std::string m = n;
        m[i] = static_cast<char>(b);
        bool same = fold(static_cast<unsigned char>(b)) == fold(static_cast<unsigned char>(n[i]));
        ASSERT_EQ(qu::header_field_kind(m), same ? kind : qu::field_kind::other)
            << name << " with byte " << b << " at " << i;
      }
    }
  }
  EXPECT_FALSE(is_short_header_field("Sender"));
  EXPECT_FALSE(is_short_header_field("From "));
}

// Names with blanks before the colon are still the fields they name in a full read, but not in
// the short set; a dropped field takes its continuation lines with it.
TEST(HeaderParser, BlanksBeforeTheColonAndDroppedContinuations) {
  const char* text =
      "Subject : spaced subject\n"
      "From\t: Ann <ann@example.com>\n"
      "X-Drop: one\n"
      "\ttwo\n"
      "QUENDAstatus : 0002\n"
      "Date: Tue, 4 Mar 1997 15:30:00 +0000\n"
      "\n";
  auto full = parsed(text);
  EXPECT_EQ(full->header->subject, "spaced subject");
  EXPECT_EQ(addr_dump(full->header->from), "[Ann|ann@example.com|]");
  EXPECT_EQ(full->header->flags & MF_UNREAD, MF_UNREAD);
  EXPECT_EQ(qu::test::field_names(full.get()), "X-Drop,Date");
  EXPECT_EQ(find_field(full.get(), "X-Drop")->f_line, "one two");

  auto brief = parsed(text, MF_SHORT_HEADER);
  EXPECT_EQ(brief->header->subject, "");
  EXPECT_EQ(brief->header->from, nullptr);
  EXPECT_EQ(qu::test::field_names(brief.get()), "");
  EXPECT_EQ(brief->header->snt_time, full->header->snt_time);
  EXPECT_EQ(brief->header->header_len, std::strlen(text));
}

TEST(HeaderParser, NothingIsLostBeyondTheOldLimits) {
  // 70 fields, a 600-character line, a continuation of 40000 characters, a line without a colon
  // and a name of 40 characters: every one is kept, and the header still ends at its empty line.
  std::string text;
  for (int i = 0; i < 70; ++i) text += "X-F" + std::to_string(i) + ": v\n";
  std::string long_text(600 - 8, 'L');
  text += "X-Long: " + long_text + "\n";
  text += "X-Huge: start\n";
  for (int i = 0; i < 500; ++i) text += "\t" + std::string(79, 'h') + "\n";
  text += "this line has no colon\n";
  text += "X-A-Field-Name-Of-Forty-Characters-Long: kept\n";
  text += "\nbody\n";
  int ended = -1;
  auto m = parsed(text, 0, &ended);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(m->header->header_len, text.size() - 5);
  EXPECT_TRUE(find_field(m.get(), "X-F69"));
  EXPECT_EQ(find_field(m.get(), "X-Long")->f_line, long_text);
  EXPECT_EQ(find_field(m.get(), "X-Huge")->f_line.size(), 5 + 500 * 80u);
  // the two lines the parser can not take as fields are kept raw
  int raw = 0;
  for (field_rec* f = m->header->other_fields; f; f = f->next)
    if (is_raw_line(f)) {
      ++raw;
      EXPECT_TRUE(f->f_line == "this line has no colon" ||
                  f->f_line == "X-A-Field-Name-Of-Forty-Characters-Long: kept")
          << f->f_line;
    }
  EXPECT_EQ(raw, 2);
}

TEST(HeaderParser, HeaderEndingWithTheText) {
  int ended = -1;
  auto m = parsed("Subject: no body\nX-A: 1", 0, &ended);
  EXPECT_EQ(ended, 0);
  EXPECT_EQ(m->header->header_len, 23u);
  EXPECT_EQ(find_field(m.get(), "X-A")->f_line, "1");
}

TEST(HeaderParser, EightBitBytesAreKept) {
  auto m = fixture("eight-bit-bytes.msg");
  EXPECT_EQ(m->header->subject,
            "Gr\xfc\xdf"
            "e aus K\xf6ln");
  EXPECT_EQ(addr_dump(m->header->from), "[J\xfcrgen M\xfcller|jm@example.de|]");
}

}  // namespace
