// The real program retrieving from Dovecot's POP3, driven as a person would: Misc > Retrieve
// Mail brings the "POP account" form, the password typed there logs in, the mail lands in the
// inbox and the title counts it; with "popstorpwd" a second retrieval in the same run asks
// nothing; and no file of the configuration directory holds the password afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "support/capture_sink.h"
#include "support/dovecot.h"
#include "support/gui/gui_support.h"
#include "support/gui/program.h"
#include "support/secret_support.h"
#include "transport/spool_fixture.h"

namespace {

using namespace qu::test;

std::string mail(const std::string& subject) {
  return "From: Sender <s@example.org>\nTo: alice@example.org\nSubject: " + subject +
         "\nDate: Mon, 01 Jan 2024 00:00:00 +0000\n\nbody of " + subject + "\n";
}

bool eventually(const std::function<bool()>& done, int ms) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (done()) return true;
    ::usleep(50000);
  }
  return done();
}

// Misc > Retrieve Mail through the menu bar ("Misc" is the fifth title, at x 237).
bool retrieve(const std::string& win) {
  std::vector<const qu::command*> misc = qu::menu_commands("Misc");
  int item = 0;
  for (size_t i = 0; i < misc.size(); ++i)
    if (std::strcmp(misc[i]->name, "Retrieve Mail") == 0) item = static_cast<int>(i + 1);
  return item > 0 && choose_menu_item(win, 237, item, static_cast<int>(misc.size()));
}

TEST(PopRetrieval, TheAccountFormOnceThenMailInTheInboxAndNoPasswordInAnyFile) {
  const std::string password = "Gui-pw-77";
  dovecot_server server(std::vector<std::pair<std::string, std::string>>{{"alice", password}});
  if (!server.available()) GTEST_SKIP() << server.error();
  server.deliver("alice", mail("first"));
  server.deliver("alice", mail("second"));
  temp_dir home;
  home.write(".quenda/.quendarc",
             "from=Tester <tester@host.example.org>\nquendaversion=1.1\nhostname=host.example.org\n"
             "popretr=1\npophost=127.0.0.1\npoport=" +
                 std::to_string(server.pop3_port()) +
                 "\npopuser=alice\npopstorpwd=1\npopcheckretr=2\nincresults=0\ninconstart=0\n"
                 "spool=" + home.file("no-spool") + "\n");
  ::chmod(home.file(".quenda").c_str(), 0700);
  quenda_process q({{"HOME", home.path()}, {"USER", "tester"}, {"QUENDADIR", ""}, {"QUENDARC", ""}},
                   home.file("out.log"));
  std::string win = wait_window("Quenda", 10000);
  ASSERT_NE(win, "") << q.output();
  settle_boxes(700, 10000);

  ASSERT_TRUE(retrieve(win)) << "the Misc menu did not open";
  std::string form = wait_window("POP account", 10000);
  ASSERT_NE(form, "") << q.output() << server.log();
  // The form comes up under the pointer; the toolkit gives it the keys once the password
  // input is clicked, as a person would do.
  ::usleep(300000);
  click(form, 180, 108);
  run_command("xdotool sleep 0.1 type --delay 20 '" + password + "'");
  run_command("xdotool sleep 0.1 key Return");
  auto inbox = [&] { return mail_store::files(home.file("Mail/inbox")); };
  ASSERT_TRUE(eventually([&] { return inbox().size() == 2; }, 10000)) << q.output() << server.log();
  EXPECT_NE(wait_window("2 unread", 5000), "") << "the title counts the new mail: "
                                               << window_name(win);
  std::vector<std::string> in = inbox();
  EXPECT_EQ(field_of(in[0], "Subject"), "first");
  EXPECT_NE(in[1].find("\n\nbody of second\n"), std::string::npos) << in[1];

  server.deliver("alice", mail("third"));
  ASSERT_TRUE(retrieve(win));
  ASSERT_TRUE(eventually([&] { return inbox().size() == 3; }, 10000)) << q.output();
  EXPECT_TRUE(find_windows("POP account").empty()) << "asked once in the run";
  EXPECT_NE(wait_window("3 unread", 5000), "") << window_name(win);

  q.signal(SIGTERM);
  EXPECT_EQ(q.wait_exit(10000), 0) << q.output();
  EXPECT_EQ(files_holding(home.file(".quenda"), password), std::vector<std::string>{});
  EXPECT_EQ(q.output().find(password), std::string::npos);
}

}  // namespace
