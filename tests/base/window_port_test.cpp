#include "base/window_port.h"

#include <gtest/gtest.h>

#include "support/test_port.h"

namespace {

// Core code asks through qu::port() whether or not a window system is there: without one
// every question is cancelled, so a command run from a test or a timer never blocks.
TEST(WindowPort, WithoutWindowsEveryQuestionIsCancelled) {
  qu::window_port& p = qu::port();
  EXPECT_FALSE(p.ask_text("t", "p", "cur").has_value());
  EXPECT_FALSE(p.ask_secret("t", "p", "user", "host").has_value());
  EXPECT_FALSE(p.ask_file("t", "p", "").has_value());
  EXPECT_EQ(p.ask_folder("t", nullptr), nullptr);
}

TEST(WindowPort, TestPortAnswersInOrderRecordsAndRestores) {
  qu::window_port* before = &qu::port();
  {
    qu::test::test_port tp;
    EXPECT_EQ(&qu::port(), &tp);
    tp.answer_secret("s3cret");
    tp.answer_secret(std::nullopt);
    tp.answer_text("first");
    EXPECT_EQ(qu::port().ask_secret("POP", "Password", "joe", "pop.example.org"), "s3cret");
    EXPECT_FALSE(qu::port().ask_secret("POP", "Password", "joe", "pop.example.org").has_value());
    EXPECT_FALSE(qu::port().ask_secret("POP", "Password", "joe", "x").has_value())
        << "no queued answer cancels";
    EXPECT_EQ(qu::port().ask_text("Host", "Name", "old"), "first");
    ASSERT_EQ(tp.asked("secret"), 3);
    EXPECT_EQ(tp.calls[0].detail, "joe@pop.example.org");
    EXPECT_EQ(tp.calls[3].what, "text");
    EXPECT_EQ(tp.calls[3].detail, "old");
  }
  EXPECT_EQ(&qu::port(), before);
}

}  // namespace
