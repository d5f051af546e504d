// The real main window on the test's X server over a prepared mail directory: the lists, opening a
// folder by double click, the unread count in the title, dragging a message onto a folder and
// dragging the boundary between the lists. Mouse input comes from xdotool.
#include <gtest/gtest.h>

#include <string>

#include "app/lists.h"
#include "app/main_window_ui.h"
#include "config/identity.h"
#include "config/cfgfile.h"
#include "store/folders.h"
#include "store/maildir_support.h"
#include "store/sort.h"
#include "support/capture_sink.h"
#include "support/gui/gui_support.h"
#include "support/gui/main_window_fixture.h"
#include "transport/log_ui.h"

#include <forms.h>


namespace {

using namespace qu::test;

// Records boxes like the capture sink, but puts status texts into the real status line.
class window_sink : public capture_sink {
 public:
  // The text is recorded first and then shown, so a test can check either the captured calls or
  // what the window displays.
  void status(const char* text) override {
    capture_sink::status(text);
    set_status_line(text);
  }
};

// Builds the real window over three folders with mail and one message in the trash, with the inbox
// open. Tests act through the mouse, the keyboard or the window's own functions, let the events
// run, and then compare the browsers, the folder counts and the files on disk.
class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(init_toolkit());
    // The last argument marks a message unread: one in the inbox, two in work and one in the
    // trash. The files are written before md.open so that they are there when the folders are
    // read.
    md.put_msg("inbox", 1, "Welcome", true);
    md.put_msg("inbox", 2, "Old news", false);
    md.put_msg("work", 1, "Budget", true);
    md.put_msg("work", 2, "Report", true);
    md.put_msg("work", 3, "Minutes", false);
    // Number 5 leaves the numbers below it free, which the drag test uses to see which one a moved
    // message gets.
    md.put_msg("archive", 5, "Kept", false);
    md.put_msg("trash", 1, "Deleted but unread", true);
    ASSERT_EQ(md.open(), 0);
    ASSERT_EQ(show_main_window_on_inbox(), 0);
    pump_events(100);
  }
  void TearDown() override {
    // The form goes first, while the folders its lists were filled from are still open.
    free_main_form();
    close_all_folders();
  }

  // Asks the X server for the name, so it is what a window manager would see. The string belongs
  // to Xlib and is released with XFree; a window without a name gives an empty string.
  std::string title() {
    char* name = nullptr;
    std::string r;
    if (XFetchName(fl_get_display(), main_form->window, &name) && name) {
      r = name;
      XFree(name);
    }
    return r;
  }
  // Window coordinates of the middle of line `line` of a browser.
  int line_y(FL_OBJECT* b, int line) { return browser_line_y(b, line); }
  // mailbox counts from 0 and browser lines from 1, hence the + 1. A result of 0 means the folder
  // is not in the list.
  int folder_line(folder_rec* f) {
    for (int i = 0; i < folders_num; ++i)
      if (mailbox[i] == f) return i + 1;
    return 0;
  }
  // A failed assertion leaves only this helper; the calling test goes on with the failure
  // recorded. Fatal assertions need a function returning void, which is why nothing is returned.
  void xdo(const std::string& args) {
    int status = 0;
    run_command("xdotool " + args, &status);
    ASSERT_EQ(status, 0) << args;
  }
  std::string win() { return std::to_string(main_form->window); }
  void double_click_folder(folder_rec* f) {
    // Both clicks come 80 ms apart so that they count as one double click. The x position of 40
    // lies within the folder list.
    xdo("mousemove --sync --window " + win() + " 40 " + std::to_string(line_y(b_folders, folder_line(f))) +
        " click --repeat 2 --delay 80 1");
    // xdotool has finished by now, but the window handles its events only while the event loop
    // runs.
    pump_events(300);
  }

  window_sink sink;
  mail_dir md;
};

