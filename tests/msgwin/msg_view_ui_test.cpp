// The viewer window on the test's X server, next to the real main window over a prepared mail
// directory: what it shows of every kind of message, stepping, delete and move with their
// effect on disk, "Append to File", the header toggle, the read state in the file, the lists
// and the title, and the items of commands that are not there yet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/lists.h"
#include "app/main_window_ui.h"
#include "app/port_ui.h"
#include "config/identity.h"
#include "config/cfgfile.h"
#include "mime/mime.h"
#include "msgwin/msg_view_ui.h"
#include "msgwin_test_util.h"
#include "store/folders.h"
#include "store/maildir_support.h"
#include "support/capture_sink.h"
#include "support/gui/gui_support.h"
#include "support/gui/main_window_fixture.h"
#include "support/test_port.h"
#include "transport/child.h"

#include <forms.h>

#include "widgets/fl_edit.h"
#include "widgets/fl_textdraw.h"

namespace {

using namespace qu::test;

// Bytes below 0x80 are copied and the others become two bytes: 0xE4 gives 0xC0 | 3 = 0xC3 and 0x80
// | 0x24 = 0xA4. The loop variable must be unsigned, since with a signed char the high bytes would
// be negative, pass the "< 0x80" test and be copied unchanged.
std::string latin1_to_utf8(const std::string& s) {
  std::string r;
  for (unsigned char c : s) {
    if (c < 0x80) {
      r.push_back(static_cast<char>(c));
    } else {
      r.push_back(static_cast<char>(0xC0 | (c >> 6)));
      r.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return r;
}

// Message numbers of the fixtures in the inbox.
enum { PLAIN = 1, QP, BASE64, MULTIPART, UTF8, BROKEN, READ1, READ2 };

// Gives each test a fresh mail directory, the main window on the inbox and a sink that records
// messages and supplies answers to questions. The helpers look messages up by number, so tests
// name them by the enum above and not by pointer.
class Viewer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(init_toolkit());
    reset_msgwin();
    // The order of the names must match the enum, because the loop numbers the files from 1: the
    // first becomes PLAIN and the sixth BROKEN. READ1 and READ2 follow as 7 and 8.
    const char* files[] = {"plain-unread.msg", "qp-soft-breaks.msg", "base64-text.msg",
                           "multipart-attachments.msg", "utf8-text.msg", "broken-multipart.msg"};
    long n = 1;
    for (const char* f : files) {
      std::string text = msgwin_fixture(f);
      // The last argument comes from the fixture's own status line, so the state given to the
      // directory agrees with what the file says. It is true only for files with status 0002.
      md.put("inbox", n++, text, text.find("QUENDAstatus: 0002") != std::string::npos);
    }
    md.put_msg("inbox", READ1, "Already read one", false);
    md.put_msg("inbox", READ2, "Already read two", false);
    md.put_msg("work", 1, "Budget", true);
    // The files are put in place first, so that the folders find them when they are opened; the
    // main window in turn needs the opened inbox.
    ASSERT_EQ(md.open(), 0);
    ASSERT_EQ(show_main_window_on_inbox(), 0);
    msg_form_init();
    // Some tests leave these settings changed, such as viewexit at 1 or markincl at 9. Setting
    // them here keeps one test from altering the next.
    b_putcfg_int(conf_name, "viewexit", 0);
    b_putcfg_int(conf_name, "sheader", 0);
    b_putcfg_int(conf_name, "markincl", 0);
    pump_events(50);
  }
  // The order matters: the viewers close first, while the messages they point to and the main
  // window still exist, and the folders that own the messages go last.
  void TearDown() override {
    close_message_windows();
    qu::msgwin_hooks() = qu::msgwin_host{};
    free_main_form();
    close_all_folders();
  }

  // Without a folder the inbox is searched. Messages that a test puts into "work" share numbers
  // with those of the inbox, so the folder decides which one is meant.
  msg_rec* msg(long uid, folder_rec* f = nullptr) { return get_msg_by_uid(f ? f : inbox, uid); }
  // Opens `uid` in a new viewer and returns its window index.
  int open(long uid) {
    msg_rec* m = msg(uid);
    EXPECT_NE(m, nullptr) << uid;
    // The 1 asks for a window of its own; with 0 an open viewer may be reused. The checks here do
    // not end the test, so callers that index mf_arr should first make sure that the result is not
    // negative.
    EXPECT_EQ(view_msg(m, 1), 0) << uid;
    pump_events(20);
    return qu::find_msg_window(m);
  }
  // Asks the X server for the name of the window instead of reading a variable of the program, so
  // it proves that the title really arrived there. A window without a name gives an empty string.
  // Xlib allocates the name, so it is freed here.
  std::string main_title() {
    char* name = nullptr;
    std::string r;
    if (XFetchName(fl_get_display(), main_form->window, &name) && name) {
      r = name;
      XFree(name);
    }
    return r;
  }
  // Message indexes start at 0 and browser lines at 1, hence the + 1. A message that is not in the
  // inbox list gives an empty string.
  std::string message_line(long uid) {
    int i = get_msg_index(inbox, msg(uid));
    return i >= 0 ? fl_get_browser_line(b_messages, i + 1) : "";
  }
  std::vector<std::string> body(const qu::viewer_contents& c) { return c.text; }

  capture_sink sink;
  mail_dir md;
};

// Runs one table over the fixtures of different encodings and structures. The title is written
// once, in Latin-1, and the UTF-8 expected in the subject field is derived from it, so both forms
// are checked from one value.
TEST_F(Viewer, EachKindOfMessageShowsItsFieldsAttachmentsAndText) {
  struct row {
    long uid;
    const char* title;  // the window's title: in Latin-1, as the old title properties take it
    const char* from;
    std::vector<std::string> recipients;
    size_t attachments;
    // Only the beginning is compared, and only for rows with attachments.
    const char* first_attachment;  // beginning of the first line
    std::vector<std::string> text;
    const char* why;
  } rows[] = {
      {PLAIN, "Lunch on Friday", "Alice Example <alice@example.org>",
       {"To: Bob <bob@example.net>", "To: carol@example.net",
        "Cc: Dave <dave@example.com> (the boss)"},
       0, "",
       {"Hello Bob,", "", "> Are we still on for Friday?", "Yes, at noon.",
        "From here we walk to the park.", "", "Alice"},
       "plain"},
      {QP, "R\xe4ksm\xf6rg\xe5s", "Erik <erik@example.se>", {"To: bob@example.net"}, 0, "",
       {"This line is broken by a soft line break here and goes on.", "Caf\xc3\xa9 = coffee"},
       "quoted-printable with an encoded subject"},
      {BASE64, "Encoded report", "robot@example.org", {"To: bob@example.net"}, 0, "",
       {"First line of the report", "Second line"}, "base64"},
      {MULTIPART, "Holiday pictures", "Frank <frank@example.org>", {"To: bob@example.net"}, 2,
       "1 image/jpeg             base64     us-ascii   beach.jpg    The beach",
       {"Pictures attached.", "See you."}, "multipart with attachments"},
      {UTF8, "Caf\xe9 opening", "Zo\xeb <zoe@example.org>", {"To: bob@example.net"}, 0, "",
       {"Caf\xc3\xa9 opens at 8 \xe2\x80\x94 don\xe2\x80\x99t be late."}, "UTF-8"},
      {BROKEN, "No boundary given", "broken@example.org", {"To: bob@example.net"}, 0, "",
       {"--lost", "Content-Type: text/plain", "", "Text that should still be shown.", "--lost--"},
       "multipart without a boundary"},
  };
  // Each window is closed before the next opens, so the rows do not depend on each other. The
  // reason in `why` is added to the checks, since a failing line number alone would not tell which
  // row it was.
  for (const row& r : rows) {
    int i = open(r.uid);
    ASSERT_GE(i, 0) << r.why;
    qu::viewer_contents c = qu::get_viewer_contents(i);
    EXPECT_TRUE(c.visible) << r.why;
    EXPECT_EQ(c.title, r.title) << r.why;
    EXPECT_EQ(c.subject, latin1_to_utf8(r.title)) << "the field shows UTF-8: " << r.why;
    if (r.from) {
      EXPECT_EQ(c.from, latin1_to_utf8(r.from)) << r.why;
    }
    EXPECT_EQ(c.recipients, r.recipients) << r.why;
    // This one must stop the test on failure, because the lines below index the list.
    ASSERT_EQ(c.attachments.size(), r.attachments) << r.why;
    if (r.attachments) {
      // rfind with start position 0 can match only at the beginning, so this is a "starts with"
      // test: it yields 0 on a match and npos otherwise.
      EXPECT_EQ(c.attachments[0].rfind(r.first_attachment, 0), 0u) << c.attachments[0];
      EXPECT_EQ(c.attachments[1].rfind("2 application/pdf", 0), 0u) << c.attachments[1];
    }
    EXPECT_EQ(c.text, r.text) << r.why;
    // BASE64 is the one message in the table that was already read when it was opened. The icon
    // keeps the state from before the opening, although opening marks the message as read.
    EXPECT_EQ(c.face, r.uid == BASE64 ? "nomail" : "mail")
        << "an unread message shows the mail icon: " << r.why;
    EXPECT_FALSE(c.header_checked);
    end_msg(i);
    pump_events(10);
  }
  // The warning belongs to the BROKEN row. Its body was still shown as plain lines, with the
  // separator lines in it.
  EXPECT_TRUE(sink.has(MSG_WARN, "Can not find boundary for multipart"));
  EXPECT_EQ(qu::get_viewer_contents(0).title, "") << "every window was closed";
}

TEST_F(Viewer, DateAndSenderFieldsAndTheIconOfAReadMessage) {
  int i = open(READ1);
  qu::viewer_contents c = qu::get_viewer_contents(i);
  EXPECT_EQ(c.face, "nomail");
  EXPECT_EQ(c.sender, "");
  EXPECT_EQ(c.title, "Already read one");
  end_msg(i);
  i = open(PLAIN);
  EXPECT_EQ(qu::get_viewer_contents(i).date, "Tue, 15 Dec 2026 10:30:00 +0000");
}

// Follows one message through the places that hold its read state: the folder's count, the main
// window's title, the status line and time stamps of the file, and the lines of both lists.
TEST_F(Viewer, ReadStateReachesTheFileTheListAndTheTitle) {
  std::string before = main_title();
  ASSERT_EQ(before, std::to_string(get_total_unread()) + " unread");
  int unread = inbox->unread_num;
  // The first three characters are the browser's colour code and the fourth is the state mark:
  // "@C1" with N before the opening, "@C4" with L while a viewer holds the message.
  EXPECT_EQ(message_line(PLAIN).substr(0, 4), "@C1N");
  std::string path = md.path("inbox/1");
  // Checked before the opening, since otherwise the same check afterwards could pass without
  // anything having been written.
  ASSERT_FALSE(file_reads_as_read(path));

  int i = open(PLAIN);
  ASSERT_GE(i, 0);
  EXPECT_EQ(inbox->unread_num, unread - 1);
  EXPECT_EQ(main_title(), std::to_string(get_total_unread()) + " unread");
  EXPECT_NE(main_title(), before);
  std::string text = read_file(path);
  EXPECT_NE(text.find("QUENDAstatus: 0000\n"), std::string::npos);
  EXPECT_TRUE(file_reads_as_read(path)) << "the time stamps say read";
  EXPECT_EQ(message_line(PLAIN).substr(0, 4), "@C4L") << "shown: locked, no longer unread";
  // The folder list shows the folders in the order of mailbox[], one line each and counted from 1.
  // A result of 0 would mean that the inbox was not found.
  int line = 0;
  for (int k = 0; k < folders_num; ++k)
    if (mailbox[k] == inbox) line = k + 1;
  EXPECT_STREQ(fl_get_browser_line(b_folders, line), get_fld_line(inbox))
      << "the folder line shows the new count";
  // Closing the viewer takes the lock off, so the L must vanish from the line while the colour
  // stays.
  end_msg(i);
  EXPECT_FALSE(msg(PLAIN)->flags & MF_LOCKED);
  EXPECT_EQ(message_line(PLAIN).substr(0, 3), "@C4") << "current message, read";
  EXPECT_EQ(message_line(PLAIN).substr(3, 1), " ") << "neither locked nor unread";
}

// Goes through the results of view_msg: 0 when the message was put into a window, 1 when a viewer
// already shows it, 2 when no slot is free and 4 for a null message.
TEST_F(Viewer, OpeningTwiceRaisesTheWindowAndAnEighthWindowIsRefused) {
  int i = open(PLAIN);
  EXPECT_EQ(view_msg(msg(PLAIN), 1), 1);
  // With 0 the answer is the same: a message that is on screen is found before any window is
  // reused.
  EXPECT_EQ(view_msg(msg(PLAIN), 0), 1);
  int windows = 0;
  for (msg_window* w : mf_arr) windows += w ? 1 : 0;
  EXPECT_EQ(windows, 1);
  // PLAIN is open already; QP to READ1 are the numbers 2 to 7, six more, which makes seven windows
  // and fills the slots.
  for (long uid = QP; uid <= READ1; ++uid) open(uid);
  EXPECT_EQ(qu::free_msg_slot(), -1);
  EXPECT_EQ(view_msg(msg(READ2), 1), 2) << "seven windows at most";
  // A refused message must not stay locked, since no window would ever release it.
  EXPECT_FALSE(msg(READ2)->flags & MF_LOCKED);
  EXPECT_EQ(view_msg(nullptr, 1), 4);
  // Reusing a viewer puts the new message into it and lets go of the old one.
  end_msg(qu::find_msg_window(msg(READ1)));
  // READ1's slot is free again, yet 0 takes the existing window `i`, so PLAIN leaves it and loses
  // its lock.
  ASSERT_EQ(view_msg(msg(READ2), 0), 0);
  EXPECT_EQ(qu::find_msg_window(msg(READ2)), i);
  EXPECT_FALSE(msg(PLAIN)->flags & MF_LOCKED);
}

// Steps one window back and forth, and checks the lock along with the message: it has to move from
// the message left to the message shown.
TEST_F(Viewer, SteppingThroughTheFolder) {
  int i = open(PLAIN);
  qu::viewer_step(i, qu::STEP_NEXT);
  EXPECT_EQ(mf_arr[i]->msg, msg(QP));
  EXPECT_EQ(qu::get_viewer_contents(i).title, "R\xe4ksm\xf6rg\xe5s");
  EXPECT_FALSE(msg(PLAIN)->flags & MF_LOCKED);
  EXPECT_TRUE(msg(QP)->flags & MF_LOCKED);
  qu::viewer_step(i, qu::STEP_PREV);
  EXPECT_EQ(mf_arr[i]->msg, msg(PLAIN));
  // The window stays open on PLAIN here. Deleting at the other end of the folder is different:
  // there the window closes.
  qu::viewer_step(i, qu::STEP_PREV);
  EXPECT_EQ(mf_arr[i]->msg, msg(PLAIN)) << "nothing before the first message";
  // QP was read a moment ago and BASE64 was read before: the next unread one is MULTIPART.
  qu::viewer_step(i, qu::STEP_NEXT_UNREAD);
  EXPECT_EQ(mf_arr[i]->msg, msg(MULTIPART));
  EXPECT_EQ(qu::get_viewer_contents(i).attachments.size(), 2u);
  // The flag is set by hand instead of starting a viewer program. It is taken off again below,
  // because end_msg does not close a busy window.
  mf_arr[i]->mode |= MW_BUSY;
  qu::viewer_step(i, qu::STEP_NEXT);
  EXPECT_EQ(mf_arr[i]->msg, msg(MULTIPART)) << "a busy window does not step";
  mf_arr[i]->mode &= ~MW_BUSY;
}

// READ1 and READ2 are the last two messages of the inbox, so the first delete has a successor to
// show and the second has none.
TEST_F(Viewer, DeleteMovesTheFileToTheTrashAndShowsTheNextMessage) {
  int i = open(READ1);
  int trash_before = trash->num_msg;
  qu::viewer_message_command(i, qu::MV_DELETE);
  EXPECT_FALSE(exists(md.path("inbox/" + std::to_string(READ1))));
  EXPECT_EQ(trash->num_msg, trash_before + 1);
  // Stops the test if the window closed too early, since the next line reads through the pointer.
  ASSERT_NE(mf_arr[i], nullptr);
  EXPECT_EQ(mf_arr[i]->msg, msg(READ2));
  EXPECT_EQ(qu::get_viewer_contents(i).title, "Already read two");
  // The last message: nothing comes next and the window closes.
  qu::viewer_message_command(i, qu::MV_DELETE);
  EXPECT_EQ(mf_arr[i], nullptr);
  EXPECT_FALSE(exists(md.path("inbox/" + std::to_string(READ2))));
  EXPECT_EQ(trash->num_msg, trash_before + 2);
}

// Same command as in the test before, but the setting makes the window close although MULTIPART
// follows BASE64.
TEST_F(Viewer, DeleteWithViewexitClosesTheWindow) {
  b_putcfg_int(conf_name, "viewexit", 1);
  int i = open(BASE64);
  qu::viewer_message_command(i, qu::MV_DELETE);
  EXPECT_EQ(mf_arr[i], nullptr);
  // A lock left here would mean that the viewer had stepped to the next message before it closed.
  EXPECT_FALSE(msg(MULTIPART)->flags & MF_LOCKED) << "the next message is not held";
  EXPECT_FALSE(exists(md.path("inbox/3")));
}

TEST_F(Viewer, MoveTakesTheFileToTheChosenFolder) {
  int i = open(BASE64);
  std::string text = read_file(md.path("inbox/3"));
  test_port port;
  // The test answers the choosers itself, while drawing still goes to the real windows.
  port.draw_through = &qu::gui_window_port();
  // A null folder is the answer of a user who cancels; the file and the window must then stay as
  // they were.
  port.answer_folder(nullptr);
  qu::viewer_message_command(i, qu::MV_MOVE);
  EXPECT_TRUE(exists(md.path("inbox/3"))) << "cancelled: nothing moved";
  EXPECT_EQ(mf_arr[i]->msg, msg(BASE64));

  port.answer_folder(get_mh_folder_by_name("work"));
  qu::viewer_message_command(i, qu::MV_MOVE);
  EXPECT_FALSE(exists(md.path("inbox/3")));
  // "work" already holds message 1, so the moved file gets the next number, 2.
  ASSERT_TRUE(exists(md.path("work/2")));
  // A piece of the encoded body shows that the file in "work" is the same message and that its
  // body was not rewritten on the way.
  EXPECT_NE(read_file(md.path("work/2")).find("Rmlyc3QgbGluZSBvZiB0aGUgcmVwb3J0"), std::string::npos);
  EXPECT_EQ(get_mh_folder_by_name("work")->num_msg, 2);
  ASSERT_NE(mf_arr[i], nullptr);
  EXPECT_EQ(mf_arr[i]->msg, msg(MULTIPART)) << "the next message is shown";
}

TEST_F(Viewer, AppendToFileWritesMboxFormAndSaveToFileCopies) {
  int i = open(PLAIN);
  std::string append_path = md.tmp.file("out.mbox");
  test_port port;
  port.draw_through = &qu::gui_window_port();
  // The answers are queued, one for each command below. Both name the same file, so the second
  // append has to add to it and not replace it.
  port.answer_file(append_path);
  port.answer_file(append_path);
  qu::viewer_message_command(i, qu::MV_APPEND_FILE);
  qu::viewer_message_command(i, qu::MV_APPEND_FILE);
  ASSERT_EQ(port.asked("file"), 2);
  EXPECT_EQ(port.calls[0].title, "Choose file to append");
  EXPECT_EQ(port.calls[0].prompt, "Append to");
  std::string mbox = read_file(append_path);
  EXPECT_EQ(mbox.rfind("From alice@example.org  ", 0), 0u) << mbox;
  // In an mbox file a line that starts with "From " begins a new message. The body line that
  // starts so therefore gets a ">" in front, or a reader would split the message there.
  EXPECT_NE(mbox.find("\n>From here we walk to the park.\n"), std::string::npos);
  EXPECT_EQ(mbox.find("\nFrom here"), std::string::npos);
  // The second message needs an empty line before its "From " line to be recognised as a separate
  // one.
  EXPECT_NE(mbox.find("\n\nFrom alice@example.org  "), std::string::npos) << "two messages";
  EXPECT_NE(read_file(md.path("inbox/1")).find("\nFrom here we walk"), std::string::npos)
      << "the message file keeps its body";

  std::string save_path = md.tmp.file("saved.msg");
  port.answer_file(save_path);
  qu::viewer_message_command(i, qu::MV_SAVE_FILE);
  // Saving is a plain copy, unlike appending: no "From " line on top and no ">" in the body, so
  // both files must be equal byte for byte.
  EXPECT_EQ(read_file(save_path), read_file(md.path("inbox/1")));
}

TEST_F(Viewer, ShowHeaderTogglesTheHeaderLines) {
  b_putcfg_int(conf_name, "headcolor", 6);
  int i = open(PLAIN);
  qu::viewer_message_command(i, qu::MV_SHOW_HEADER);
  qu::viewer_contents c = qu::get_viewer_contents(i);
  EXPECT_TRUE(c.header_checked);
  ASSERT_GT(c.text.size(), 10u);
  EXPECT_EQ(c.text[0], "Date: Tue, 15 Dec 2026 10:30:00 +0000");
  EXPECT_EQ(c.text_colors[0], 6);
  EXPECT_EQ(c.text[7], "");
  EXPECT_EQ(c.text[8], "Hello Bob,");
  qu::viewer_message_command(i, qu::MV_SHOW_HEADER);
  c = qu::get_viewer_contents(i);
  EXPECT_FALSE(c.header_checked);
  EXPECT_EQ(c.text[0], "Hello Bob,");
}

TEST_F(Viewer, QuotedLinesAreColoured) {
  b_putcfg_int(conf_name, "markincl", 9);
  int i = open(PLAIN);
  qu::viewer_contents c = qu::get_viewer_contents(i);
  ASSERT_EQ(c.text.size(), 7u);
  EXPECT_EQ(c.text_colors[2], 9) << c.text[2];
  EXPECT_NE(c.text_colors[3], 9) << c.text[3];
}

TEST_F(Viewer, AHugeMessageShowsItsLimitAndSaysSo) {
  std::string text = "From: big@example.org\nSubject: Huge\n\n";
  for (int k = 0; k < 5000; ++k) text += "line " + std::to_string(k) + "\n";
  md.put("work", 7, text, false);
  folder_rec* work = get_mh_folder_by_name("work");
  // The file was added after the mail directory had been opened, so the folder is opened here
  // before the message is looked up. The function is a member of the record and takes the record
  // itself as its first argument.
  ASSERT_EQ(work->open(work, 0), 0);
  msg_rec* m = get_msg_by_uid(work, 7);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(view_msg(m, 1), 0);
  int i = qu::find_msg_window(m);
  qu::viewer_contents c = qu::get_viewer_contents(i);
  EXPECT_EQ(c.text.size(), static_cast<size_t>(VIEW_MAX_LINES));
  EXPECT_EQ(c.text.back(), "line 4095");
  EXPECT_TRUE(sink.has(MSG_WARN, "can not show the whole message"));
}

// The pixels of row `n` of a text edit object, as the screen shows them.
std::vector<unsigned long> row_pixels(FL_OBJECT* t, int n) {
  // The height of a row comes from the font the object really uses, so the row is found whatever
  // size is set.
  qu::td::metrics fm = qu::td::font_metrics(
      qu::td::get_font(fl_get_textedit_fontstyle(t), fl_get_textedit_fontsize(t)));
  // Forms gives some border styles a negative width, so only the absolute value serves for
  // measuring.
  int bw = std::abs(t->bw);
  // Starts 2 pixels inside the frame and leaves 30 pixels off the right side. Row `n` lies `n`
  // font heights below the top of the text, which holds only for a text whose rows have the same
  // height.
  int x = t->x + bw + 2, y = t->y + bw + n * fm.height, w = t->w - 2 * bw - 30;
  // Waits until the server has carried out the drawing requests sent so far; without it the
  // picture could show an older state.
  XSync(fl_get_display(), False);
  XImage* im = XGetImage(fl_get_display(), t->form->window, x, y, static_cast<unsigned>(w),
                         static_cast<unsigned>(fm.height), AllPlanes, ZPixmap);
  std::vector<unsigned long> px;
  // An empty result means that no picture could be taken; callers must check for it before they
  // compare, since two empty rows would be equal.
  if (!im) return px;
  for (int yy = 0; yy < fm.height; ++yy)
    for (int xx = 0; xx < w; ++xx) px.push_back(XGetPixel(im, xx, yy));
  XDestroyImage(im);
  return px;
}

// A UTF-8 message in Czech, Russian and Chinese: the fields and the text hold the characters,
// and the screen shows them: each line looks other than the same line with "?" for every
// letter outside ASCII (what the 8-bit fonts gave), and the Chinese other than boxes.
TEST_F(Viewer, Utf8InCzechCyrillicAndChineseIsShownAsItsCharacters) {
  const std::string czech = "P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88";
  const std::string russian = "\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD0\xB6\xD0\xB5 \xD0\xB5\xD1\x89\xD1\x91";
  const std::string chinese = "\xE4\xB8\xAD\xE6\x96\x87\xE9\x82\xAE\xE4\xBB\xB6";
  // As many characters as the Chinese line has, four, so the two rows differ in what is drawn and
  // not in their number of characters.
  const std::string boxes = "\xF4\x8F\xBF\xBD\xF4\x8F\xBF\xBD\xF4\x8F\xBF\xBD\xF4\x8F\xBF\xBD";
  // A byte from 0xC0 up starts a character and gives the "?", while the bytes 0x80 to 0xBF that
  // continue it are dropped. So the two bytes C5 99 become one "?", and the row keeps its number
  // of characters.
  auto questions = [](const std::string& s) {  // one '?' a character outside ASCII
    std::string r;
    for (unsigned char c : s) {
      if (c < 0x80) {
        r.push_back(static_cast<char>(c));
      } else if (c >= 0xC0) {
        r.push_back('?');
      }
    }
    return r;
  };
  // The lines come in pairs, each text followed by the row it must not look like: 0 and 1, 2 and
  // 3, 4 and 5. The comparisons below rely on this order.
  std::vector<std::string> body = {czech, questions(czech), russian, questions(russian), chinese,
                                   boxes};
  std::string text;
  for (const std::string& l : body) text += l + "\n";
  // The header fields use encoded words in both forms, B and Q, while the body is raw UTF-8 with
  // its set declared. So the decoding of fields and of text is tested separately.
  md.put("work", 11,
         "From: =?utf-8?B?0JjQstCw0L0=?= <ivan@example.ru>\nTo: =?utf-8?Q?Ji=C5=99=C3=AD?= <jiri@example.cz>\n"
         "Subject: =?utf-8?Q?=C5=BDlu=C5=A5ou=C4=8Dk=C3=BD_k=C5=AF=C5=88?=\nMIME-Version: 1.0\n"
         "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" + text,
         false);
  folder_rec* work = get_mh_folder_by_name("work");
  ASSERT_EQ(work->open(work, 0), 0);
  msg_rec* m = get_msg_by_uid(work, 11);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(view_msg(m, 1), 0);
  pump_events(150);
  int i = qu::find_msg_window(m);
  ASSERT_GE(i, 0);
  qu::viewer_contents c = qu::get_viewer_contents(i);
  EXPECT_EQ(c.from, "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD <ivan@example.ru>");
  EXPECT_EQ(c.subject, "\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88");
  EXPECT_EQ(c.recipients, (std::vector<std::string>{"To: Ji\xC5\x99\xC3\xAD <jiri@example.cz>"}));
  ASSERT_GE(c.text.size(), body.size());
  for (size_t k = 0; k < body.size(); ++k) EXPECT_EQ(c.text[k], body[k]) << "line " << k;

  FL_OBJECT* t = mf_arr[i]->text;
  // From here on row k of the screen must be line k of the text, so the text is scrolled to its
  // start and given time to be drawn.
  fl_set_textedit_topline(t, 0);
  pump_events(100);
  std::vector<std::vector<unsigned long>> rows;
  for (int k = 0; k < 6; ++k) rows.push_back(row_pixels(t, k));
  ASSERT_FALSE(rows[0].empty());
  // A row in which every pixel has the colour of the first one. A text row equal to it has nothing
  // drawn on it; without this check, two failures to draw could go unnoticed.
  std::vector<unsigned long> blank(rows[0].size(), rows[0][0]);
  for (int k = 0; k < 6; ++k) EXPECT_NE(rows[k], blank) << "row " << k << " shows something";
  EXPECT_NE(rows[0], rows[1]) << "Czech is drawn as its letters, not as '?'";
  EXPECT_NE(rows[2], rows[3]) << "Cyrillic is drawn as its letters, not as '?'";
  EXPECT_NE(rows[4], rows[5]) << "the Chinese characters are drawn, not boxes";
  // Only for looking at the result by eye: if the variable names a file, the window is saved
  // there. No check depends on it.
  if (const char* shot = std::getenv("QUENDA_UTF8_SHOT"))
    run_command("import -window " + std::to_string(mf_arr[i]->form->window) + " " + shot);
}

// What a new user met with mail from other programs: a long UTF-8 subject cut at its end, and
// an 8-bit UTF-8 body without a set shown byte by byte. All of it is shown in UTF-8; the
// window's title in Latin-1 for the old title property.
TEST_F(Viewer, UndeclaredUtf8AndALongSubjectComeOutWhole) {
  const std::string subject =
      "R\xC3\xA9union du comit\xC3\xA9 de pilotage : ordres du jour du 12 novembre 2024";
  // The sender is properly encoded, but the subject holds raw UTF-8 bytes and no header names a
  // set for the body. The viewer has to recognise both without being told.
  md.put("work", 8,
         "From: =?UTF-8?Q?V=C3=ADt_Nov=C3=A1k?= <vit@example.org>\nSubject: " + subject +
             "\nMIME-Version: 1.0\n\nDobr\xC3\xBD den, V\xC3\xADt\n",
         false);
  folder_rec* work = get_mh_folder_by_name("work");
  ASSERT_EQ(work->open(work, 0), 0);
  msg_rec* m = get_msg_by_uid(work, 8);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(view_msg(m, 1), 0);
  pump_events(50);
  qu::viewer_contents c = qu::get_viewer_contents(qu::find_msg_window(m));
  EXPECT_EQ(c.subject, subject);
  EXPECT_EQ(c.title, "R\xE9union du comit\xE9 de pilotage : ordres du jour du 12 novembre 2024");
  EXPECT_EQ(c.from, "V\xC3\xADt Nov\xC3\xA1k <vit@example.org>");
  ASSERT_FALSE(c.text.empty());
  EXPECT_EQ(c.text[0], "Dobr\xC3\xBD den, V\xC3\xADt");
}

// The window was narrower than the 80 columns it wraps at: every long line was cut at the right.
TEST_F(Viewer, TheDefaultSizeShowsEightyColumnsOfItsFont) {
  // SetUp has already called msg_form_init, so after the stored size is removed it must run again
  // for the default size to take effect.
  b_delcfg_str(conf_name, "msgformsize");
  b_putcfg_int(conf_name, "viewrap", 80);
  msg_form_init();
  // M is a wide letter, and 80 of them are exactly the wrap width: the line must neither wrap nor
  // run under the scrollbar.
  std::string line(80, 'M');
  md.put("work", 9, "From: a@example.org\nSubject: wide\n\n" + line + "\n", false);
  folder_rec* work = get_mh_folder_by_name("work");
  ASSERT_EQ(work->open(work, 0), 0);
  msg_rec* m = get_msg_by_uid(work, 9);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(view_msg(m, 1), 0);
  pump_events(100);
  int i = qu::find_msg_window(m);
  ASSERT_GE(i, 0);
  FL_OBJECT* text = mf_arr[i]->text;
  FL_OBJECT* sb = fl_get_textedit_vscrollbar(text);
  ASSERT_NE(sb, nullptr);
  // Measured with the font of the text object itself, because the columns that fit depend on it
  // and not on the window alone.
  int cw = fl_get_string_width(fl_get_textedit_fontstyle(text), fl_get_textedit_fontsize(text),
                               "M", 1);
  ASSERT_GT(cw, 0);
  // the columns the text area shows: its width left of the scrollbar less its frame
  int cols = (sb->x - text->x - 2 * std::abs(text->bw) - 4) / cw;
  EXPECT_GE(cols, 80) << "window " << mf_arr[i]->form->w << " wide";
  EXPECT_EQ(qu::get_viewer_contents(i).text[0], line) << "one line, not wrapped";
  // A size the user chose stays.
  end_msg(i);
  b_putcfg_str(conf_name, "msgformsize", "640 480");
  msg_form_init();
  EXPECT_EQ(mf_x, 640);
}

TEST_F(Viewer, PrintWithoutThePrintCommandSaysWhichIsMissing) {
  int i = open(PLAIN);
  // The path must not exist, so that the command fails in the same way on any machine and nothing
  // is printed. The warning has to name the path and the setting to change.
  b_putcfg_str(conf_name, "lpr", "/nonexistent/bin/lpr");
  qu::viewer_message_command(i, qu::MV_PRINT);
  EXPECT_TRUE(sink.has(MSG_WARN, "The print command \"/nonexistent/bin/lpr\" was not found.\n"
                                 "Install it, or name another print command in the settings "
                                 "(\"lpr\")."));
  b_putcfg_str(conf_name, "lpr", "/usr/bin/lpr");
}

// These items must answer with one message under the right title and leave the window usable, so
// that it can still step and close.
TEST_F(Viewer, CommandsOfLaterPartsSayTheyAreNotAvailableYet) {
  int i = open(MULTIPART);
  struct row {
    int item;
    const char* title;
  } rows[] = {{qu::MV_REPLY_ALL, "Reply"},          {qu::MV_REPLY_SENDER, "Reply"},
              {qu::MV_FORWARD, "Forward"},          {qu::MV_UUDECODE, "Uudecode"},
              {qu::MV_SAVE_FROM, "Address book"},   {qu::MV_SAVE_ALL_ADDR, "Address book"}};
  for (const row& r : rows) {
    // Without this the messages of the earlier rows would still be counted and the size check
    // would fail from the second row on.
    sink.clear();
    qu::viewer_message_command(i, r.item);
    auto msgs = sink.of_kind(MSG_MSG);
    ASSERT_EQ(msgs.size(), 1u) << r.title;
    EXPECT_EQ(msgs[0].title, r.title);
    EXPECT_EQ(msgs[0].text, std::string(r.title) + " is not available yet");
  }
  EXPECT_FALSE(mf_arr[i]->mode & MW_BUSY) << "no reply window holds it";
  sink.clear();
  qu::viewer_attachment_command(i, qu::MV_PART_VIEW);
  EXPECT_TRUE(sink.has(MSG_MSG, "Viewing attachments is not available yet"));
  // The test selected no attachment itself, so the command must have worked on the first line of
  // the list, the JPEG picture.
  ASSERT_NE(mime_selected(i), nullptr);
  EXPECT_EQ(mime_selected(i)->mailcap->subtype_name, "jpeg");
}

TEST_F(Viewer, ClosingKeepsTheSizeAndLetsGoOfTheMessage) {
  int i = open(QP);
  FL_FORM* f = mf_arr[i]->form;
  // The resize reaches the form as an event, so events are pumped before the window closes and its
  // size is read.
  fl_set_form_size(f, 700, 500);
  pump_events(50);
  end_msg(i);
  pump_events(20);
  EXPECT_EQ(mf_arr[i], nullptr);
  // Closing keeps the size in memory for the next viewer; only msg_form_shutdown below writes it
  // to the settings, as "width height".
  EXPECT_EQ(mf_x, 700);
  EXPECT_EQ(mf_y, 500);
  EXPECT_FALSE(msg(QP)->flags & MF_LOCKED);
  msg_form_shutdown();
  EXPECT_STREQ(b_getcfg_str(conf_name, "msgformsize", ""), "700 500");
  mf_x = 800;
  mf_y = 600;
}

}  // namespace

