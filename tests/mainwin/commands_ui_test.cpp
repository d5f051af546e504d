// The main window's menus, picture buttons and keys on the real window under the test's X
// server: each is reached the way a person reaches it (xdotool presses the keys and clicks), and
// what it did is read back from the mail directory, the message files, the boxes and the lists.
// Questions for files, folders and names are answered through a scripted window port that draws
// through to the real windows.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "app/commands.h"
#include "app/lists.h"
#include "app/main_window_ui.h"
#include "app/port_ui.h"
#include "app/shell_ui.h"
#include "base/report.h"
#include "config/cfgfile.h"
#include "config/identity.h"
#include "filter/rules.h"
#include "msgwin/msg.h"
#include "store/fmail.h"
#include "store/folders.h"
#include "store/maildir_support.h"
#include "support/capture_sink.h"
#include "support/gui/beside.h"
#include "support/gui/gui_support.h"
#include "support/gui/main_window_fixture.h"
#include "support/gui/program.h"
#include "support/test_port.h"
#include "transport/child.h"
#include "transport/log_ui.h"
#include "transport/outgoing.h"

#include <forms.h>

namespace {

using namespace qu::test;

// Records boxes like the capture sink, and puts status texts into the real status line.
class window_sink : public capture_sink {
 public:
  void status(const char* text) override {
    capture_sink::status(text);
    set_status_line(text);
  }
};

// Questions scripted, windows real; notes how the main window looks whenever it asks.
class window_port : public test_port {
 public:
  window_port() { draw_through = &qu::gui_window_port(); }
  std::optional<std::string> ask_file(const char* title, const char* prompt,
                                      const char* dir) override {
    note();
    return test_port::ask_file(title, prompt, dir);
  }
  void note() { looks.push_back(look()); }
  // How many of the main window's buttons, menus and lists take input, whether Abort is one,
  // and the cursor.
  static std::string look() {
    int usable = 0;
    bool abort = false;
    for (FL_OBJECT* o = main_form->first; o; o = o->next)
      if (o->active > 0 && o->objclass != FL_BOX && o->objclass != FL_BEGIN_GROUP &&
          o->objclass != FL_END_GROUP && !o->parent) {
        ++usable;
        abort |= o == main_button_object("Abort");
      }
    return std::to_string(usable) + " usable" + (abort ? " with Abort" : "") + ", cursor " +
           std::to_string(main_form_cursor());
  }
  std::vector<std::string> looks;
};

class MainCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(init_toolkit());
    md.put_msg("inbox", 1, "Welcome", true);
    md.put_msg("inbox", 2, "Old news", false);
    md.put_msg("inbox", 3, "Third", false);
    md.put_msg("work", 1, "Budget", true);
    md.put_msg("work", 2, "Report", false);
    md.put_msg("archive", 1, "Kept", false);
    md.put_msg("trash", 1, "Thrown away", false);
    md.put_msg("outbox", 1, "Queued letter", false);
    ASSERT_EQ(md.open(), 0);
    snprintf(configdir, sizeof configdir, "%s", md.conf.c_str());
    snprintf(homedir, sizeof homedir, "%s", md.tmp.path().c_str());
    b_putcfg_str(conf_name, "from", "Me <me@home.org>");
    b_putcfg_int(conf_name, "sattach", 1);
    init_procs();
    work = get_mh_folder_by_name("work");
    archive = get_mh_folder_by_name("archive");
    ASSERT_EQ(show_main_window_on_inbox(), 0);
    port = std::make_unique<window_port>();
    pump_events(50);
  }
  void TearDown() override {
    port.reset();
    close_message_windows();
    free_main_form();
    close_all_folders();
    cfg_free();
  }

  std::string win() { return std::to_string(main_form->window); }
  // Runs the input steps beside the event loop (a menu or a box runs its own loop) and fails
  // the test with what did not happen in time.
  void drive(const std::vector<beside_step>& steps, const std::function<bool()>& done = {}) {
    std::string failed = run_beside(steps, done);
    ASSERT_EQ(failed, "") << "busy " << busy << ", main window "
                          << (main_form->deactivated ? "deactivated" : "active");
  }
  // The main window takes input: no command runs (its menus are usable then).
  static bool idle() { return !busy && !main_form->deactivated && main_menu_object("File")->active > 0; }
  std::string at(int x, int y) {
    // (no --sync: it waits for ever when the pointer is there already)
    return "mousemove --window " + win() + " " + std::to_string(x) + " " + std::to_string(y);
  }
  // Moves the pointer to (x, y) of the main window and, once the window has it (and so the
  // keyboard), does `action` there.
  void at_then(int x, int y, const std::string& action) {
    Window w = main_form->window;
    drive({{"moving onto the main window", idle, [=, this] { return at(x, y); }},
           {action, [w] { return pointer_in(w); }, [=] { return action; }}});
  }
  // Keys pressed with the pointer over the message list (the window has the keyboard then).
  void keys(const std::string& k) {
    at_then(b_messages->x + 200, b_messages->y + b_messages->h - 20, "key --delay 60 " + k);
  }
  // Opens `menu` from the bar, by its Alt key when it has one, else by holding the mouse button
  // on its title, waits until its pop-up is on the screen and holds the keyboard, presses an
  // item's key (with the pointer over the pop-up when the menu was opened by its key), and
  // waits until the pop-up has gone (the command has run then). Alt+key is pressed and let go
  // at once, as a person does quickly: the window takes Alt from the key event, however late
  // it handles it.
  void choose(const char* menu, const std::string& key) {
    FL_OBJECT* m = menu_object(menu);
    ASSERT_NE(m, nullptr) << menu;
    const char* alt = qu::menu_shortcut(menu);
    std::string open = *alt ? "key alt+" + std::string(1, static_cast<char>(std::tolower(alt[1])))
                            : std::string("mousedown 1");
    std::string name(menu);
    std::vector<beside_step> steps = {
        {"opening the " + name + " menu", idle,
         [=, this] { return at(m->x + 10, m->y + m->h / 2) + " " + open; }},
        {"key " + key + " in the " + name + " menu's pop-up", [] { return open_popup_window() != 0; },
         [=] { return (*alt ? "mousemove_relative 0 40 key " : "key ") + key; }}};
    if (!*alt)
      steps.push_back({"letting the mouse button go", [] { return open_popup_window() == 0; },
                       [] { return std::string("mouseup 1"); }});
    std::string failed = run_beside(steps, [] { return open_popup_window() == 0; });
    if (!failed.empty()) run_command("xdotool mouseup 1 2>/dev/null");
    ASSERT_EQ(failed, "") << "busy " << busy << ", main window "
                          << (main_form->deactivated ? "deactivated" : "active");
  }
  // Holds the mouse button on `menu`'s title and lets it go over the pop-up's last item (one
  // without a key).
  void choose_last(const char* menu) {
    FL_OBJECT* m = menu_object(menu);
    ASSERT_NE(m, nullptr) << menu;
    std::string name(menu);
    auto popup = std::make_shared<Window>(0);
    drive({{"opening the " + name + " menu", idle,
            [=, this] { return at(m->x + 10, m->y + m->h / 2) + " mousedown 1"; }},
           {"moving onto the " + name + " menu's last item", [] { return open_popup_window() != 0; },
            [popup] {
              *popup = open_popup_window();
              Window root;
              int x = 0, y = 0;
              unsigned w = 0, h = 0, bw, depth;
              XGetGeometry(fl_get_display(), *popup, &root, &x, &y, &w, &h, &bw, &depth);
              return "mousemove " + std::to_string(x + static_cast<int>(w) / 2) + " " +
                     std::to_string(y + static_cast<int>(h) - 10);
            }},
           {"letting the mouse button go over the " + name + " menu's last item",
            [popup] { return pointer_in(*popup); }, [] { return std::string("mouseup 1"); }}},
          [] { return open_popup_window() == 0; });
  }
  FL_OBJECT* menu_object(const char* name) { return main_menu_object(name); }
  FL_OBJECT* button_object(const char* name) { return main_button_object(name); }
  void press(const char* name, int mouse = 1) {
    FL_OBJECT* b = button_object(name);
    ASSERT_NE(b, nullptr) << name;
    at_then(b->x + b->w / 2, b->y + b->h / 2, "click " + std::to_string(mouse));
  }
  // Chooses exactly these lines (from 1) of the message list.
  void select_lines(std::initializer_list<int> lines) {
    fl_deselect_browser(b_messages);
    for (int l : lines) fl_select_browser_line(b_messages, l);
  }
  std::vector<std::string> list_subjects() {
    std::vector<std::string> r;
    for (msg_rec* m = current_folder->messages; m; m = m->next)
      r.push_back(m->header ? m->header->subject : "");
    return r;
  }
  int viewers() {
    int n = 0;
    for (int i = 0; i < MAX_MSG_WINDOWS; ++i) n += mf_arr[i] ? 1 : 0;
    return n;
  }
  msg_rec* msg_at(int line) { return get_msg_by_index(current_folder, line - 1); }
  std::string line_text(int line) { return fl_get_browser_line(b_messages, line); }
  std::string title() {
    char* name = nullptr;
    std::string r;
    if (XFetchName(fl_get_display(), main_form->window, &name) && name) {
      r = name;
      XFree(name);
    }
    return r;
  }
  // Waits (handling events) until `path` exists and holds something.
  bool wait_file(const std::string& path, int ms = 3000) {
    for (int i = 0; i < ms / 20; ++i) {
      if (exists(path) && !read_file(path).empty()) return true;
      pump_events(20);
    }
    return false;
  }
  int folder_line(folder_rec* f) {
    for (int i = 0; i < folders_num; ++i)
      if (mailbox[i] == f) return i + 1;
    return 0;
  }
  int files_in(const std::string& folder) {
    int n = 0;
    for (int i = 1; i < 20; ++i) n += exists(md.path(folder + "/" + std::to_string(i))) ? 1 : 0;
    return n;
  }

  window_sink sink;
  mail_dir md;
  std::unique_ptr<window_port> port;
  folder_rec* work = nullptr;
  folder_rec* archive = nullptr;
};

