/*
 * Checks that files put into a message text by uuencode come back from uudecode byte for byte, and
 * what is reported when a block is cut short, lacks its end or is cancelled. The fixture installs
 * a chooser that records the proposed names and points the output into a temporary directory, so
 * the tests compare both the names asked for and the files saved. The encoder works on a plain
 * text file, so the round trips wrap its result in a mail before decoding. The parser of the begin
 * line is tested apart, without the fixture.
 */
#include "mime/uucode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mime_support.h"

namespace {

using qu::test::capture_sink;
using qu::test::read_file;
using qu::test::temp_dir;

// The chooser saves every block under the directory of the running test, in the order asked.
std::string g_save_dir;
std::vector<std::string> g_asked;
std::string save_into_dir(const char* proposed) {
  g_asked.push_back(proposed);
  // The name is recorded first, so numbering starts at 1: a first block proposed as a.bin goes to
  // out1-a.bin.
  return g_save_dir + "/out" + std::to_string(g_asked.size()) + "-" + proposed;
}
std::string cancel_all(const char* proposed) {
  g_asked.push_back(proposed);
  // An empty path cancels the block; the name is still recorded, so a test can count the
  // questions.
  return {};
}

class Uucode : public ::testing::Test {
 protected:
  void SetUp() override {
    g_save_dir = dir.path();
    g_asked.clear();
    old = set_uud_chooser(save_into_dir);
  }
  void TearDown() override { set_uud_chooser(old); }
  temp_dir dir;
  capture_sink sink;
  uud_chooser old = nullptr;
};

TEST_F(Uucode, EncodesInFrontOfTheExistingText) {
  std::string src = dir.write("cat.txt", "Cat");
  // The begin line carries the permission bits of the source, so they are fixed here and do not
  // depend on the umask.
  chmod(src.c_str(), 0644);
  std::string text = dir.write("text", "Dear reader,\n");
  ASSERT_EQ(uuencode(text.c_str(), src.c_str()), 0);
  // The length character is 32 + 3, which is '#'. The bytes 43 61 74 split into the six-bit values
  // 16, 54, 5 and 52; plus 32 they read 0V%T.
  EXPECT_EQ(read_file(text), "\nbegin 644 cat.txt\n#0V%T\n`\nend\nDear reader,\n");
}

TEST_F(Uucode, EmptyFileGivesOnlyTheFrame) {
  std::string src = dir.write("empty", "");
  chmod(src.c_str(), 0600);
  std::string text = dir.file("new-text");  // no text yet
  ASSERT_EQ(uuencode(text.c_str(), src.c_str()), 0);
  EXPECT_EQ(read_file(text), "\nbegin 600 empty\n`\nend\n");
}

TEST_F(Uucode, MissingSourceChangesNothing) {
  std::string text = dir.write("text", "keep me\n");
  EXPECT_EQ(uuencode(text.c_str(), dir.file("absent").c_str()), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Can not open file"));
  EXPECT_EQ(read_file(text), "keep me\n");
}

TEST_F(Uucode, BlocksRoundTripAndAMissingEndIsReported) {
  std::string a(1000, '\0');
  // As 7 is odd, i * 7 modulo 256 runs through all 256 byte values, NUL included.
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>(i * 7);
  std::string b = "short\n";
  std::string text = dir.write("text", "closing words\n");
  // A new block goes in front of the text, so b is encoded first and a.bin ends up as the first
  // block.
  ASSERT_EQ(uuencode(text.c_str(), dir.write("b.bin", b).c_str()), 0);
  ASSERT_EQ(uuencode(text.c_str(), dir.write("a.bin", a).c_str()), 0);
  std::string body = read_file(text);
  // Drop the "end" line of the second block.
  size_t second = body.find("begin", body.find("end\n") + 4);
  size_t end_line = body.find("`\nend\n", second);
  // The + 2 steps over the backquote and its line feed, so the zero-length line stays and just the
  // four bytes of the end line go.
  body.erase(end_line + 2, 4);

  qu::test::message_file mf("From: a@b\nSubject: files\n\n" + body);
  ASSERT_EQ(uudecode(mf.msg()), 0);
  ASSERT_EQ(g_asked, (std::vector<std::string>{"a.bin", "b.bin"}));
  EXPECT_EQ(read_file(g_save_dir + "/out1-a.bin"), a);
  EXPECT_EQ(read_file(g_save_dir + "/out2-b.bin"), b);
  EXPECT_TRUE(sink.has(MSG_WARN, "no \"end\" line, ignoring"));
}

TEST_F(Uucode, CutOffDataLeavesNoFileBehind) {
  std::string text = dir.write("text", "");
  ASSERT_EQ(uuencode(text.c_str(), dir.write("big", std::string(500, 'x')).c_str()), 0);
  std::string body = read_file(text);
  body.resize(body.find("`\nend"));  // the data ends before the zero-length line
  qu::test::message_file mf("From: a@b\n\n" + body);
  EXPECT_EQ(uudecode(mf.msg()), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Short file"));
  EXPECT_NE(access((g_save_dir + "/out1-big").c_str(), F_OK), 0);
}

TEST_F(Uucode, NothingToDecodeOrEverythingCancelled) {
  qu::test::message_file none("From: a@b\n\nno blocks here\nbeginning is not begin\n");
  EXPECT_EQ(uudecode(none.msg()), 0);
  EXPECT_TRUE(sink.has(MSG_WARN, "No files uudecoded"));

  sink.clear();
  set_uud_chooser(cancel_all);
  qu::test::message_file one("From: a@b\n\nbegin 644 x\n#0V%T\n`\nend\n");
  EXPECT_EQ(uudecode(one.msg()), 0);
  EXPECT_EQ(g_asked.size(), 1u);
  EXPECT_FALSE(sink.has(MSG_WARN, "No files uudecoded")) << "a cancelled block counts as handled";
}

// An empty result means the line does not start a block. The name stops at a blank, and an
// overlong one is cut to 255 characters instead of being refused.
TEST(UuBeginLine, NameIsBoundedAndTheFormChecked) {
  EXPECT_EQ(uu_begin_name("begin 644 file.txt"), "file.txt");
  EXPECT_EQ(uu_begin_name("begin 0755 a b"), "a");
  EXPECT_EQ(uu_begin_name("begin 6x4 file"), "");
  EXPECT_EQ(uu_begin_name("begin 644"), "");
  EXPECT_EQ(uu_begin_name("begin here"), "");
  EXPECT_EQ(uu_begin_name("beginning 644 x"), "");
  EXPECT_EQ(uu_begin_name("begin 644 " + std::string(5000, 'n')).size(), 255u);
}

}  // namespace
