// The viewer's core: field texts, recipient lines, quoted lines, the text with its limits,
// reading state, delete, move, closing, and the mbox and file writers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "msgwin/msg.h"
#include "msgwin_test_util.h"
#include "support/test_port.h"

using namespace qu::test;

namespace {

// The viewer's functions are run on message records and window slots without opening a window.
// `sink` collects the warnings and `dir` holds the folders that each test creates.
class MsgCore : public ::testing::Test {
 protected:
  void SetUp() override { reset_msgwin(); }
  // The tests point `trash` at folders that are local variables. Those are destroyed before
  // TearDown runs, so the globals are cleared here and the next test does not find a dangling
  // pointer.
  void TearDown() override {
    reset_msgwin();
    trash = nullptr;
    draft = nullptr;
  }
  // Puts `msg` into a viewer slot as the window code does.
  int show(msg_rec* msg) {
    // There must be a free slot, since the index is used unchecked; a full table would give -1.
    // mark_viewed comes last and does the actual work of opening: it locks the message and clears
    // its unread state.
    int i = qu::free_msg_slot();
    mf_arr[i] = new msg_window;
    mf_arr[i]->mode = MW_VIEW;
    mf_arr[i]->msg = msg;
    qu::mark_viewed(msg);
    return i;
  }
  capture_sink sink;
  temp_dir dir;
};

TEST(QuotedLines, PrefixOrMarkAfterOneBlank) {
  struct row {
    const char* line;
    // The prefix is checked in addition to the fixed marks. ":c" and "|d" count as quoted although
    // the prefix is ">", while "bob> hi" is quoted only through its own prefix.
    const char* prefix;
    bool quoted;
    const char* why;
  } rows[] = {
      {"> a", ">", true, "the prefix itself"},
      {" > b", ">", true, "one blank before the mark"},
      {"\t> b", ">", true, "one tab before the mark"},
      {":c", ">", true, "colon mark"},
      {"|d", ">", true, "bar mark"},
      {"x> a", ">", false, "text before the mark"},
      {"  > two blanks", ">", false, "only one blank may come first"},
      {"", ">", false, "empty line"},
      {"bob> hi", "bob>", true, "a prefix of several characters"},
      {"plain text", "", false, "no prefix set"},
  };
  for (const row& r : rows) EXPECT_EQ(qu::is_quoted_line(r.line, r.prefix), r.quoted) << r.why;
}

TEST(ViewText, PiecesWithoutNewlineJoinAndQuotedLinesAreColoured) {
  capture_sink sink;
  qu::quote_style q;
  // The colour given to quoted lines. With 0, the default, no line is marked, as the next test
  // shows.
  q.markincl = 9;
  qu::view_text t(q);
  t.add_header_line("Subject: x");
  t.end_header();
  // A soft line break hands out text without a newline: the next piece continues the line.
  const char* pieces[] = {"This is ", "joined\n", "> quoted\nplain\n", " > also quoted\n",
                          "x> not quoted\n"};
  // add_decoded returns false once a limit is reached, so each piece must be accepted here. One
  // piece may hold several lines, as the third does, and two pieces may make up one.
  for (const char* p : pieces) ASSERT_TRUE(t.add_decoded(p, std::strlen(p)));
  std::vector<std::string> texts;
  std::vector<int> colors;
  for (const auto& l : t.lines()) {
    texts.push_back(l.text);
    colors.push_back(l.color);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Subject: x", "This is joined", "> quoted", "plain",
                                             " > also quoted", "x> not quoted"}));
  // 4 is the header line, 9 the two quoted lines and 0 the rest. "x> not quoted" stays 0 because
  // text comes before the mark.
  EXPECT_EQ(colors, (std::vector<int>{4, 0, 9, 0, 9, 0}));
  // One header line was added before end_header, so the body begins at index 1.
  EXPECT_EQ(t.body_start(), 1);
  EXPECT_TRUE(sink.entries.empty());
}

TEST(ViewText, NoMarkingWithoutMarkColour) {
  qu::view_text t;  // markincl 0
  t.add_decoded("> quoted\n", 9);
  ASSERT_EQ(t.lines().size(), 1u);
  EXPECT_EQ(t.lines()[0].color, 0);
}

