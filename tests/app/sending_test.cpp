// Sending from the windows and the send timer: send_msg (now or only queued) and send_all over
// the outbox, with the stand-in sendmail program.
#include <gtest/gtest.h>

#include <string>

#include "app/newmail.h"
#include "app/sending.h"
#include "transport/send_fixture.h"

namespace {

using qu::test::fake_sendmail;
using qu::test::send_store;

class Sending : public ::testing::Test {
 protected:
  void SetUp() override {
    qu::sending_init();
    b_putcfg_str(conf_name, "sendmail", sm.path().c_str());
  }
  void TearDown() override { qu::newmail() = qu::newmail_hooks{}; }
  send_store st;
  fake_sendmail sm{st.tmp};
  const std::string header = "From: joe@example.org\nTo: ann@example.org\n";
};

TEST_F(Sending, SendMsgNowOrQueued) {
  // Queued: into the outbox, untouched, nothing run.
  msg_rec* m = st.put(draft, header);
  ASSERT_EQ(send_msg(m, 1), 0);
  EXPECT_EQ(sm.runs(), 0);
  EXPECT_EQ(offline, 0);  // the switch was forced on for that call only
  ASSERT_EQ(st.files(outbox).size(), 1u);
  EXPECT_EQ(st.files(outbox)[0].find("Message-ID"), std::string::npos);
  // Now: a failure warns, keeps it and marks it; the next request clears the mark and sends.
  m = outbox->messages;
  sm.mode("exit 1");
  EXPECT_EQ(send_msg(m, 0), -1);
  EXPECT_TRUE(st.sink.has(MSG_WARN, "Failed to send"));
  EXPECT_TRUE(m->flags & MF_SEND_FAILED);
  EXPECT_EQ(busy, 0);
  sm.mode("exit 0");
  ASSERT_EQ(send_msg(m, 0), 0);
  EXPECT_TRUE(st.files(outbox).empty());
  EXPECT_EQ(st.files(sentm).size(), 1u);
}

TEST_F(Sending, SendAllSendsTheOutboxAlsoOfflineAndRetriesFailures) {
  st.put(outbox, header);
  st.put(outbox, header);
  outbox->close(outbox);  // closed: send_all opens it and closes it again
  sm.mode("exit 75");
  send_all();
  EXPECT_EQ(sm.runs(), 2);
  EXPECT_EQ(st.files(outbox).size(), 2u);
  EXPECT_FALSE(outbox->status & FF_OPENED);
  offline = 1;
  sm.mode("exit 0");
  send_all();  // offline mode is suspended for it; the failed ones go again
  EXPECT_EQ(offline, 1);
  EXPECT_EQ(sm.runs(), 4);
  EXPECT_TRUE(st.files(outbox).empty());
  EXPECT_EQ(st.files(sentm).size(), 2u);
}

TEST_F(Sending, SendAllWaitsWhileBusy) {
  st.put(outbox, header);
  busy = 1;
  send_all();
  busy = 0;
  EXPECT_EQ(sm.runs(), 0);
  EXPECT_EQ(st.files(outbox).size(), 1u);
  // The send timer's job is send_all.
  ASSERT_EQ(qu::newmail().send_all, &send_all);
}

}  // namespace
