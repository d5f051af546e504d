// The pieces of replies: templates, the quotation, the recipient filter, the text splicers and
// the read-receipt rule.
#include "msgwin/reply.h"

#include <gtest/gtest.h>

#include "codec/charset.h"
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "config/cfgfile.h"
#include "config/identity.h"
#include "msgwin_test_util.h"
#include "store/header.h"

using namespace qu::test;

namespace {

// Tests the building blocks of a reply one at a time, mostly as tables whose rows pair an input
// with its exact output and a reason. msg() turns header text into a message in a temporary
// folder, and quote() runs write_quotation() over temporary streams; the splicers work on text
// files in the same directory. Settings under conf_name steer much of the result, so they are
// cleared before and after each test and set again for the rows that need them. Warnings and
// questions end up in sink, where an answer has to be queued before the call that asks.
class Reply : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_msgwin();
    for (const char* k : {"prefix", "editwrap", "replystr", "replyex", "replyexand"})
      b_delcfg_str(conf_name, k);
  }
  void TearDown() override {
    for (const char* k : {"prefix", "editwrap", "replystr", "replyex", "replyexand"})
      b_delcfg_str(conf_name, k);
    reset_msgwin();
  }
  // The header must end in a line feed; the one added here then makes the empty line before the
  // body. The number names the file, so messages of one test need different numbers. The folder
  // frees them.
  msg_rec* msg(const std::string& header, const std::string& body = "body\n", long num = 1) {
    return folder.add(num, header + "\n" + body);
  }
  // The quotation of `text` as written.
  static std::string quote(const std::string& text, bool indent = true) {
    FILE* in = tmpfile();
    fputs(text.c_str(), in);
    // The stream was just written, so it has to go back to the start before write_quotation() can
    // read it. The output stream needs the same before it is read back.
    rewind(in);
    FILE* out = tmpfile();
    EXPECT_TRUE(write_quotation(in, out, indent));
    rewind(out);
    std::string r;
    char b[512];
    size_t n;
    while ((n = fread(b, 1, sizeof b, out)) > 0) r.append(b, n);
    fclose(in);
    fclose(out);
    return r;
  }
  // The order of these members matters: folder is built from dir, so it comes after it, and
  // destruction in reverse order closes the folder while its directory and the sink still exist.
  capture_sink sink;
  temp_dir dir;
  test_folder folder{dir, "inbox"};
};

TEST_F(Reply, Subjects) {
  // A prefix already there is recognised in any case of letters and not doubled, but RE and FW do
  // not count for each other: "Fw: x" is answered as "RE: Fw: x". The vacation subject wraps the
  // reply subject.
  struct {
    const char* in;
    const char* re;
    const char* fw;
    const char* vac;
  } rows[] = {
      {"Hello", "RE: Hello", "FW: Hello", "I'm on vacation (RE: Hello)"},
      {"re: Hello", "re: Hello", "FW: re: Hello", "I'm on vacation (re: Hello)"},
      {"Fw: x", "RE: Fw: x", "Fw: x", "I'm on vacation (RE: Fw: x)"},
      {"", "RE: ", "FW: ", "I'm on vacation (RE: )"},
  };
  for (auto& r : rows) {
    EXPECT_EQ(reply_subject(r.in), r.re);
    EXPECT_EQ(fwd_subject(r.in), r.fw);
    EXPECT_EQ(vac_subject(r.in), r.vac);
  }
}