TEST(ViewText, StopsAtTheLineLimitAndSaysSoOnce) {
  capture_sink sink;
  qu::view_text t;
  bool all = true;
  for (int i = 0; i < 5000; ++i) {
    std::string line = "line " + std::to_string(i) + "\n";
    // The call stands on the left of && so that it is still made after the first refusal. The
    // other way round, the loop would stop offering lines and could not show that the warning is
    // not repeated.
    all = t.add_decoded(line.data(), line.size()) && all;
  }
  EXPECT_FALSE(all);
  EXPECT_TRUE(t.too_big());
  ASSERT_EQ(t.lines().size(), static_cast<size_t>(VIEW_MAX_LINES));
  EXPECT_EQ(t.lines().back().text, "line 4095");
  auto warns = sink.of_kind(MSG_WARN);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].title, "view");
  EXPECT_EQ(warns[0].text,
            "Quenda can not show the whole message since it's too big\nuse external viewer.");
}

TEST(ViewText, StopsAtTheCharacterLimit) {
  capture_sink sink;
  qu::view_text t;
  // With 1000 characters in each line, the expected number of lines is simply the limit divided by
  // 1000. The 200 lines offered stay far below the line limit, so only the character limit can
  // stop them.
  std::string line(1000, 'x');
  line += '\n';
  for (int i = 0; i < 200; ++i) t.add_decoded(line.data(), line.size());
  EXPECT_TRUE(t.too_big());
  EXPECT_EQ(t.lines().size(), static_cast<size_t>(VIEW_MAX_CHARS / 1000));
  EXPECT_EQ(sink.of_kind(MSG_WARN).size(), 1u);
}

TEST(ViewText, FlushedRestNeedsMoreThanOneCharacter) {
  qu::view_text t;
  // A single character left over at the end is dropped and makes no line, while two characters do.
  t.add_flushed("x", 1);
  EXPECT_TRUE(t.lines().empty());
  t.add_flushed("xy", 2);
  ASSERT_EQ(t.lines().size(), 1u);
  EXPECT_EQ(t.lines()[0].text, "xy");
}

TEST_F(MsgCore, FieldsOfAPlainMessage) {
  test_folder inbox_f(dir, "inbox");
  msg_rec* m = inbox_f.add(1, msgwin_fixture("plain-unread.msg"));
  ASSERT_NE(m, nullptr);
  qu::viewer_fields v = qu::get_viewer_fields(m);
  EXPECT_EQ(v.from, "Alice Example <alice@example.org>");
  EXPECT_EQ(v.sender, "");
  EXPECT_EQ(v.date, "Tue, 15 Dec 2026 10:30:00 +0000");
  EXPECT_EQ(v.subject, "Lunch on Friday");
  EXPECT_EQ(v.title, "Lunch on Friday");
  // Starts at 0 so that the -1 expected below must have been written by the call. It means that no
  // recipient named a character set.
  int cs = 0;
  // Every recipient gets a line of its own with the field's name in front, and a comment in
  // brackets stays with its address.
  EXPECT_EQ(qu::recipient_lines(m, &cs),
            (std::vector<std::string>{"To: Bob <bob@example.net>", "To: carol@example.net",
                                      "Cc: Dave <dave@example.com> (the boss)"}));
  EXPECT_EQ(cs, -1);
}

TEST_F(MsgCore, FieldFallbacks) {
  test_folder f(dir, "inbox");
  struct row {
    const char* text;
    const char* date;
    const char* title;
    const char* sender;
    const char* why;
  } rows[] = {
      {"X-RDate: Mon, 14 Dec 2026 09:00:00 +0000\nFrom: a@b.c\n\nx\n",
       "Mon, 14 Dec 2026 09:00:00 +0000", "*No Subject*", "", "no Date: the receive date"},
      {"Date: Mon, 14 Dec 2026 09:00:00 +0000\nSender: list@b.c\nFrom: a@b.c\nSubject: s1\n\nx\n",
       "Mon, 14 Dec 2026 09:00:00 +0000", "s1", "list@b.c", "a sender field"},
      {"From: a@b.c\nSubject: x\n\nbody\n", "", "*No Subject*", "",
       "a one-character subject is no subject, no date at all"},
  };
  // Every message needs its own number, because the number also names its file in the folder.
  long n = 1;
  for (const row& r : rows) {
    msg_rec* m = f.add(n++, r.text);
    ASSERT_NE(m, nullptr) << r.why;
    qu::viewer_fields v = qu::get_viewer_fields(m);
    EXPECT_EQ(v.date, r.date) << r.why;
    EXPECT_EQ(v.title, r.title) << r.why;
    EXPECT_EQ(v.sender, r.sender) << r.why;
  }
}

