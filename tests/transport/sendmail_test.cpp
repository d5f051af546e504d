// The outgoing door with the sendmail route, against a stand-in program that records its
// argument vector and standard input.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <set>
#include <string>
#include <vector>

#include "app/sending.h"
#include "send_fixture.h"
#include "store/header.h"
#include "transport_support.h"

namespace {

using qu::test::fake_sendmail;
using qu::test::send_store;

// Points the "sendmail" setting at the recording script and sends through send_message, send_all
// or the outbox's update. Results are read from three places: the arguments and input the script
// stored, the message files in the folders, and the flags of the message record. A test picks the
// script's fate with mode() before it sends. With "smtpbg" set, the send returns while the script
// still runs, so those tests poll the run count and let check_extprocs or close_procs deal with
// the child before they look at the folders.
const char* const kHeader =
    "QUENDAstatus: 0040\n"
    "X-RDate: Mon, 01 Jan 2024 00:00:00 +0000\n"
    "X-Forwarded: somebody\n"
    "Date: Mon, 01 Jan 2024 00:00:00 +0000\n"
    "Sender: old@elsewhere.example\n"
    "From: Joe <joe@example.org>\n"
    "To: ann@example.org, bob@example.org\n"
    "Subject: hello\n"
    "Cc: cid@example.org\n"
    "Bcc: hidden@example.org\n";

// Counts the header lines that begin with `line_start`; the body is cut off at the first blank
// line. The line end put in front lets the very first field match like the others: "A: 1\nB:
// 2\n\nx" becomes "\nA: 1\nB: 2\n", in which "\nA:" and "\nB:" are found once each. A text without
// a blank line gives 0, because npos + 1 wraps to 0 and nothing is left to search.
int count(const std::string& text, const std::string& line_start) {
  std::string head = "\n" + text.substr(0, text.find("\n\n") + 1);
  int n = 0;
  for (size_t p = 0; (p = head.find("\n" + line_start, p)) != std::string::npos; ++p) ++n;
  return n;
}

class Sendmail : public ::testing::Test {
 protected:
  void SetUp() override { b_putcfg_str(conf_name, "sendmail", (sm.path() + " -oem").c_str()); }
  // Waits for background children to end and be handled.
  void settle(int runs) {
    // Both conditions are needed. The script renames its argv file, which makes the run count,
    // before it acts on its mode, so a counted run may still be alive. Its input is complete by
    // then, as it is copied before the rename.
    ASSERT_TRUE(qu::test::poll_until([&] { return sm.runs() >= runs && runprocs == 0; },
                                     [] { check_extprocs(); }));
    check_extprocs();
  }
  // Must stay declared before `sm`, which is built from its temporary directory.
  send_store st;
  fake_sendmail sm{st.tmp};
};

TEST_F(Sendmail, ArgumentVectorAndWhatTheProgramReads) {
  msg_rec* m = st.put(outbox, kHeader);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(send_message(m), 0);
  ASSERT_EQ(sm.runs(), 1);
  // The setting's words, "-i", "--", then one argument per recipient, Bcc among them.
  EXPECT_EQ(sm.argv(1), (std::vector<std::string>{"-oem", "-i", "--", "ann@example.org",
                                                  "bob@example.org", "cid@example.org",
                                                  "hidden@example.org"}));
  std::string in = sm.input(1);
  for (const char* gone : {"Bcc:", "X-RDate:", "X-Forwarded:", "QUENDAstatus:"})
    EXPECT_EQ(count(in, gone), 0) << gone;
  // Content-Length is 7 for "Hello." and its line end. The Sender value comes from `sender_name`,
  // set by send_store, and not from the header that was put in.
  for (const char* once : {"Sender: joe@client.example.org", "Message-ID: <Quenda.", "X-Mailer: Quenda 1.1 [p0] on ",
                           "Content-Length: 7", "From: Joe <joe@example.org>", "To: ",
                           "X-Confirm-Reading-To: joe@example.org",
                           "Disposition-Notification-To: joe@example.org"})
    EXPECT_EQ(count(in, once), 1) << once << "\n" << in;
  // Counts any Sender, so the old address from kHeader must be gone and not just joined by the new
  // one.
  EXPECT_EQ(count(in, "Sender:"), 1);
  EXPECT_NE(in.find("\n\nHello.\n"), std::string::npos);
  // Filed in "sent_mail", with its Bcc and without the read-confirmation request.
  EXPECT_TRUE(st.files(outbox).empty());
  auto sent = st.files(sentm);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(count(sent[0], "Bcc: hidden@example.org"), 1);
  EXPECT_NE(sent[0].find("QUENDAstatus: 0000"), std::string::npos) << sent[0];
}

// A failed send leaves the message file with the fields it was given for sending. The second
// attempt starts from that file, so it must replace Message-ID, X-Mailer and the others or the
// program would read them twice.
TEST_F(Sendmail, SecondSendReplacesTheFieldsOfTheFirst) {
  b_putcfg_int(conf_name, "smtpsave", 0);
  msg_rec* m = st.put(outbox, kHeader);
  sm.mode("exit 75");
  EXPECT_EQ(send_message(m), -1);
  EXPECT_TRUE(st.sink.has(MSG_WARN, "terminated with status 75"));
  ASSERT_EQ(st.files(outbox).size(), 1u);  // left where it was, with what was sent
  EXPECT_EQ(count(st.files(outbox)[0], "Message-ID:"), 1);
  sm.mode("exit 0");
  ASSERT_EQ(send_message(m), 0);
  std::string in = sm.input(2);
  for (const char* once : {"Message-ID:", "X-Mailer:", "Content-Length:", "Sender:"})
    EXPECT_EQ(count(in, once), 1) << once;
  // smtpsave 0: deleted, not moved to the trash.
  EXPECT_TRUE(st.files(outbox).empty());
  EXPECT_TRUE(st.files(sentm).empty());
  EXPECT_TRUE(st.files(trash).empty());
}

TEST_F(Sendmail, FailedSendThroughTheFolderUpdateIsMarkedAndStays) {
  msg_rec* m = st.put(outbox, kHeader);
  sm.mode("exit 75");
  m->flags |= MF_SEND;
  outbox->update(outbox);
  ASSERT_EQ(st.files(outbox).size(), 1u);
  EXPECT_TRUE(m->flags & MF_SEND_FAILED);
  // A second update does not try again on its own ...
  m->flags |= MF_SEND;
  outbox->update(outbox);
  EXPECT_EQ(sm.runs(), 1);
  // ... a new request does.
  sm.mode("exit 0");
  // While MF_SEND_FAILED is set, the update passes over the message even with MF_SEND; both flags
  // have to change for another attempt.
  m->flags &= ~MF_SEND_FAILED;
  m->flags |= MF_SEND;
  outbox->update(outbox);
  EXPECT_EQ(sm.runs(), 2);
  EXPECT_TRUE(st.files(outbox).empty());
  EXPECT_EQ(st.files(sentm).size(), 1u);
}

TEST_F(Sendmail, BackgroundSendKeepsTheMessageUntilTheProgramEnded) {
  struct row {
    const char* end;
    bool sent;
  };
  for (row r : {row{"0", true}, row{"1", false}, row{"kill", false}}) {
    SCOPED_TRACE(r.end);
    b_putcfg_int(conf_name, "smtpbg", 1);
    // The script's files pile up over the rows, so each row compares with the count it started
    // from.
    int before = sm.runs();
    ::unlink((st.tmp.path() + "/fakesm/go").c_str());
    // "wait 0" and "wait 1" hold the script until go() and then give that exit status. With "kill"
    // it ends at once, so the checks of the running state are left out for that row.
    sm.mode(std::string(r.end) == "kill" ? "kill" : std::string("wait ") + r.end);
    size_t sent_before = st.files(sentm).size();
    msg_rec* m = st.put(outbox, kHeader);
    ASSERT_EQ(send_message(m), 0);
    // The empty step function matters: check_extprocs is not called here, so the child's end is
    // not handled before the lock has been looked at.
    ASSERT_TRUE(qu::test::poll_until([&] { return sm.runs() > before; }, [] {}));
    if (std::string(r.end) != "kill") {
      // Still in the outbox and marked as being sent: the timer's job does not send it again.
      EXPECT_TRUE(m->flags & MF_LOCKED);
      EXPECT_EQ(st.files(outbox).size(), 1u);
      send_all();
      EXPECT_EQ(sm.runs(), before + 1);
      sm.go();
    }
    settle(before + 1);
    if (r.sent) {
      EXPECT_TRUE(st.files(outbox).empty());
      EXPECT_EQ(st.files(sentm).size(), sent_before + 1);
    } else {
      ASSERT_EQ(st.files(outbox).size(), 1u);
      EXPECT_EQ(st.files(sentm).size(), sent_before);
      msg_rec* kept = outbox->messages;
      ASSERT_NE(kept, nullptr);
      EXPECT_FALSE(kept->flags & MF_LOCKED);
      EXPECT_TRUE(kept->flags & MF_SEND_FAILED);
      // The failure is written to the message file too: its status line reads 2000 where kHeader
      // had 0040.
      EXPECT_NE(st.files(outbox)[0].find("QUENDAstatus: 2000"), std::string::npos);
      // Clear the outbox for the next row.
      kept->flags |= MF_DELETE | MF_DELETE_PERMANENT;
      outbox->update(outbox);
    }
  }
}

// The script would report success later, but nobody is left to hear it. A send with an unknown
// result counts as failed, and the message stays.
TEST_F(Sendmail, BackgroundSendStillRunningAtExitKeepsTheMessage) {
  b_putcfg_int(conf_name, "smtpbg", 1);
  sm.mode("wait 0");
  msg_rec* m = st.put(outbox, kHeader);
  ASSERT_EQ(send_message(m), 0);
  ASSERT_TRUE(qu::test::poll_until([&] { return sm.runs() == 1; }, [] {}));
  close_procs();  // the program ends while the sendmail program still runs
  sm.go();
  ASSERT_EQ(st.files(outbox).size(), 1u);
  EXPECT_TRUE(m->flags & MF_SEND_FAILED);
  EXPECT_FALSE(m->flags & MF_LOCKED);
  EXPECT_TRUE(st.files(sentm).empty());
}

// Starts in the draft folder to show the move to the outbox. The fields for sending are not added
// yet; that is left to the real send.
TEST_F(Sendmail, OfflineQueuesUnchanged) {
  offline = 1;
  msg_rec* m = st.put(draft, kHeader);
  ASSERT_EQ(send_message(m), 0);
  EXPECT_EQ(sm.runs(), 0);
  ASSERT_EQ(st.files(outbox).size(), 1u);
  std::string q = st.files(outbox)[0];
  EXPECT_EQ(count(q, "Message-ID:"), 0);
  EXPECT_EQ(count(q, "X-Mailer:"), 0);
  EXPECT_TRUE(st.files(draft).empty());
}

TEST_F(Sendmail, RefusedRecipientsSendNothing) {
  struct row {
    const char* to;  // the To field's text
    const char* named;
  };
  for (row r : {row{"-oQ/tmp/evil@example.org", "-oQ/tmp/evil@example.org"},
                row{"ann@example.org, -bt", "-bt"}}) {
    SCOPED_TRACE(r.to);
    st.sink.clear();
    msg_rec* m = st.put(outbox, std::string("From: joe@example.org\nTo: ") + r.to + "\n");
    EXPECT_EQ(send_message(m), -1);
    EXPECT_TRUE(st.sink.has(MSG_WARN, std::string("\"") + r.named + "\" refused"));
    EXPECT_EQ(sm.runs(), 0);
    EXPECT_EQ(st.files(outbox).size(), 1u);
    // Removes the refused message, so that the next row again finds exactly one file in the
    // outbox.
    m->flags |= MF_DELETE | MF_DELETE_PERMANENT;
    outbox->update(outbox);
  }
  // Addresses taken apart by the parser are checked as they stand in the list.
  struct addr_row {
    std::string addr;
    bool ok;
  };
  // A null result means the address is accepted. A space passes inside a closed quoted part and is
  // refused outside one.
  for (const addr_row& r : {addr_row{"ann@example.org", true}, addr_row{"\"a b\"@example.org", true},
                            addr_row{"a b@example.org", false}, addr_row{"a\rb@example.org", false},
                            addr_row{"a\nRCPT TO:<x@y>", false}, addr_row{"-f@x", false},
                            addr_row{"\"open@example.org", false}, addr_row{"", false}})
    EXPECT_EQ(qu::bad_recipient(r.addr, true) == nullptr, r.ok) << r.addr;
  // The second argument switches the check for a leading dash; without it the same address passes.
  EXPECT_EQ(qu::bad_recipient("-f@x", false), nullptr);
}

TEST_F(Sendmail, AddressListTooLong) {
  std::string to;
  // Ten addresses of 63 characters, thirty of 64 and 39 separators of two make a list of 2628
  // characters.
  for (int i = 0; i < 40; ++i)
    to += (i ? ", " : "") + std::string(50, 'a') + std::to_string(i) + "@example.org";
  msg_rec* m = st.put(outbox, "From: joe@example.org\nTo: " + to + "\n");
  EXPECT_EQ(send_message(m), -1);
  EXPECT_TRUE(st.sink.has(MSG_WARN, "address list too long"));
  EXPECT_EQ(sm.runs(), 0);
  EXPECT_EQ(st.files(outbox).size(), 1u);
}

TEST_F(Sendmail, ProgramThatCannotStartMarksTheMessage) {
  // A private temporary directory, to see that the copy of the message goes.
  std::string tmp = st.tmp.path() + "/tmp";
  ::mkdir(tmp.c_str(), 0700);
  const char* old = std::getenv("TMPDIR");
  // Copied because the pointer from getenv need not survive the setenv below.
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  b_putcfg_str(conf_name, "sendmail", (st.tmp.path() + "/no-such-program").c_str());
  msg_rec* m = st.put(outbox, kHeader);
  EXPECT_EQ(send_message(m), -1);
  if (old) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");
  EXPECT_EQ(st.files(outbox).size(), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  // The empty command cannot start at all.
  b_putcfg_str(conf_name, "sendmail", "");
  EXPECT_EQ(send_message(m), -1);
  EXPECT_TRUE(m->flags & MF_SEND_FAILED);
}

TEST_F(Sendmail, ChecksBeforeAnythingIsSent) {
  struct row {
    const char* header;
    const char* warning;
  };
  // The first row shows that a Cc alone does not do when To is missing; the second has no From.
  for (row r : {row{"From: joe@example.org\nCc: ann@example.org\n", "Must specify at least one recipient"},
                row{"To: ann@example.org\n", "Can not send mail from Ghost!"}}) {
    st.sink.clear();
    msg_rec* m = st.put(outbox, r.header);
    EXPECT_EQ(send_message(m), -1);
    EXPECT_TRUE(st.sink.has(MSG_WARN, r.warning)) << r.warning;
    m->flags |= MF_DELETE | MF_DELETE_PERMANENT;
    outbox->update(outbox);
  }
  EXPECT_EQ(sm.runs(), 0);
}

TEST_F(Sendmail, ScheduledSendFromAnEarlierRunIsNotCarriedOut) {
  // Status 0004: MF_SEND written by an earlier run (or brought in from outside).
  st.put(outbox, "QUENDAstatus: 0004\nFrom: joe@example.org\nTo: ann@example.org\n");
  // Update sends a message flagged during this run, as the tests above rely on, but must not act
  // on a flag that was read from the file.
  outbox->update(outbox);
  outbox->close(outbox);
  EXPECT_EQ(sm.runs(), 0);
  ASSERT_EQ(st.files(outbox).size(), 1u);
  // Sending the outbox does send it.
  send_all();
  EXPECT_EQ(sm.runs(), 1);
  EXPECT_TRUE(st.files(outbox).empty());
}

TEST(MessageId, UniqueWithinOneSecond) {
  std::set<std::string> ids;
  time_t t = 1700000000;
  // The time is the same for all 2000 calls, so something other than the clock has to tell the IDs
  // apart.
  for (int i = 0; i < 2000; ++i) ids.insert(qu::make_message_id(t, "joe@example.org"));
  EXPECT_EQ(ids.size(), 2000u);
  std::string one = *ids.begin();
  EXPECT_EQ(one.rfind("<Quenda.", 0), 0u);
  // The expected ending is 17 characters long: the dot, 15 for the address and the closing
  // bracket.
  EXPECT_EQ(one.substr(one.size() - 17), ".joe@example.org>");
}

// The program killed while the sendmail program still reads: the message is in the outbox.
TEST_F(Sendmail, KilledWhileSendingLosesNothing) {
  // No "go" file exists yet, so the script holds the sending process inside send_message until it
  // is killed.
  sm.mode("wait 0");
  st.put(outbox, kHeader);
  // The child works on its own copy of the folder list and leaves by _exit, so it does not run the
  // fixture's destructors, which would clear up under the parent.
  pid_t pid = ::fork();
  if (pid == 0) {
    msg_rec* m = outbox->messages;
    send_message(m);
    ::_exit(0);
  }
  ASSERT_TRUE(qu::test::poll_until([&] { return sm.runs() == 1; }, [] {}));
  ::kill(pid, SIGKILL);
  int status;
  ::waitpid(pid, &status, 0);
  sm.go();
  auto out = st.files(outbox);
  auto sent = st.files(sentm);
  // The sum allows the message in either folder, but neither lost nor there twice.
  ASSERT_EQ(out.size() + sent.size(), 1u);
  std::string kept = out.empty() ? sent[0] : out[0];
  EXPECT_NE(kept.find("\n\nHello.\n"), std::string::npos);
  EXPECT_EQ(count(kept, "To: ann@example.org, bob@example.org"), 1);
}

}  // namespace