TEST_F(MainWindow, ListsShowTheMailDirectoryAndTheTitleCountsUnread) {
  ASSERT_EQ(fl_get_browser_maxline(b_folders), folders_num);
  for (int i = 0; i < folders_num; ++i)
    EXPECT_STREQ(fl_get_browser_line(b_folders, i + 1), get_fld_line(mailbox[i])) << i;
  EXPECT_EQ(std::string(fl_get_browser_line(b_folders, folder_line(inbox))).substr(0, 3), "@C4");
  ASSERT_EQ(fl_get_browser_maxline(b_messages), 2);
  // the list is given to the browser in one piece; each message still has its own line
  int line = 1;
  // Walks the folder's chain and the browser lines in step, so the order is checked together with
  // the text.
  for (msg_rec* m = current_folder->messages; m; m = m->next, ++line)
    EXPECT_STREQ(fl_get_browser_line(b_messages, line), get_msg_line(m)) << line;
  EXPECT_NE(std::string(fl_get_browser_line(b_messages, 1)).find("Welcome"), std::string::npos);
  EXPECT_EQ(std::string(fl_get_browser_line(b_messages, 1)).substr(0, 5), "@C1N ");
  EXPECT_TRUE(fl_isselected_browser_line(b_messages, 1));
  // inbox 1 + work 2; the unread message in the trash does not count
  EXPECT_EQ(title(), "3 unread");
  EXPECT_EQ(std::string(get_status_line()).substr(0, md.path("inbox").size()), md.path("inbox"));
}

TEST_F(MainWindow, MiscMenuRetrievesMailAndTogglesTheLog) {
  // Hides the fixture's sink of the same name for the rest of this test.
  capture_sink sink;
  // A spool in mbox form with a single message: the "From " line starts it and a blank line ends
  // its headers. The inbox therefore has to grow by exactly one.
  std::string spool = md.tmp.write(
      "spool", "From someone@example.org Sat Dec 19 10:00:00 2026\nFrom: someone@example.org\n"
               "Subject: Fresh\n\nnew mail\n");
  b_putcfg_str(conf_name, "spool", spool.c_str());
  b_putcfg_int(conf_name, "incresults", 0);
  int before = inbox->num_msg;
  ASSERT_EQ(misc_command(MISC_RETRIEVE), 0);
  EXPECT_EQ(inbox->num_msg, before + 1);
  EXPECT_EQ(read_file(spool), "") << "the spool is emptied";

  ASSERT_EQ(misc_command(MISC_LOG), 0);
  pump_events(100);
  EXPECT_TRUE(log_shown());
  EXPECT_TRUE(fl_get_menu_item_mode(misc_menu_object(), MISC_LOG) & FL_PUP_CHECK);
  // The same command switches the log off again, and the check mark in the menu has to follow both
  // times.
  ASSERT_EQ(misc_command(MISC_LOG), 0);
  EXPECT_FALSE(log_shown());
  EXPECT_FALSE(fl_get_menu_item_mode(misc_menu_object(), MISC_LOG) & FL_PUP_CHECK);
  EXPECT_EQ(misc_command(1), -1) << "the address book comes with its own issue";
}

TEST_F(MainWindow, DoubleClickOpensAFolderAndItsMessagesAreListed) {
  folder_rec* work = get_mh_folder_by_name("work");
  double_click_folder(work);
  ASSERT_EQ(current_folder, work);
  EXPECT_TRUE(work->status & FF_OPENED);
  EXPECT_FALSE(inbox->status & FF_OPENED) << "the previous folder was closed";
  ASSERT_EQ(fl_get_browser_maxline(b_messages), 3);
  EXPECT_NE(std::string(fl_get_browser_line(b_messages, 3)).find("Minutes"), std::string::npos);
  EXPECT_EQ(current_message, work->messages);
  EXPECT_EQ(std::string(fl_get_browser_line(b_folders, folder_line(work))).substr(0, 3), "@C4");
  // The inbox goes back from the current folder's colour 4 to the system folder's colour 1.
  EXPECT_EQ(std::string(fl_get_browser_line(b_folders, folder_line(inbox))).substr(0, 3), "@C1");

  // a click on a message makes it current and shows it in the status line
  xdo("mousemove --sync --window " + win() + " " + std::to_string(b_messages->x + 100) + " " +
      std::to_string(line_y(b_messages, 2)) + " click 1");
  pump_events(300);
  EXPECT_EQ(current_index, 1);
  ASSERT_NE(current_message, nullptr);
  EXPECT_EQ(current_message->header->subject, "Report");
  EXPECT_STREQ(get_status_line(), "From: Ann Example <ann@example.org> Subject: Report");
}