namespace {

int asks_confirm(msg_rec*) { return 1; }
// At file scope because the hooks are plain function pointers, so the functions cannot carry a
// state of their own.
int confirmations;
int send_confirm(msg_rec*) {
  ++confirmations;
  return 0;
}
std::string confirm_addr(msg_rec*) { return "alice@example.org"; }
int sender_asks(msg_rec*) { return 1; }
int someone_else_asks(msg_rec*) { return 0; }

TEST_F(Viewer, ReadConfirmationsFollowTheSetting) {
  // A reference to the program's own set of hooks, so the changes act at once and must be undone
  // at the end of the test.
  qu::viewer_features& f = qu::viewer_feature_hooks();
  f.need_read_confirm = asks_confirm;
  f.read_confirm = send_confirm;
  f.read_confirm_addr = confirm_addr;
  struct row {
    // As the rows show, 1 sends without a question if confirm_without_asking agrees and asks
    // otherwise, 2 asks, and 3 never sends.
    int vconfirm;
    int (*quiet)(msg_rec*);
    // -1 means that no question may come, and none is answered; 0 and 1 are the answers no and
    // yes.
    int answer;
    // Opening a message marks it as read, and a read message asks for nothing, so each row needs
    // an unread message of its own. BASE64 is absent for that reason.
    long uid;
    int sent;
    const char* why;
  } rows[] = {
      {3, sender_asks, -1, PLAIN, 0, "never: nothing sent, still read"},
      {1, sender_asks, -1, QP, 1, "always, the sender asks: sent without asking"},
      {1, someone_else_asks, 0, BROKEN, 0, "always, but another address asks: asked, no"},
      {2, sender_asks, 0, MULTIPART, 0, "ask, answered no"},
      {2, sender_asks, 1, UTF8, 1, "ask, answered yes"},
  };
  for (const row& r : rows) {
    b_putcfg_int(conf_name, "vconfirm", r.vconfirm);
    f.confirm_without_asking = r.quiet;
    confirmations = 0;
    sink.clear();
    if (r.answer >= 0) sink.answer(r.answer);
    int i = open(r.uid);
    EXPECT_EQ(confirmations, r.sent) << r.why;
    auto q = sink.of_kind(MSG_QUEST);
    EXPECT_EQ(q.size(), r.answer >= 0 ? 1u : 0u) << r.why;
    if (!q.empty()) {
      EXPECT_EQ(q[0].title, "Confirm reading");
      EXPECT_EQ(q[0].text, "Send confirmation to alice@example.org?");
    }
    // Refusing the confirmation must not keep the message unread: the two are independent.
    EXPECT_FALSE(msg(r.uid)->flags & MF_UNREAD) << r.why;
    end_msg(i);
  }
  confirmations = 0;
  // vconfirm is still 2 from the last row, so an unread message would have raised the question
  // here.
  int i = open(READ1);
  EXPECT_EQ(confirmations, 0) << "a message read before asks for nothing";
  end_msg(i);
  f = qu::viewer_features{};
  b_putcfg_int(conf_name, "vconfirm", 1);
}

TEST_F(Viewer, TheTextPartsCharacterSetChoosesTheFontAndThePopup) {
  int i = open(UTF8);
  qu::viewer_contents c = qu::get_viewer_contents(i);
  EXPECT_EQ(c.charset, "utf-8");
  mime_part* part = get_text_part(msg(UTF8));
  ASSERT_NE(part, nullptr);
  // The style is compared with that of the set's own record and not with a fixed number, so the
  // check holds when the fonts in the table change.
  EXPECT_EQ(c.text_style, part->charset->font_style);
  end_msg(i);
  i = open(PLAIN);
  EXPECT_EQ(qu::get_viewer_contents(i).charset, "us-ascii");
}

// The text lies one level deeper than the attachment list goes: the viewer must find it inside the
// alternative part, use its character set and still list only the outer parts.
TEST_F(Viewer, TheTextOfAnAlternativeInsideAMixedMessageIsShown) {
  md.put("work", 10, msgwin_fixture("mixed-with-alternative.msg"), false);
  folder_rec* work = get_mh_folder_by_name("work");
  ASSERT_EQ(work->open(work, 0), 0);
  msg_rec* m = get_msg_by_uid(work, 10);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(view_msg(m, 1), 0);
  pump_events(20);
  int i = qu::find_msg_window(m);
  qu::viewer_contents c = qu::get_viewer_contents(i);
  std::string shown;  // the text area wraps the long line
  // Joining the lines with one blank undoes the wrapping, so the check does not depend on the
  // width of the window.
  for (const std::string& l : c.text) shown += (shown.empty() ? "" : " ") + l;
  EXPECT_EQ(shown, "Caf\xc3\xa9 au lait at nine, then a long walk along the river before the lunch "
                   "we planned.");
  EXPECT_EQ(c.charset, "iso-8859-1") << "the inner text's own set";
  EXPECT_EQ(c.attachments, qu::attachment_lines(m)) << "the list is the scan's, unchanged";
  EXPECT_EQ(c.attachments.size(), 2u);
  // Stepping to a message with a text part of its own lets go of the inner one.
  mf_arr[i]->msg = nullptr;
  qu::leave_message(m);
  mf_arr[i]->msg = msg(PLAIN);
  ASSERT_EQ(update_msg(i), 0);
  EXPECT_EQ(mf_arr[i]->nested_text, nullptr);
  EXPECT_EQ(qu::get_viewer_contents(i).text.front(), "Hello Bob,");
}

// No main loop runs here to notice ended children, so check_extprocs is called between the events.
// The number of rounds is limited, so a child that hangs makes the test fail instead of blocking
// it.
void wait_children() {
  for (int k = 0; k < 500 && (runprocs > 0 || finishprocs > 0); ++k) {
    check_extprocs();
    pump_events(10);
  }
  check_extprocs();
}

TEST_F(Viewer, ExternalViewerGetsTheDecodedTextAndTheFileGoesAway) {
  init_procs();
  std::string out = md.tmp.file("viewed.txt");
  // With sh -c the word after the script is $0, here "v", and the file name added by the program
  // becomes $1. The script copies the text and then adds the name of the file, so the test learns
  // which temporary file to look for.
  std::string cmd = "/bin/sh -c 'cat \"$1\" > " + out + "; echo \"$1\" >> " + out + "' v";
  b_putcfg_str(conf_name, "extview", cmd.c_str());
  b_putcfg_int(conf_name, "intview", 0);
  int i = open(QP);
  // Returns while the program is still running. The result file may be read only after
  // wait_children.
  ASSERT_EQ(ext_view_msg(i, 0), 0);
  EXPECT_TRUE(mf_arr[i]->mode & MW_BUSY) << "busy while the viewer runs";
  end_msg(i);
  EXPECT_NE(mf_arr[i], nullptr) << "a busy window does not close";
  wait_children();
  std::string seen = read_file(out);
  EXPECT_EQ(seen.rfind("This line is broken by a soft line break here and goes on.\n", 0), 0u)
      << seen;
  // Takes the last line. The search starts at size - 2 to skip the final newline: in "ab\n/x\n" it
  // starts at 4, finds the newline at 2 and leaves "/x\n", whose newline is then removed.
  std::string tmpfile = seen.substr(seen.rfind('\n', seen.size() - 2) + 1);
  tmpfile.pop_back();
  EXPECT_FALSE(exists(tmpfile)) << tmpfile;
  EXPECT_FALSE(mf_arr[i]->mode & MW_BUSY);
}

TEST_F(Viewer, InternalFileViewerEndsTheViewingWhenClosed) {
  b_putcfg_int(conf_name, "intview", 1);
  int i = open(BASE64);
  // With intview at 1 no child is started, so there is no process whose end could clear the busy
  // flag; closing the file window has to do it.
  ASSERT_EQ(ext_view_msg(i, 1), 0);
  pump_events(50);
  EXPECT_TRUE(mf_arr[i]->mode & MW_BUSY);
  // The viewer window is the newest form on the display: find it by its title.
  std::string wid = run_command("xdotool search --name '^/.*extview' | head -1");
  ASSERT_FALSE(wid.empty());
  // A click on its Exit button (bottom left).
  wid.erase(wid.find_last_not_of("\n") + 1);
  // The position is counted from the bottom of the window, on the assumption that the file window
  // opens with the height mf_y.
  run_command("xdotool mousemove --sync --window " + wid + " 40 " + std::to_string(mf_y - 22) +
              " click 1");
  for (int k = 0; k < 50 && (mf_arr[i]->mode & MW_BUSY); ++k) pump_events(20);
  EXPECT_FALSE(mf_arr[i]->mode & MW_BUSY) << "closing the viewer ends the viewing";
  b_putcfg_int(conf_name, "intview", 0);
}

}  // namespace

