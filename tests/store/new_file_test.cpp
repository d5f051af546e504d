// New message files written straight into a folder, by each way the system may offer: the
// bytes, the numbers, the times that tell the read state, and what is left when it fails.
#include "store/new_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/fileutil.h"
#include "store/fmail.h"
#include "store/records.h"
#include "support/capture_sink.h"

namespace {

using qu::new_file_way;
using qu::test::read_file;

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.insert(e->d_name);
    ::closedir(d);
  }
  return out;
}

class NewFile : public ::testing::TestWithParam<new_file_way> {
 protected:
  void SetUp() override {
    qu::new_file_first_way = GetParam();
    folder_.fold_path = dir_.path() + "/inbox";
    ::mkdir(folder_.fold_path.c_str(), 0700);
  }
  void TearDown() override { qu::new_file_first_way = new_file_way::unnamed; }
  // Writes `head` and `body` as one file; the numbers offered to the callback go to *offered.
  long write(qu::folder_file_writer& w, std::string head, std::string body, bool read = false,
             std::vector<long>* offered = nullptr, bool go_on = true) {
    iovec pieces[2] = {{head.data(), head.size()}, {body.data(), body.size()}};
    return w.write(pieces, 2, read, [&](long n) {
      if (offered) offered->push_back(n);
      return go_on;
    });
  }
  std::string path(long n) const { return folder_.fold_path + "/" + std::to_string(n); }

  qu::test::temp_dir dir_;
  folder_rec folder_;
};

TEST_P(NewFile, FollowsTheHighestNumberWithWholeFilesAndTheirReadState) {
  dir_.write("inbox/1", "one");
  dir_.write("inbox/5", "five");
  dir_.write("inbox/junk", "x");
  dir_.write("inbox/0099", "not a message number");
  qu::folder_file_writer w(&folder_);
  EXPECT_EQ(write(w, "Subject: a\n\n", "first\n"), 6);
  EXPECT_EQ(write(w, "Subject: b\n\n", std::string(100000, 'b'), true), 7);
  EXPECT_EQ(write(w, "", ""), 8) << "an empty file is a file too";
  // The times first: reading the files below counts as reading them.
  struct stat unread, read;
  ASSERT_EQ(::stat(path(6).c_str(), &unread), 0);
  ASSERT_EQ(::stat(path(7).c_str(), &read), 0);
  EXPECT_EQ(unread.st_mode & 07777, 0600u);
  EXPECT_EQ(read.st_mode & 07777, 0600u);
  auto later = [](const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
  };
  // As a message file read again tells: seen after its last change means read.
  EXPECT_FALSE(later(unread.st_atim, unread.st_mtim));
  EXPECT_TRUE(later(read.st_atim, read.st_mtim));
  EXPECT_EQ(read_file(path(6)), "Subject: a\n\nfirst\n");
  EXPECT_EQ(read_file(path(7)), "Subject: b\n\n" + std::string(100000, 'b'));
  EXPECT_EQ(read_file(path(8)), "");
  EXPECT_EQ(read_file(path(5)), "five");
  EXPECT_EQ(entries(folder_.fold_path),
            (std::set<std::string>{"1", "5", "6", "7", "8", "junk", "0099"}))
      << "no private name is left behind";
}

TEST_P(NewFile, ANumberTakenMeanwhileIsSkippedAndItsFileKept) {
  qu::folder_file_writer w(&folder_);
  EXPECT_EQ(write(w, "a\n\n", ""), 1);
  // Another program files messages 2 and 3 after our look at the directory.
  dir_.write("inbox/2", "theirs 2");
  dir_.write("inbox/3", "theirs 3");
  std::vector<long> offered;
  EXPECT_EQ(write(w, "b\n\n", "ours", false, &offered), 4);
  EXPECT_EQ(offered, (std::vector<long>{2, 3, 4})) << "each name is announced before it is given";
  EXPECT_EQ(read_file(path(2)), "theirs 2");
  EXPECT_EQ(read_file(path(3)), "theirs 3");
  EXPECT_EQ(read_file(path(4)), "b\n\nours");
  EXPECT_EQ(write(w, "c\n\n", ""), 5);
}

