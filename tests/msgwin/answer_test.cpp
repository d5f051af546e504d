// The viewer's answering commands without a window: replies and forwards open composers through
// the window port, receipts follow "vconfirm", the rules move one message, and the reply's link
// to its original is released.
#include "msgwin/answer.h"

#include <gtest/gtest.h>

#include "abook/addr_book.h"
#include "config/cfgfile.h"
#include "config/identity.h"
#include "filter/rules.h"
#include "msgwin/msg.h"
#include "msgwin/viewer_commands.h"
#include "store/fmail.h"
#include "store/maildir_support.h"
#include "support/test_port.h"
#include "transport/outgoing.h"

using namespace qu::test;

namespace {

// Runs the answering commands on a temporary mail directory that also serves as home and
// configuration directory, so folders and address book are files made here. The port records
// composers instead of showing them, and the sink answers questions.
class Answer : public ::testing::Test {
 protected:
  void SetUp() override {
    snprintf(configdir, sizeof configdir, "%s", md.conf.c_str());
    snprintf(homedir, sizeof homedir, "%s", md.tmp.path().c_str());
    // Writing a file into it makes the work folder exist before md.open(), so that a rule can name
    // it as its target.
    md.tmp.write("Mail/work/.keep", "");
    ASSERT_EQ(md.open(), 0);
    b_putcfg_str(conf_name, "from", "Me <me@home.org>");
    b_putcfg_int(conf_name, "sattach", 1);
    // The rule table is global. It is cleared here and again in TearDown, or a rule left behind
    // could match the messages of another test.
    for (auto& r : rules) init_rule(&r);
  }
  void TearDown() override {
    for (const char* k : {"from", "sattach", "vconfirm"}) b_delcfg_str(conf_name, k);
    for (auto& r : rules) init_rule(&r);
    book_changed = 0;
    free_book();
    offline = 0;
  }
  // Writes the message to disk, loads it by its number and hangs it at the end of the inbox list
  // by hand. Messages therefore keep the order of the calls, which the rule test needs when it
  // expects b to follow a.
  msg_rec* in_inbox(const std::string& text, long num) {
    md.put("inbox", num, text, true);
    msg_rec* m = get_message(num, inbox);
    EXPECT_NE(m, nullptr);
    // Walking the address of the next field, not the message, lets an empty folder work without a
    // case of its own.
    msg_rec** tail = &inbox->messages;
    while (*tail) tail = &(*tail)->next;
    *tail = m;
    m->folder = inbox;
    return m;
  }
  capture_sink sink;
  mail_dir md;
  test_port port;
};

TEST_F(Answer, ReplyAndForwardOpenComposersOnTheNewMessage) {
  msg_rec* o = in_inbox("From: ann@x.org\nSubject: hi\n\nhello\n", 1);
  ASSERT_EQ(qu::answer_reply(o, nullptr, 0), 0);
  ASSERT_EQ(qu::answer_forward(o), 0);
  ASSERT_EQ(port.drawn_msgs.size(), 2u);
  EXPECT_EQ(port.drew("show composer"), 2);
  EXPECT_EQ(port.drawn_msgs[0]->header->subject, "RE: hi");
  EXPECT_EQ(port.drawn_msgs[0]->folder, outbox);
  EXPECT_EQ(port.drawn_msgs[1]->header->subject, "FW: hi");
  // Closing the reply gives the original back.
  EXPECT_TRUE(o->flags & MF_LOCKED);
  qu::release_reply_link(port.drawn_msgs[0]);
  EXPECT_FALSE(o->flags & MF_LOCKED);
  EXPECT_EQ(port.drawn_msgs[0]->orig_msg, nullptr);
}

// A bare msg_window in mf_arr[0] is enough for the release to find the viewer by its message. The
// lock has two holders here, the reply and the viewer, so ending the reply must not lift it.
TEST_F(Answer, ReleasingAReplyClearsTheViewersBusyMarkAndKeepsItsLock) {
  msg_rec* o = in_inbox("From: ann@x.org\nSubject: hi\n\nhello\n", 1);
  auto* w = new msg_window;
  w->msg = o;
  w->mode = MW_VIEW | MW_BUSY;
  mf_arr[0] = w;
  ASSERT_EQ(qu::answer_reply(o, "a line", 0), 0);
  qu::release_reply_link(port.drawn_msgs[0]);
  EXPECT_FALSE(w->mode & MW_BUSY);
  EXPECT_TRUE(o->flags & MF_LOCKED) << "still shown in the viewer";
  // The slot is emptied before the delete, or the global table would keep a dangling window.
  mf_arr[0] = nullptr;
  w->msg = nullptr;
  delete w;
  o->flags &= ~MF_LOCKED;
}

TEST_F(Answer, ReceiptFollowsVconfirm) {
  const std::string mine = "From: ann@x.org\nDisposition-Notification-To: ann@x.org\nSubject: a\n\nb\n";
  const std::string other = "From: ann@x.org\nDisposition-Notification-To: eve@x.org\nSubject: a\n\nb\n";
  const std::string list = "From: ann@x.org\nList-Id: <l>\nDisposition-Notification-To: ann@x.org\n\nb\n";
  struct {
    int vconfirm;
    const std::string* text;
    int answer;  // -1: no question expected
    bool sent;
    const char* why;
  } rows[] = {
      {1, &mine, -1, true, "always, the sender asks for it: no question"},
      {1, &other, 0, false, "always, but another address: asked, no"},
      {1, &other, 1, true, "always, another address: asked, yes"},
      {1, &list, 0, false, "list mail is asked about"},
      {2, &mine, 0, false, "ask: no"},
      {3, &mine, -1, false, "never"},
  };
  qu::install_answer_features();
  long n = 10;
  for (auto& r : rows) {
    b_putcfg_int(conf_name, "vconfirm", r.vconfirm);
    msg_rec* m = in_inbox(*r.text, n++);
    // The sink keeps its entries from row to row, so the questions are counted as a difference. An
    // answer is queued just for the rows that expect a question; otherwise it would be left for a
    // later row.
    size_t before = sink.of_kind(MSG_QUEST).size();
    if (r.answer >= 0) sink.answer(r.answer);
    EXPECT_EQ(qu::receipt_wanted(m), r.sent) << r.why;
    EXPECT_EQ(sink.of_kind(MSG_QUEST).size() - before, r.answer >= 0 ? 1u : 0u) << r.why;
  }
  qu::viewer_feature_hooks() = qu::viewer_features{};
}

TEST_F(Answer, MoveByRuleAndSaveAddresses) {
  rules[0] = rule_rec{"lists", "Subject", "digest", "work", R_MOVE, R_NOTINCOMING};
  msg_rec* a = in_inbox("From: Ann <ann@x.org>\nTo: bob@x.org\nSubject: digest 1\n\nb\n", 1);
  msg_rec* b = in_inbox("From: c@x.org\nSubject: other\n\nb\n", 2);
  // The return value is the message to show next: the same one if no rule matched, the following
  // one if it has left the folder.
  EXPECT_EQ(qu::move_message_byrule(b), b) << "no rule for it: it stays";
  EXPECT_FALSE(b->flags & MF_RULE_REQUEST);
  EXPECT_EQ(qu::move_message_byrule(a), b) << "the next message takes its place";
  EXPECT_TRUE(exists(md.path("work/1")));
  EXPECT_GT(port.drew("folder list"), 0);

  ASSERT_EQ(qu::answer_save_addresses(b, 0), 0);
  // The blank in front and the line feed behind pin a whole entry, so a longer address that
  // contains this one would not pass.
  EXPECT_NE(read_file(md.conf + "/.quendabook").find(" c@x.org\n"), std::string::npos);
}

}  // namespace