TEST_F(MsgCore, EncodedSubjectIsDecodedAndCut) {
  test_folder f(dir, "inbox");
  msg_rec* m = f.add(1, msgwin_fixture("utf8-text.msg"));
  ASSERT_NE(m, nullptr);
  qu::viewer_fields v = qu::get_viewer_fields(m);
  EXPECT_EQ(v.subject, "Caf\xc3\xa9 opening");
  EXPECT_EQ(v.from, "Zo\xc3\xab <zoe@example.org>");
  // An encoded subject names its character set, so the index is valid here.
  EXPECT_GE(v.subject_charset, 0);
  // A long subject comes out whole; only one beyond the longest line a message may carry is cut.
  msg_rec* l = f.add(2, "From: a@b.c\nSubject: " + std::string(100, 's') + "\n\nx\n");
  EXPECT_EQ(qu::get_viewer_fields(l).subject, std::string(100, 's'));
  msg_rec* h = f.add(3, "From: a@b.c\nSubject: " + std::string(2000, 's') + "\n\nx\n");
  // The cut is made at exactly VIEW_SUBJECT_LEN characters, without any mark to show that text is
  // missing.
  EXPECT_EQ(qu::get_viewer_fields(h).subject, std::string(VIEW_SUBJECT_LEN, 's'));
}

// Mail programs that send 8-bit headers send them in UTF-8: such fields read like a UTF-8
// text, while 8-bit bytes that are no UTF-8 read as Latin-1. Encoded words of any set come
// out in UTF-8.
TEST_F(MsgCore, HeaderFieldsAreShownInUtf8) {
  test_folder f(dir, "inbox");
  // The literal is split after \x9F because the following "e" is a hex digit and would be taken
  // into the escape.
  msg_rec* m = f.add(1, "From: J\xC3\xBCrgen <j@b.c>\nTo: Zo\xC3\xAB <z@b.c>\n"
                        "Subject: Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen\n\nx\n");
  ASSERT_NE(m, nullptr);
  qu::viewer_fields v = qu::get_viewer_fields(m);
  EXPECT_EQ(v.from, "J\xC3\xBCrgen <j@b.c>");
  EXPECT_EQ(v.subject, "Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen");
  EXPECT_EQ(v.title, v.subject);
  EXPECT_EQ(qu::recipient_lines(m, nullptr), (std::vector<std::string>{"To: Zo\xC3\xAB <z@b.c>"}));
  // \xFC followed by "r" is not valid UTF-8, so the byte is read as Latin-1 and comes out as the
  // two bytes C3 BC.
  msg_rec* l = f.add(2, "From: J\xFCrgen <j@b.c>\nSubject: Caf\xE9 am Markt\n\nx\n");
  ASSERT_NE(l, nullptr);
  v = qu::get_viewer_fields(l);
  EXPECT_EQ(v.from, "J\xC3\xBCrgen <j@b.c>") << "Latin-1 bytes";
  EXPECT_EQ(v.subject, "Caf\xC3\xA9 am Markt");
  // Each field names a different set. In the From field, for instance, B9 is read as Latin-2 and
  // becomes C5 A1 in UTF-8.
  msg_rec* e = f.add(3, "From: =?iso-8859-2?Q?Ma=B9l=E1=F8ov=E1?= <m@b.c>\n"
                        "To: =?koi8-r?B?8NLJ18XU?= <p@b.c>\n"
                        "Subject: =?utf-8?B?5Lit5paH?=\n\nx\n");
  ASSERT_NE(e, nullptr);
  v = qu::get_viewer_fields(e);
  EXPECT_EQ(v.from, "Ma\xC5\xA1l\xC3\xA1\xC5\x99ov\xC3\xA1 <m@b.c>") << "Latin-2";
  EXPECT_EQ(v.subject, "\xE4\xB8\xAD\xE6\x96\x87") << "Chinese";
  EXPECT_EQ(qu::recipient_lines(e, nullptr),
            (std::vector<std::string>{"To: \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 <p@b.c>"}))
      << "KOI8-R";
}

