// The POP transmit route (XTND XMIT) against a scripted POP3 server: the bytes it gets, Bcc
// among them, and the two failure warnings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "send_fixture.h"
#include "support/secret_support.h"
#include "transport/pop.h"

namespace {

using qu::test::scripted_smtp;
using qu::test::send_store;
using qu::test::smtp_step;

// Configures the POP route for sending. The port is missing here because it is known only once a
// test has started its peer. The session is global, so TearDown closes it before the next test.
class PopSend : public ::testing::Test {
 protected:
  void SetUp() override {
    b_putcfg_int(conf_name, "smtpsend", 2);
    b_putcfg_str(conf_name, "pophost", "127.0.0.1");
    b_putcfg_str(conf_name, "popuser", "alice");
  }
  void TearDown() override { pop_close(); }
  send_store st;
  qu::test::script_asker asker;
};

// The second text of a step is what the peer says before it waits for the first. So "+OK ready" is
// the greeting, "+OK user" answers USER, and "+OK logged in" answers PASS; the reply to XTND XMIT
// belongs to the step a test adds next.
std::vector<smtp_step> login() {
  return {{"USER alice", "+OK ready"}, {"PASS pw", "+OK user"}, {"XTND XMIT", "+OK logged in"}};
}

TEST_F(PopSend, TransmitsTheMessageWithItsBcc) {
  auto steps = login();
  steps.push_back({".", "+OK send it"});
  steps.push_back({"QUIT", "+OK sent"});
  steps.push_back({"", "+OK bye"});
  scripted_smtp peer(steps);
  b_putcfg_str(conf_name, "poport", peer.service().c_str());
  asker.answer("pw");
  msg_rec* m = st.put(outbox,
                      "From: joe@example.org\nTo: ann@example.org\nBcc: hidden@example.org\n"
                      "X-RDate: Mon, 01 Jan 2024 00:00:00 +0000\nSubject: via pop\n",
                      ".\n..\nend\n");
  ASSERT_EQ(send_message(m), 0);
  ASSERT_TRUE(peer.finished()) << peer.failure();
  std::string got = peer.received();
  // "XTND XMIT" and its CR LF are 11 characters. The `end + 2` below keeps the CR LF of the last
  // message line and leaves out the closing ".".
  size_t start = got.find("XTND XMIT\r\n") + 11;
  size_t end = got.find("\r\n.\r\nQUIT\r\n");
  ASSERT_NE(end, std::string::npos) << got;
  std::string msg = got.substr(start, end + 2 - start);
  EXPECT_NE(msg.find("\r\nBcc: hidden@example.org\r\n"), std::string::npos) << msg;
  EXPECT_NE(msg.find("\r\nSubject: via pop\r\n"), std::string::npos);
  EXPECT_EQ(msg.find("X-RDate"), std::string::npos);
  // Each leading dot is doubled on the wire: "." becomes ".." and ".." becomes "...", while "end"
  // is unchanged.
  EXPECT_EQ(msg.substr(msg.find("\r\n\r\n") + 4), "..\r\n...\r\nend\r\n");
  EXPECT_TRUE(st.files(outbox).empty());
  EXPECT_EQ(st.files(sentm).size(), 1u);
}

TEST_F(PopSend, FailureWarnings) {
  struct row {
    std::vector<smtp_step> steps;
    const char* title;
    const char* text;
  };
  // The first row refuses XTND XMIT itself, so no message text is sent and QUIT follows at once.
  // The second takes the text and refuses it after the closing ".".
  std::vector<row> rows = {
      {{{"USER alice", "+OK ready"}, {"PASS pw", "+OK user"}, {"XTND XMIT", "+OK logged in"},
        {"QUIT", "-ERR unknown command"}, {"", "+OK bye"}},
       "Transmit command failed!", "Probably it's not supported on this POP server"},
      {{{"USER alice", "+OK ready"}, {"PASS pw", "+OK user"}, {"XTND XMIT", "+OK logged in"},
        {".", "+OK send it"}, {"QUIT", "-ERR no recipients"}, {"", "+OK bye"}},
       "POP Send", "Failed to send message"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.title);
    // Warnings and the password of the row before must go, or an old warning could pass for this
    // row's.
    st.sink.clear();
    qu::secrets_clear();
    scripted_smtp peer(r.steps);
    b_putcfg_str(conf_name, "poport", peer.service().c_str());
    asker.answer("pw");
    msg_rec* m = st.put(outbox, "From: joe@example.org\nTo: ann@example.org\n");
    EXPECT_EQ(send_message(m), -1);
    EXPECT_TRUE(peer.finished()) << peer.failure();
    bool found = false;
    for (const auto& e : st.sink.of_kind(MSG_WARN)) found |= e.title == r.title && e.text == r.text;
    EXPECT_TRUE(found);
    EXPECT_EQ(st.files(outbox).size(), 1u);
    EXPECT_EQ(popsock, -1);
    // The failed message stays in the outbox, so it is removed here to let the next row count 1
    // again.
    m->flags |= MF_DELETE | MF_DELETE_PERMANENT;
    outbox->update(outbox);
  }
}

}  // namespace
