// The main window's menus, picture buttons and keys on the real window under the test's X
// server: each is reached the way a person reaches it (xdotool presses the keys and clicks), and
// what it did is read back from the mail directory, the message files, the boxes and the lists.
// Questions for files, folders and names are answered through a scripted window port that draws
// through to the real windows.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <functional>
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
#include "support/gui/gui_support.h"
#include "support/gui/main_window_fixture.h"
#include "support/gui/program.h"
#include "support/test_port.h"
#include "transport/child.h"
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
  void note() {
    int usable = 0;
    std::string which;
    for (FL_OBJECT* o = main_form->first; o; o = o->next)
      if (o->active > 0 && o->objclass != FL_BOX && o->objclass != FL_BEGIN_GROUP &&
          o->objclass != FL_END_GROUP) {
        ++usable;
        which = o->label ? o->label : "";
      }
    looks.push_back(std::to_string(usable) + " usable: " + which + ", cursor " +
                    std::to_string(main_form_cursor()));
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
  // Runs xdotool while the toolkit goes on handling events (a menu or a box runs its own loop).
  void xdo(const std::string& args) {
    pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", ("xdotool " + args + " 2>/dev/null").c_str(), nullptr);
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    int st = 0;
    bool done = false;
    for (int i = 0; i < 1000 && !(done = waitpid(pid, &st, WNOHANG) == pid); ++i) {
      fl_check_forms();
      usleep(5000);
    }
    if (!done) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
    }
    ASSERT_TRUE(done && WIFEXITED(st) && WEXITSTATUS(st) == 0) << args;
    pump_events(120);
  }
  std::string at(int x, int y) {
    return "mousemove --sync --window " + win() + " " + std::to_string(x) + " " +
           std::to_string(y) + " ";
  }
  // Keys pressed with the pointer over the message list (the window has the keyboard then).
  void keys(const std::string& k) {
    xdo(at(b_messages->x + 200, b_messages->y + b_messages->h - 20) + "sleep 0.05 key --delay 60 " + k);
  }
  // Opens `menu` from the bar, by its Alt key when it has one, else by holding the mouse button
  // on its title, and presses an item's key with the pointer over the open menu.
  void choose(const char* menu, const std::string& key) {
    FL_OBJECT* m = menu_object(menu);
    ASSERT_NE(m, nullptr) << menu;
    std::string title = at(m->x + 10, m->y + m->h / 2);
    const char* alt = qu::menu_shortcut(menu);
    if (*alt)
      xdo(title + "key alt+" + std::string(1, static_cast<char>(std::tolower(alt[1]))) +
          " sleep 0.15 mousemove_relative 0 40 sleep 0.1 key " + key);
    else
      xdo(title + "mousedown 1 sleep 0.15 key " + key + " sleep 0.05 mouseup 1");
  }
  FL_OBJECT* menu_object(const char* name) { return main_menu_object(name); }
  FL_OBJECT* button_object(const char* name) { return main_button_object(name); }
  void press(const char* name, int mouse = 1) {
    FL_OBJECT* b = button_object(name);
    ASSERT_NE(b, nullptr) << name;
    xdo(at(b->x + b->w / 2, b->y + b->h / 2) + "click " + std::to_string(mouse));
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
