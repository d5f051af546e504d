// The real main window with a Dovecot IMAP server on loopback: Misc -> IMAP connect shows the
// server's folders beside the local ones, a double click opens one and lists its messages, and
// dragging a message onto a local folder moves it there (its file appears, the server loses
// it). Mouse input comes from xdotool.
#include <gtest/gtest.h>

#include <string>

#include "app/lists.h"
#include "app/main_window_ui.h"
#include "config/cfgfile.h"
#include "config/secrets.h"
#include "store/folders.h"
#include "store/maildir_support.h"
#include "support/capture_sink.h"
#include "support/dovecot.h"
#include "support/gui/gui_support.h"
#include "support/gui/main_window_fixture.h"
#include "transport/imap.h"

#include <forms.h>

namespace {

using namespace qu::test;

// The fixture's server, sink and mail directory outlive TearDown, since members are destroyed only
// after it returns. The IMAP connection is therefore closed while the server still runs, and the
// folders while their directory still exists.
class ImapWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here still runs TearDown, which makes the same check and returns early, because
    // nothing has been opened yet.
    if (!server.available()) GTEST_SKIP() << server.error();
    ASSERT_TRUE(init_toolkit());
    md.put_msg("inbox", 1, "Local one", false);
    // Writing a file creates the archive directory. It has to exist before md.open(), as the test
    // later looks this folder up by name.
    md.tmp.write("Mail/archive/.keep", "");
    ASSERT_EQ(md.open(), 0);
    // Mailbox and message must be on the server before the test connects, because the count of 1
    // is checked right after connecting.
    server.doveadm("mailbox create -u alice Lists");
    server.deliver("alice", "Lists",
                   "From: Ann Example <ann@example.org>\nTo: alice@example.org\nSubject: On the "
                   "server\nDate: Mon, 01 Jan 2024 10:00:00 +0000\n\nthe text on the server\n");
    std::string port = std::to_string(server.imap_port());
    b_putcfg_str(nullptr, "imaphost", "127.0.0.1");
    b_putcfg_str(nullptr, "imaport", port.c_str());
    b_putcfg_str(nullptr, "imapuser", "alice");
    b_putcfg_int(nullptr, "imapstorpwd", 1);
    b_putcfg_str(nullptr, "nettimeout", "10");
    // The key repeats the user, host and port configured above. The port is known only at run
    // time, so both take it from the same string.
    qu::secret_put({"imap", "alice", "127.0.0.1", port}, "secret");
    ASSERT_EQ(show_main_window_on_inbox(), 0);
    pump_events(100);
  }
  void TearDown() override {
    if (!server.available()) return;
    imap_close(1);
    free_main_form();
    close_all_folders();
    qu::secrets_clear();
  }
  int folder_line(folder_rec* f) {
    for (int i = 0; i < folders_num; ++i)
      if (mailbox[i] == f) return i + 1;
    return 0;
  }
  // A failed assertion in this helper returns from the helper only: the test is marked as failed
  // but goes on with its next statement.
  void xdo(const std::string& args) {
    int status = 0;
    run_command("xdotool " + args, &status);
    ASSERT_EQ(status, 0) << args;
  }
  // The window id in decimal for xdotool's --window, which makes the coordinates relative to the
  // main window, not to the screen.
  std::string win() { return std::to_string(main_form->window); }

  dovecot_server server;
  capture_sink sink;
  mail_dir md;
};

TEST_F(ImapWindow, ConnectOpenAndDragAMessageToALocalFolder) {
  // Taken before connecting, so that the end of the test can tell that exactly the server's
  // folders were removed again.
  int local_folders = folders_num;
  ASSERT_EQ(misc_command(MISC_IMAP), 0);
  pump_events(200);
  ASSERT_EQ(imap_isconnected(), 1);
  folder_rec* lists = find_imap_folder("Lists");
  ASSERT_NE(lists, nullptr);
  EXPECT_EQ(lists->num_msg, 1) << "counts from STATUS";
  ASSERT_GT(folders_num, local_folders);
  ASSERT_EQ(fl_get_browser_maxline(b_folders), folders_num);
  EXPECT_STREQ(fl_get_browser_line(b_folders, folder_line(lists)), get_fld_line(lists));
  EXPECT_STREQ(fl_get_menu_item_text(misc_menu_object(), MISC_IMAP), "IMAP disconnect");

  // a double click opens the server's folder
  xdo("mousemove --sync --window " + win() + " 40 " +
      std::to_string(browser_line_y(b_folders, folder_line(lists))) + " click --repeat 2 --delay 80 1");
  // xdotool only produces the input; the double click is handled while events are pumped here.
  pump_events(400);
  ASSERT_EQ(current_folder, lists);
  ASSERT_EQ(fl_get_browser_maxline(b_messages), 1);
  EXPECT_NE(std::string(fl_get_browser_line(b_messages, 1)).find("On the server"), std::string::npos);

  // drag it onto the local archive
  folder_rec* archive = get_mh_folder_by_name("archive");
  ASSERT_NE(archive, nullptr);
  // Start and end of the drag in window coordinates: the first message line and the line of the
  // archive folder.
  int x0 = b_messages->x + 100, y0 = browser_line_y(b_messages, 1);
  int x1 = b_folders->x + 40, y1 = browser_line_y(b_folders, folder_line(archive));
  // The pointer moves in steps with the button held, with pauses of 0.1 s between them. The first
  // step goes 150 pixels left and 5 down, which is 50 pixels left of the message list's edge; the
  // next reaches the archive line, and a last one of 2 pixels moves within it before the release.
  xdo("mousemove --sync --window " + win() + " " + std::to_string(x0) + " " + std::to_string(y0) +
      " mousedown 1 sleep 0.1 mousemove --sync --window " + win() + " " + std::to_string(x0 - 150) +
      " " + std::to_string(y0 + 5) + " sleep 0.1 mousemove --sync --window " + win() + " " +
      std::to_string(x1) + " " + std::to_string(y1) + " sleep 0.1 mousemove --sync --window " + win() +
      " " + std::to_string(x1 + 2) + " " + std::to_string(y1) + " sleep 0.1 mouseup 1");
  pump_events(600);
  // The archive held no messages, so the moved one gets number 1 there.
  ASSERT_TRUE(exists(md.path("archive/1")));
  EXPECT_NE(read_file(md.path("archive/1")).find("the text on the server\n"), std::string::npos);
  EXPECT_EQ(fl_get_browser_maxline(b_messages), 0);
  // The server is asked directly through doveadm, so this does not depend on what the client
  // shows.
  EXPECT_EQ(server.doveadm("fetch -u alice 'hdr.subject' mailbox Lists").find("On the server"),
            std::string::npos)
      << "it left the server";
  // The text after << is evaluated only if the check fails, so element 0 is never read from an
  // empty list.
  EXPECT_TRUE(sink.of_kind(MSG_WARN).empty()) << sink.of_kind(MSG_WARN)[0].text;

  // disconnect: the server's folders go, the local inbox is shown
  ASSERT_EQ(misc_command(MISC_IMAP), 0);
  pump_events(100);
  EXPECT_EQ(imap_isconnected(), 0);
  EXPECT_EQ(folders_num, local_folders);
  EXPECT_EQ(current_folder, inbox);
  EXPECT_STREQ(fl_get_menu_item_text(misc_menu_object(), MISC_IMAP), "IMAP connect");
}

}  // namespace