TEST_P(NewFile, StagedFilesTakeTheirForeseenNumbersUntilOneIsTakenThenAnnounceEachAgain) {
  qu::folder_file_writer w(&folder_);
  std::string a = "a\n\n", b = "b\n\n", c = "c\n\n", d = "d\n\n";
  auto stage = [&](std::string& text, qu::staged_file* f) {
    iovec piece = {text.data(), text.size()};
    return w.stage(&piece, 1, false, f);
  };
  qu::staged_file fa, fb, fc;
  ASSERT_EQ(stage(a, &fa), 0);
  ASSERT_EQ(stage(b, &fb), 0);
  ASSERT_EQ(stage(c, &fc), 0);
  EXPECT_EQ(std::vector<long>({fa.number(), fb.number(), fc.number()}), std::vector<long>({1, 2, 3}));
  EXPECT_TRUE(entries(folder_.fold_path).size() <= 3u) << "nothing has a number yet";
  for (const std::string& e : entries(folder_.fold_path)) EXPECT_EQ(e.rfind(".new.", 0), 0u) << e;
  // Another program files messages as 2 and 3 after the numbers were foreseen (and announced).
  dir_.write("inbox/2", "theirs 2");
  dir_.write("inbox/3", "theirs 3");
  std::vector<long> offered;
  auto name = [&](qu::staged_file* f) {
    return w.name(f, true, [&](long n) {
      offered.push_back(n);
      return true;
    });
  };
  EXPECT_EQ(name(&fa), 1);
  EXPECT_EQ(name(&fb), 4);
  EXPECT_EQ(offered, (std::vector<long>{3, 4})) << "only numbers not foreseen are announced";
  // 3 is free again, but it was announced for b since c's number was: c takes the next one.
  ::unlink(path(3).c_str());
  EXPECT_EQ(name(&fc), 5);
  EXPECT_EQ(offered, (std::vector<long>{3, 4, 5}));
  EXPECT_EQ(read_file(path(1)), a);
  EXPECT_EQ(read_file(path(2)), "theirs 2");
  EXPECT_EQ(read_file(path(4)), b);
  EXPECT_EQ(read_file(path(5)), c);
  {
    qu::staged_file dropped;
    ASSERT_EQ(stage(d, &dropped), 0);
    EXPECT_EQ(dropped.number(), 6);
  }
  EXPECT_EQ(entries(folder_.fold_path), (std::set<std::string>{"1", "2", "4", "5"}))
      << "a staged file that is given up leaves nothing";
}

TEST_P(NewFile, AfterFilesCameByOtherMeansTheNumberForeseenIsAFreeOne) {
  qu::folder_file_writer w(&folder_);
  EXPECT_EQ(write(w, "a\n\n", ""), 1);
  // The rules move two messages in as 2 and 3; the writer is told, not the numbers.
  dir_.write("inbox/2", "moved 2");
  dir_.write("inbox/3", "moved 3");
  w.others_filed();
  std::string b = "b\n\n";
  iovec piece = {b.data(), b.size()};
  qu::staged_file f;
  ASSERT_EQ(w.stage(&piece, 1, false, &f), 0);
  EXPECT_EQ(f.number(), 4) << "an announced number never names a file that is there";
  std::vector<long> offered;
  EXPECT_EQ(w.name(&f, true, [&](long n) {
    offered.push_back(n);
    return true;
  }), 4);
  EXPECT_TRUE(offered.empty());
  EXPECT_EQ(read_file(path(3)), "moved 3");

  // Not next to the last one: a rule's message lands at 6 (its own number search keeps a hint
  // of its own), so 5 is free and 6 is not. Neither staged file may be announced as 6.
  dir_.write("inbox/6", "moved 6");
  w.others_filed();
  qu::staged_file g, h;
  ASSERT_EQ(w.stage(&piece, 1, false, &g), 0);
  ASSERT_EQ(w.stage(&piece, 1, false, &h), 0);
  EXPECT_EQ(g.number(), 5);
  EXPECT_EQ(h.number(), 7) << "an announced number never names a file that is there";
  EXPECT_EQ(w.name(&g, true, [](long) { return true; }), 5);
  EXPECT_EQ(w.name(&h, true, [](long) { return true; }), 7);
  EXPECT_EQ(read_file(path(6)), "moved 6");
}

