// POP3 retrieval against a real Dovecot on loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pop_fixture.h"
#include "support/dovecot.h"

namespace {

using qu::test::dovecot_server;
using qu::test::pop_env;

std::string mail(const std::string& subject, const std::string& body,
                 const std::string& extra = "") {
  return "From: Sender <sender@example.org>\nTo: alice@example.org\nSubject: " + subject +
         "\nDate: Mon, 01 Jan 2024 00:00:00 +0000\nMessage-ID: <" + subject +
         "@example.org>\n" + extra + "\n" + body;
}

// The body of a stored message (after the first empty line).
std::string body_of(const std::string& file) {
  size_t p = file.find("\n\n");
  return p == std::string::npos ? "" : file.substr(p + 2);
}

class PopDovecot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server.available()) GTEST_SKIP() << server.error();
    env = std::make_unique<pop_env>(server.pop3_port());
  }
  void TearDown() override { env.reset(); }
  dovecot_server server;
  std::unique_ptr<pop_env> env;
};

TEST_F(PopDovecot, DefaultOrderFilesEveryMessageWholeAndLogsNoPassword) {
  const std::vector<std::string> bodies = {
      "plain\n",
      ".leading dot\n..two dots\n.\n. \nend\n",
      std::string(600, 'x') + "\n" + std::string(5000, 'y') + "\n",
      "no final line end",
  };
  for (size_t i = 0; i < bodies.size(); ++i)
    server.deliver("alice", mail("m" + std::to_string(i), bodies[i]));
  env->asker.answer("secret");
  ASSERT_EQ(env->inc(), 4) << server.log();
  EXPECT_EQ(env->notify, 4);
  std::vector<std::string> want = {"USER alice", "PASS *******", "STAT", "UIDL", "LIST", "RETR 1",
                                   "UIDL"};
  std::vector<std::string> cmds = env->commands();
  ASSERT_GE(cmds.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(cmds.begin(), cmds.begin() + 6),
            std::vector<std::string>(want.begin(), want.begin() + 6));
  EXPECT_EQ(cmds.back(), "QUIT");
  auto files = env->store.inbox_files();
  ASSERT_EQ(files.size(), 4u);
  std::vector<std::string> got;
  for (auto& f : files) got.push_back(body_of(f));
  std::vector<std::string> expect = bodies;
  expect[3] += "\n";  // a line end is added only to a last line that had none
  std::sort(got.begin(), got.end());
  std::sort(expect.begin(), expect.end());
  EXPECT_EQ(got, expect);
  for (auto& l : env->log.lines) EXPECT_EQ(l.find("secret"), std::string::npos) << l;
  EXPECT_EQ(server.messages("alice").size(), 4u) << "popdelete is off";
}

}  // namespace
