// The character-set dialog on a real display: the list shows the table, aliases are added and
// deleted through the dialog's steps, and closing stores the user's aliases.
#include <gtest/gtest.h>

#include <string>

#include "config/cfgfile.h"
#include "codec/charset.h"
#include "support/capture_sink.h"
#include "support/test_port.h"
#include "support/gui/gui_support.h"
#include "support/gui/program.h"

#include <forms.h>

#include "mime/charset_ui.h"

namespace {

using namespace qu::test;

std::string line(int n) {
  const char* t = fl_get_browser_line(charset_browser, n);
  return t ? t : "";
}

class CharsetDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(init_toolkit());
    cfg_free();
    reset_charsets();
  }
  void TearDown() override {
    charset_conf_close();
    cfg_free();
    reset_charsets();
  }
  capture_sink sink;
  test_port port;
};

TEST_F(CharsetDialog, ListsTheTableAndAddsAndDeletesAliases) {
  charset_conf_open();
  pump_events(100);
  ASSERT_TRUE(charset_conf_shown());
  EXPECT_NE(wait_window("Character sets", 3000), "");
  EXPECT_EQ(fl_get_browser_maxline(charset_browser), CHARSET_BUILTINS);
  EXPECT_EQ(line(1), charset_line(0));
  EXPECT_EQ(line(CHARSET_BUILTINS), charset_line(CHARSET_BUILTINS - 1));

  fl_select_browser_line(charset_browser, 2);  // iso-8859-1
  port.answer_text("latin1");
  port.answer_text("West");
  CHSET_AAlias_Call(nullptr, 0);
  ASSERT_EQ(port.asked("text"), 2);
  EXPECT_EQ(port.calls[0].prompt, "New alias name of charset iso-8859-1:");
  EXPECT_EQ(port.calls[1].prompt, "Enter charset description:");
  ASSERT_EQ(fl_get_browser_maxline(charset_browser), CHARSET_BUILTINS + 1);
  EXPECT_EQ(line(CHARSET_BUILTINS + 1).substr(0, 36), "latin1      West        iso-8859-1  ");

  // An alias cannot take aliases; a cancelled question changes nothing.
  fl_select_browser_line(charset_browser, 12);  // iso8859-1
  CHSET_AAlias_Call(nullptr, 0);
  EXPECT_TRUE(sink.has(MSG_WARN, "Can not make alias to alias"));
  fl_select_browser_line(charset_browser, 3);
  CHSET_AAlias_Call(nullptr, 0);  // no answer queued: the question is cancelled
  EXPECT_EQ(fl_get_browser_maxline(charset_browser), CHARSET_BUILTINS + 1);

  fl_select_browser_line(charset_browser, 12);
  CHSET_DAlias_Call(nullptr, 0);
  EXPECT_TRUE(sink.has(MSG_WARN, "This is a predefined alias\ncan not delete it"));

  charset_conf_close();
  EXPECT_STREQ(b_getcfg_str(nullptr, "iso-8859-1Alias", ""), "latin1 West");

  // Deleting it again in a second session removes the stored key.
  charset_conf_open();
  fl_select_browser_line(charset_browser, CHARSET_BUILTINS + 1);
  CHSET_DAlias_Call(nullptr, 0);
  EXPECT_EQ(fl_get_browser_maxline(charset_browser), CHARSET_BUILTINS);
  charset_conf_close();
  EXPECT_FALSE(cfg_exist("iso-8859-1Alias"));
}

}  // namespace