// Regression: a name of words in two sets was read wholly in the first set, and a subject of
// more than 200 characters kept its encoded words.
TEST_F(MsgCore, ViewerReadsEachEncodedWordInItsOwnSetAtAnyLength) {
  test_folder f(dir, "inbox");
  std::string subject, want;
  // Twelve encoded words of 41 characters with 11 blanks between them make 503 characters. The
  // expected text has no blanks, because white space between two neighbouring encoded words is not
  // part of the text.
  for (int i = 0; i < 12; ++i) {
    subject += (i ? " " : "") + std::string("=?utf-8?Q?=C5=BElu=C5=A5ou=C4=8Dk=C3=BD?=");
    want += "\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD";
  }
  msg_rec* m = f.add(1, "From: =?iso-8859-2?Q?Ma=B9l=E1?= =?koi8-r?B?8NLJ18XU?= <m@b.c>\n"
                        "To: =?utf-8?Q?M=C3=BCller=2C_Hans?= <h@b.c>, =?iso-8859-1?Q?Jos=E9?= <j@b.c> (=?utf-8?Q?pr=C3=A1ce?=)\n"
                        "Subject: " + subject + "\n\nx\n");
  ASSERT_NE(m, nullptr);
  qu::viewer_fields v = qu::get_viewer_fields(m);
  EXPECT_EQ(v.from, "Ma\xC5\xA1l\xC3\xA1\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 <m@b.c>");
  // Guards the test itself: with a shorter subject the long case would not be exercised.
  ASSERT_GT(subject.size(), 200u);
  EXPECT_EQ(v.subject, want.substr(0, std::min<size_t>(want.size(), VIEW_SUBJECT_LEN)));
  // The comma in the first name is encoded as =2C. The list is split into addresses before the
  // names are decoded, so this comma does not make a third recipient.
  EXPECT_EQ(qu::recipient_lines(m, nullptr),
            (std::vector<std::string>{"To: M\xC3\xBCller, Hans <h@b.c>", "To: Jos\xC3\xA9 <j@b.c> (pr\xC3\xA1" "ce)"}));
}

TEST_F(MsgCore, BccLinesHaveNoBlankAfterThePrefix) {
  test_folder f(dir, "inbox");
  msg_rec* m = f.add(1, "From: a@b.c\nBcc: hidden@b.c\nSubject: hi\n\nx\n");
  EXPECT_EQ(qu::recipient_lines(m, nullptr), (std::vector<std::string>{"Bcc:hidden@b.c"}));
}

TEST_F(MsgCore, WindowTableSlots) {
  // `b` is put into slot 3 and `a` into none, which gives the search one hit and one miss.
  msg_rec a, b;
  EXPECT_EQ(qu::free_msg_slot(), 0);
  EXPECT_EQ(qu::reusable_viewer(), -1);
  for (int i = 0; i < MAX_MSG_WINDOWS; ++i) {
    mf_arr[i] = new msg_window;
    mf_arr[i]->mode = i == 0 ? (MW_VIEW | MW_BUSY) : (i == 1 ? 0 : MW_VIEW);
  }
  mf_arr[3]->msg = &b;
  EXPECT_EQ(qu::free_msg_slot(), -1) << "an eighth window has no slot";
  // Slot 0 is a busy viewer and slot 1 has no MW_VIEW, so slot 2 is the first one that may be
  // reused.
  EXPECT_EQ(qu::reusable_viewer(), 2) << "a busy viewer and a composer are not reused";
  EXPECT_EQ(qu::find_msg_window(&b), 3);
  EXPECT_EQ(qu::find_msg_window(&a), -1);
  // The two messages are local variables and are gone when TearDown clears the table, so the
  // windows must not keep pointing at them.
  for (auto& w : mf_arr) w->msg = nullptr;
}

