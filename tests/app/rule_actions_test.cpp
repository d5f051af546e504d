// The rule actions bound at start-up, run for real: a command gets the stored message.
#include "app/rule_actions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "abook/addr_book.h"
#include "config/cfgfile.h"
#include "config/identity.h"
#include "filter/rules.h"
#include "msgwin/reply.h"
#include "store/fmail.h"
#include "store/header.h"
#include "store/maildir_support.h"
#include "support/smtp_sink.h"
#include "transport/child.h"
#include "transport/send_fixture.h"

using namespace qu::test;

namespace {

// One rule is taken through its whole course: the subject matches "report", R_EXECUTE starts a
// shell script that copies its standard input to a file, and R_SAVEADDR puts the sender into the
// address book. The hooks have to be installed before apply_rule, and the child has to be reaped
// before its output is compared.
TEST(RuleActions, ExecuteGetsTheStoredMessageAndSaveAddrFillsTheBook) {
  mail_dir md;
  capture_sink sink;
  snprintf(configdir, sizeof configdir, "%s", md.conf.c_str());
  ASSERT_EQ(md.open(), 0);
  init_procs();
  install_rule_actions();
  std::string out = md.tmp.file("got");
  std::string script = md.tmp.write("take.sh", "#!/bin/sh\ncat > \"$1\"\n");
  chmod(script.c_str(), 0700);
  for (auto& r : rules) init_rule(&r);
  rules[0].name = "pipe";
  rules[0].action = R_EXECUTE;
  rules[0].flags = R_SAVEADDR;
  rules[0].field = "Subject";
  rules[0].pattern = "report";
  // The data is a command line: the script's path, a blank, then the output path, which the script
  // sees as $1.
  rules[0].data = script + " " + out;

  // The lone dot and the missing final newline are there for the exact comparison below, which
  // would catch a copy that stops at the dot or adds a line end.
  const std::string text =
      "From: Ann <ann@x.org>\nSubject: daily report\n\nline 1\n.\nlast line without end";
  md.put(".ftemp", 7, text, true);
  msg_rec* m = get_message(7, ftemp);
  ASSERT_NE(m, nullptr);
  m->next = ftemp->messages;
  ftemp->messages = m;
  m->flags |= MF_RECENT;
  // Read before the rule runs, because filing the message can take its file out of ftemp.
  std::string stored = read_file(get_msg_file(m));
  EXPECT_EQ(apply_rule(m, 0), 0);

  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The command runs beside the test, so its end is polled for. The ten second limit turns a
  // hanging script into a failed comparison instead of a test that never ends.
  while (runprocs > 0 && std::chrono::steady_clock::now() < until) {
    check_extprocs();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  check_extprocs();
  EXPECT_EQ(read_file(out), stored);
  ASSERT_NE(book, nullptr);
  ASSERT_NE(book->entries, nullptr);
  EXPECT_EQ(book->entries->addr->addr, "ann@x.org");
  book_changed = 0;
  free_book();
  // The rule table and the hooks are global, so they are put back for the tests that follow in the
  // same process.
  for (auto& r : rules) init_rule(&r);
  qu::rule_actions() = qu::rule_action_hooks{};
}

// Forward and vacation rules send through the real door to a real SMTP server.
class RuleSending : public ::testing::Test {
 protected:
  // The members are built before SetUp, so the server's state can be asked first. A skip returns
  // from here and leaves out the test body, but TearDown still runs, which is harmless as it only
  // resets globals.
  void SetUp() override {
    if (!sink_srv.ok()) GTEST_SKIP() << "aiosmtpd is not installed";
    snprintf(configdir, sizeof configdir, "%s", st.tmp.path().c_str());
    b_putcfg_str(conf_name, "from", "Me <me@home.org>");
    b_putcfg_int(conf_name, "smtpsend", 1);
    b_putcfg_str(conf_name, "smtphost", "127.0.0.1");
    b_putcfg_str(conf_name, "smtport", sink_srv.service().c_str());
    for (auto& r : rules) init_rule(&r);
    install_rule_actions();
    rules[0] = rule_rec{"fwd", "Subject", "forward me", "boss@x.org", R_FORWARD, 0};
    rules[1] = rule_rec{"away", "To", "me@", st.tmp.write("away.txt", "Back on Monday.\n"),
                        R_VACATION, R_KEEP};
  }
  void TearDown() override {
    for (auto& r : rules) init_rule(&r);
    qu::rule_actions() = qu::rule_action_hooks{};
    qu::rules_filing_import = 0;
  }
  // Stores a message in ftemp and marks it recent, the state in which these tests hand mail to
  // apply_rule.
  msg_rec* incoming(const std::string& header) {
    msg_rec* m = st.put(ftemp, header);
    if (m) m->flags |= MF_RECENT;
    return m;
  }
  capture_sink sink;
  send_store st;
  aiosmtpd_sink sink_srv;
};

TEST_F(RuleSending, ForwardAndVacationArriveMarked) {
  ASSERT_EQ(apply_rule(incoming("From: ann@x.org\nTo: me@home.org\nSubject: forward me\n"
                                "Message-ID: <a1@x.org>\n"),
                       0),
            0);
  ASSERT_TRUE(sink_srv.wait_messages(1));
  auto got = sink_srv.messages();
  EXPECT_EQ(got[0].rcpt, std::vector<std::string>{"boss@x.org"});
  EXPECT_NE(got[0].data.find("X-Loop: me@home.org"), std::string::npos) << got[0].data;
  EXPECT_NE(got[0].data.find("Subject: FW: forward me"), std::string::npos) << got[0].data;

  ASSERT_EQ(apply_rule(incoming("From: bob@x.org\nTo: me@home.org\nSubject: hello\n"
                                "Message-ID: <b1@x.org>\n"),
                       0),
            0);
  ASSERT_TRUE(sink_srv.wait_messages(2));
  // Fetched again, since the earlier copy holds only the forward. The vacation answer is the
  // second entry, addressed to the sender of the message that set it off.
  got = sink_srv.messages();
  EXPECT_EQ(got[1].rcpt, std::vector<std::string>{"bob@x.org"});
  for (const char* want : {"Auto-Submitted: auto-replied", "In-Reply-To: <b1@x.org>",
                           "Subject: I'm on vacation (RE: hello)", "Back on Monday."})
    EXPECT_NE(got[1].data.find(want), std::string::npos) << want << "\n" << got[1].data;
  // The second message from the same sender within the period is not answered again.
  ASSERT_EQ(apply_rule(incoming("From: bob@x.org\nTo: me@home.org\nSubject: again\n"), 0), 0);
  // A repeated answer would be the third message at the server, so half a second without one
  // counts as none sent.
  EXPECT_FALSE(sink_srv.wait_messages(3, 500));
  // Three messages went through the rules, but the forwarded one has no R_KEEP and is not in the
  // inbox; the two from bob are.
  EXPECT_EQ(st.files(inbox).size(), 2u) << "vacation with Keep files both";
}

TEST_F(RuleSending, ImportedMailIsNeverForwarded) {
  qu::rules_filing_import = 1;
  ASSERT_EQ(apply_rule(incoming("From: ann@x.org\nTo: x@y.org\nSubject: forward me\n"), 0), 0);
  EXPECT_FALSE(sink_srv.wait_messages(1, 500));
  EXPECT_EQ(st.files(inbox).size(), 1u);
}

// Needs no SMTP server, so it does without the fixture and repeats its setup and cleanup by hand.
TEST(RuleSendingDown, AForwardThatCannotBeSentKeepsTheMessage) {
  capture_sink sink;
  send_store st;
  snprintf(configdir, sizeof configdir, "%s", st.tmp.path().c_str());
  b_putcfg_str(conf_name, "from", "Me <me@home.org>");
  b_putcfg_int(conf_name, "smtpsend", 1);
  b_putcfg_str(conf_name, "smtphost", "127.0.0.1");
  b_putcfg_str(conf_name, "smtport", "1");  // nothing listens there
  for (auto& r : rules) init_rule(&r);
  install_rule_actions();
  rules[0] = rule_rec{"fwd", "Subject", "forward me", "boss@x.org", R_FORWARD, 0};
  msg_rec* m = st.put(ftemp, "From: ann@x.org\nTo: me@home.org\nSubject: forward me\n");
  ASSERT_NE(m, nullptr);
  m->flags |= MF_RECENT;
  supress_errors = 1;  // as during a timed retrieval
  // The result is 0 although sending fails. The rule has no R_KEEP, yet the message must end up in
  // the inbox, unlike after a forward that succeeds.
  EXPECT_EQ(apply_rule(m, 0), 0);
  supress_errors = 0;
  auto in = st.files(inbox);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_NE(in[0].find("Subject: forward me"), std::string::npos);
  EXPECT_TRUE(st.files(outbox).empty()) << "the failed forward copy is removed";
  for (auto& r : rules) init_rule(&r);
  qu::rule_actions() = qu::rule_action_hooks{};
}

}  // namespace

namespace {

// What Python's email package makes of a message: its subject, In-Reply-To and plain text.
std::string python_view(const std::string& data, const temp_dir& dir) {
  std::string f = dir.write("arrived.eml", data);
  std::string script = dir.write("view.py",
                                 "import sys, email\n"
                                 "from email import policy\n"
                                 "m = email.message_from_binary_file(open(sys.argv[1], 'rb'),"
                                 " policy=policy.default)\n"
                                 "print('subject=' + str(m['subject']))\n"
                                 "print('in-reply-to=' + str(m['in-reply-to']))\n"
                                 "b = m.get_body(preferencelist=('plain',))\n"
                                 "print(b.get_content(), end='')\n");
  // Error output is merged into the result, so a Python traceback shows up in the failed
  // comparison.
  std::string cmd = "/usr/bin/python3 '" + script + "' '" + f + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  return out;
}

// Builds a reply and a forward from the same stored message, sends both through the SMTP server
// and lets an independent parser read what arrived. The replies are checked in sending order:
// got[0] is the reply, got[1] the forward.
TEST_F(RuleSending, AReplyAndAForwardArriveAndParse) {
  msg_rec* o = st.put(inbox,
                      "From: Ann <ann@x.org>\nTo: me@home.org\nSubject: Plans\n"
                      "Message-ID: <p1@x.org>\nDate: Tue, 04 Mar 1997 17:30:05 +0000\n",
                      "Lunch at noon?\n");
  ASSERT_NE(o, nullptr);
  b_putcfg_int(conf_name, "sattach", 1);
  msg_rec* r = get_reply_msg(o, nullptr, 0);
  ASSERT_NE(r, nullptr);
  o->flags &= ~MF_LOCKED;
  ASSERT_EQ(send_message(r), 0);
  msg_rec* f = get_fwd_msg(o);
  ASSERT_NE(f, nullptr);
  // The old recipient is released before the pointer is overwritten, or it would leak.
  discard_address(f->header->to);
  f->header->to = get_address("boss@x.org", 0);
  ASSERT_EQ(send_message(f), 0);
  ASSERT_TRUE(sink_srv.wait_messages(2));
  auto got = sink_srv.messages();
  EXPECT_EQ(got[0].rcpt, std::vector<std::string>{"ann@x.org"});
  // The original's date, 04 Mar 1997, appears in the attribution as 04-Mar-97, and its one body
  // line comes back quoted with ">".
  EXPECT_EQ(python_view(got[0].data, st.tmp),
            "subject=RE: Plans\nin-reply-to=<p1@x.org>\n\nOn 04-Mar-97 Ann wrote:\n"
            ">Lunch at noon?\n");
  std::string fwd = python_view(got[1].data, st.tmp);
  // rfind with position 0 can match only at the start, so this is a prefix test. Python prints
  // None for a missing header, which shows that a forward carries no In-Reply-To.
  EXPECT_EQ(fwd.rfind("subject=FW: Plans\nin-reply-to=None\n\n-----FW: <p1@x.org>-----\n\n", 0), 0u)
      << fwd;
  EXPECT_NE(fwd.find("Lunch at noon?\n\n--------------End of forwarded message"), std::string::npos)
      << fwd;
}

}  // namespace
