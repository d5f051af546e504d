// Folders shared with another MH-style tool (nmh, with a private profile): what it delivers opens
// and lists, and what this program files stays readable to it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "maildir_support.h"

using qu::test::capture_sink;
using qu::test::exists;
using qu::test::mail_dir;

namespace {

// Runs the nmh command line tools and this program's folder code on the same mail directory. The
// fixture writes a private profile whose path is the test store, and mh() runs one tool with it
// and returns its output. The test lets inc deliver two messages, opens them here, files one into
// a new folder, and then has scan list both folders. The folder must be updated before scan runs,
// because the tools see only what is on disk.
const char* const mh_bin = "/usr/bin/mh";

class SharedWithNmh : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so a machine without nmh reports a
    // skip and not a failure.
    if (access((std::string(mh_bin) + "/inc").c_str(), X_OK) != 0)
      GTEST_SKIP() << "nmh is not installed (scripts/install-deps.sh installs it)";
    md.tmp.write("mh/profile", "Path: " + md.mail + "\n");
    // Both variables are set for the one command only; they keep the tools away from the user's
    // own profile and context.
    env = "MH=" + md.tmp.path() + "/mh/profile MHCONTEXT=" + md.tmp.path() + "/mh/context ";
  }
  std::string mh(const std::string& cmd) {
    int status = 0;
    std::string out;
    // Error output is joined to the normal output, so a failing command shows its complaint in the
    // assertion message.
    FILE* p = popen((env + mh_bin + "/" + cmd + " 2>&1").c_str(), "r");
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (p) status = pclose(p);
    EXPECT_EQ(status, 0) << cmd << ": " << out;
    return out;
  }
  mail_dir md;
  std::string env;
};

TEST_F(SharedWithNmh, DeliveredMessagesOpenUnreadAndFiledOnesStayListed) {
  capture_sink sink;
  md.tmp.write("spool",
               "From a@b Tue Mar  5 14:07:00 2024\n"
               "From: Ann Example <ann@example.org>\nSubject: first\n"
               "Date: Tue, 5 Mar 2024 14:07:00 +0000\n\nbody one\n\n"
               "From c@d Tue Mar  5 15:07:00 2024\n"
               "From: Cid <cid@example.org>\nSubject: second\n"
               "Date: Tue, 5 Mar 2024 15:07:00 +0000\n\nbody two\n");
  // The directory is made beforehand because inc would otherwise ask whether to create it.
  mkdir(md.path("inbox").c_str(), 0700);
  mh("inc -file " + md.tmp.path() + "/spool -notruncate +inbox -silent");
  ASSERT_TRUE(exists(md.path("inbox/2")));

  ASSERT_EQ(md.open(), 0);
  EXPECT_EQ(inbox->num_msg, 2);
  EXPECT_EQ(inbox->unread_num, 2);
  ASSERT_EQ(inbox->open(inbox, 0), 0);
  ASSERT_NE(inbox->messages, nullptr);
  msg_rec* first = inbox->messages;
  EXPECT_EQ(first->header->subject, "first");
  ASSERT_NE(first->header->from, nullptr);
  EXPECT_EQ(first->header->from->name, "Ann Example");
  EXPECT_TRUE(first->flags & MF_UNREAD) << "no status header of ours: the time stamps tell";
  EXPECT_EQ(inbox->unread_num, 2) << "opening keeps the read state the count had";

  // file the first message into a new folder; nmh lists both folders as they are now
  folder_rec* work = create_mh_folder(nullptr, "work");
  ASSERT_NE(work, nullptr);
  first->flags |= MF_MOVE;
  first->folder = work;
  ASSERT_EQ(inbox->update(inbox), 0);
  inbox->close(inbox);
  std::string in_work = mh("scan +work -width 80");
  EXPECT_NE(in_work.find("first"), std::string::npos) << in_work;
  EXPECT_NE(in_work.find("Ann"), std::string::npos) << in_work;
  std::string in_inbox = mh("scan +inbox -width 80");
  EXPECT_NE(in_inbox.find("second"), std::string::npos) << in_inbox;
  EXPECT_EQ(in_inbox.find("first"), std::string::npos) << in_inbox;

  // Counts the files again, independently of what the move did to the count in memory.
  ASSERT_EQ(work->rescan(work), 0);
  EXPECT_EQ(work->num_msg, 1);
  EXPECT_TRUE(sink.of_kind(MSG_WARN).empty());
}

}  // namespace
