// Message > Delete from POP against a real Dovecot: the server copies of the chosen messages
// that came as header only go, in one session; the others stay.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/help_commands.h"
#include "store/fmail.h"
#include "support/dovecot.h"
#include "support/test_port.h"
#include "transport/pop_fixture.h"

namespace {

using qu::test::dovecot_server;
using qu::test::pop_env;

std::string mail(const std::string& subject, const std::string& body) {
  return "From: Sender <sender@example.org>\nTo: alice@example.org\nSubject: " + subject +
         "\nMessage-ID: <" + subject + "@example.org>\n\n" + body;
}

TEST(PopCommands, DeleteFromPopTakesTheHeaderOnlyMessagesOffTheServer) {
  dovecot_server server;
  if (!server.available()) GTEST_SKIP() << server.error();
  pop_env env(server.pop3_port());
  qu::test::test_port port;
  std::string big;
  for (int i = 0; i < 1500; ++i) big += "line " + std::to_string(i) + " of a big message\n";
  server.deliver("alice", mail("big1", big));
  server.deliver("alice", mail("small", "small\n"));
  server.deliver("alice", mail("big2", big));
  pop_env::set("popmaxmsg", "10");  // kilobytes: the big ones come as header only
  pop_env::set("popstorpwd", "1");
  pop_env::set("popcheckretr", "2");
  port.answer_secret("secret");  // the account form of the first login
  ASSERT_EQ(env.inc(), 3);

  std::vector<std::unique_ptr<msg_rec, void (*)(msg_rec*)>> owned;
  qu::command_context ctx;
  for (long n = 1; n <= 3; ++n) {
    msg_rec* m = get_message(n, inbox);
    ASSERT_NE(m, nullptr);
    owned.emplace_back(m, discard_message);
    ctx.selected.push_back(m);
  }
  int header_only = 0;
  for (msg_rec* m : ctx.selected) header_only += (m->flags & MF_REMOTE_BODY) ? 1 : 0;
  ASSERT_EQ(header_only, 2);

  env.sink.clear();
  ASSERT_EQ(qu::cmd_delete_from_pop(ctx), 0);
  EXPECT_TRUE(env.sink.has(MSG_MSG, "Deleted 2 messages from POP server"));
  std::vector<std::string> left = server.messages("alice");
  ASSERT_EQ(left.size(), 1u) << server.log();
  EXPECT_NE(left[0].find("Subject: small"), std::string::npos);
  EXPECT_EQ(port.drew("msg"), 2) << "the two lines are drawn again";
  for (long n = 1; n <= 3; ++n) {
    std::unique_ptr<msg_rec, void (*)(msg_rec*)> again(get_message(n, inbox), discard_message);
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->flags & MF_REMOTE_BODY) << "no body left on the server, also on disk";
  }
  int sessions = 0;
  for (const std::string& c : env.commands()) sessions += c.rfind("USER", 0) == 0 ? 1 : 0;
  EXPECT_EQ(sessions, 2) << "the retrieval and one session for every deletion";

  // Nothing left to delete: said plainly, and the server keeps its message.
  env.sink.clear();
  EXPECT_EQ(qu::cmd_delete_from_pop(ctx), -1);
  EXPECT_TRUE(env.sink.has(MSG_WARN, "No messages were deleted"));
  EXPECT_EQ(server.messages("alice").size(), 1u);
  EXPECT_EQ(busy, 0);
}

}  // namespace