TEST_F(MsgCore, ReadingReachesTheFileTheFolderAndTheTitle) {
  test_folder f(dir, "inbox");
  msg_rec* m = f.add(1, msgwin_fixture("plain-unread.msg"));
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(m->flags & MF_UNREAD);
  touch_message(m);
  ASSERT_FALSE(file_reads_as_read(f.path(1)));
  // The size is compared later: the new status has the same width as the old one, so no other byte
  // of the file has to move.
  long size_before = static_cast<long>(read_file(f.path(1)).size());
  // Counts the redraw requests by name. It is created before show() so that those made while the
  // message is being marked are seen.
  test_port port;
  show(m);
  EXPECT_FALSE(m->flags & MF_UNREAD);
  EXPECT_TRUE(m->flags & MF_LOCKED);
  EXPECT_EQ(f.f.unread_num, 0);
  EXPECT_EQ(port.drew("title"), 1);
  EXPECT_GE(port.drew("msg"), 1);
  std::string now = read_file(f.path(1));
  EXPECT_NE(now.find("QUENDAstatus: 0000\n"), std::string::npos);
  EXPECT_EQ(static_cast<long>(now.size()), size_before) << "the status is rewritten in place";
  EXPECT_TRUE(file_reads_as_read(f.path(1)));
  // Reading it again changes nothing and does not count down twice.
  qu::mark_viewed(m);
  EXPECT_EQ(f.f.unread_num, 0);
  EXPECT_EQ(port.drew("title"), 1);
}

TEST_F(MsgCore, DeleteGoesToTheTrashAndShowsTheNextMessage) {
  test_folder in(dir, "inbox");
  test_folder tr(dir, "trash", FF_TRASH);
  trash = &tr.f;
  msg_rec* a = in.add(1, msgwin_fixture("plain-unread.msg"));
  msg_rec* b = in.add(2, msgwin_fixture("base64-text.msg"));
  int i = show(a);
  // The return value is what the window should show next. The slot's own message becomes null,
  // because the deleted one no longer belongs to it.
  msg_rec* next = qu::viewer_delete(i);
  EXPECT_EQ(next, b);
  EXPECT_TRUE(b->flags & MF_LOCKED) << "the next message is held for the window";
  EXPECT_EQ(mf_arr[i]->msg, nullptr);
  EXPECT_FALSE(in.has_file(1));
  EXPECT_EQ(tr.files(), 1);
  EXPECT_NE(read_file(tr.path(1)).find("Subject: Lunch on Friday"), std::string::npos);
  // No window takes over the next message in this test, so the lock set for it is removed by hand.
  b->flags &= ~MF_LOCKED;
}

TEST_F(MsgCore, DeleteUsesTheMainWindowWhenThereIsOne) {
  test_folder in(dir, "inbox");
  msg_rec* a = in.add(1, msgwin_fixture("plain-unread.msg"));
  // The lambda below captures nothing, so it can reach these two only because they are static.
  // `asked` is reset on each run, since a static keeps its value.
  static msg_rec* asked;
  static msg_rec other;
  asked = nullptr;
  // With this hook set, viewer_delete leaves the deletion to it and returns the message it chose.
  // No trash folder is set up here, because the hook does not move anything.
  qu::msgwin_hooks().delete_msg = [](msg_rec* m) {
    asked = m;
    EXPECT_FALSE(m->flags & MF_LOCKED) << "unlocked before the list deletes it";
    return &other;
  };
  int i = show(a);
  EXPECT_EQ(qu::viewer_delete(i), &other);
  EXPECT_EQ(asked, a);
}