namespace {

// Clicks button `b` (from 0) of the row at the bottom of window `i`.
void click_button(int i, int b) {
  FL_FORM* f = mf_arr[i]->form;
  // The buttons share the width less 10 pixels in twelve parts, but are at most 64 wide. In a form
  // 800 wide that is 64, and button 3 is clicked at 5 + 192 + 32 = 229, its middle. This must
  // follow the layout of the form.
  int bw = std::min(64, (f->w - 10) / 12);
  std::string cmd = "xdotool mousemove --sync --window " + std::to_string(f->window) + " " +
                    std::to_string(5 + b * bw + bw / 2) + " " + std::to_string(f->h - 22) +
                    " click 1";
  int status = 0;
  run_command(cmd, &status);
  // On failure this leaves only the helper, not the test that called it, so the checks after the
  // call still run.
  ASSERT_EQ(status, 0) << cmd;
  pump_events(200);
}

// Uses real clicks and keys, so it also tests the wiring of the buttons that the direct calls of
// viewer_step pass by.
TEST_F(Viewer, TheButtonsStepAndClose) {
  int i = open(PLAIN);
  click_button(i, 3);  // next
  ASSERT_NE(mf_arr[i], nullptr);
  EXPECT_EQ(mf_arr[i]->msg, msg(QP));
  click_button(i, 2);  // previous
  EXPECT_EQ(mf_arr[i]->msg, msg(PLAIN));
  // QP and PLAIN were read by the two clicks before and BASE64 was read from the start, so the
  // first unread one is MULTIPART.
  click_button(i, 4);  // next unread
  EXPECT_EQ(mf_arr[i]->msg, msg(MULTIPART));
  std::string win = std::to_string(mf_arr[i]->form->window);
  run_command("xdotool mousemove --sync --window " + win + " 300 300 key --window " + win +
              " alt+p");
  pump_events(200);
  EXPECT_EQ(mf_arr[i]->msg, msg(BASE64)) << "Alt+P: the previous message";
  run_command("xdotool key --window " + win + " n");
  pump_events(200);
  EXPECT_EQ(mf_arr[i]->msg, msg(MULTIPART)) << "N alone: the next message";
  click_button(i, 0);  // exit
  EXPECT_EQ(mf_arr[i], nullptr);
  EXPECT_FALSE(msg(MULTIPART)->flags & MF_LOCKED);
}

}  // namespace