TEST_F(Reply, ExpandStrEscapes) {
  msg_rec* m = msg(
      "From: Ann Example <ann@x.org>\n"
      "Subject: Lunch\n"
      "Message-ID: <id1@x.org>\n"
      "Date: Tue, 04 Mar 1997 17:30:05 +0000\n");
  // This message has a Sender but no From and no Subject, the next one has none of them; they show
  // the fallbacks of %f and %s.
  msg_rec* bare = msg("Sender: <s@y.org>\n", "b\n", 2);
  msg_rec* nobody = msg("X-Other: 1\n", "b\n", 3);
  // One character over the limit of 200, so the template comes back with its %s untouched.
  std::string long_text(201, 'a');
  struct {
    msg_rec* m;
    std::string in;
    std::string out;
    const char* why;
  } rows[] = {
      {m, "On %d %f wrote:%n", "On 04-Mar-97 Ann Example wrote:\n", "the default introduction"},
      {m, "%t|%s|%i", "17:30:05|Lunch|<id1@x.org>", "time, subject, id"},
      {m, "100%% %x %", "100% %x ", "%% is one, unknown kept, final % dropped"},
      {bare, "%f|%s|%i", "s@y.org|* No Subject *|", "sender without name, no subject"},
      {nobody, "%f", "unknown", "no sender at all"},
      {m, long_text + "%s", long_text + "%s", "longer than 200: unexpanded"},
  };
  for (auto& r : rows) {
    char buf[EXPAND_STR_LEN];
    snprintf(buf, sizeof buf, "%s", r.in.c_str());
    // The template is expanded in place and no size is passed, so the buffer has to be
    // EXPAND_STR_LEN bytes even for a short template.
    expand_str(r.m, buf);
    EXPECT_EQ(std::string(buf), r.out) << r.why;
  }
}

// The sender's name and the subject in an introduction are decoded and written in the set of
// the text they go into (the original's); what does not fit there gives the address and the
// subject as they stand, never bytes of another set.
TEST_F(Reply, ExpandStrDecodesNamesIntoTheTextsSet) {
  // The fields are the same for all rows; just the charset of the text differs, and it alone
  // decides the output.
  const std::string fields =
      "From: =?UTF-8?Q?Ma=C5=A1l=C3=A1?= <m@x.cz>\nSubject: =?UTF-8?Q?=C4=8Caj?=\nMIME-Version: 1.0\n";
  // The name's third letter is C5 A1 in UTF-8 and B9 in Latin-2, but Latin-1 has no such letter.
  // There %f gives the address and %s the encoded subject.
  struct {
    std::string content_type;
    std::string out;
    const char* why;
  } rows[] = {
      {"text/plain; charset=utf-8", "Ma\xc5\xa1l\xc3\xa1|\xc4\x8c" "aj", "a UTF-8 text"},
      {"text/plain; charset=iso-8859-2", "Ma\xb9l\xe1|\xc8" "aj", "a Latin-2 text: converted"},
      {"text/plain; charset=iso-8859-1", "m@x.cz|=?UTF-8?Q?=C4=8Caj?=", "a Latin-1 text: does not fit"},
  };
  long num = 10;
  for (auto& r : rows) {
    msg_rec* m = msg(fields + "Content-Type: " + r.content_type + "\n", "b\n", ++num);
    ASSERT_NE(m, nullptr);
    char buf[EXPAND_STR_LEN];
    snprintf(buf, sizeof buf, "%s", "%f|%s");
    expand_str(m, buf);
    EXPECT_EQ(std::string(buf), r.out) << r.why;
  }
  // A name cut at 64 bytes is cut between characters.
  std::string word;
  // Forty characters of two bytes make 80 bytes; the cut at 64 leaves 32 whole ones.
  for (int i = 0; i < 40; ++i) word += "=C5=A1";
  msg_rec* m = msg("From: =?UTF-8?Q?" + word + "?= <m@x.cz>\n", "b\n", 20);
  char buf[EXPAND_STR_LEN];
  snprintf(buf, sizeof buf, "%s", "%f");
  expand_str(m, buf);
  std::string got = buf;
  EXPECT_EQ(got.size(), 64u);
  EXPECT_TRUE(is_utf8_text(got)) << got;
}