TEST_F(MainCommands, TheBarShowsFourteenPictureButtonsWithTheirTips) {
  std::vector<std::string> names;
  for (const qu::button_command& b : qu::main_buttons()) {
    FL_OBJECT* o = button_object(b.name);
    ASSERT_NE(o, nullptr) << b.name;
    names.push_back(b.name);
    EXPECT_EQ(o->w, 35);
    EXPECT_EQ(o->h, 33);
    EXPECT_EQ(o->y, 20);
    EXPECT_STREQ(o->tooltip, b.help) << b.name;
    EXPECT_LT(o->y + o->h + 12, b_messages->y) << "its name fits above the lists";
  }
  EXPECT_EQ(names.size(), 14u);
  // left to right in the table's order, none over another
  for (size_t i = 1; i < names.size(); ++i)
    EXPECT_GE(button_object(names[i].c_str())->x,
              button_object(names[i - 1].c_str())->x + 35) << names[i];
  // The menus show the table's items with their keys.
  for (const char* menu : qu::main_menus()) {
    FL_OBJECT* m = menu_object(menu);
    ASSERT_NE(m, nullptr) << menu;
    std::vector<const qu::command*> items = qu::menu_commands(menu);
    ASSERT_EQ(fl_get_menu_maxitems(m), static_cast<int>(items.size())) << menu;
    for (size_t i = 0; i < items.size(); ++i) {
      std::string text = fl_get_menu_item_text(m, static_cast<int>(i + 1));
      EXPECT_EQ(text.substr(0, qu::command_label(*items[i]).size()), qu::command_label(*items[i]));
    }
  }
}