TEST_P(NewFile, GivingUpOrNoNumberLeftLeavesNothing) {
  qu::folder_file_writer w(&folder_);
  std::vector<long> offered;
  errno = 0;
  EXPECT_EQ(write(w, "a\n\n", "", false, &offered, false), -1);
  EXPECT_EQ(errno, ECANCELED);
  EXPECT_EQ(offered, std::vector<long>{1});
  EXPECT_TRUE(entries(folder_.fold_path).empty());

  dir_.write("inbox/" + std::to_string(MAX_MSG_IN_FOLDER - 1), "x");
  qu::folder_file_writer full(&folder_);
  EXPECT_EQ(write(full, "b\n\n", ""), MAX_MSG_IN_FOLDER);
  EXPECT_EQ(write(full, "c\n\n", ""), -2) << "beyond the last number, the folder must search";
  EXPECT_EQ(entries(folder_.fold_path).size(), 2u);

  folder_rec gone;
  gone.fold_path = dir_.path() + "/no such folder";
  qu::folder_file_writer nowhere(&gone);
  EXPECT_EQ(write(nowhere, "d\n\n", ""), -1);
}

TEST_P(NewFile, TheFolderIsInTheSyncBatch) {
  qu::sync_batch batch;
  qu::folder_file_writer w(&folder_);
  ASSERT_EQ(write(w, "a\n\n", ""), 1);
  // The batch syncs the folder's file system: seen by its failure once the folder is gone
  // (a batch that did not know the folder would have nothing to fail on).
  std::filesystem::remove_all(folder_.fold_path);
  EXPECT_FALSE(batch.flush());
}

INSTANTIATE_TEST_SUITE_P(Ways, NewFile,
                         ::testing::Values(new_file_way::unnamed, new_file_way::unnamed_by_proc,
                                           new_file_way::private_name),
                         [](const auto& info) {
                           switch (info.param) {
                             case new_file_way::unnamed: return std::string("Unnamed");
                             case new_file_way::unnamed_by_proc: return std::string("UnnamedByProc");
                             default: return std::string("PrivateName");
                           }
                         });

// Without /proc an unnamed file is copied to a private name when it is to get its number; every
// file of a group staged before that was found out must get its number too.
TEST(NewFileWithoutProc, EveryStagedFileOfAGroupGetsItsNumber) {
  qu::test::temp_dir dir;
  folder_rec folder;
  folder.fold_path = dir.path() + "/inbox";
  ASSERT_EQ(::mkdir(folder.fold_path.c_str(), 0700), 0);
  const std::vector<std::string> texts = {"a\n\nbody a\n", "b\n\nbody b\n", "c\n\nbody c\n"};
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(20);
    // A private mount table in which /proc is gone.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::umount2("/proc", MNT_DETACH) != 0)
      ::_exit(77);
    qu::new_file_first_way = new_file_way::unnamed_by_proc;
    qu::folder_file_writer w(&folder);
    std::vector<qu::staged_file> files(texts.size());
    std::vector<std::string> copy = texts;
    for (size_t i = 0; i < copy.size(); ++i) {
      iovec piece = {copy[i].data(), copy[i].size()};
      if (w.stage(&piece, 1, false, &files[i]) != 0) ::_exit(2);
    }
    for (size_t i = 0; i < files.size(); ++i)
      if (w.name(&files[i], true, [](long) { return true; }) != static_cast<long>(i) + 1)
        ::_exit(3 + static_cast<int>(i));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount table here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: a file not staged; 3+i: file i not named as i+1";
  EXPECT_EQ(entries(folder.fold_path), (std::set<std::string>{"1", "2", "3"}));
  for (size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(read_file(folder.fold_path + "/" + std::to_string(i + 1)), texts[i]);
}

}  // namespace
