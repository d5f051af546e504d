// The main window's commands without a display: the table the menus are built from, and the
// commands themselves on a real mail directory, redrawing through a test window port.
#include "app/commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "app/main_window_ui.h"
#include "base/report.h"
#include "config/cfgfile.h"
#include "config/identity.h"
#include "store/folders.h"
#include "store/maildir_support.h"
#include "support/capture_sink.h"
#include "support/test_port.h"

namespace {

using namespace qu::test;

TEST(CommandTable, EveryRowBelongsToAMenuAndKeysAreUnique) {
  std::set<std::string> menus(qu::main_menus().begin(), qu::main_menus().end());
  std::set<std::string> keys;
  for (const qu::command& c : qu::main_commands()) {
    ASSERT_NE(c.name, nullptr);
    ASSERT_NE(c.key, nullptr) << c.name;
    EXPECT_TRUE(menus.count(c.menu)) << c.name << " in an unknown menu " << c.menu;
    if (*c.key) {
      EXPECT_TRUE(keys.insert(c.key).second) << "two commands on " << c.key;
    }
  }
  // The menu bar's items as the window shows them.
  std::vector<const qu::command*> misc = qu::menu_commands("Misc");
  ASSERT_GE(misc.size(), 7u);
  EXPECT_EQ(qu::command_label(*misc[MISC_RETRIEVE - 1]), "Retrieve Mail (Alt+N)");
  EXPECT_STREQ(misc[MISC_LOG - 1]->name, "Log");
  EXPECT_TRUE(misc[MISC_LOG - 1]->flags & qu::CMD_TOGGLE);
  EXPECT_EQ(qu::command_for_key("Alt+N"), misc[MISC_RETRIEVE - 1]);
  EXPECT_EQ(qu::command_for_key("alt+x"), qu::menu_commands("File")[2]);
  EXPECT_EQ(qu::command_for_key("Alt+Q"), nullptr);
}

TEST(CommandTable, ACommandThatComesLaterSaysSoAndOutOfRangeItemsDoNothing) {
  capture_sink sink;
  qu::command_context ctx;
  EXPECT_EQ(qu::run_menu_item("Message", 1, ctx), -1);
  ASSERT_EQ(sink.of_kind(MSG_WARN).size(), 1u);
  EXPECT_EQ(sink.of_kind(MSG_WARN)[0].title, "Message");
  EXPECT_EQ(sink.of_kind(MSG_WARN)[0].text, "View (Alt+V): not available yet");
  sink.clear();
  EXPECT_EQ(qu::run_menu_item("Message", 0, ctx), -1);
  EXPECT_EQ(qu::run_menu_item("Message", 99, ctx), -1);
  EXPECT_EQ(qu::run_menu_item("Nowhere", 1, ctx), -1);
  EXPECT_TRUE(sink.entries.empty());
}

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    md.put_msg("inbox", 1, "Welcome", true);
    md.put_msg("inbox", 2, "Old news", false);
    md.put_msg("work", 1, "Budget", true);
    md.put_msg("work", 2, "Report", false);
    md.put_msg("trash", 1, "Thrown away", false);
    ASSERT_EQ(md.open(), 0);
    work = get_mh_folder_by_name("work");
    ASSERT_NE(work, nullptr);
    current_folder = inbox;
    ASSERT_EQ(inbox->open(inbox, 0), 0);
    current_index = 0;
    current_message = inbox->messages;
  }
  void TearDown() override {
    current_folder = nullptr;
    current_message = nullptr;
    current_index = 0;
    cfg_free();
  }
  capture_sink sink;
  test_port port;
  mail_dir md;
  folder_rec* work = nullptr;
};

TEST_F(Commands, FolderDeleteAndRenameAreNotForSystemFolders) {
  qu::command_context ctx;
  for (const char* name : {"Delete", "Rename"}) {
    const qu::command* c = nullptr;
    for (const qu::command* f : qu::menu_commands("Folder"))
      if (std::strcmp(f->name, name) == 0) c = f;
    ASSERT_NE(c, nullptr) << name;
    ASSERT_NE(c->enabled, nullptr) << name;
    current_folder = inbox;
    EXPECT_FALSE(c->enabled(ctx)) << name << " on the inbox";
    current_folder = work;
    EXPECT_TRUE(c->enabled(ctx)) << name << " on an ordinary folder";
  }
}

