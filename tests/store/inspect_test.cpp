/*
 * Checks how a message file is turned into a JSON object, from the escaping of single strings up
 * to whole objects compared with golden files. The tests open files through an inspect_file, which
 * yields either a message or an error text, and hand the message to inspect_object with a list of
 * members. Others check that reading leaves the file's bytes and time stamps alone, and that a
 * caller can supply its own member list.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store/fmail_private.h"
#include "store/inspect.h"
#include "store/store.h"
#include "store_test_util.h"

namespace {

using qu::test::read_file;

TEST(Inspect, JsonStringsKeepEveryByte) {
  struct {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"\x80\xe9\xff", "\"\\u0080\\u00e9\\u00ff\""},
  };
  for (auto& c : cases) {
    std::string out;
    qu::json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// Every fixture message has a golden file beside it with the object the tool prints for it.
TEST(Inspect, GoldenObjectsOfTheFixtures) {
  std::string dir = std::string(QUENDA_TEST_DATA) + "/headers";
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  ASSERT_TRUE(d);
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    // The size test comes first because a name shorter than four characters would wrap the substr
    // position and throw.
    if (n.size() > 4 && n.substr(n.size() - 4) == ".msg") names.push_back(n);
  }
  ::closedir(d);
  // readdir returns names in no fixed order.
  std::sort(names.begin(), names.end());
  // Without a fixture the loop below would pass without checking anything.
  ASSERT_FALSE(names.empty());
  for (const auto& n : names) {
    qu::inspect_file f(dir + "/" + n);
    ASSERT_TRUE(f.msg()) << n << ": " << f.error();
    std::string golden = read_file(dir + "/" + n.substr(0, n.size() - 4) + ".json");
    // The bare name is passed, not the path, so the golden text does not depend on where the test
    // data lies.
    EXPECT_EQ(qu::inspect_object({n.c_str(), f.msg()}, qu::store_inspect_members()) + "\n", golden)
        << n;
  }
}

TEST(Inspect, ReadingChangesNothingInTheFile) {
  qu::test::temp_dir d;
  std::string p = d.write("unread.eml", "QUENDAstatus: 0000\nSubject: ss\n\nbody\n");
  qu::touch_file(p.c_str(), true);  // stamped unread although the status says read
  struct stat before, after;
  ASSERT_EQ(::stat(p.c_str(), &before), 0);
  {
    // The block ends the life of f before the second stat, so closing the file is covered as well.
    qu::inspect_file f(p);
    ASSERT_TRUE(f.msg());
    EXPECT_EQ(f.msg()->header->subject, "ss");
    ASSERT_EQ(f.msg()->get_text(f.msg(), nullptr, 0), 0);  // the text can be mapped too
    EXPECT_EQ(std::string(f.msg()->msg_body, 4), "QUEN");
  }
  ASSERT_EQ(::stat(p.c_str(), &after), 0);
  // The read state of a message is told by its access and modification times, so a changed access
  // time could turn unread mail into read.
  EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
  EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(read_file(p), "QUENDAstatus: 0000\nSubject: ss\n\nbody\n");
}

TEST(Inspect, UnreadableInputsGiveAnError) {
  qu::test::temp_dir d;
  struct {
    std::string path, error;
  } cases[] = {
      {d.file("missing"), "No such file or directory"},
      {d.write("empty", ""), "empty file"},
      {d.path(), "not a regular file"},
  };
  for (auto& c : cases) {
    qu::inspect_file f(c.path);
    EXPECT_EQ(f.msg(), nullptr);
    EXPECT_EQ(f.error(), c.error) << c.path;
  }
}

TEST(Inspect, MembersCanBeAdded) {
  auto m = qu::test::parsed("Subject: s\n\n");
  // An emit function appends only the value; inspect_object adds the name, the colon and the
  // commas.
  std::vector<qu::inspect_member> members = {
      {"file", qu::store_inspect_members()[0].emit},
      {"extra", [](std::string& o, const qu::inspect_ctx&) { o += "42"; }},
  };
  EXPECT_EQ(qu::inspect_object({"f", m.get()}, members), "{\"file\":\"f\",\"extra\":42}");
}

}  // namespace
