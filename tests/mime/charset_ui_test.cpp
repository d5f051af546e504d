// The character-set dialog on a real display: the list shows the table, aliases are added and
// deleted through the dialog's steps, and closing stores the user's aliases.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "config/cfgfile.h"
#include "codec/charset.h"
#include "support/capture_sink.h"
#include "support/gui/gui_support.h"
#include "support/gui/program.h"

#include <forms.h>

#include "mime/charset_ui.h"

namespace {

using namespace qu::test;

std::deque<std::string> g_answers;
std::deque<std::string> g_questions;
std::string scripted(const char* question, const char*) {
  g_questions.push_back(question);
  if (g_answers.empty()) return {};
  std::string a = g_answers.front();
  g_answers.pop_front();
  return a;
}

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
    g_answers.clear();
    g_questions.clear();
    old = set_charset_asker(scripted);
  }
  void TearDown() override {
    charset_conf_close();
    set_charset_asker(old);
    cfg_free();
    reset_charsets();
  }
  capture_sink sink;
  charset_asker old = nullptr;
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
  g_answers = {"latin1", "West"};
  CHSET_AAlias_Call(nullptr, 0);
  ASSERT_EQ(g_questions.size(), 2u);
  EXPECT_EQ(g_questions[0], "New alias name of charset iso-8859-1:");
  EXPECT_EQ(g_questions[1], "Enter charset description:");
  ASSERT_EQ(fl_get_browser_maxline(charset_browser), CHARSET_BUILTINS + 1);
  EXPECT_EQ(line(CHARSET_BUILTINS + 1).substr(0, 36), "latin1      West        iso-8859-1  ");

  // An alias cannot take aliases; a cancelled question changes nothing.
  fl_select_browser_line(charset_browser, 12);  // iso8859-1
  CHSET_AAlias_Call(nullptr, 0);
  EXPECT_TRUE(sink.has(MSG_WARN, "Can not make alias to alias"));
  fl_select_browser_line(charset_browser, 3);
  g_answers.clear();
  CHSET_AAlias_Call(nullptr, 0);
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