TEST_F(Commands, MiscRetrievesMailAndShowsTheLogThroughThePort) {
  std::string spool = md.tmp.write(
      "spool", "From someone@example.org Sat Dec 19 10:00:00 2026\nFrom: someone@example.org\n"
               "Subject: Fresh\n\nnew mail\n");
  b_putcfg_str(conf_name, "spool", spool.c_str());
  b_putcfg_int(conf_name, "incresults", 0);
  int before = inbox->num_msg;
  qu::command_context ctx;
  ASSERT_EQ(qu::run_menu_item("Misc", MISC_RETRIEVE, ctx), 0);
  EXPECT_EQ(inbox->num_msg, before + 1);
  EXPECT_EQ(read_file(spool), "") << "the spool is emptied";
  EXPECT_EQ(busy, 0);
  EXPECT_GE(port.drew("restore message list"), 1) << "the lists show the new mail";
  ASSERT_EQ(qu::run_menu_item("Misc", MISC_LOG, ctx), 0);
  EXPECT_EQ(port.drew("show log"), 1);
}

TEST_F(Commands, OpeningAFolderMakesItCurrentAndAFailureReopensTheOldOne) {
  ASSERT_EQ(open_current_folder(work, 0), 0);
  EXPECT_EQ(current_folder, work);
  EXPECT_TRUE(work->status & FF_OPENED);
  EXPECT_FALSE(inbox->status & FF_OPENED) << "the previous folder was closed";
  EXPECT_EQ(current_message, work->messages);
  EXPECT_EQ(port.drew("message list"), 1);
  ASSERT_FALSE(port.drawn_folders.empty());
  EXPECT_EQ(port.drawn_folders.back(), work) << "its line is the chosen one";

  // A folder that does not open: the previous one is open and chosen again, and it is said.
  folder_rec broken = *inbox;
  broken.messages = nullptr;
  broken.open = [](folder_rec*, int) { return -1; };
  port.drawn_folders.clear();
  EXPECT_EQ(open_current_folder(&broken, 0), -1);
  EXPECT_EQ(current_folder, work);
  EXPECT_TRUE(work->status & FF_OPENED);
  ASSERT_EQ(port.drawn_folders.size(), 1u);
  EXPECT_EQ(port.drawn_folders[0], work);
  EXPECT_TRUE(sink.has(MSG_WARN, "Can not open folder"));
}

TEST_F(Commands, MovingAndCopyingTheChosenMessagesSchedulesAndAppliesThem) {
  msg_rec* first = inbox->messages;
  ASSERT_NE(first, nullptr);
  copy_messages(work, {first});
  EXPECT_TRUE(exists(md.path("inbox/1")));
  EXPECT_EQ(work->num_msg, 3);
  EXPECT_EQ(port.drew("title"), 1) << "a copy of an unread message counts";
  first = inbox->messages;
  move_messages(work, {first});
  EXPECT_FALSE(exists(md.path("inbox/1")));
  EXPECT_EQ(work->num_msg, 4);
  EXPECT_EQ(current_folder->num_msg, 1);
  EXPECT_NE(current_message, nullptr) << "the current message moved: the next one is current";
  EXPECT_EQ(busy, 0);
  EXPECT_GE(port.drew("restore message list"), 1);
  move_messages(nullptr, {});
  EXPECT_TRUE(sink.has(MSG_WARN, "Move to Folder: not available yet"));
}

TEST_F(Commands, StepsSkipLockedMessagesAndDeleteGoesToTheTrash) {
  msg_rec* a = inbox->messages;
  ASSERT_NE(a, nullptr);
  msg_rec* b = a->next;
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(next_msg(0, a), b);
  EXPECT_EQ(prev_msg(0, b), a);
  EXPECT_EQ(prev_msg(0, a), nullptr);
  b->flags |= MF_LOCKED;
  EXPECT_EQ(next_msg(0, a), nullptr) << "a message held by a window is skipped";
  EXPECT_EQ(delete_msg(b), b) << "and not deleted";
  b->flags &= ~MF_LOCKED;

  int in_trash = trash->num_msg;
  EXPECT_EQ(delete_msg(a), b);
  EXPECT_EQ(current_message, b);
  EXPECT_FALSE(exists(md.path("inbox/1")));
  EXPECT_EQ(trash->num_msg, in_trash + 1);
  EXPECT_EQ(port.drew("restore message list"), 1);

  empty_trash_folders();
  EXPECT_EQ(trash->num_msg, 0);
}

}  // namespace
