// A rewrite of a message file that fails is not forgotten: the change stays pending and the next
// update writes it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <string>

#include "store_test_util.h"

using qu::test::capture_sink;
using qu::test::msg_ptr;
using qu::test::read_file;
using qu::test::temp_dir;

namespace {

const char* const kMessage =
    "From: A <a@example.com>\n"
    "To: b@example.com\n"
    "Subject: before\n"
    "QUENDAstatus: 0002\n"
    "\n"
    "the body\n";

// Runs `fn` with writes limited to a few bytes per file (refused even for root).
void with_tiny_file_limit(const std::function<void()>& fn) {
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit tiny = old;
  tiny.rlim_cur = 16;
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  fn();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
}

struct failure_case {
  const char* name;
  // makes the next rewrite fail, and the returned action undoes that
  std::function<std::function<void()>(folder_rec*, const temp_dir&)> break_it;
};

TEST(UpdateMessageFailure, TheChangeStaysPendingAndIsWrittenNextTime) {
  const failure_case cases[] = {
      {"no room for the new file",
       [](folder_rec*, const temp_dir&) -> std::function<void()> { return nullptr; }},
      {"folder directory gone",
       [](folder_rec* f, const temp_dir& d) -> std::function<void()> {
         std::string real = f->fold_path;
         f->fold_path = d.file("missing");
         return [f, real] { f->fold_path = real; };
       }},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    capture_sink sink;
    temp_dir dir;
    folder_rec folder = qu::test::make_folder(dir, "box");
    std::string path = dir.write("1", kMessage);
    msg_ptr m(get_message(1, &folder));
    ASSERT_TRUE(m);
    m->header->subject = "after";
    m->flags &= ~MF_UNREAD;  // read meanwhile
    m->flags |= MF_MODIFIED;

    int r = 0;
    std::function<void()> undo = c.break_it(&folder, dir);
    if (undo) {
      r = update_message(m.get());
      undo();
    } else {
      with_tiny_file_limit([&] { r = update_message(m.get()); });
    }
    EXPECT_EQ(r, -1);
    EXPECT_FALSE(sink.of_kind(MSG_WARN).empty());
    EXPECT_EQ(read_file(path), kMessage) << "the old file is untouched";
    EXPECT_TRUE(m->flags & MF_MODIFIED) << "the change is still to be written";

    ASSERT_EQ(m->update(m.get()), 0);
    std::string now = read_file(path);
    EXPECT_NE(now.find("Subject: after\n"), std::string::npos) << now;
    EXPECT_NE(now.find("QUENDAstatus: 0000\n"), std::string::npos) << now;
    EXPECT_TRUE(now.ends_with("\n\nthe body\n")) << now;
  }
}

}  // namespace