TEST_F(MainWindow, DraggingAMessageOntoAFolderMovesItsFile) {
  folder_rec* archive = get_mh_folder_by_name("archive");
  ASSERT_TRUE(exists(md.path("inbox/1")));
  // The drag starts on the first message line and ends in the middle of the archive's line; the
  // offsets of 100 and 40 keep both points well inside their lists.
  int x0 = b_messages->x + 100, y0 = line_y(b_messages, 1);
  int x1 = b_folders->x + 40, y1 = line_y(b_folders, folder_line(archive));
  // The button stays down over several short moves with pauses between them, so the window sees
  // motion on the way and again over the target before the release.
  xdo("mousemove --sync --window " + win() + " " + std::to_string(x0) + " " + std::to_string(y0) +
      " mousedown 1 sleep 0.1 mousemove --sync --window " + win() + " " + std::to_string(x0 - 150) +
      " " + std::to_string(y0 + 5) + " sleep 0.1 mousemove --sync --window " + win() + " " +
      std::to_string(x1) + " " + std::to_string(y1) + " sleep 0.1 mousemove --sync --window " + win() +
      " " + std::to_string(x1 + 2) + " " + std::to_string(y1) + " sleep 0.1 mouseup 1");
  pump_events(400);
  EXPECT_FALSE(exists(md.path("inbox/1")));
  EXPECT_TRUE(exists(md.path("archive/1"))) << "the first free number in the archive";
  EXPECT_TRUE(exists(md.path("archive/5")));
  EXPECT_EQ(archive->num_msg, 2);
  EXPECT_EQ(inbox->num_msg, 1);
  EXPECT_EQ(fl_get_browser_maxline(b_messages), 1);
  EXPECT_STREQ(fl_get_browser_line(b_folders, folder_line(archive)), get_fld_line(archive));
  EXPECT_EQ(archive->unread_num, 1) << "the moved message is still unread";
  EXPECT_EQ(inbox->unread_num, 0);
  // The total stays at 3: the inbox drops from 1 to 0, the archive rises from 0 to 1 and work
  // keeps its 2.
  EXPECT_EQ(title(), "3 unread");
  EXPECT_TRUE(sink.of_kind(MSG_WARN).empty());
}

// The folder list cut off the unread counts: its width did not come from the font in use.
TEST_F(MainWindow, TheDefaultFolderListShowsWholeLinesInItsFont) {
  free_main_form();
  b_delcfg_str(conf_name, "fbrowser");
  // The stored width is deleted first and the default set before the form is built, because the
  // new form has to be laid out with it.
  fbrowsersize = default_folder_list_width();
  create_main_form();
  fl_show_form(main_form, FL_PLACE_POSITION, FL_FULLBORDER, "Quenda");
  // The form and its lists are new objects, so the handlers have to be installed again.
  install_list_handlers();
  // Large counts are set in memory only, to make this line wide; the mail directory is not
  // touched.
  inbox->num_msg = 1234;
  inbox->unread_num = 567;
  redraw_folders();
  pump_events(100);
  FL_Coord x, y, w, h;
  // Gives the area in which text is drawn, without border and scrollbar, and that is what a line
  // has to fit into.
  fl_get_browser_dimension(b_folders, &x, &y, &w, &h);
  int style = b_getcfg_int(conf_name, "FoldersFStyle", FL_FIXEDBOLD_STYLE);
  int size = b_getcfg_int(conf_name, "FoldersFSize", FL_NORMAL_SIZE);
  for (int i = 0; i < folders_num; ++i) {
    std::string line = get_fld_line(mailbox[i]);
    // Everything up to the first blank goes, but the blank itself is drawn and stays in the
    // measured text: "@C1 inbox" becomes " inbox".
    line.erase(0, line.find(' '));  // the colour prefix "@C<n>" is not drawn
    int need = fl_get_string_width(style, size, line.c_str(), static_cast<int>(line.size()));
    EXPECT_LE(need, w) << "[" << line << "] in a list " << w << " wide";
  }
  EXPECT_GE(b_messages->w, 400) << "the message list keeps most of the window";
}

