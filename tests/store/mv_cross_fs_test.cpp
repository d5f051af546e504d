// Moving message files between folders on different file systems, where a rename cannot do it
// and the file is copied and its source removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "store/folders.h"
#include "store/store.h"
#include "store_test_util.h"

namespace {

using qu::test::capture_sink;
using qu::test::read_file;
using qu::test::temp_dir;

const char* const kMsg =
    "From: A <a@example.com>\nSubject: crossing\nQUENDAstatus: 0002\n\nthe body\n";

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// A private directory on a memory file system, removed afterwards.
struct other_fs_dir {
  std::string path;
  other_fs_dir() {
    std::string t = "/dev/shm/quenda-test-XXXXXX";
    if (::mkdtemp(t.data())) path = t;
  }
  ~other_fs_dir() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
};

// Sets or clears the immutable attribute of a directory (nothing can be removed from it, even
// by root); false where the file system does not support it.
bool set_immutable(const std::string& dir, bool on) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int attr = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &attr) == 0;
  if (ok) {
    attr = on ? (attr | FS_IMMUTABLE_FL) : (attr & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &attr) == 0;
  }
  ::close(fd);
  return ok;
}

struct CrossFsMove : ::testing::Test {
  capture_sink sink;
  temp_dir root;
  other_fs_dir far;
  folder_rec src, dst;
  void SetUp() override {
    struct stat a, b;
    if (far.path.empty() || ::stat(root.path().c_str(), &a) != 0 ||
        ::stat(far.path.c_str(), &b) != 0 || a.st_dev == b.st_dev)
      GTEST_SKIP() << "needs a second file system in /dev/shm";
    ::mkdir(root.file("inbox").c_str(), 0700);
    for (auto [f, path] : {std::pair{&src, root.file("inbox")}, {&dst, far.path}}) {
      f->fold_path = path;
      f->sname = f == &src ? "inbox" : "far";
      f->status = F_MH;
      f->move = move_to_folder;
    }
  }
  void TearDown() override {
    for (folder_rec* f : {&src, &dst})
      while (msg_rec* m = f->messages) {
        f->messages = m->next;
        discard_message(m);
      }
  }
  msg_rec* put(long n) {
    root.write("inbox/" + std::to_string(n), kMsg);
    msg_rec* m = get_message(n, &src);
    EXPECT_TRUE(m);
    m->next = src.messages;
    src.messages = m;
    src.num_msg++;
    return m;
  }
};

TEST_F(CrossFsMove, CopiesThenRemovesTheSource) {
  msg_rec* m = put(3);
  ASSERT_EQ(move_to_folder(m, &dst), 0);
  EXPECT_FALSE(exists(root.file("inbox/3")));
  EXPECT_EQ(read_file(far.path + "/1"), kMsg);
  EXPECT_EQ(dst.num_msg, 1);
  EXPECT_EQ(src.messages, nullptr);
}

TEST_F(CrossFsMove, ASourceThatCannotBeRemovedLeavesNoSecondCopy) {
  // copied as it is across the file systems, and written afresh from its changed record
  for (bool modified : {false, true}) {
    SCOPED_TRACE(modified ? "modified" : "as it is");
    capture_sink local;
    msg_rec* m = put(3);
    if (modified) {
      m->header->subject = "changed";
      m->flags |= MF_MODIFIED;
    }
    if (!set_immutable(root.file("inbox"), true)) GTEST_SKIP() << "no immutable attribute here";
    int r = move_to_folder(m, &dst);
    set_immutable(root.file("inbox"), false);
    EXPECT_EQ(r, -1);
    EXPECT_FALSE(local.of_kind(MSG_WARN).empty());
    EXPECT_EQ(read_file(root.file("inbox/3")), kMsg);
    EXPECT_FALSE(exists(far.path + "/1")) << "the message would be in both folders";
    EXPECT_EQ(dst.num_msg, 0);
    EXPECT_EQ(src.messages, m);
    EXPECT_EQ(m->folder, &src);
  }
}

}  // namespace