TEST_F(Reply, ExpandStrNeverPassesItsBuffer) {
  std::string subject(300, 's');
  msg_rec* m = msg("From: " + std::string(200, 'f') + " <f@x.org>\nSubject: " + subject + "\n");
  ASSERT_NE(m, nullptr);
  // Every escape at its largest, many times: the result stays within the buffer.
  char buf[EXPAND_STR_LEN + 16];
  // The filler marks the 16 bytes past the official size, so a write beyond the end would replace
  // the Z checked below.
  std::memset(buf, 'Z', sizeof buf);
  // The template itself is short enough to be expanded. Six subjects and three names of 64
  // characters already ask for 576.
  snprintf(buf, EXPAND_STR_LEN, "%s", "%s%s%s%s%f%f%f%i%i%d%t%s%s");
  expand_str(m, buf);
  // The result is cut to fill the buffer exactly, with the terminator in its last byte.
  EXPECT_EQ(std::strlen(buf), EXPAND_STR_LEN - 1);
  EXPECT_EQ(buf[EXPAND_STR_LEN], 'Z');
  // %s and %f are cut at 64 characters each.
  snprintf(buf, EXPAND_STR_LEN, "%s", "%s|%f");
  expand_str(m, buf);
  EXPECT_EQ(std::string(buf), std::string(64, 's') + "|" + std::string(64, 'f'));
}

TEST_F(Reply, Quotation) {
  // The prefix counts towards the width: with ">" and 80 there is room for 79 characters, and the
  // line feed is the 80th. The line therefore breaks at its blank, which is dropped. In the same
  // way -20 leaves 19 per line, so 100 letters become five lines of 19 and one of 5. With width 8
  // the window of 7 ends in a blank, which is dropped together with the next one, leaving three
  // behind "aaa".
  std::string l79 = std::string(70, 'a') + " " + std::string(8, 'b');  // 79 characters
  struct {
    std::string in;
    std::string prefix, wrap;
    std::string out;
    bool indent;
    const char* why;
  } rows[] = {
      {"one\ntwo\n", ">", "80", ">one\n>two\n", true, "short lines"},
      {l79 + "\n", ">", "80", ">" + std::string(70, 'a') + "\n>" + std::string(8, 'b') + "\n", true,
       "79 characters plus the line feed break at the last blank"},
      {std::string(100, 'w') + "\n", ">", "-20", ">" + std::string(19, 'w') + "\n>" +
       std::string(19, 'w') + "\n>" + std::string(19, 'w') + "\n>" + std::string(19, 'w') + "\n>" +
       std::string(19, 'w') + "\n>" + std::string(5, 'w') + "\n", true,
       "a word longer than the width is cut hard; a negative width counts as positive"},
      {"aaa     bbb\n", ">", "8", ">aaa   \n>bbb\n", true, "no blanks at the start of a continuation"},
      {"x y z\n", "> ", "0", "> x y z\n", true, "width 0 does not wrap"},
      {"abcdef\n", "longprefix>", "5", "longprefix>abcdef\n", true, "width within the prefix"},
      {"0123456789abcdefghijX\n", "0123456789abcdefghij", "80", "0123456789abcde0123456789abcdefghijX\n",
       true, "prefix cut to 15 characters"},
      {"plain\n", ">", "80", "plain\n", false, "framed: no prefix"},
  };
  for (auto& r : rows) {
    // Both settings are written for each row before quoting, so no row inherits the prefix or
    // width of the one before.
    b_putcfg_str(conf_name, "prefix", r.prefix.c_str());
    b_putcfg_str(conf_name, "editwrap", r.wrap.c_str());
    EXPECT_EQ(quote(r.in, r.indent), r.out) << r.why;
  }
}

// The filter returns 1 when an address may be added to the reply. Addresses compare without regard
// to case, and the own address in the first two rows is the one in the reply's From field; replyex
// decides whether it is kept out.
TEST_F(Reply, RecipientFilter) {
  msg_rec* reply = msg("From: Me <me@home.org>\nTo: to@x.org\nCc: cc@x.org\n");
  ASSERT_NE(reply, nullptr);
  // The list mixes a semicolon and a comma with a blank, and both must separate entries: the rows
  // test one address after each.
  b_putcfg_str(conf_name, "replyexand", "boss@x.org;list@x.org, other@x.org");
  struct {
    const char* addr;
    int replyex;
    int ok;
    const char* why;
  } rows[] = {
      {"ME@home.org", 1, 0, "the user's own address"},
      {"me@home.org", 0, 1, "own address allowed without replyex"},
      {"List@x.org", 1, 0, "in replyexand"},
      {"other@x.org", 1, 0, "last of replyexand"},
      {"cc@X.org", 1, 0, "already a recipient"},
      {"new@x.org", 1, 1, "anybody else"},
  };
  for (auto& r : rows) {
    b_putcfg_int(conf_name, "replyex", r.replyex);
    addr_rec* a = get_address(r.addr, ADDR_SINGLE);
    EXPECT_EQ(incl_in_reply(reply, a), r.ok) << r.why;
    discard_address(a);
  }
  // No message and no address means nothing to include, so the answer is 0 and not a crash.
  EXPECT_EQ(incl_in_reply(nullptr, nullptr), 0);
}