// Subjects were cut after some 14 characters of the list's font in the default 800-pixel
// window: the columns before the subject took the rest. Without a stored place the window is
// as wide as the message list's columns need, with 40 characters left for the subject (or as
// wide as the window may be).
TEST_F(MainWindow, TheSubjectColumnTakesTheRoomLeftInTheDefaultWindow) {
  const std::string subject = "A subject of sixty characters, long enough to be cut early";
  md.put_msg("inbox", 3, subject, true);
  // The new file was written after the inbox had been read, so the folder is closed and opened
  // again to take it in.
  inbox->close(inbox);
  ASSERT_EQ(inbox->open(inbox, 0), 0);
  free_main_form();
  b_delcfg_str(conf_name, "fbrowser");
  b_delcfg_str(conf_name, "placement");
  fbrowsersize = default_folder_list_width();
  create_main_form();
  // The width is worked out from the folder list's width, so fbrowsersize must be set before this
  // call, and the form gets its size before it is shown.
  int width = default_main_window_width(fbrowsersize);
  fl_set_form_size(main_form, width, 415);
  fl_show_form(main_form, FL_PLACE_POSITION, FL_FULLBORDER, "Quenda");
  install_list_handlers();
  redraw_folders();
  redraw_msg_win();
  pump_events(100);
  ASSERT_EQ(main_form->w, width);
  msg_rec* m = inbox->messages;
  while (m && m->header->subject != subject) m = m->next;
  ASSERT_NE(m, nullptr);
  std::string line = get_msg_line(m);
  // Skips the prefix character by character instead of cutting at the first blank, because a
  // status letter may follow the colour digit directly: "@C1N " must keep its N.
  line.erase(0, line.find_first_not_of("@C0123456789"));  // the colour prefix is not drawn
  size_t at = line.find(subject);
  ASSERT_NE(at, std::string::npos) << line;
  int style = b_getcfg_int(conf_name, "MessagesFStyle", FL_FIXED_STYLE);
  int size = b_getcfg_int(conf_name, "MessagesFSize", FL_NORMAL_SIZE);
  FL_Coord x, y, w, h;
  fl_get_browser_dimension(b_messages, &x, &y, &w, &h);
  // The columns before the subject and its first 40 characters are measured in the list's font, so
  // w - before is the room in pixels that the subject really gets.
  int before = fl_get_string_width(style, size, line.c_str(), static_cast<int>(at));
  int forty = fl_get_string_width(style, size, subject.c_str(), 40);
  // A window below the maximum width could have been made wider, so it owes the full 40
  // characters. At the maximum, room for half of that width is accepted.
  if (width < kMaxWindowWidth)
    EXPECT_GE(w - before, forty) << "40 characters of the subject in a list " << w << " wide";
  else
    EXPECT_GE(w - before, forty / 2) << "the widest window leaves the subject a fair part";
  EXPECT_GE(width, kDefaultWindowWidth);
  EXPECT_GE(b_folders->w, fbrowsersize) << "the folder list keeps its width";
}

