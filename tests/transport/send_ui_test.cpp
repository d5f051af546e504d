// The real program started with messages waiting in the outbox and the send timer set: each
// message arrives once at the SMTP server on loopback, without its Bcc, and lands in
// "sent_mail"; the outbox ends empty. Then the same with authentication, the password coming
// from the password command.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "support/capture_sink.h"
#include "support/gui/gui_support.h"
#include "support/gui/program.h"
#include "support/smtp_sink.h"
#include "transport/spool_fixture.h"

namespace {

using namespace qu::test;

// Runs the program as a child process in a throwaway home and judges it from outside, by what the
// SMTP sink stored and which files are left in the mail folders. Both tests start a sink and hand
// it to run_with together with extra configuration lines; run_with fills the home, starts the
// program, waits, compares and ends it. The sink can hold a message before the program has moved
// its file, so the folder checks go through eventually.
template <class F>
bool eventually(F cond, int ms) {
  for (int waited = 0; waited <= ms; waited += 50) {
    if (cond()) return true;
    usleep(50000);
  }
  return false;
}

// The header has no Message-ID, so one seen at the sink was added on the way. The body's dot lines
// need stuffing, and its line of 990 characters stays under the 998 at which the client breaks
// lines.
std::string outgoing(int i) {
  return "From: Tester <tester@host.example.org>\n"
         "To: ann@example.org\n"
         "Bcc: hidden@example.org\n"
         "Subject: timed " + std::to_string(i) + "\n"
         "Date: Mon, 01 Jan 2024 00:00:00 +0000\n"
         "\n"
         ".\n..\n" + std::string(990, 'x') + "\nend\n";
}

void run_with(const aiosmtpd_sink& sink, const std::string& extra) {
  temp_dir home;
  home.write(".quenda/.quendarc",
             "from=Tester <tester@host.example.org>\nquendaversion=1.1\n"
             "hostname=host.example.org\nspoolretr=0\ninctime=0\nsendtime=1\n"
             "smtpsend=1\nsmtphost=127.0.0.1\nsmtpsave=1\nsmtport=" + sink.service() + "\n" + extra);
  ::chmod(home.file(".quenda").c_str(), 0700);
  for (const char* d : {"Mail", "Mail/outbox"}) ::mkdir(home.file(d).c_str(), 0700);
  // Both messages must be in place before the process starts, as nothing is put into the outbox
  // later.
  home.write("Mail/outbox/1", outgoing(1));
  home.write("Mail/outbox/2", outgoing(2));

  quenda_process q({{"HOME", home.path()}, {"USER", "tester"}, {"QUENDADIR", ""}, {"QUENDARC", ""}},
                   home.file("out.log"));
  std::string win = wait_window("(Quenda|[0-9]+ unread)", 20000);
  ASSERT_NE(win, "") << run_command("xdotool search --name . getwindowname %@") << q.output();
  ASSERT_TRUE(sink.wait_messages(2, 15000)) << q.output();
  EXPECT_TRUE(eventually([&] { return mail_store::files(home.file("Mail/outbox")).empty(); }, 5000));
  EXPECT_TRUE(eventually([&] { return mail_store::files(home.file("Mail/sent_mail")).size() == 2; },
                         5000));
  // A few more timer rounds send nothing twice.
  usleep(2500000);
  // Read after the pause, so that a message sent twice would raise the count above 2.
  auto got = sink.messages();
  ASSERT_EQ(got.size(), 2u);
  std::set<std::string> ids;
  for (const auto& m : got) {
    // The + 2 keeps the CR LF of the last field; without it the search for the end of Message-ID
    // would fail if that field came last.
    std::string head = m.data.substr(0, m.data.find("\r\n\r\n") + 2);
    EXPECT_EQ(head.find("Bcc"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nDate: "), std::string::npos);
    size_t id = head.find("\r\nMessage-ID: ");
    ASSERT_NE(id, std::string::npos);
    ids.insert(head.substr(id, head.find("\r\n", id + 2) - id));
    // The hidden recipient shows up in the envelope alone.
    EXPECT_EQ(m.rcpt, (std::vector<std::string>{"ann@example.org", "hidden@example.org"}));
    EXPECT_EQ(m.data.substr(m.data.find("\r\n\r\n") + 4),
              ".\r\n..\r\n" + std::string(990, 'x') + "\r\nend\r\n");
  }
  EXPECT_EQ(ids.size(), 2u);
  for (const std::string& s : mail_store::files(home.file("Mail/sent_mail")))
    EXPECT_NE(s.find("Bcc: hidden@example.org"), std::string::npos);

  q.signal(SIGTERM);
  EXPECT_EQ(q.wait_exit(10000), 0) << q.output();
  // The password never reached a file.
  EXPECT_TRUE(read_file(home.file(".quenda/.quendarc")).find("pw-for-smtp") == std::string::npos);
}

TEST(SendTimer, SendsTheOutboxToTheSmtpServer) {
  aiosmtpd_sink sink;
  if (!sink.ok()) GTEST_SKIP() << "aiosmtpd is not available";
  run_with(sink, "");
  // Without "smtpuser" the client greets with HELO.
  for (const auto& m : sink.messages()) EXPECT_FALSE(m.esmtp);
}

TEST(SendTimer, AuthenticatesWithThePasswordCommand) {
  aiosmtpd_options o;
  o.users = {{"tester", "pw-for-smtp"}};
  o.auth_required = true;
  aiosmtpd_sink sink(o);
  if (!sink.ok()) GTEST_SKIP() << "aiosmtpd is not available";
  temp_dir bin;
  std::string cmd = bin.write("pw.sh", "#!/bin/sh\necho pw-for-smtp\n");
  ::chmod(cmd.c_str(), 0700);
  run_with(sink, "smtpuser=tester\nsmtppasscmd=" + cmd + "\n");
  for (const auto& m : sink.messages()) EXPECT_EQ(m.auth_login, "tester");
}

}  // namespace
