// Closing every folder at the end carries out moves and copies still scheduled between them,
// whichever order the folders have in the tables.
#include <gtest/gtest.h>

#include <string>

#include "maildir_support.h"

using qu::test::capture_sink;
using qu::test::exists;
using qu::test::mail_dir;

namespace {

// Schedules one move and one copy from an open folder into the inbox, then closes all folders
// without calling update first. Closing has to carry both out although the inbox stands earlier in
// the mailbox table than the source. The files on disk are the evidence, since the records may not
// be used after closing.
TEST(CloseAllFolders, ScheduledMovesAndCopiesReachFoldersClosedBefore) {
  capture_sink sink;
  mail_dir md;
  md.put_msg("zzz", 1, "moving", true);
  md.put_msg("zzz", 2, "copied", true);
  ASSERT_EQ(md.open(), 0);
  folder_rec* src = get_mh_folder_by_name("zzz");
  ASSERT_NE(src, nullptr);
  int src_at = -1, inbox_at = -1;
  for (int i = 0; i < folders_num; ++i) {
    if (mailbox[i] == src) src_at = i;
    if (mailbox[i] == inbox) inbox_at = i;
  }
  ASSERT_LT(inbox_at, src_at) << "the destination must come first in the table";
  ASSERT_EQ(src->open(src, 0), 0);
  for (msg_rec* m = src->messages; m; m = m->next) {
    // Message 1 is moved and message 2 copied, so afterwards only zzz/2 remains in the source
    // while the inbox has both.
    m->flags |= m->num == 1 ? MF_MOVE : MF_COPY;
    m->folder = inbox;
  }

  close_all_folders();

  EXPECT_FALSE(exists(md.path("zzz/1")));
  EXPECT_TRUE(exists(md.path("zzz/2")));
  ASSERT_TRUE(exists(md.path("inbox/1")));
  ASSERT_TRUE(exists(md.path("inbox/2")));
  EXPECT_NE(qu::test::read_file(md.path("inbox/1")).find("Subject: moving\n"), std::string::npos);
  EXPECT_NE(qu::test::read_file(md.path("inbox/2")).find("Subject: copied\n"), std::string::npos);
}

}  // namespace