TEST_F(Reply, InsertOrigAtStartMiddleAndEnd) {
  msg_rec* orig = msg("From: Ann <ann@x.org>\nDate: Tue, 04 Mar 1997 17:30:05 +0000\n",
                      "first line\nsecond line\n");
  ASSERT_NE(orig, nullptr);
  // The text is 10 bytes long. Offset 5 is just behind "HEAD\n", and 999 lies past the end, which
  // appends. Mode 0 gives an introduction and a prefixed quotation, mode 1 the ruler lines and
  // bare text.
  struct {
    long offset;
    int mode;
    std::string out;
  } rows[] = {
      {0, 0, "\nOn 04-Mar-97 Ann wrote:\n>first line\n>second line\nHEAD\nTAIL\n"},
      {5, 0, "HEAD\n\nOn 04-Mar-97 Ann wrote:\n>first line\n>second line\nTAIL\n"},
      {999, 1, "HEAD\nTAIL\n-------------Original message follows----------------------\n"
               "first line\nsecond line\n"
               "-----------------------------------------------------------\n"},
  };
  for (auto& r : rows) {
    // Splicing changes the file itself, so each row starts from a fresh copy.
    std::string text = dir.write("text.mai", "HEAD\nTAIL\n");
    ASSERT_EQ(insert_orig(text.c_str(), orig, r.mode, r.offset), 0);
    EXPECT_EQ(read_file(text), r.out) << r.offset;
  }
}

TEST_F(Reply, AddFileToMsg) {
  std::string text = dir.write("t.mai", "A\nB\n");
  std::string l127(127, 'x');
  // A line of 127 characters still fits; one of 130 is broken into 127 and 3. The control byte and
  // the stray \xff, which is not valid UTF-8, each become an underscore.
  std::string file = dir.write("ins", l127 + "\n" + std::string(130, 'y') + "\nbin\x01" + "\xff\n");
  ASSERT_EQ(add_file_to_msg(text.c_str(), file.c_str(), 2), 0);
  // Offset 2 is behind "A\n". The inserted text is led by an empty line, and "B" follows after it.
  EXPECT_EQ(read_file(text), "A\n\n" + l127 + "\n" + std::string(127, 'y') + "\nyyy\nbin__\nB\n");
  EXPECT_TRUE(sink.has(MSG_WARN, "This is not a text file"));
  EXPECT_TRUE(sink.has(MSG_WARN, "Some lines in this file are too long"));

  // UTF-8 text keeps its characters.
  sink.clear();
  text = dir.write("u.mai", "");
  file = dir.write("utf8", "Mařík Žluťoučký\n");
  ASSERT_EQ(add_file_to_msg(text.c_str(), file.c_str(), 0), 0);
  EXPECT_EQ(read_file(text), "\nMařík Žluťoučký\n");
  // Accented letters are bytes above 127 as well, but as valid UTF-8 they must not raise the
  // warning about non-text files.
  EXPECT_TRUE(sink.of_kind(MSG_WARN).empty());

  // A big file asks first; a very big one is refused.
  std::string big = dir.file("big");
  // truncate() stretches an empty file to the wanted size without writing the data.
  ASSERT_EQ(truncate(dir.write("big", "").c_str(), 70000), 0);
  sink.answer(0);
  EXPECT_EQ(add_file_to_msg(text.c_str(), big.c_str(), 0), -1);
  EXPECT_TRUE(sink.has(MSG_QUEST, "Are you still want to insert it?"));
  // At this size the file is refused outright, so no answer is queued.
  ASSERT_EQ(truncate(big.c_str(), 3072000), 0);
  EXPECT_EQ(add_file_to_msg(text.c_str(), big.c_str(), 0), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "File is too big, can not insert"));
  // Neither the declined nor the refused insertion may have touched the text.
  EXPECT_EQ(read_file(text), "\nMařík Žluťoučký\n");
}

