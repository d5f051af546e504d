#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "config/cfgfile.h"
#include "config/cfgkeys.h"
#include "support/capture_sink.h"

namespace {

using qu::test::capture_sink;
using qu::test::read_file;
using qu::test::temp_dir;

// A loaded configuration in a fresh directory; unloaded (and unlocked) afterwards.
class Config : public ::testing::Test {
 protected:
  temp_dir dir;
  std::string path = dir.file(".quendarc");
  void TearDown() override { cfg_free(); }
  void load(const std::string& content) {
    dir.write(".quendarc", content);
    ASSERT_EQ(b_loadcfg(path.c_str()), 0);
  }
};

TEST_F(Config, MissingFileIsCreatedEmptyAndDefaultsAreStored) {
  ASSERT_EQ(b_loadcfg(path.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(changed, 0);
  EXPECT_STREQ(b_getcfg_str(nullptr, "spool", "/var/mail/u"), "/var/mail/u");
  EXPECT_EQ(b_getcfg_int(nullptr, "inctime", 180), 180);
  // A default taken by reading is stored, but it is no change the user made: the question at
  // exit came although nothing was changed.
  EXPECT_EQ(changed, 0);
  ASSERT_EQ(b_savecfg(0), 1);
  EXPECT_EQ(changed, 0);
  std::string text = read_file(path);
  EXPECT_NE(text.find("spool=/var/mail/u\n"), std::string::npos);
  EXPECT_NE(text.find("inctime=180\n"), std::string::npos);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Config, LoadReadsEntriesSkipsCommentsAndLineEnds) {
  load("# a comment\nsort=3\r\nfrom=A <a@b.c>\n\nempty=\n");
  EXPECT_EQ(cfg_entries(), 3);
  EXPECT_EQ(cfg_buckets(), 64);
  EXPECT_EQ(b_getcfg_int(nullptr, "sort", 16), 3);
  EXPECT_STREQ(b_getcfg_str(nullptr, "from", ""), "A <a@b.c>");
  EXPECT_STREQ(b_getcfg_str(nullptr, "empty", "x"), "");
  EXPECT_EQ(cfg_exist("sort"), 1);
  EXPECT_EQ(cfg_exist("sor"), 0);  // a key matches only up to '='
  EXPECT_EQ(changed, 0);
}

TEST_F(Config, TableSizeFollowsTheFile) {
  std::string content;
  for (int i = 0; i < 100; ++i) content += "key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  load(content);
  EXPECT_EQ(cfg_buckets(), 100);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(b_getcfg_int(nullptr, ("key" + std::to_string(i)).c_str(), -1), i);
}

TEST_F(Config, IntegerReadsLeadingDigitsOnly) {
  load("a=abc\nb=12x\nc=-7\n");
  struct row {
    const char* key;
    int want;
    const char* why;
  } rows[] = {
      {"a", 0, "non-numeric reads as 0, not as the default"},
      {"b", 12, "leading digits count"},
      {"c", -7, "negative numbers"},
      {"d", 42, "absent key gives the default"},
  };
  for (const row& r : rows) EXPECT_EQ(b_getcfg_int(nullptr, r.key, 42), r.want) << r.why;
  EXPECT_STREQ(b_getcfg_str(nullptr, "d", "x"), "42");
}

TEST_F(Config, LongValuesAreCutTo255Characters) {
  load("");
  std::string value(300, 'v');
  ASSERT_EQ(b_putcfg_str(nullptr, "k", value.c_str()), 0);
  EXPECT_EQ(std::string(b_getcfg_str(nullptr, "k", "")).size(), 255u - 2u);
  // A long line in the file counts only with its first 255 characters.
  cfg_free();
  load("long=" + std::string(400, 'x') + "\nnext=1\n");
  EXPECT_EQ(std::string(b_getcfg_str(nullptr, "long", "")).size(), 250u);
  EXPECT_EQ(b_getcfg_int(nullptr, "next", 0), 1);
}

TEST_F(Config, ANulByteLosesOnlyItsOwnLine) {
  // The length of a line used to stop at the NUL, and the rest of the line was skipped as if it
  // were too long: the line after it was lost, and the next save made that permanent.
  load(std::string("sort=3\nbad=a\0b\nnext=1\nlast=2\n", 28));
  EXPECT_EQ(b_getcfg_int(nullptr, "sort", 0), 3);
  EXPECT_EQ(b_getcfg_int(nullptr, "next", 0), 1);
  EXPECT_EQ(b_getcfg_int(nullptr, "last", 0), 2);
  EXPECT_EQ(cfg_exist("bad"), 0);
  ASSERT_EQ(b_savecfg(0), 1);
  std::string saved = read_file(path);
  EXPECT_NE(saved.find("next=1\n"), std::string::npos) << saved;
  EXPECT_EQ(saved.find('\0'), std::string::npos);
}

TEST_F(Config, CarriageReturnsBeforeTheLineEndAreAllDropped) {
  // One of two was dropped: the value kept the other, and the next save and load lost it, so a
  // save and a load did not give the same file (found by the fuzz target).
  load("a=x\r\r\nb=y\r\n");
  EXPECT_STREQ(b_getcfg_str(nullptr, "a", ""), "x");
  EXPECT_STREQ(b_getcfg_str(nullptr, "b", ""), "y");
  ASSERT_EQ(b_savecfg(0), 1);
  std::string saved = read_file(path);
  EXPECT_EQ(saved.find('\r'), std::string::npos) << saved;
}

TEST_F(Config, ADanglingLinkIsNotFollowedToCreateTheFile) {
  std::string elsewhere = dir.file("elsewhere");
  ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
  capture_sink sink;
  EXPECT_THROW(b_loadcfg(path.c_str()), qu::test::fatal_called);
  EXPECT_TRUE(sink.has(MSG_FATAL, "Can not create"));
  struct stat st;
  EXPECT_NE(::lstat(elsewhere.c_str(), &st), 0) << "nothing was created where the link leads";
}

TEST_F(Config, ALinkedFileIsSavedThroughTheLink) {
  std::string real = dir.file("dotfiles-quendarc");
  dir.write("dotfiles-quendarc", "sort=1\n");
  ASSERT_EQ(::symlink(real.c_str(), path.c_str()), 0);
  ASSERT_EQ(b_loadcfg(path.c_str()), 0);
  b_putcfg_int(nullptr, "sort", 5);
  ASSERT_EQ(b_savecfg(0), 1);
  struct stat st;
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  EXPECT_EQ(read_file(real), "sort=5\n");
}

TEST_F(Config, ChangedFollowsTheFlags) {
  load("placement=1 1 1 1\nsort=1\nsecret=pw\n");
  b_setcfg_flags("placement", CFG_NOCHANGE);
  b_setcfg_flags("secret", CFG_NOSAVE | CFG_NOCOPY);
  b_putcfg_str(nullptr, "placement", "5 5 800 415");
  EXPECT_EQ(changed, 0) << "window placement alone does not ask on exit";
  b_putcfg_str(nullptr, "secret", "other");
  EXPECT_EQ(changed, 0);
  b_putcfg_str(nullptr, "sort", "1");
  EXPECT_EQ(changed, 0) << "the same value is no change";
  b_putcfg_str(nullptr, "sort", "2");
  EXPECT_EQ(changed, 1);
  changed = 0;
  b_setcfg_flags("newflagged", CFG_NOCHANGE);
  EXPECT_EQ(changed, 0);
  EXPECT_STREQ(b_getcfg_str(nullptr, "newflagged", "d"), "");
  b_setcfg_flags("newplain", 0);
  EXPECT_EQ(changed, 1);
  // Keys the program writes by itself, written for the first time, are no change either.
  changed = 0;
  for (const char* key : {"fbrowser", "msgformsize", "sfolder"}) {
    b_putcfg_str(nullptr, key, "7");
    EXPECT_EQ(changed, 0) << key;
  }
}

TEST_F(Config, ExitAsksOnlyAfterAChangeOfTheUsers) {
  capture_sink sink;
  load("from=A <a@b.c>\nquendaversion=1.1\n");
  b_getcfg_int(nullptr, "inctime", 180);
  b_getcfg_str(nullptr, "spool", "/var/mail/a");
  b_putcfg_str(nullptr, "placement", "10 10 800 415");
  b_putcfg_int(nullptr, "fbrowser", 200);
  ASSERT_EQ(b_savecfg(1), 1);
  EXPECT_TRUE(sink.of_kind(MSG_QUEST).empty()) << "nothing of the user's changed";
  EXPECT_NE(read_file(path).find("placement=10 10 800 415\n"), std::string::npos)
      << "window places are saved without asking";
  b_putcfg_str(nullptr, "from", "B <b@c.d>");
  b_savecfg(1);
  EXPECT_EQ(sink.of_kind(MSG_QUEST).size(), 1u);
}

TEST_F(Config, DeleteSetsChangedOnlyWhenSomethingGoes) {
  load("a=1\n");
  EXPECT_EQ(b_delcfg_str(nullptr, "a"), 0);
  EXPECT_EQ(cfg_exist("a"), 0);
  EXPECT_EQ(changed, 1);
  changed = 0;
  EXPECT_EQ(b_delcfg_str(nullptr, "a"), -1);
  EXPECT_EQ(changed, 0) << "deleting what is not there changes nothing";
}

TEST_F(Config, SaveLeavesOutNoSaveEntriesAndCopyLeavesOutNoCopy) {
  load("session=kept\ncopyless=here\nsort=1\n");
  b_setcfg_flags("copyless", CFG_NOCOPY);
  b_setcfg_flags("session", CFG_NOSAVE | CFG_NOCOPY);
  ASSERT_EQ(b_savecfg(0), 1);
  std::string saved = read_file(path);
  EXPECT_NE(saved.find("copyless=here\n"), std::string::npos);
  EXPECT_EQ(saved.find("session"), std::string::npos);
  std::string copy = dir.file("copy");
  ASSERT_EQ(save_cfg_file(copy.c_str(), 1), 0);
  std::string copied = read_file(copy);
  EXPECT_EQ(copied.find("copyless"), std::string::npos);
  EXPECT_EQ(copied.find("session"), std::string::npos);
  EXPECT_NE(copied.find("sort=1\n"), std::string::npos);
}

// The password keys are written empty by a save, whatever the file held, and left out of a
// copy by name; the password itself went to the run's secrets.
TEST_F(Config, PasswordKeysAreWrittenEmptyAndNeverCopied) {
  load("popasswd=stored\nimapwd=session\nsort=1\n");
  ASSERT_EQ(b_savecfg(0), 1);
  std::string saved = read_file(path);
  EXPECT_NE(saved.find("popasswd=\n"), std::string::npos);
  EXPECT_NE(saved.find("imapwd=\n"), std::string::npos);
  EXPECT_EQ(saved.find("stored"), std::string::npos);
  EXPECT_EQ(saved.find("session"), std::string::npos);
  std::string copy = dir.file("copy");
  ASSERT_EQ(save_cfg_file(copy.c_str(), 1), 0);
  std::string copied = read_file(copy);
  EXPECT_EQ(copied.find("popasswd"), std::string::npos);
  EXPECT_EQ(copied.find("imapwd"), std::string::npos);
}

TEST_F(Config, SaveAsksWhenChangedAndNoKeepsTheFile) {
  capture_sink sink;
  load("sort=1\n");
  b_putcfg_int(nullptr, "sort", 2);
  sink.answer(0);
  EXPECT_EQ(b_savecfg(1), 0);
  EXPECT_EQ(read_file(path), "sort=1\n");
  ASSERT_EQ(sink.entries.size(), 1u);
  EXPECT_EQ(sink.entries[0].title, "Configuration has been changed");
  EXPECT_EQ(sink.entries[0].text, "Do you want to save it?");
  sink.answer(1);
  EXPECT_EQ(b_savecfg(1), 1);
  EXPECT_EQ(read_file(path), "sort=2\n");
  // Unchanged: no question.
  EXPECT_EQ(b_savecfg(1), 1);
  EXPECT_EQ(sink.of_kind(MSG_QUEST).size(), 2u);
}

TEST_F(Config, FailedSaveKeepsTheOldFileAndChanged) {
  // The fault this catches: the old file deleted or truncated before the new one is safely
  // written. A file-size limit makes the write fail (also for root).
  capture_sink sink;
  load("sort=1\n");
  for (int i = 0; i < 50; ++i)
    b_putcfg_str(nullptr, ("key" + std::to_string(i)).c_str(), std::string(200, 'x').c_str());
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = old;
  small.rlim_cur = 1000;
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  int r = b_savecfg(0);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(read_file(path), "sort=1\n");
  EXPECT_TRUE(sink.has(MSG_WARN, "Failed to write"));
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 2) << "only .quendarc and its lock file, no temporary file left";
}

TEST_F(Config, SecondProcessIsRefusedAndLockSurvivesSaves) {
  load("sort=1\n");
  ASSERT_EQ(b_savecfg(0), 1);  // the rename must not lose the lock
  pid_t pid = fork();
  if (pid == 0) {
    // Behave like a second copy of the program: no descriptor shared with the first.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    cfg_lock(path.c_str());  // exits with 1 when the lock is held elsewhere
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 1);
}

TEST_F(Config, VersionCheck) {
  capture_sink sink;
  load("quendaversion=1.1\nsort=3\n");
  EXPECT_EQ(cfg_check_version(), 0);
  cfg_free();
  load("quendaversion=0.9\nsort=3\n");
  sink.answer(1);
  EXPECT_EQ(cfg_check_version(), 1);
  EXPECT_EQ(b_getcfg_int(nullptr, "sort", 16), 3);
  EXPECT_STREQ(b_getcfg_str(nullptr, "quendaversion", ""), "1.1");
  cfg_free();
  load("quendaversion=0.9\nsort=3\n");
  sink.answer(0);
  EXPECT_EQ(cfg_check_version(), 1);
  EXPECT_EQ(cfg_exist("sort"), 0) << "answering no drops every entry";
  EXPECT_STREQ(b_getcfg_str(nullptr, "quendaversion", ""), "1.1");
}

TEST(ConfigHash, RotatesAndAdds) {
  // h = h + c; h ^= rotl(h, 24) for each byte up to '='.
  unsigned h = 0;
  for (char c : std::string("sort")) {
    h += static_cast<unsigned char>(c);
    h ^= (h << 24) | (h >> 8);
  }
  EXPECT_EQ(cfg_hash("sort"), h);
  EXPECT_EQ(cfg_hash("sort=16"), h);
}

TEST(ConfigKeys, TableHasEveryKeyOnceWithAUsableDefault) {
  for (int i = 0; i < cfg_keys_num; ++i) {
    for (int j = i + 1; j < cfg_keys_num; ++j)
      EXPECT_STRNE(cfg_keys[i].key, cfg_keys[j].key) << "duplicate key";
    if (cfg_keys[i].type != cfg_type::text) {
      char* end = nullptr;
      std::strtol(cfg_keys[i].def, &end, 10);
      EXPECT_EQ(*end, '\0') << cfg_keys[i].key << " has a non-numeric default";
    }
  }
  EXPECT_EQ(find_cfg_key("nosuchkey"), nullptr);
  ASSERT_NE(find_cfg_key("fbrowser"), nullptr);
  EXPECT_STREQ(find_cfg_key("fbrowser")->def, "180");
}

}  // namespace