// Only the line the drag started on moved: the press had made it the only selected one.
TEST_F(MainWindow, DraggingSeveralSelectedMessagesMovesThemAll) {
  folder_rec* work = get_mh_folder_by_name("work");
  folder_rec* archive = get_mh_folder_by_name("archive");
  double_click_folder(work);
  ASSERT_EQ(current_folder, work);
  ASSERT_EQ(fl_get_browser_maxline(b_messages), 3);
  for (int line = 1; line <= 3; ++line) fl_select_browser_line(b_messages, line);
  pump_events(50);
  int x0 = b_messages->x + 100, y0 = line_y(b_messages, 2);
  int x1 = b_folders->x + 40, y1 = line_y(b_folders, folder_line(archive));
  xdo("mousemove --sync --window " + win() + " " + std::to_string(x0) + " " + std::to_string(y0) +
      " mousedown 1 sleep 0.1 mousemove --sync --window " + win() + " " + std::to_string(x0 - 150) +
      " " + std::to_string(y0 + 5) + " sleep 0.1 mousemove --sync --window " + win() + " " +
      std::to_string(x1) + " " + std::to_string(y1) + " sleep 0.1 mousemove --sync --window " + win() +
      " " + std::to_string(x1 + 2) + " " + std::to_string(y1) + " sleep 0.1 mouseup 1");
  pump_events(400);
  for (int n : {1, 2, 3}) EXPECT_FALSE(exists(md.path("work/" + std::to_string(n)))) << n;
  // The archive's own message plus the three from work.
  EXPECT_EQ(archive->num_msg, 4);
  EXPECT_EQ(work->num_msg, 0);
  EXPECT_EQ(fl_get_browser_maxline(b_messages), 0);

  // A plain click on one of several selected lines, without a drag, selects that line alone.
  double_click_folder(archive);
  ASSERT_EQ(fl_get_browser_maxline(b_messages), 4);
  for (int line = 1; line <= 4; ++line) fl_select_browser_line(b_messages, line);
  xdo("mousemove --sync --window " + win() + " " + std::to_string(x0) + " " +
      std::to_string(line_y(b_messages, 3)) + " click 1");
  pump_events(300);
  for (int line = 1; line <= 4; ++line)
    EXPECT_EQ(fl_isselected_browser_line(b_messages, line) != 0, line == 3) << line;
  EXPECT_EQ(current_index, 2);
}

TEST_F(MainWindow, DroppingBelowTheLastFolderMovesNothing) {
  int x0 = b_messages->x + 100, y0 = line_y(b_messages, 1);
  int x1 = b_folders->x + 40, y1 = b_folders->y + b_folders->h - 10;
  // Makes sure that the drop point, 10 pixels above the lower edge of the list, really lies below
  // the last folder; with more folders it could hit one.
  ASSERT_GT(y1, line_y(b_folders, folders_num) + 20);
  xdo("mousemove --sync --window " + win() + " " + std::to_string(x0) + " " + std::to_string(y0) +
      " mousedown 1 sleep 0.1 mousemove --sync --window " + win() + " " + std::to_string(x1) + " " +
      std::to_string(y1) + " sleep 0.1 mousemove --sync --window " + win() + " " +
      std::to_string(x1 + 2) + " " + std::to_string(y1) + " sleep 0.1 mouseup 1");
  pump_events(400);
  EXPECT_TRUE(exists(md.path("inbox/1")));
  EXPECT_TRUE(exists(md.path("inbox/2")));
  EXPECT_EQ(inbox->num_msg, 2);
}

