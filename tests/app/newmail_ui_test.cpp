// The real program started with mail waiting in its spool and "inconstart" set: the mail is in
// the inbox, the spool is empty and the title counts the unread messages.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/capture_sink.h"
#include "support/gui/gui_support.h"
#include "support/gui/program.h"
#include "transport/spool_fixture.h"

namespace {

using namespace qu::test;

TEST(NewMailAtStart, InconstartFilesTheSpoolAndTheTitleCountsUnread) {
  temp_dir home;
  std::string spool = home.file("spool");
  home.write(".quenda/.quendarc",
             "from=Tester <tester@host.example.org>\nquendaversion=1.1\n"
             "hostname=host.example.org\ninconstart=1\nspool=" +
                 spool + "\n");
  ::chmod(home.file(".quenda").c_str(), 0700);
  ::mkdir(home.file("Mail").c_str(), 0700);
  home.write("spool", mbox_msg("first") + mbox_msg("second", "read already\n", "Status: RO\n") +
                          mbox_msg("third"));

  quenda_process q({{"HOME", home.path()}, {"USER", "tester"}, {"QUENDADIR", ""}, {"QUENDARC", ""}},
                   home.file("out.log"));
  std::string win = wait_window("2 unread", 20000);
  ASSERT_NE(win, "") << "windows: " << run_command("xdotool search --name . getwindowname %@")
                     << "\n" << q.output();

  std::vector<std::string> in = mail_store::files(home.file("Mail/inbox"));
  ASSERT_EQ(in.size(), 3u);
  EXPECT_EQ(field_of(in[0], "Subject"), "first");
  EXPECT_EQ(field_of(in[1], "QUENDAstatus"), "0000");
  EXPECT_NE(field_of(in[2], "X-RDate"), "");
  EXPECT_EQ(read_file(spool), "");
  EXPECT_TRUE(mail_store::files(home.file("Mail/.ftemp")).empty());

  q.signal(SIGTERM);
  EXPECT_EQ(q.wait_exit(10000), 0) << q.output();
}

// Polls `cond` for up to `ms` milliseconds.
template <class F>
bool eventually(F cond, int ms) {
  for (int waited = 0; waited <= ms; waited += 50) {
    if (cond()) return true;
    usleep(50000);
  }
  return false;
}

TEST(NewMailTimer, OnlyWhenIconizedWaitsWhileTheWindowIsShown) {
  temp_dir home;
  std::string spool = home.file("spool");
  home.write(".quenda/.quendarc",
             "from=Tester <tester@host.example.org>\nquendaversion=1.1\n"
             "hostname=host.example.org\ninctime=1\nincwhenicon=1\nspool=" +
                 spool + "\n");
  ::chmod(home.file(".quenda").c_str(), 0700);
  ::mkdir(home.file("Mail").c_str(), 0700);
  std::string mail = mbox_msg("by the timer");
  home.write("spool", mail);

  quenda_process q({{"HOME", home.path()}, {"USER", "tester"}, {"QUENDADIR", ""}, {"QUENDARC", ""}},
                   home.file("out.log"));
  std::string win = wait_window("Quenda", 20000);
  ASSERT_NE(win, "") << q.output();
  // The new-mail timer fires every second, but the window is shown.
  EXPECT_FALSE(eventually([&] { return read_file(spool) != mail; }, 2500));
  EXPECT_TRUE(mail_store::files(home.file("Mail/inbox")).empty());

  // Out of sight (no window manager here to iconify it), the timer retrieves.
  run_command("xdotool windowunmap " + win);
  EXPECT_TRUE(eventually([&] { return read_file(spool).empty(); }, 8000)) << q.output();
  EXPECT_TRUE(eventually([&] { return mail_store::files(home.file("Mail/inbox")).size() == 1; },
                         2000));
  run_command("xdotool windowmap " + win);
  EXPECT_NE(wait_window("1 unread", 5000), "") << window_name(win);

  q.signal(SIGTERM);
  EXPECT_EQ(q.wait_exit(10000), 0) << q.output();
}

}  // namespace
