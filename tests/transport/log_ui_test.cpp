// The log window on a real display: warnings reach it while hidden, it shows and hides, and
// "To file" copies every line into the log file.
#include <gtest/gtest.h>

#include <string>

#include "base/report.h"
#include "support/capture_sink.h"
#include "support/gui/gui_support.h"
#include "support/gui/program.h"
#include "base/log.h"

#include <forms.h>

#include "transport/log_ui.h"

namespace {

using namespace qu::test;

// A std::string must not be built from a null pointer, so a line the browser does not have reads
// as empty and the comparison fails normally.
std::string browser_line(int n) {
  const char* t = fl_get_browser_line(log_obj, n);
  return t ? t : "";
}

TEST(LogWindow, WarningsReachTheHiddenWindowAndShowLater) {
  ASSERT_TRUE(init_toolkit());
  capture_sink sink;
  log_init();
  // The log window is shared by the tests of this process, so it is emptied before lines are
  // counted.
  log_clear();
  display_msg(MSG_WARN, "copy", "Can not copy message %d", 7);
  display_msg(MSG_LOG, "startup", "Opening all folders");
  EXPECT_FALSE(log_shown());
  ASSERT_EQ(fl_get_browser_maxline(log_obj), 2);
  // Both kinds carry their source as a prefix, but only warnings get "WARN: " before it.
  EXPECT_EQ(browser_line(1), "WARN: copy: Can not copy message 7");
  EXPECT_EQ(browser_line(2), "startup: Opening all folders");

  bool menu_state = false;
  static bool* state = &menu_state;
  set_log_menu_hook([](bool shown) { *state = shown; });
  // Each call toggles the window: this one shows it, the next one hides it, and the hook is told
  // the new state both times.
  log_win();
  pump_events(200);
  EXPECT_TRUE(log_shown());
  EXPECT_TRUE(menu_state);
  EXPECT_NE(wait_window("Log window", 3000), "");
  EXPECT_EQ(fl_get_browser_maxline(log_obj), 2) << "lines logged while hidden are kept";

  log_win();
  pump_events(100);
  EXPECT_FALSE(log_shown());
  EXPECT_FALSE(menu_state);
  // The hook writes to menu_state through the pointer, so it must be gone before that local
  // variable is.
  set_log_menu_hook(nullptr);
}

TEST(LogWindow, ClearEmptiesTheWindowButNotTheFile) {
  ASSERT_TRUE(init_toolkit());
  capture_sink sink;
  temp_dir dir;
  log_init();
  std::string path = dir.file("quendalog.txt");
  // The file has to be open before the first message, since the test expects that line in it even
  // after the window is cleared.
  ASSERT_EQ(log_open_file(path.c_str()), 0);
  display_msg(MSG_LOG, "pop", "-> USER tester");
  log_clear();
  EXPECT_EQ(fl_get_browser_maxline(log_obj), 0);
  display_msg(MSG_WARN, "pop", "Connection refused");
  // Closing adds the "finished" line checked below, so the file is read only afterwards.
  log_close_fd();
  std::string text = read_file(path);
  EXPECT_NE(text.find("pop: -> USER tester\n"), std::string::npos);
  EXPECT_NE(text.find("WARN: pop: Connection refused\n"), std::string::npos);
  EXPECT_NE(text.find("--- Quenda log finished: "), std::string::npos);
}

}  // namespace