// Every File and Message menu item, chosen by its key in the open menu.
TEST_F(MainCommands, FileAndMessageMenuItemsDoWhatTheySay) {
  std::string saved = md.tmp.path() + "/saved";
  port->answer_file(saved);
  choose("File", "s");
  EXPECT_EQ(read_file(saved), read_file(md.path("inbox/1"))) << "Save to File copies the file";
  std::string box = md.tmp.write("box", "earlier text\n");
  port->answer_file(box);
  choose("File", "a");
  std::string appended = read_file(box);
  EXPECT_EQ(appended.rfind("earlier text\nFrom ", 0), 0u) << appended;
  EXPECT_NE(appended.find("Subject: Welcome"), std::string::npos);

  choose("Message", "v");
  EXPECT_EQ(viewers(), 1) << "View opened a viewer";
  EXPECT_FALSE(msg_at(1)->flags & MF_UNREAD) << "and the message is read";
  EXPECT_EQ(title(), "1 unread");
  close_message_windows();
  choose("Message", "e");
  EXPECT_TRUE(sink.has(MSG_WARN, "Only messages of the outbox and the drafts can be edited"));

  // Mark, Unmark, Read/Unread: the status letters of the line and the file on disk
  std::string before = read_file(md.path("inbox/1"));
  choose("Message", "r");
  EXPECT_EQ(line_text(1).substr(3, 2), "+ ") << line_text(1);
  EXPECT_NE(read_file(md.path("inbox/1")), before) << "the mark is saved in the file";
  choose("Message", "u");
  EXPECT_EQ(line_text(1).substr(3, 2), "  ") << line_text(1);
  EXPECT_EQ(read_file(md.path("inbox/1")), before);
  choose("Message", "k");
  EXPECT_EQ(line_text(1).substr(3, 1), "N") << "unread again: " << line_text(1);
  EXPECT_EQ(title(), "2 unread");
  EXPECT_NE(read_file(md.path("inbox/1")).find("QUENDAstatus: 0002"), std::string::npos);

  std::string printed = md.tmp.path() + "/printed";
  std::string lpr = md.tmp.write("lpr.sh", "#!/bin/sh\ncat \"$2\" > " + printed + "\n");
  chmod(lpr.c_str(), 0700);
  b_putcfg_str(conf_name, "lpr", lpr.c_str());
  choose("Message", "p");
  ASSERT_TRUE(wait_file(printed)) << "Print ran the print command";
  EXPECT_NE(read_file(printed).find("body of Welcome"), std::string::npos);

  // Bounce: an outbox copy that keeps sender and subject but has no recipients.
  choose("Message", "b");
  ASSERT_TRUE(exists(md.path("outbox/2")));
  std::string bounced = read_file(md.path("outbox/2"));
  EXPECT_NE(bounced.find("Subject: Welcome"), std::string::npos) << bounced;
  EXPECT_NE(bounced.find("From: Ann Example"), std::string::npos) << bounced;
  EXPECT_EQ(bounced.find("\nTo:"), std::string::npos) << bounced;
  EXPECT_EQ(read_file(md.path("inbox/1")).find("Subject: Welcome") != std::string::npos, true);
  close_message_windows();

  // Select All, Select Marked
  choose("Message", "s");
  for (int l = 1; l <= 3; ++l) EXPECT_TRUE(fl_isselected_browser_line(b_messages, l)) << l;
  msg_at(3)->flags |= MF_MARKED;
  choose("Message", "f");
  for (int l = 1; l <= 3; ++l) EXPECT_EQ(fl_isselected_browser_line(b_messages, l) != 0, l == 3) << l;
  msg_at(3)->flags &= ~MF_MARKED;

  // Apply Rules files the chosen message by the rules.
  for (auto& r : rules) init_rule(&r);
  rules[0] = rule_rec{"old", "Subject", "Old news", "work", R_MOVE, R_NOTINCOMING};
  select_lines({2});
  choose("Message", "a");
  EXPECT_FALSE(exists(md.path("inbox/2")));
  EXPECT_EQ(files_in("work"), 3);
  for (auto& r : rules) init_rule(&r);

  // Copy and Move to Folder ask where to; Delete takes it to the trash.
  ASSERT_EQ(list_subjects(), (std::vector<std::string>{"Welcome", "Third"}));
  select_lines({1});
  port->answer_folder(archive);
  choose("Message", "c");
  EXPECT_TRUE(exists(md.path("inbox/1")));
  EXPECT_EQ(files_in("archive"), 2);
  select_lines({1});
  port->answer_folder(archive);
  choose("Message", "m");
  EXPECT_FALSE(exists(md.path("inbox/1")));
  EXPECT_EQ(files_in("archive"), 3);
  select_lines({1});
  choose("Message", "d");
  EXPECT_FALSE(exists(md.path("inbox/3")));
  EXPECT_EQ(files_in("trash"), 2);
  EXPECT_EQ(fl_get_browser_maxline(b_messages), 0);
  EXPECT_STREQ(fl_get_browser_line(b_folders, folder_line(trash)), get_fld_line(trash));
}

}  // namespace

