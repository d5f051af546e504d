// The viewer's commands without a display: a window slot with a message and a test window port
// standing in for the window, over folders in a temporary directory.
#include "msgwin/viewer_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>

#include "config/cfgfile.h"
#include "config/identity.h"
#include "msgwin/msg.h"
#include "msgwin_test_util.h"
#include "support/test_port.h"

using namespace qu::test;

namespace {

// Drives the viewer's commands by slot number. The sink, port and folders under dir are new for
// each test, while the slot table, feature hooks, trash pointer and configuration are globals
// shared by all tests, so TearDown has to put them back.
class ViewerCommands : public ::testing::Test {
 protected:
  void SetUp() override { reset_msgwin(); }
  void TearDown() override {
    reset_msgwin();
    qu::viewer_feature_hooks() = qu::viewer_features{};
    // trash can point at a folder local to the test body, which is already destroyed when TearDown
    // runs, so the pointer must not outlive the test.
    trash = nullptr;
    cfg_free();
  }
  // Fills a free slot by hand, as if a viewer had been opened on msg, and returns its index, the
  // number the commands take. The slot must be filled before any command runs on it.
  int show(msg_rec* msg) {
    int i = qu::free_msg_slot();
    mf_arr[i] = new msg_window;
    mf_arr[i]->mode = MW_VIEW;
    mf_arr[i]->msg = msg;
    qu::mark_viewed(msg);
    return i;
  }
  capture_sink sink;
  test_port port;
  temp_dir dir;
};

TEST_F(ViewerCommands, TheMenuAndTheLetterKeysComeFromOneTable) {
  std::set<char> letters;
  int menu_items = 0;
  for (const qu::viewer_command& c : qu::viewer_commands()) {
    ASSERT_NE(c.run, nullptr) << c.name;
    if (c.letter) {
      // insert() reports false in second when the letter is already in the set, so a key given to
      // two commands fails here. A letter of 0 means the command has no key and is skipped.
      EXPECT_TRUE(letters.insert(c.letter).second) << "two commands on " << c.letter;
    }
    if (!(c.flags & qu::VC_KEY_ONLY)) ++menu_items;
  }
  // Menu item numbers start at 1 and MV_PRINT is the last, so the count of rows not marked
  // VC_KEY_ONLY must equal it.
  EXPECT_EQ(menu_items, qu::MV_PRINT) << "one row per Message menu item";
  // The row of an item is found at its number minus one, so the table has to keep the order of the
  // item numbers.
  EXPECT_EQ(qu::viewer_command_label(qu::viewer_commands()[qu::MV_REPLY_ALL - 1]),
            "Reply to All (Alt+R)");
  EXPECT_STREQ(qu::viewer_commands()[qu::MV_SHOW_HEADER - 1].name, "Show Header");
  ASSERT_NE(qu::viewer_command_for_letter('d'), nullptr);
  EXPECT_STREQ(qu::viewer_command_for_letter('d')->name, "Delete");
  EXPECT_EQ(qu::viewer_command_for_letter('q'), nullptr);
}

TEST_F(ViewerCommands, DeleteShowsTheNextMessageOrClosesWithViewexit) {
  test_folder in(dir, "inbox");
  test_folder tr(dir, "trash", FF_TRASH);
  trash = &tr.f;
  msg_rec* a = in.add(1, msgwin_fixture("plain-unread.msg"));
  msg_rec* b = in.add(2, msgwin_fixture("base64-text.msg"));
  in.add(3, msgwin_fixture("qp-soft-breaks.msg"));
  int i = show(a);
  // With viewexit not set, deleting message 1 moves its file to the trash folder and the same slot
  // goes on to message 2.
  qu::viewer_message_command(i, qu::MV_DELETE);
  EXPECT_FALSE(in.has_file(1));
  EXPECT_EQ(tr.files(), 1);
  ASSERT_NE(mf_arr[i], nullptr);
  EXPECT_EQ(mf_arr[i]->msg, b);
  EXPECT_EQ(port.drew("viewer update " + std::to_string(i)), 1);

  b_putcfg_int(conf_name, "viewexit", 1);
  // The same command reached through its letter key. The window shows message 2 by now, so that
  // file goes, and viewexit closes the viewer instead of showing message 3.
  qu::viewer_command_for_letter('d')->run(i);
  EXPECT_FALSE(in.has_file(2));
  EXPECT_EQ(port.drew("viewer close " + std::to_string(i)), 1);
  EXPECT_FALSE(b->next && (b->next->flags & MF_LOCKED)) << "the next message is not held";
}

TEST_F(ViewerCommands, MoveAndSaveAskThroughThePortAndACancelChangesNothing) {
  test_folder in(dir, "inbox");
  test_folder work(dir, "work");
  msg_rec* a = in.add(1, msgwin_fixture("plain-unread.msg"));
  in.add(2, msgwin_fixture("base64-text.msg"));
  int i = show(a);

  // A null folder stands for a cancelled question; the port hands out the answer when the command
  // asks.
  port.answer_folder(nullptr);
  qu::viewer_message_command(i, qu::MV_MOVE);
  EXPECT_TRUE(in.has_file(1)) << "cancelled: nothing moved";
  ASSERT_EQ(port.asked("folder"), 1);
  EXPECT_EQ(port.calls[0].title, "Move to");

  std::string out = dir.file("saved.msg");
  port.answer_file(std::nullopt);
  qu::viewer_message_command(i, qu::MV_SAVE_FILE);
  EXPECT_EQ(::access(out.c_str(), F_OK), -1);
  port.answer_file(out);
  qu::viewer_message_command(i, qu::MV_SAVE_FILE);
  // The saved file must equal the stored one byte for byte. This is compared before the move
  // below, which takes file 1 out of the inbox.
  EXPECT_EQ(read_file(out), read_file(in.path(1)));

  port.answer_folder(&work.f);
  qu::viewer_message_command(i, qu::MV_MOVE);
  EXPECT_FALSE(in.has_file(1));
  EXPECT_TRUE(work.has_file(1));
}

TEST_F(ViewerCommands, ShowHeaderTogglesAndFeaturesOfLaterVersionsSaySo) {
  test_folder in(dir, "inbox");
  int i = show(in.add(1, msgwin_fixture("plain-unread.msg")));
  qu::viewer_message_command(i, qu::MV_SHOW_HEADER);
  EXPECT_TRUE(mf_arr[i]->mode & MW_HEADER);
  qu::viewer_message_command(i, qu::MV_SHOW_HEADER);
  EXPECT_FALSE(mf_arr[i]->mode & MW_HEADER);
  // The count covers both toggles: one redraw of the text for switching the header on and one for
  // switching it off.
  EXPECT_EQ(port.drew("viewer text " + std::to_string(i)), 2);

  struct row {
    int item;
    const char* what;
  } rows[] = {{qu::MV_REPLY_ALL, "Reply"},      {qu::MV_FORWARD, "Forward"},
              {qu::MV_UUDECODE, "Uudecode"},    {qu::MV_SAVE_FROM, "Address book"}};
  for (const row& r : rows) {
    // Cleared for each row, so that a message left by an earlier command cannot satisfy the check.
    sink.clear();
    qu::viewer_message_command(i, r.item);
    EXPECT_TRUE(sink.has(MSG_MSG, std::string(r.what) + " is not available yet")) << r.what;
  }

  // An installed feature gets the chosen text; the window stays busy while it runs.
  static std::string got;
  // Static, like got, because the hook is a lambda without captures and could not reach ordinary
  // locals.
  static int all;
  qu::viewer_feature_hooks().reply = [](msg_rec*, const char* sel, int a) {
    got = sel ? sel : "(none)";
    all = a;
    return 0;
  };
  port.selection = "quoted part";
  qu::viewer_message_command(i, qu::MV_REPLY_SENDER);
  EXPECT_EQ(got, "quoted part");
  EXPECT_EQ(all, 0);
  EXPECT_TRUE(mf_arr[i]->mode & MW_BUSY);
  // The busy flag outlasts the hook's return, so the test takes it off itself.
  mf_arr[i]->mode &= ~MW_BUSY;
}

TEST_F(ViewerCommands, StepsMoveTheWindowToTheNextMessage) {
  test_folder in(dir, "inbox");
  msg_rec* a = in.add(1, msgwin_fixture("plain-unread.msg"));
  msg_rec* b = in.add(2, msgwin_fixture("base64-text.msg"));
  // Replaces the choice of the next message with a plain walk along the folder's list, which gives
  // null after message 2.
  qu::msgwin_hooks().next_msg = [](int, msg_rec* m) { return m->next; };
  int i = show(a);
  qu::viewer_step(i, qu::STEP_NEXT);
  EXPECT_EQ(mf_arr[i]->msg, b);
  EXPECT_FALSE(a->flags & MF_LOCKED) << "the message left is let go";
  EXPECT_EQ(port.drew("viewer update " + std::to_string(i)), 1);
  // The hook returns null here, and the slot must keep its message rather than become empty.
  qu::viewer_step(i, qu::STEP_NEXT);
  EXPECT_EQ(mf_arr[i]->msg, b) << "nothing after the last";
}

}  // namespace
