// Deleting a folder whose emptying was stopped half way: what the user chose to keep stays.
#include <gtest/gtest.h>

#include <string>

#include "base/evloop.h"
#include "maildir_support.h"

using qu::test::capture_sink;
using qu::test::exists;
using qu::test::mail_dir;

namespace {

// Deletes a folder of three messages and a stray file while Abort is pressed on event loop passes.
// The deletion has to give up with -1 and leave the messages, the stray file, the table entry and
// the count as they were.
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
  // The flag is global, so it is cleared before anything else runs in this process.
  abortbutton = 0;

  EXPECT_EQ(r, -1);
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(exists(md.path("old/" + std::to_string(i)))) << i;
  EXPECT_TRUE(exists(md.path("old/notes")));
  EXPECT_EQ(get_mh_folder_by_name("old"), old);
  EXPECT_EQ(folders_num, before);
  EXPECT_EQ(old->num_msg, 3);
}

}  // namespace