namespace {

TEST_F(Viewer, WithSheaderTheHeaderIsShownAboveTheFirstBodyLine) {
  b_putcfg_int(conf_name, "sheader", 1);
  int i = open(PLAIN);
  qu::viewer_contents c = qu::get_viewer_contents(i);
  EXPECT_TRUE(c.header_checked);
  ASSERT_GT(c.text.size(), 8u);
  EXPECT_EQ(c.text[0].rfind("Date: ", 0), 0u);
  EXPECT_EQ(c.top_line, 8) << "scrolled to the first body line";
  EXPECT_EQ(c.text[c.top_line], "Hello Bob,");
  b_putcfg_int(conf_name, "sheader", 0);
}

TEST_F(Viewer, PageKeysScrollTheText) {
  std::string text = "From: long@example.org\nSubject: Long\n\n";
  // 200 rows are more than the window can show; with a text that fits there would be nothing to
  // scroll.
  for (int k = 0; k < 200; ++k) text += "row " + std::to_string(k) + "\n";
  md.put("work", 8, text, false);
  folder_rec* work = get_mh_folder_by_name("work");
  ASSERT_EQ(work->open(work, 0), 0);
  msg_rec* m = get_msg_by_uid(work, 8);
  ASSERT_EQ(view_msg(m, 1), 0);
  int i = qu::find_msg_window(m);
  pump_events(100);
  std::string win = std::to_string(mf_arr[i]->form->window);
  // Next and Prior are the X names of the Page Down and Page Up keys.
  run_command("xdotool mousemove --sync --window " + win + " 300 300 key --window " + win +
              " Next");
  pump_events(200);
  int down = qu::get_viewer_contents(i).top_line;
  EXPECT_GT(down, 0) << "one page down";
  run_command("xdotool key --window " + win + " Prior");
  pump_events(200);
  EXPECT_LT(qu::get_viewer_contents(i).top_line, down) << "and back up";
}

}  // namespace

