// Deleting a folder leaves all other mail where it was: when its emptying is stopped half way,
// and when messages of other folders are still scheduled to go into it.
#include <gtest/gtest.h>

#include <string>

#include "base/evloop.h"
#include "maildir_support.h"

using qu::test::capture_sink;
using qu::test::exists;
using qu::test::mail_dir;

namespace {

// Checks what a folder deletion must not touch. In the first test Abort stops the emptying, and
// the folder has to survive with its files, record and count. In the second, messages of an open
// folder are scheduled to go into the deleted one, and they have to fall back to their own folder.
TEST(DeleteFolder, AbortWhileEmptyingKeepsTheFolderAndItsMail) {
  capture_sink sink;
  mail_dir md;
  for (int i = 1; i <= 3; ++i) md.put_msg("old", i, "m" + std::to_string(i), true);
  md.tmp.write("Mail/old/notes", "kept");
  ASSERT_EQ(md.open(), 0);
  folder_rec* old = get_mh_folder_by_name("old");
  ASSERT_NE(old, nullptr);
  int before = folders_num;

  qu::the_core_loop().set_pass_hook([](void*) { abortbutton = 1; }, nullptr);
  int r = old->fdelete(old);
  qu::the_core_loop().set_pass_hook(nullptr, nullptr);
  abortbutton = 0;

  EXPECT_EQ(r, -1);
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(exists(md.path("old/" + std::to_string(i)))) << i;
  EXPECT_TRUE(exists(md.path("old/notes")));
  EXPECT_EQ(get_mh_folder_by_name("old"), old);
  EXPECT_EQ(folders_num, before);
  EXPECT_EQ(old->num_msg, 3);
}

TEST(DeleteFolder, MovesAndCopiesScheduledIntoItStayInTheirFolder) {
  capture_sink sink;
  mail_dir md;
  md.put_msg("box", 1, "to move", true);
  md.put_msg("box", 2, "to copy", true);
  ASSERT_EQ(md.open(), 0);
  // The store is already open here, so the folder gets its record from create_mh_folder and not
  // from opening the store.
  mkdir(md.path("gone").c_str(), 0700);
  folder_rec* gone = create_mh_folder(nullptr, "gone");
  ASSERT_NE(gone, nullptr);
  folder_rec* box = get_mh_folder_by_name("box");
  ASSERT_EQ(box->open(box, 0), 0);
  ASSERT_NE(box->messages, nullptr);
  ASSERT_NE(box->messages->next, nullptr);
  msg_rec* moving = box->messages;
  msg_rec* copying = box->messages->next;
  // Flag and folder pointer together form the schedule; nothing has been filed yet.
  moving->flags |= MF_MOVE;
  moving->folder = gone;
  copying->flags |= MF_COPY;
  copying->folder = gone;

  ASSERT_EQ(gone->fdelete(gone), 0);
  EXPECT_EQ(moving->folder, box);
  EXPECT_EQ(copying->folder, box);
  EXPECT_FALSE(moving->flags & (MF_MOVE | MF_COPY));
  EXPECT_FALSE(copying->flags & (MF_MOVE | MF_COPY));
  // With the schedule dropped, this update has nothing to file into the deleted folder, so it
  // succeeds and both files stay.
  EXPECT_EQ(box->update(box), 0);
  EXPECT_TRUE(exists(md.path("box/1")));
  EXPECT_TRUE(exists(md.path("box/2")));
  EXPECT_FALSE(exists(md.path("gone")));
}

}  // namespace