TEST_F(MainWindow, BoundaryDragStoresTheNewWidth) {
  // A known stored value, so that the cancelled drag can be shown to leave it alone.
  b_putcfg_int(nullptr, "fbrowser", 180);
  int y = b_folders->y + 100;
  // Worked out once for both drags. That holds because the first is cancelled and leaves the
  // boundary where it was; a third drag would need a new value.
  int x = f_button->x + 1;
  // Stops halfway between start and target, so the window gets motion with the button down before
  // the final position.
  auto drag = [&](int to) {
    xdo("mousemove --sync --window " + win() + " " + std::to_string(x) + " " + std::to_string(y) +
        " mousedown 1 sleep 0.1 mousemove --sync --window " + win() + " " + std::to_string((x + to) / 2) +
        " " + std::to_string(y) + " sleep 0.1 mousemove --sync --window " + win() + " " +
        std::to_string(to) + " " + std::to_string(y) + " sleep 0.1 mouseup 1");
    pump_events(300);
  };
  // to 60 pixels: outside 80..300, the drag is cancelled
  drag(b_folders->x + 60);
  EXPECT_EQ(b_folders->w, 180);
  EXPECT_EQ(b_getcfg_int(nullptr, "fbrowser", 0), 180);

  drag(b_folders->x + 250);
  EXPECT_EQ(b_folders->w, 250);
  // The messages start 2 pixels right of the boundary at 255, and with a width of w - 265 they end
  // 8 pixels before the form's right edge.
  EXPECT_EQ(b_messages->x, 257);
  EXPECT_EQ(b_messages->w, main_form->w - 250 - 15);
  EXPECT_EQ(f_button->x, 255);
  // Both the stored entry and the variable in use must change, so that a form built later gets the
  // same width.
  EXPECT_EQ(b_getcfg_int(nullptr, "fbrowser", 0), 250);
  EXPECT_EQ(fbrowsersize, 250);
}

}  // namespace

namespace {

using namespace qu::test;

TEST_F(MainWindow, ArrowKeysShiftClickAndDeleteFromAViewer) {
  folder_rec* work = get_mh_folder_by_name("work");
  ASSERT_EQ(open_current_folder(work, 0), 0);
  pump_events(100);
  ASSERT_EQ(fl_get_browser_maxline(b_messages), 3);
  std::string at = "mousemove --sync --window " + win() + " ";
  // keys go to the list under the pointer
  xdo(at + std::to_string(b_messages->x + 100) + " " + std::to_string(line_y(b_messages, 1)) +
      " click 1 key Down");
  pump_events(300);
  EXPECT_EQ(current_index, 1);
  EXPECT_TRUE(fl_isselected_browser_line(b_messages, 2));
  EXPECT_FALSE(fl_isselected_browser_line(b_messages, 1));
  // The first Up goes from index 1 to 0 and the second must have no effect.
  xdo("key Up key Up");
  pump_events(300);
  EXPECT_EQ(current_index, 0) << "nothing above the first message";

  // Shift with a click selects the range; the current message stays
  xdo(at + std::to_string(b_messages->x + 100) + " " + std::to_string(line_y(b_messages, 3)) +
      " keydown shift click 1 keyup shift");
  pump_events(300);
  EXPECT_EQ(current_index, 0);
  for (int line = 1; line <= 3; ++line) EXPECT_TRUE(fl_isselected_browser_line(b_messages, line)) << line;

  // the viewer's Delete: the message goes to the trash, its successor is next
  msg_rec* first = current_message;
  // Taken before the deletion, since `first` leaves this folder's chain then.
  msg_rec* second = first->next;
  int trash_before = trash->num_msg;
  // Three lines are selected, yet only the message passed in goes, which leaves two in the list.
  // Its successor moves up into the first line, so current_index stays 0 although current_message
  // changes.
  EXPECT_EQ(delete_msg(first), second);
  EXPECT_EQ(current_message, second);
  EXPECT_EQ(current_index, 0);
  EXPECT_FALSE(exists(md.path("work/1")));
  EXPECT_EQ(trash->num_msg, trash_before + 1);
  EXPECT_EQ(fl_get_browser_maxline(b_messages), 2);
  EXPECT_STREQ(fl_get_browser_line(b_folders, folder_line(trash)), get_fld_line(trash));

  // a locked message is not deleted
  second->flags |= MF_LOCKED;
  // Returning the same message tells the viewer to stay where it is.
  EXPECT_EQ(delete_msg(second), second);
  EXPECT_TRUE(exists(md.path("work/2")));
  second->flags &= ~MF_LOCKED;
}

}  // namespace