namespace {

int fetched;
// Only counts the call and clears the flag. The file already holds the body, so after this the
// viewer can read it as if it had just been fetched.
int fake_pop_fetch(msg_rec* m) {
  ++fetched;
  m->flags &= ~MF_REMOTE_BODY;
  return 0;
}

TEST_F(Viewer, ABodyLeftOnThePopServerIsFetchedOnlyWhenWanted) {
  msg_rec* m = msg(BASE64);
  // The message is complete on disk; the flag alone makes the viewer believe that the body is
  // still on the server.
  m->flags |= MF_REMOTE_BODY;
  // The question comes while the window opens, so its answer has to be ready beforehand.
  sink.answer(0);
  int i = open(BASE64);
  EXPECT_TRUE(sink.has(MSG_QUEST, "Do you want to retrieve it?"));
  EXPECT_TRUE(qu::get_viewer_contents(i).text.empty()) << "no: an empty window";
  end_msg(i);
  sink.clear();
  fetched = 0;
  qu::viewer_feature_hooks().pop_getfull_msg = fake_pop_fetch;
  sink.answer(1);
  // The refusal left the flag set, so opening the same message asks again, and this time the
  // answer leads to the hook.
  i = open(BASE64);
  EXPECT_EQ(fetched, 1);
  EXPECT_EQ(qu::get_viewer_contents(i).text,
            (std::vector<std::string>{"First line of the report", "Second line"}));
  qu::viewer_feature_hooks() = qu::viewer_features{};
}

}  // namespace

