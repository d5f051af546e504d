// A copy is a message of its own: what was scheduled for the original (sending it, deleting or
// moving it) is not done a second time to the copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "maildir_support.h"

using qu::test::capture_sink;
using qu::test::mail_dir;

namespace {

std::vector<std::string> g_sent;
int record_send(msg_rec* m) {
  g_sent.push_back(m->folder ? m->folder->sname : "?");
  return 0;
}

TEST(CopyToFolder, TheCopyDoesNotCarryTheOriginalsScheduledSend) {
  capture_sink sink;
  mail_dir md;
  md.put_msg("outbox", 1, "to send", false);
  mkdir(md.path("keep").c_str(), 0700);
  ASSERT_EQ(md.open(), 0);
  folder_rec* keep = get_mh_folder_by_name("keep");
  ASSERT_EQ(outbox->open(outbox, 0), 0);
  ASSERT_EQ(keep->open(keep, 0), 0);
  msg_rec* m = outbox->messages;
  ASSERT_NE(m, nullptr);
  m->flags |= MF_SEND | MF_COPY;
  m->folder = keep;

  g_sent.clear();
  set_send_function(record_send);
  outbox->update(outbox);  // makes the copy
  keep->update(keep);
  outbox->update(outbox);  // sends the original
  keep->update(keep);
  set_send_function(nullptr);

  ASSERT_NE(keep->messages, nullptr) << "the copy is in the open folder";
  EXPECT_FALSE(keep->messages->flags & MF_SEND);
  ASSERT_EQ(g_sent.size(), 1u) << "sent more than once";
  EXPECT_EQ(g_sent[0], "outbox");
}

}  // namespace