namespace {

using namespace qu::test;

// Every Folder menu item that is there today, chosen by its key; the target is the current
// folder.
TEST_F(MainCommands, FolderMenuItemsDoWhatTheySay) {
  port->answer_new_folder(qu::new_folder_answer{"projects", qu::NEW_FOLDER_LOCAL});
  choose("Folder", "c");
  EXPECT_TRUE(exists(md.path("projects"))) << "Create made the directory";
  ASSERT_NE(get_mh_folder_by_name("projects"), nullptr);
  EXPECT_EQ(fl_get_browser_maxline(b_folders), folders_num);

  port->answer_folder(work);
  choose("Folder", "o");
  ASSERT_EQ(current_folder, work) << "Open";
  EXPECT_EQ(list_subjects(), (std::vector<std::string>{"Budget", "Report"}));
  EXPECT_EQ(current_message, work->messages) << "its first message is current";

  // Rename: a blank is refused and nothing changes; a good name is taken.
  port->answer_text(std::string("my work"));
  choose("Folder", "r");
  EXPECT_TRUE(sink.has(MSG_WARN, "Illegal character in folder name"));
  EXPECT_TRUE(exists(md.path("work/1")));
  EXPECT_FALSE(exists(md.path("my work")));
  port->answer_text(std::string("work2"));
  choose("Folder", "r");
  EXPECT_TRUE(exists(md.path("work2/1")));
  EXPECT_FALSE(exists(md.path("work")));

  choose("Folder", "u");  // Catch Up Unread
  EXPECT_EQ(work->unread_num, 0);
  EXPECT_NE(read_file(md.path("work2/1")).find("QUENDAstatus: 0000"), std::string::npos);
  EXPECT_EQ(title(), "1 unread");

  choose("Folder", "e");  // Empty Trash Folder
  EXPECT_EQ(files_in("trash"), 0);
  EXPECT_EQ(trash->num_msg, 0);

  sink.clear();
  choose("Folder", "a");  // Rescan All
  bool rescanned = false;
  for (const report_entry& e : sink.of_kind(MSG_STAT))
    rescanned |= e.text.rfind("Rescanning ", 0) == 0;
  EXPECT_TRUE(rescanned);

  // Deleting the current folder: asked, gone from disk, the inbox is current.
  sink.clear();
  choose("Folder", "d");
  ASSERT_EQ(sink.of_kind(MSG_QUEST).size(), 1u);
  EXPECT_EQ(sink.of_kind(MSG_QUEST)[0].text, "Folder work2 with all messages will be deleted");
  EXPECT_FALSE(exists(md.path("work2")));
  EXPECT_EQ(current_folder, inbox);
  EXPECT_EQ(current_message, inbox->messages);
  EXPECT_EQ(list_subjects(), (std::vector<std::string>{"Welcome", "Old news", "Third"}));

  port->answer_folder(archive);
  choose("Folder", "p");  // Open Unread: the archive has no unread mail
  EXPECT_EQ(current_folder, archive);
  EXPECT_EQ(fl_get_browser_maxline(b_messages), 0);
}

// Export appends to a file that is there; importing that file into an empty folder gives the
// same messages, and the file is left as it was.
TEST_F(MainCommands, ExportThenImportIntoAnEmptyInboxGivesTheSameMessages) {
  std::vector<std::string> before;
  for (int n : {1, 2, 3}) {
    std::string t = read_file(md.path("inbox/" + std::to_string(n)));
    before.push_back(t.substr(t.find('\n') + 1));  // without the status line
  }
  std::string box = md.tmp.write("mbox", "");
  select_lines({1, 2, 3});
  port->answer_file(box);
  choose("Folder", "x");
  std::string exported = read_file(box);
  size_t froms = 0;
  for (size_t p = 0; (p = exported.find("From ", p)) != std::string::npos; ++p)
    if (p == 0 || exported[p - 1] == '\n') ++froms;
  EXPECT_EQ(froms, 3u) << exported;
  EXPECT_NE(exported.find("body of Welcome\n\nFrom "), std::string::npos) << "an empty line between";

  // the inbox emptied into the trash, the trash emptied
  select_lines({1, 2, 3});
  keys("d");
  ASSERT_EQ(files_in("inbox"), 0);
  choose("Folder", "e");

  b_putcfg_int(conf_name, "incresults", 0);
  port->answer_file(box);
  sink.clear();
  choose("Folder", "i");
  EXPECT_TRUE(sink.has(MSG_MSG, "Imported 3 messages from " + box));
  EXPECT_EQ(read_file(box), exported) << "the imported file is unchanged";
  std::vector<std::string> got = list_subjects();
  std::sort(got.begin(), got.end());
  ASSERT_EQ(got, (std::vector<std::string>{"Old news", "Third", "Welcome"}));
  for (msg_rec* m = inbox->messages; m; m = m->next) {
    std::string text = read_file(m->get_file(m));
    bool found = false;
    for (const std::string& b : before) {
      size_t body = b.find("\n\n");
      found |= text.find(b.substr(0, body)) != std::string::npos &&
               text.substr(text.size() - (b.size() - body)) == b.substr(body);
    }
    EXPECT_TRUE(found) << text;
  }
}

// The Send and Misc menus, and every item of every menu that comes later.
TEST_F(MainCommands, SendAndMiscMenuItemsAndTheOnesThatComeLater) {
  choose("Send", "c");  // New
  EXPECT_EQ(files_in("outbox"), 2);
  EXPECT_GE(viewers(), 1) << "a composer";
  close_message_windows();
  choose("Send", "s");  // Reply to Sender
  choose("Send", "r");  // Reply to All
  choose("Send", "f");  // Forward
  close_message_windows();
  std::vector<std::string> subjects;
  for (msg_rec* m = outbox->messages; m; m = m->next) subjects.push_back(m->header->subject);
  for (const char* s : {"RE: Welcome", "FW: Welcome"})
    EXPECT_NE(std::find(subjects.begin(), subjects.end(), s), subjects.end()) << s;
  EXPECT_EQ(files_in("outbox"), 5);

  // Send All goes out in off-line mode too.
  static int sent;
  sent = 0;
  set_send_function([](msg_rec*) {
    ++sent;
    return -1;
  });
  offline = 1;
  choose("Send", "a");
  set_send_function(nullptr);
  offline = 0;
  EXPECT_EQ(sent, 5);

  std::string spool = md.tmp.write(
      "spool", "From someone@example.org Sat Dec 19 10:00:00 2026\nFrom: someone@example.org\n"
               "Subject: Fresh\n\nnew mail\n");
  b_putcfg_str(conf_name, "spool", spool.c_str());
  b_putcfg_int(conf_name, "incresults", 0);
  choose("Misc", "m");  // Retrieve Mail
  EXPECT_EQ(read_file(spool), "");
  EXPECT_EQ(files_in("inbox"), 4);

  choose_last("Misc");  // Log, the item without a key: shown, and ticked in the menu
  EXPECT_TRUE(log_shown());
  EXPECT_TRUE(fl_get_menu_item_mode(menu_object("Misc"), MISC_LOG) & FL_PUP_CHECK);
  choose_last("Misc");
  EXPECT_FALSE(log_shown());

  // no IMAP server on this port: said, and the item still offers to connect
  b_putcfg_str(conf_name, "imaphost", "127.0.0.1");
  b_putcfg_str(conf_name, "imaport", "1");
  sink.clear();
  choose("Misc", "l");
  EXPECT_FALSE(sink.of_kind(MSG_WARN).empty());
  EXPECT_EQ(std::string(fl_get_menu_item_text(menu_object("Misc"), MISC_IMAP)).substr(0, 12),
            "IMAP connect");

  for (const char* menu : qu::main_menus())
    for (const qu::command* c : qu::menu_commands(menu)) {
      if (c->run || !*c->item_keys) continue;
      sink.clear();
      choose(menu, std::string(1, static_cast<char>(std::tolower(c->item_keys[0]))));
      EXPECT_TRUE(sink.has(MSG_MSG, std::string(c->name) + " is not available yet"))
          << menu << " " << c->name;
    }
}

}  // namespace