TEST_F(Reply, FailedSpliceKeepsTheText) {
  std::string text = dir.write("t.mai", "keep me\n");
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += std::string(50, 'q') + "\n";
  // The 5100 bytes to insert must be on disk before the limit is lowered, or this write would fail
  // instead of the splice.
  std::string file = dir.write("ins", lines);
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit lim = old;
  // Just the soft limit is lowered; the hard one stays, so the old value can be restored without
  // privileges.
  lim.rlim_cur = 100;
  // Exceeding the limit raises SIGXFSZ, which ends the process by default. When it is ignored, the
  // write fails with an error that the splicer can handle.
  auto h = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &lim);
  // The result is kept and checked after the limit is back, because the test's own output could
  // run into it too.
  int r = add_file_to_msg(text.c_str(), file.c_str(), 0);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, h);
  EXPECT_EQ(r, -1);
  // The old text must survive whole, not cut off or with part of the insertion in it.
  EXPECT_EQ(read_file(text), "keep me\n");
  ASSERT_EQ(sink.of_kind(MSG_WARN).size(), 1u);
  EXPECT_EQ(sink.of_kind(MSG_WARN)[0].title, "update");
}

// A receipt may go out unasked when the request names one address, that address matches From or
// Return-Path, and the mail is not marked as list, bulk or automatic. Each row changes one of
// these conditions.
TEST_F(Reply, ReadConfirmRequestAndRule) {
  struct {
    std::string header;
    const char* request;  // the request's text, "" none
    int without_asking;
    const char* why;
  } rows[] = {
      {"From: a@x.org\nX-Confirm-Reading-To: a@x.org\nDisposition-Notification-To: b@x.org\n",
       " a@x.org", 1, "first request field wins; same as From"},
      {"From: a@x.org\nDisposition-Notification-To: other@x.org\n", " other@x.org", 0,
       "another address: ask"},
      {"From: a@x.org\nReturn-Path: <r@x.org>\nDisposition-Notification-To: r@x.org\n",
       " r@x.org", 1, "same as Return-Path"},
      {"From: a@x.org\nDisposition-Notification-To: a@x.org, b@x.org\n", " a@x.org, b@x.org", 0,
       "two addresses: ask"},
      {"From: a@x.org\nList-Id: <l.x.org>\nDisposition-Notification-To: a@x.org\n", " a@x.org", 0,
       "list mail: ask"},
      {"From: a@x.org\nPrecedence: bulk\nDisposition-Notification-To: a@x.org\n", " a@x.org", 0,
       "bulk mail: ask"},
      {"From: a@x.org\nAuto-Submitted: auto-replied\nDisposition-Notification-To: a@x.org\n",
       " a@x.org", 0, "automatic mail: ask"},
      {"From: a@x.org\nAuto-Submitted: no\nDisposition-Notification-To: a@x.org\n", " a@x.org", 1,
       "Auto-Submitted no is a person"},
      {"From: a@x.org\n", "", 0, "no request"},
  };
  long n = 10;
  for (auto& r : rows) {
    msg_rec* m = msg(r.header, "b\n", n++);
    ASSERT_NE(m, nullptr) << r.why;
    field_rec* f = need_read_confirm(m);
    std::string got = f ? f->f_line : "";
    // The stored field may or may not keep the blank after the colon, so one is added where it is
    // absent. An empty result stays empty and means no request.
    if (!got.empty() && got[0] != ' ') got = " " + got;
    EXPECT_EQ(got, r.request) << r.why;
    EXPECT_EQ(read_confirm_without_asking(m), r.without_asking) << r.why;
  }
}

}  // namespace