TEST_F(MsgCore, DeletingATemporaryMessageShowsNothingNext) {
  test_folder in(dir, "inbox");
  test_folder tr(dir, "trash", FF_TRASH);
  trash = &tr.f;
  msg_rec* a = in.add(1, msgwin_fixture("plain-unread.msg"));
  // This message would normally come next, so the null result below is due to the temporary flag
  // and not to an empty list.
  in.add(2, msgwin_fixture("base64-text.msg"));
  a->flags |= MF_TEMPORARY;
  int i = show(a);
  EXPECT_EQ(qu::viewer_delete(i), nullptr);
  EXPECT_FALSE(in.has_file(1));
  // Deleting a temporary message on request still puts it in the trash; just closing its window
  // removes it for good, as a later test shows.
  EXPECT_EQ(tr.files(), 1);
}

TEST_F(MsgCore, MoveTakesTheFileToTheOtherFolder) {
  test_folder in(dir, "inbox");
  test_folder work(dir, "work");
  msg_rec* a = in.add(1, msgwin_fixture("plain-unread.msg"));
  msg_rec* b = in.add(2, msgwin_fixture("base64-text.msg"));
  int i = show(a);
  EXPECT_EQ(qu::viewer_move(i, &work.f), b);
  EXPECT_FALSE(in.has_file(1));
  // The file gets number 1 because the target folder was empty. Numbers belong to a folder and are
  // not carried over.
  ASSERT_TRUE(work.has_file(1));
  EXPECT_NE(read_file(work.path(1)).find("Yes, at noon."), std::string::npos);
  EXPECT_NE(read_file(work.path(1)).find("QUENDAstatus: 0000"), std::string::npos)
      << "moved as read";
  b->flags &= ~MF_LOCKED;
}

TEST_F(MsgCore, AFailedMoveKeepsTheMessageInTheWindow) {
  test_folder in(dir, "inbox");
  folder_rec remote;  // no move slot: cannot take messages
  remote.sname = "remote";
  msg_rec* a = in.add(1, msgwin_fixture("plain-unread.msg"));
  int i = show(a);
  // Getting the same message back is the sign of failure: the window goes on showing it, and it
  // stays locked and in its folder.
  EXPECT_EQ(qu::viewer_move(i, &remote), a);
  EXPECT_TRUE(a->flags & MF_LOCKED);
  EXPECT_TRUE(in.has_file(1));
  EXPECT_EQ(qu::viewer_move(i, &in.f), a) << "moving into its own folder does nothing";
  a->flags &= ~MF_LOCKED;
}

TEST_F(MsgCore, ClosingReleasesDeletesTemporaryAndTrashesDeleted) {
  test_folder in(dir, "inbox");
  test_folder tr(dir, "trash", FF_TRASH);
  trash = &tr.f;
  msg_rec* kept = in.add(1, msgwin_fixture("plain-unread.msg"));
  msg_rec* temp = in.add(2, msgwin_fixture("base64-text.msg"));
  msg_rec* deleted = in.add(3, msgwin_fixture("utf8-text.msg"));
  temp->flags |= MF_TEMPORARY;
  int a = show(kept), b = show(temp), c = show(deleted);
  // The flag is set after the message was opened, the way a viewer meets it: deletion is only
  // noted while the window is open and carried out on release.
  deleted->flags |= MF_DELETE;
  for (int i : {a, b, c}) qu::release_window_msg(i);
  EXPECT_FALSE(kept->flags & MF_LOCKED);
  EXPECT_TRUE(in.has_file(1));
  EXPECT_FALSE(in.has_file(2)) << "a temporary message is removed for good";
  EXPECT_FALSE(in.has_file(3));
  EXPECT_EQ(tr.files(), 1) << "only the deleted message is in the trash";
  // Two messages have left the inbox but only one file is in the trash, so its content is checked
  // to be sure it is the deleted one and not the temporary one.
  EXPECT_NE(read_file(tr.path(1)).find("Zo"), std::string::npos);
}