namespace {

TEST_F(Viewer, ADoubleClickOnAMessageLineOpensItsViewer) {
  int line = get_msg_index(inbox, msg(MULTIPART)) + 1;
  ASSERT_GT(line, 0);
  std::string cmd = "xdotool mousemove --sync --window " + std::to_string(main_form->window) +
                    " 400 " + std::to_string(browser_line_y(b_messages, line)) +
                    " click --repeat 2 --delay 80 1";
  int status = 0;
  run_command(cmd, &status);
  ASSERT_EQ(status, 0);
  int i = -1;
  // The window opens in answer to events and not at once, so the test looks for it after each
  // round and gives up after 50.
  for (int k = 0; k < 50 && i < 0; ++k) {
    pump_events(20);
    i = qu::find_msg_window(msg(MULTIPART));
  }
  ASSERT_GE(i, 0) << "a viewer shows the message";
  qu::viewer_contents c = qu::get_viewer_contents(i);
  EXPECT_EQ(c.title, "Holiday pictures");
  EXPECT_EQ(c.attachments.size(), 2u);
  // Searches the windows of the server by exact title, so the subject must have reached the window
  // itself and not only the viewer's data.
  std::string found = run_command("xdotool search --name '^Holiday pictures$'");
  EXPECT_FALSE(found.empty()) << "the window carries the subject as its title";
}

}  // namespace

