// Replies and forwards from the viewer and from the main window open real composer windows
// holding the answer; an unread message that asks for a receipt sends one to a real SMTP server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/commands.h"
#include "app/main_window_ui.h"
#include "app/port_ui.h"
#include "app/sending.h"
#include "base/window_port.h"
#include "config/cfgfile.h"
#include "config/identity.h"
#include "msgwin/answer.h"
#include "msgwin/compose.h"
#include "msgwin/compose_ui.h"
#include "msgwin/msg_view_ui.h"
#include "msgwin/viewer_commands.h"
#include "msgwin_test_util.h"
#include "store/folders.h"
#include "store/maildir_support.h"
#include "support/capture_sink.h"
#include "support/gui/gui_support.h"
#include "support/gui/main_window_fixture.h"
#include "support/smtp_sink.h"
#include "transport/child.h"

using namespace qu::test;

namespace {

// Answers the draft question with 2, which means No, so a composer can be closed without a dialog
// and its message is thrown away.
int keep_no_draft() { return 2; }

// Opens the main window, viewers and composers as real toolkit windows over a temporary mail
// directory. The tests pump events after a command, because windows need the event loop to appear,
// fill or go away before their state can be read.
class AnswerWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(init_toolkit());
    reset_msgwin();
    // The message is written before md.open(), so it is already there when the main window shows
    // the inbox.
    md.put("inbox", 1,
           message_text("Lunch plans", true,
                        "Message-ID: <l1@example.org>\nDisposition-Notification-To: ann@example.org\n"),
           true);
    ASSERT_EQ(md.open(), 0);
    ASSERT_EQ(show_main_window_on_inbox(), 0);
    msg_form_init();
    init_procs();
    b_putcfg_str(conf_name, "from", "Bob <bob@example.org>");
    b_putcfg_int(conf_name, "sattach", 1);
    b_putcfg_int(conf_name, "asavetime", 0);
    // With 3 no receipt is sent, so the message's Disposition-Notification-To has no effect in the
    // reply and forward tests. The receipt test sets 1 itself.
    b_putcfg_int(conf_name, "vconfirm", 3);
    qu::compose_feature_hooks().ask_save_draft = keep_no_draft;
    qu::install_answer_features();
    // The port is global; the call gives back the one it replaces, which TearDown restores.
    old_port = qu::set_window_port(&qu::gui_window_port());
    pump_events(30);
  }
  void TearDown() override {
    // The message windows go first, while the port they were opened through and the hooks they may
    // call are still in place.
    close_message_windows();
    qu::set_window_port(old_port);
    qu::viewer_feature_hooks() = qu::viewer_features{};
    qu::compose_feature_hooks() = qu::compose_features{};
    free_main_form();
    close_all_folders();
    b_delcfg_str(conf_name, "vconfirm");
  }
  // The composer window showing a message of the outbox, or -1.
  static int composer() {
    // Viewers and composers share this table, so a slot counts if it is in use, lacks MW_VIEW and
    // shows a message of the outbox. The lowest such slot is returned, which is clear as long as
    // one composer is open.
    for (int i = 0; i < MAX_MSG_WINDOWS; ++i)
      if (mf_arr[i] && !(mf_arr[i]->mode & MW_VIEW) && mf_arr[i]->msg &&
          mf_arr[i]->msg->folder == outbox)
        return i;
    return -1;
  }
  msg_rec* original() { return get_msg_by_uid(inbox, 1); }

  capture_sink sink;
  mail_dir md;
  qu::window_port* old_port = nullptr;
};

TEST_F(AnswerWindows, TheViewersReplyOpensAComposerWithTheQuotation) {
  msg_rec* o = original();
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(view_msg(o, 1), 0);
  pump_events(30);
  int v = qu::find_msg_window(o);
  ASSERT_GE(v, 0);
  qu::viewer_message_command(v, qu::MV_REPLY_SENDER);
  pump_events(50);
  int c = composer();
  ASSERT_GE(c, 0);
  qu::composer_contents got = qu::get_composer_contents(c);
  EXPECT_TRUE(got.visible);
  EXPECT_EQ(got.subject, "RE: Lunch plans");
  // The search runs across the line break: the attribution ends in "wrote:" and the first quoted
  // line follows with ">" and no blank.
  EXPECT_NE(got.text.find("wrote:\n>body of Lunch plans"), std::string::npos) << got.text;
  ASSERT_EQ(got.recipients.size(), 1u);
  EXPECT_NE(got.recipients[0].find("ann@example.org"), std::string::npos) << got.recipients[0];
  EXPECT_TRUE(mf_arr[v]->mode & MW_BUSY) << "the viewer waits for its reply";
  qu::composer_exit(c);
  pump_events(30);
  EXPECT_FALSE(mf_arr[v]->mode & MW_BUSY) << "closing the reply gives the viewer back";
}

TEST_F(AnswerWindows, TheMainWindowsReplyAndForwardOpenComposers) {
  // The menu commands work on current_message, so setting it stands for selecting the message in
  // the list.
  current_message = original();
  ASSERT_NE(current_message, nullptr);
  qu::command_context ctx;
  ASSERT_EQ(qu::run_menu_item("Send", 3, ctx), 0);  // Reply to All
  pump_events(50);
  int c = composer();
  ASSERT_GE(c, 0);
  EXPECT_EQ(qu::get_composer_contents(c).subject, "RE: Lunch plans");
  // The reply has to be closed before the forward opens, because composer() returns the first
  // outbox composer it meets and could pick the old one.
  qu::composer_exit(c);
  pump_events(30);
  current_message->flags &= ~MF_LOCKED;
  ASSERT_EQ(qu::run_menu_item("Send", 4, ctx), 0);  // Forward
  pump_events(50);
  c = composer();
  ASSERT_GE(c, 0);
  qu::composer_contents got = qu::get_composer_contents(c);
  EXPECT_EQ(got.subject, "FW: Lunch plans");
  EXPECT_NE(got.text.find("-----FW: <l1@example.org>-----"), std::string::npos) << got.text;
  EXPECT_NE(got.text.find("body of Lunch plans"), std::string::npos) << got.text;
}

// Goes the whole way from opening the message to the data an SMTP server receives. The server's
// address, the host name and vconfirm are set before the message is viewed, since viewing it is
// what triggers the receipt.
TEST_F(AnswerWindows, OpeningAnUnreadMessageSendsItsReceipt) {
  aiosmtpd_sink smtp;
  if (!smtp.ok()) GTEST_SKIP() << "aiosmtpd is not available";
  send_by_smtp(smtp.service());
  b_putcfg_str(conf_name, "hostname", "host.example.org");
  b_putcfg_int(conf_name, "vconfirm", 1);
  qu::sending_init();
  msg_rec* o = original();
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(view_msg(o, 1), 0);
  pump_events(30);
  // The receipt can reach the server after view_msg() has returned, so the test waits for it. The
  // ASSERT also keeps messages()[0] from being read on an empty list.
  ASSERT_TRUE(smtp.wait_messages(1, 10000));
  smtp_received got = smtp.messages()[0];
  EXPECT_EQ(got.rcpt, std::vector<std::string>{"ann@example.org"});
  EXPECT_NE(got.data.find("Subject: Receipt: Lunch plans"), std::string::npos) << got.data;
  EXPECT_NE(got.data.find("Auto-Submitted: auto-replied"), std::string::npos) << got.data;
  EXPECT_TRUE(sink.of_kind(MSG_QUEST).empty()) << "the sender asked for it: no question";
}

}  // namespace