namespace {

using namespace qu::test;

// Every picture button, pressed with the mouse button or the key that chooses what it does.
TEST_F(MainCommands, EveryPictureButtonDoesWhatItSays) {
  keys("c");  // Compose
  EXPECT_EQ(files_in("outbox"), 2);
  EXPECT_EQ(viewers(), 1);
  close_message_windows();
  keys("space");  // View
  EXPECT_EQ(viewers(), 1);
  EXPECT_FALSE(msg_at(1)->flags & MF_UNREAD);
  close_message_windows();

  // Reply: the left button answers everybody, the right one the sender only.
  press("Reply", 1);
  ASSERT_TRUE(exists(md.path("outbox/3")));
  std::string all = read_file(md.path("outbox/3"));
  press("Reply", 3);
  ASSERT_TRUE(exists(md.path("outbox/4")));
  std::string sender = read_file(md.path("outbox/4"));
  close_message_windows();
  EXPECT_NE(all.find("Subject: RE: Welcome"), std::string::npos) << all;
  EXPECT_NE(all.find("bob@example.org"), std::string::npos) << "the other recipient: " << all;
  EXPECT_NE(sender.find("ann@example.org"), std::string::npos) << sender;
  EXPECT_EQ(sender.find("bob@example.org"), std::string::npos) << "the sender only: " << sender;
  keys("f");  // Forward
  close_message_windows();
  ASSERT_TRUE(exists(md.path("outbox/5")));
  EXPECT_NE(read_file(md.path("outbox/5")).find("Subject: FW: Welcome"), std::string::npos);

  std::string printed = md.tmp.path() + "/printed";
  std::string lpr = md.tmp.write("lpr.sh", "#!/bin/sh\ncat \"$2\" > " + printed + "\n");
  chmod(lpr.c_str(), 0700);
  b_putcfg_str(conf_name, "lpr", lpr.c_str());
  keys("p");  // Print
  ASSERT_TRUE(wait_file(printed));
  EXPECT_NE(read_file(printed).find("body of Welcome"), std::string::npos);

  // Save: the text alone with the left button, the whole file with the right one.
  std::string text = md.tmp.path() + "/text", whole = md.tmp.path() + "/whole";
  port->answer_file(text);
  press("Save", 1);
  EXPECT_EQ(read_file(text), "body of Welcome\n");
  port->answer_file(whole);
  press("Save", 3);
  EXPECT_EQ(read_file(whole), read_file(md.path("inbox/1")));

  keys("a");  // Abort: there is nothing to abort, it takes no input now
  EXPECT_EQ(abortbutton, 0);
  sink.clear();
  keys("h");
  EXPECT_TRUE(sink.has(MSG_MSG, "Help is not available yet"));

  // Move: the right button asks at once, the key as the menu does; Delete to the trash.
  port->answer_folder(archive);
  press("Move", 3);
  EXPECT_FALSE(exists(md.path("inbox/1")));
  EXPECT_EQ(files_in("archive"), 2);
  port->answer_folder(work);
  keys("m");
  EXPECT_FALSE(exists(md.path("inbox/2")));
  EXPECT_EQ(files_in("work"), 3);
  keys("d");
  EXPECT_FALSE(exists(md.path("inbox/3")));
  EXPECT_EQ(files_in("trash"), 2);

  std::string spool = md.tmp.write(
      "spool", "From someone@example.org Sat Dec 19 10:00:00 2026\nFrom: someone@example.org\n"
               "Subject: Fresh\n\nnew mail\n");
  b_putcfg_str(conf_name, "spool", spool.c_str());
  b_putcfg_int(conf_name, "incresults", 0);
  keys("n");  // Retrieve
  EXPECT_EQ(list_subjects(), (std::vector<std::string>{"Fresh"}));

  // Edit and Send in the outbox
  ASSERT_EQ(open_current_folder(outbox, 0), 0);
  pump_events(50);
  keys("e");
  EXPECT_EQ(viewers(), 1) << "a composer on the outbox message";
  close_message_windows();
  static int sent;
  sent = 0;
  set_send_function([](msg_rec*) {
    ++sent;
    return -1;
  });
  sink.clear();
  keys("k");
  set_send_function(nullptr);
  EXPECT_EQ(sent, 1);
  EXPECT_TRUE(sink.has(MSG_QUEST, "Are you sure you want to send selected message(s)?"));
}

// Nothing chosen: nothing is deleted, but what was already scheduled is done.
TEST_F(MainCommands, DeleteWithNothingChosenOnlyRunsThePendingChanges) {
  fl_deselect_browser(b_messages);
  msg_at(3)->flags |= MF_DELETE;
  keys("d");
  EXPECT_TRUE(exists(md.path("inbox/1")));
  EXPECT_TRUE(exists(md.path("inbox/2")));
  EXPECT_FALSE(exists(md.path("inbox/3")));
  EXPECT_EQ(list_subjects(), (std::vector<std::string>{"Welcome", "Old news"}));
}

TEST_F(MainCommands, TheCurrentMessageAfterADeleteIsTheOneAtItsPlace) {
  // The current message deleted: the one now at its place is current, past the end the first.
  at_then(b_messages->x + 100, browser_line_y(b_messages, 2), "click 1");
  ASSERT_EQ(current_index, 1);
  keys("d");
  EXPECT_EQ(list_subjects(), (std::vector<std::string>{"Welcome", "Third"}));
  ASSERT_NE(current_message, nullptr);
  EXPECT_EQ(current_message->header->subject, "Third");
  EXPECT_TRUE(fl_isselected_browser_line(b_messages, 2));
  keys("d");
  ASSERT_NE(current_message, nullptr);
  EXPECT_EQ(current_message->header->subject, "Welcome");
  EXPECT_EQ(current_index, 0);
  EXPECT_EQ(files_in("trash"), 3);
}

TEST_F(MainCommands, AMessageOpenInAWindowStaysWhenTheOthersMove) {
  msg_at(1)->flags |= MF_LOCKED;
  select_lines({1, 2});
  port->answer_folder(archive);
  press("Move", 3);
  EXPECT_TRUE(exists(md.path("inbox/1"))) << "locked: skipped";
  EXPECT_FALSE(exists(md.path("inbox/2")));
  EXPECT_EQ(files_in("archive"), 2);
  msg_at(1)->flags &= ~MF_LOCKED;
}

// While a command runs only Abort takes input and the watch cursor shows; afterwards all is
// back, also when the command ended early.
TEST_F(MainCommands, ACommandLeavesOnlyAbortUsableWhileItRuns) {
  std::string idle = window_port::look();
  EXPECT_EQ(idle.substr(idle.find(',')), ", cursor 0");
  port->answer_file(std::nullopt);  // cancelled: the command ends early
  choose("File", "s");
  port->answer_file(md.tmp.path() + "/saved");
  press("Save", 1);
  ASSERT_EQ(port->looks.size(), 2u);
  EXPECT_EQ(port->looks[0], "1 usable with Abort, cursor 150");
  EXPECT_EQ(port->looks[1], "1 usable with Abort, cursor 150");
  EXPECT_EQ(window_port::look(), idle);
}

}  // namespace

namespace {

using namespace qu::test;

// The real program: the plain key x exits, after "Are you sure?" when "cexit" is set.
TEST(MainProgram, ThePlainKeyXExitsAndAsksFirstWithCexit) {
  temp_dir home;
  write_known_config(home, "cexit=1\n");
  quenda_process q(env_for(home), home.file("out.log"));
  std::string w = wait_window("Quenda", 10000);
  ASSERT_NE(w, "") << q.output();
  settle_boxes(700, 10000);
  // The box's buttons are clicked: "Yes" at the left, "No" at the right.
  auto answer = [](bool yes) {
    std::string box = wait_window("Question", 5000);
    if (box.empty()) return false;
    click(box, yes ? 125 : 335, 103);
    return true;
  };
  press_keys(w, "x");
  ASSERT_TRUE(answer(false)) << "x asked first";
  usleep(500000);
  EXPECT_TRUE(q.running()) << "answered no: it goes on";
  EXPECT_TRUE(find_windows("Question").empty());
  press_keys(w, "x");
  ASSERT_TRUE(answer(true));
  EXPECT_EQ(q.wait_exit(10000), 0) << q.output();
}

}  // namespace