namespace {

TEST_F(Viewer, ADoubleClickOnALinkStartsTheBrowserWithIt) {
  init_procs();
  std::string out = md.tmp.file("browser.txt");
  // As with the external viewer, the word after the script is $0 and the link added by the program
  // becomes $1.
  std::string cmd = "/bin/sh -c 'echo \"$1\" > " + out + "' browser";
  b_putcfg_str(conf_name, "urlview", cmd.c_str());
  md.put("work", 9, "From: a@b.c\nSubject: Link\n\nsee <http://example.org/page?a=1> now\n", false);
  folder_rec* work = get_mh_folder_by_name("work");
  ASSERT_EQ(work->open(work, 0), 0);
  msg_rec* m = get_msg_by_uid(work, 9);
  ASSERT_EQ(view_msg(m, 1), 0);
  int i = qu::find_msg_window(m);
  pump_events(100);
  FL_OBJECT* t = mf_arr[i]->text;
  int style = fl_get_textedit_fontstyle(t), size = fl_get_textedit_fontsize(t);
  qu::td::metrics fm = qu::td::font_metrics(qu::td::get_font(style, size));
  int ch = fm.height, cw = fm.char_width;
  int bw = std::abs(t->bw);
  int x = t->x + bw + 2 + 12 * cw + cw / 2;  // inside the link, column 12
  int y = t->y + bw + ch / 2;
  int status = 0;
  run_command("xdotool mousemove --sync --window " + std::to_string(mf_arr[i]->form->window) +
                  " " + std::to_string(x) + " " + std::to_string(y) +
                  " click --repeat 2 --delay 80 1",
              &status);
  ASSERT_EQ(status, 0);
  // The shell creates the file before it writes to it, so the loop waits for content and not just
  // for the file to exist.
  for (int k = 0; k < 100 && read_file(out).empty(); ++k) {
    pump_events(20);
    check_extprocs();
  }
  EXPECT_EQ(read_file(out), "http://example.org/page?a=1\n") << "without the closing '>'";
  b_putcfg_str(conf_name, "urlview", "");
}

}  // namespace