TEST_F(MsgCore, MboxFormQuotesFromLinesOnlyInTheBody) {
  test_folder in(dir, "inbox");
  // A receive date makes the separator the same each time.
  msg_rec* m = in.add(1, "X-RDate: Mon, 14 Dec 2026 09:00:00 +0000\n"
                         "From: Alice <alice@example.org>\nX-Note: From here on\n"
                         "Subject: quoting\n\nFrom here\n>From there\nFrom\nno newline at end");
  ASSERT_NE(m, nullptr);
  std::string out = dir.file("out.mbox");
  // Written twice to show that the second message is appended to the first and that both come out
  // alike.
  ASSERT_EQ(qu::append_message_to_file(m, out.c_str()), 0);
  ASSERT_EQ(qu::append_message_to_file(m, out.c_str()), 0);
  std::string text = read_file(out);
  std::string sep = qu::mbox_separator(m);
  // rfind with position 0 looks only at the start, so this tests that the separator begins with
  // the bare address and two blanks.
  EXPECT_EQ(sep.rfind("From alice@example.org  ", 0), 0u);
  EXPECT_EQ(sep.back(), '\n');
  // written just now and without a status header of ours: unread by its time stamps
  std::string one = sep + "X-RDate: Mon, 14 Dec 2026 09:00:00 +0000\n"
                          "X-Note: From here on\nQUENDAstatus: 0002\n"
                          "From: Alice <alice@example.org>\nSubject: quoting\n\n"
                          ">From here\n>>From there\nFrom\nno newline at end\n\n";
  // A body line gets a ">" when it starts with "From " after any number of ">", so "From here" and
  // ">From there" change while "From" without a blank does not. The missing newline at the end is
  // added, then an empty line to set off the next separator.
  EXPECT_EQ(text, one + one) << "a line already quoted gets one '>' more, so import can undo it";
  // The message file itself keeps its body unchanged.
  EXPECT_NE(read_file(in.path(1)).find("\nFrom here\n"), std::string::npos);
}

// Found by fuzzing: a header field named "From " (with the blank) began a line of its own.
TEST_F(MsgCore, MboxFormNeverLetsAHeaderLineLookLikeASeparator) {
  test_folder in(dir, "inbox");
  msg_rec* m = in.add(1, "From: a@b.c\nFrom : second@b.c\nSubject: hi\n\nbody\n");
  ASSERT_NE(m, nullptr);
  char* buf = nullptr;
  size_t size = 0;
  FILE* fp = open_memstream(&buf, &size);
  ASSERT_EQ(qu::print_message_mbox(m, fp, 0), 0);
  // The buffer and its size are valid only after the stream has been flushed or closed, so this
  // comes before they are read. The buffer is then owned by the test, which frees it once it is
  // copied.
  std::fclose(fp);
  std::string out(buf, size);
  std::free(buf);
  // The loop looks only behind newlines, so the very first line is counted here. Exactly one
  // separator may be found in the whole output.
  size_t separators = out.compare(0, 5, "From ") == 0 ? 1 : 0;
  for (size_t at = out.find('\n'); at != std::string::npos; at = out.find('\n', at + 1))
    if (out.compare(at + 1, 5, "From ") == 0) ++separators;
  EXPECT_EQ(separators, 1u) << out;
  EXPECT_NE(out.find("\n>From : second@b.c\n"), std::string::npos) << out;
}

TEST_F(MsgCore, AppendToAFileThatCannotBeOpened) {
  test_folder in(dir, "inbox");
  msg_rec* m = in.add(1, msgwin_fixture("plain-unread.msg"));
  // The directories in this path do not exist, so opening the file fails even for appending, which
  // would otherwise create it.
  std::string bad = dir.file("no/such/dir/out");
  EXPECT_EQ(qu::append_message_to_file(m, bad.c_str()), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Can not open " + bad));
}

TEST_F(MsgCore, SaveToFileCopiesTheMessageFile) {
  test_folder in(dir, "inbox");
  msg_rec* m = in.add(1, msgwin_fixture("multipart-attachments.msg"));
  std::string out = dir.file("saved.eml");
  ASSERT_EQ(qu::save_message_to_file(m, out.c_str()), 0);
  EXPECT_EQ(read_file(out), read_file(in.path(1)));
  // The path of the message file is built from the number, so a wrong number makes the file
  // unfindable. It is set back at the end so that the record matches its file again.
  m->num = 99;  // a file that is not there
  EXPECT_EQ(qu::save_message_to_file(m, out.c_str()), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Failed to stat"));
  m->num = 1;
}

}  // namespace
