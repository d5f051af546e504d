// The real program: a double click on an unread message opens its viewer, the file and the
// title record the reading, and the viewer's size is kept in the configuration at the end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "msgwin_test_util.h"
#include "support/capture_sink.h"
#include "support/gui/gui_support.h"
#include "support/gui/program.h"

namespace {

using namespace qu::test;

TEST(ViewerProgram, DoubleClickOpensTheViewerAndTheReadingIsKept) {
  temp_dir home;
  home.write(".quenda/.quendarc",
             "from=Tester <tester@host.example.org>\nquendaversion=1.1\n"
             "hostname=host.example.org\nmsgformsize=640 480\n");
  ::chmod((home.path() + "/.quenda").c_str(), 0700);
  std::string msgfile = home.write("Mail/inbox/1", msgwin_fixture("plain-unread.msg"));
  quenda_process q({{"HOME", home.path()}, {"USER", "tester"}, {"QUENDADIR", ""},
                    {"QUENDARC", ""}},
                   home.file("out.log"));
  std::string main = wait_window("1 unread", 15000);
  ASSERT_FALSE(main.empty()) << q.output();
  settle_boxes(300, 3000);

  // The first line of the message list (the list starts 70 pixels down, right of the folders).
  int status = 0;
  run_command("xdotool mousemove --sync --window " + main +
                  " 450 78 click --repeat 2 --delay 80 1",
              &status);
  ASSERT_EQ(status, 0);
  std::string viewer = wait_window("Lunch on Friday", 10000);
  ASSERT_FALSE(viewer.empty()) << q.output();
  EXPECT_FALSE(wait_window("Quenda", 5000).empty()) << "no unread mail left in the title";
  EXPECT_NE(read_file(msgfile).find("QUENDAstatus: 0000\n"), std::string::npos);
  EXPECT_TRUE(file_reads_as_read(msgfile));

  q.signal(SIGTERM);
  EXPECT_EQ(q.wait_exit(15000), 0) << q.output();
  EXPECT_NE(read_file(home.file(".quenda/.quendarc")).find("msgformsize=640 480"),
            std::string::npos);
  EXPECT_NE(read_file(msgfile).find("Yes, at noon."), std::string::npos);
}

}  // namespace
