// The UID file: appending, counting, shortening and a damaged file.
#include <gtest/gtest.h>

#include <string>

#include "pop_fixture.h"
#include "transport/pop_private.h"

namespace {

using qu::test::read_file;
using qu::test::temp_dir;

class UidFile : public ::testing::Test {
 protected:
  temp_dir dir;
  std::string path = dir.file(".quendapopuid");
  void SetUp() override { qu::set_uidfile_path(path); }
  void TearDown() override {
    close_uidfile();
    qu::pop_cache().clear();
    qu::set_uidfile_path("");
  }
  static void listed(std::initializer_list<std::string> uids) {
    qu::pop_cache().clear();
    int n = 0;
    for (auto& u : uids) qu::pop_cache().push_back({u, ++n, 0, 0});
  }
};

TEST_F(UidFile, AppendsCountsAndFinds) {
  ASSERT_EQ(open_uidfile(), 0);
  EXPECT_EQ(count_uidfile(), 0);
  std::string u70(70, 'q');
  EXPECT_EQ(append_uidfile("first"), 0);
  EXPECT_EQ(append_uidfile(u70.c_str()), 0);
  EXPECT_EQ(append_uidfile(std::string(71, 'r').c_str()), -1) << "longer than POP3 allows";
  EXPECT_EQ(append_uidfile(""), -1);
  EXPECT_EQ(append_uidfile(nullptr), -1);
  EXPECT_EQ(uidentries, 2);
  EXPECT_EQ(read_file(path), "first\n" + u70 + "\n");
  close_uidfile();
  ASSERT_EQ(open_uidfile(), 0);
  EXPECT_EQ(count_uidfile(), 2);
}

// A damaged file: no last line end, a NUL, an over-long line, CR LF ends. Nothing joins lines
// and nothing matches by a prefix.
TEST_F(UidFile, DamagedFileIsReadSafely) {
  std::string junk = "abc\r\n" + std::string("bad\0uid\n", 8) + std::string(5000, 'L') + "\nlast";
  dir.write(".quendapopuid", junk);
  ASSERT_EQ(open_uidfile(), 0);
  EXPECT_EQ(count_uidfile(), 4);
  EXPECT_EQ(append_uidfile("new"), 0);
  EXPECT_EQ(read_file(path), junk + "\nnew\n") << "the new UID starts a line of its own";
  struct {
    const char* uid;
    int seen;
  } rows[] = {{"abc", 1}, {"last", 1}, {"new", 1}, {"bad", 0}, {"ab", 0}, {"lastx", 0}};
  for (auto& r : rows) {
    listed({r.uid});
    EXPECT_EQ(if_popmsg_uid_cached(1), r.seen) << r.uid;
  }
  qu::pop_cache().clear();
  EXPECT_EQ(if_popmsg_uid_cached(1), -1) << "no UID known for the message";
}

// Past 2999 lines the file is shortened: UIDs the server still lists stay (however old), the
// others go; without a listing the newer half stays.
TEST_F(UidFile, ShorteningKeepsWhatTheServerStillLists) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "u" + std::to_string(i) + "\n";
  dir.write(".quendapopuid", text);
  listed({"u0", "u1500", "u2999"});
  ASSERT_EQ(open_uidfile(), 0);
  EXPECT_EQ(append_uidfile("fresh"), 0);
  EXPECT_EQ(read_file(path), "u0\nu1500\nu2999\nfresh\n");
  EXPECT_EQ(uidentries, 4);

  close_uidfile();
  dir.write(".quendapopuid", text);
  qu::pop_cache().clear();
  ASSERT_EQ(open_uidfile(), 0);
  EXPECT_EQ(append_uidfile("fresh"), 0);
  std::string kept = read_file(path);
  EXPECT_EQ(kept.substr(0, 6), "u1500\n");
  EXPECT_EQ(count_uidfile(), 1501);
  EXPECT_EQ(kept.substr(kept.size() - 12), "u2999\nfresh\n");
}

}  // namespace
