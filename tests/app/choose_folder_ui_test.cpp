// The folder pickers on the test's X server, over the real main window and a prepared mail
// directory: the "Choose Folder" dialog (remembered folder, a second caller, "New", keys and
// double clicks), the "Create Folder" dialog (Return with nothing typed, a leading dot, the
// server choice with and without an IMAP connection), the "Folders" pop-up with many folders,
// and Move from the main window and from a viewer moving message files on disk.
// The dialogs wait in their own event loops: the test acts from toolkit timers inside them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "app/choose_folder_ui.h"
#include "app/commands.h"
#include "app/main_window_ui.h"
#include "config/cfgfile.h"
#include "config/secrets.h"
#include "msgwin/msg_view_ui.h"
#include "store/folders.h"
#include "store/maildir_support.h"
#include "support/capture_sink.h"
#include "support/dovecot.h"
#include "support/gui/beside.h"
#include "support/gui/gui_support.h"
#include "support/gui/main_window_fixture.h"
#include "transport/child.h"
#include "transport/connect.h"
#include "transport/imap.h"

#include <forms.h>

namespace {

using namespace qu::test;

// Steps run one after another from timers, each a little after the one before, inside
// whatever event loop is waiting then. A step that waits for a dialog runs once it is shown.
// A step not ready within 10 s, or a dialog still open 10 s after the last step, fails the
// case and the dialogs are left (the chooser cancelled, the create dialog given no name), so
// that the test goes on instead of waiting in them for ever.
struct step {
  std::function<bool()> ready;
  std::function<void()> act;
};
std::deque<step> steps;
constexpr auto STEP_LIMIT = std::chrono::seconds(10);
std::chrono::steady_clock::time_point step_due;  // the front step is ready by then
int steps_given = 0;                             // the guard after the last step looks at this
int guard_timer = -1;
void leave_dialogs(const char* why) {
  ADD_FAILURE() << why << "; on the screen: " << (shown_chooser() ? "the chooser " : "")
                << (shown_create_folder() ? "the Create Folder dialog" : "");
  steps.clear();
  if (const create_folder_form* f = shown_create_folder()) {
    fl_set_input(f->name, "");
    fl_trigger_object(f->done);
  }
  if (const chooser_form* c = shown_chooser()) fl_trigger_object(c->cancel);
}
void guard(int, void* given) {
  guard_timer = -1;
  if (steps.empty() && reinterpret_cast<intptr_t>(given) == steps_given &&
      (shown_chooser() || shown_create_folder()))
    leave_dialogs("a dialog is still open 10 s after the last step");
}
void run_step(int, void*);
void arm_step(int ms = 150) { fl_add_timeout(ms, run_step, nullptr); }
void run_step(int, void*) {
  if (steps.empty()) return;
  if (steps.front().ready && !steps.front().ready()) {
    if (std::chrono::steady_clock::now() > step_due) return leave_dialogs("a step was not ready within 10 s");
    return arm_step(50);
  }
  std::function<void()> f = std::move(steps.front().act);
  steps.pop_front();
  f();
  step_due = std::chrono::steady_clock::now() + STEP_LIMIT;
  if (!steps.empty()) return arm_step();
  if (guard_timer >= 0) fl_remove_timeout(guard_timer);
  guard_timer = fl_add_timeout(std::chrono::milliseconds(STEP_LIMIT).count(), guard,
                               reinterpret_cast<void*>(static_cast<intptr_t>(steps_given)));
}
void then(std::function<void()> f, std::function<bool()> ready = nullptr) {
  bool start = steps.empty();
  ++steps_given;
  steps.push_back({std::move(ready), std::move(f)});
  if (start) {
    step_due = std::chrono::steady_clock::now() + STEP_LIMIT;
    arm_step();
  }
}
// A step for the chooser or the create dialog, once it is shown.
void in_chooser(std::function<void(const chooser_form&)> f) {
  then([f] { f(*shown_chooser()); }, [] { return shown_chooser() != nullptr; });
}
void in_create(std::function<void(const create_folder_form&)> f) {
  then([f] { f(*shown_create_folder()); }, [] { return shown_create_folder() != nullptr; });
}

std::string window_title(Window w) {
  char* name = nullptr;
  std::string r;
  if (XFetchName(fl_get_display(), w, &name) && name) {
    r = name;
    XFree(name);
  }
  return r;
}

void xdo(const std::string& args) { run_command("xdotool " + args); }
std::string xid(FL_FORM* f) { return std::to_string(f->window); }
// Clicks object `o` of its form with mouse button `button`. (No --sync: xdotool would wait for
// ever when the pointer is there already.)
void click(FL_OBJECT* o, int button = 1) {
  xdo("mousemove --window " + xid(o->form) + " " + std::to_string(o->x + o->w / 2) + " " +
      std::to_string(o->y + o->h / 2) + " sleep 0.05 click " + std::to_string(button));
}
void type_into(FL_OBJECT* input, const std::string& text, const char* key = "Return") {
  xdo("mousemove --window " + xid(input->form) + " " + std::to_string(input->x + 20) + " " +
      std::to_string(input->y + input->h / 2) + " sleep 0.05");
  if (!text.empty()) xdo("type --delay 0 '" + text + "'");
  xdo(std::string("key --delay 0 ") + key);
}

// Clicks item `item` of `count` of the "Folders" pop-up that `open` puts on the screen (the
// title is as high as an item), once the pop-up holds the pointer; the test waits in the
// pop-up's own loop meanwhile. "" or what did not happen in time (the pop-up is closed then).
std::string click_popup_item(int item, int count, const std::function<void()>& open) {
  auto popup = std::make_shared<Window>(0);
  return run_beside(
      {{"moving onto item " + std::to_string(item) + " of the Folders pop-up",
        [] { return open_popup_window() != 0; },
        [=] {
          *popup = open_popup_window();
          Window root;
          int x = 0, y = 0;
          unsigned w = 0, h = 0, bw, depth;
          XGetGeometry(fl_get_display(), *popup, &root, &x, &y, &w, &h, &bw, &depth);
          return "mousemove --window " + std::to_string(*popup) + " 60 " +
                 std::to_string(static_cast<int>(h) * (2 * item + 1) / (2 * (count + 1)));
        }},
       {"clicking item " + std::to_string(item) + " of the Folders pop-up",
        [popup] { return pointer_in(*popup); }, [] { return std::string("click 1"); }}},
      [] { return open_popup_window() == 0; }, 10000, open);
}

// The 0-based place of `f` in the folder table.
int index_of(folder_rec* f) {
  for (int i = 0; i < folders_num; ++i)
    if (mailbox[i] == f) return i;
  return -1;
}

class Pickers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(init_toolkit());
    steps.clear();
    md.put_msg("inbox", 1, "Welcome", true);
    md.put_msg("inbox", 2, "Old news", false);
    md.put_msg("inbox", 3, "Third", false);
    md.put_msg("work", 1, "Budget", true);
    md.put_msg("abcdefghijklmnop", 1, "Sixteen", false);
    for (int i = 0; i < extra_folders; ++i)
      ASSERT_EQ(mkdir(md.path("f" + std::to_string(i)).c_str(), 0700), 0);
    ASSERT_EQ(md.open(), 0);
    work = get_mh_folder_by_name("work");
    ASSERT_NE(work, nullptr);
    ASSERT_EQ(show_main_window_on_inbox(), 0);
    wrkfolder = 0;
    pump_events(100);
  }
  void TearDown() override {
    steps.clear();
    if (guard_timer >= 0) fl_remove_timeout(guard_timer);
    guard_timer = -1;
    close_message_windows();
    free_main_form();
    close_all_folders();
    current_folder = nullptr;
    current_message = nullptr;
    wrkfolder = 0;
  }
  // The chooser's answer while `act` runs inside it (once it is shown).
  folder_rec* choose(std::function<void(const chooser_form&)> act) {
    in_chooser(act);
    return choose_folder();
  }

  int extra_folders = 0;
  capture_sink sink;
  mail_dir md;
  folder_rec* work = nullptr;
};

TEST_F(Pickers, ChooserPreselectsTheRememberedFolderAndWarnsASecondCaller) {
  wrkfolder = folders_num + 3;  // folders were removed since it was chosen
  int w = index_of(work);
  bool second_null = false, others_off = false;
  std::string title;
  folder_rec* got = choose([&](const chooser_form& c) {
    title = window_title(c.form->window);
    EXPECT_EQ(fl_get_browser(c.list), 1) << "out of range: the first folder";
    EXPECT_EQ(fl_get_browser_maxline(c.list), folders_num);
    others_off = main_form->deactivated > 0 && busy;
    // a second caller, as from another message window
    second_null = choose_folder() == nullptr;
    fl_select_browser_line(c.list, w + 1);
    fl_trigger_object(c.ok);
  });
  EXPECT_EQ(title, "Choose Folder");
  EXPECT_TRUE(second_null);
  EXPECT_TRUE(sink.has(MSG_WARN, "Dialog is currently in use, close it and open again"));
  EXPECT_EQ(sink.entries.back().title, "choose folder");
  EXPECT_TRUE(others_off) << "the other windows wait while the chooser is open";
  EXPECT_EQ(main_form->deactivated, 0);
  EXPECT_EQ(busy, 0);
  EXPECT_EQ(got, work);
  EXPECT_EQ(wrkfolder, w);

  // the next time it starts on the folder chosen last; Escape cancels
  int selected = 0, top = 0;
  got = choose([&](const chooser_form& c) {
    selected = fl_get_browser(c.list);
    top = fl_get_browser_topline(c.list);
    xdo("mousemove --sync --window " + xid(c.form) + " 120 260 key Escape");
  });
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(selected, w + 1);
  EXPECT_LE(top, w + 1) << "the line is in sight";
  EXPECT_EQ(wrkfolder, w) << "a cancel remembers nothing";

  // a double click on a line chooses it; Return takes the preselected line
  folder_rec* line3 = mailbox[2];
  got = choose([&](const chooser_form& c) {
    fl_set_browser_topline(c.list, 1);
    xdo("mousemove --sync --window " + xid(c.form) + " 60 " +
        std::to_string(browser_line_y(c.list, 3)) + " click --repeat 2 --delay 60 1");
  });
  EXPECT_EQ(got, line3);
  got = choose([&](const chooser_form& c) {
    xdo("mousemove --sync --window " + xid(c.form) + " 120 260 key Return");
  });
  EXPECT_EQ(got, line3);
}

TEST_F(Pickers, NewInTheChooserCreatesAFolderAndStartsTheListAgain) {
  wrkfolder = index_of(work);
  int before = folders_num;
  bool chooser_off = false, imap_off = false;
  std::string create_title;
  int selected = 0, lines = 0;
  in_chooser([](const chooser_form& c) { fl_trigger_object(c.new_button); });
  in_create([&](const create_folder_form& cf) {
    create_title = window_title(cf.form->window);
    chooser_off = shown_chooser()->form->deactivated > 0;
    imap_off = !cf.imap->active;
    type_into(cf.name, "fresh");
  });
  then(
      [&] {
        const chooser_form* c = shown_chooser();
        selected = fl_get_browser(c->list);
        lines = fl_get_browser_maxline(c->list);
        fl_trigger_object(c->ok);
      },
      [] { return shown_create_folder() == nullptr; });
  folder_rec* got = choose_folder();
  EXPECT_EQ(create_title, "Create Folder");
  EXPECT_TRUE(chooser_off);
  EXPECT_TRUE(imap_off) << "no IMAP connection";
  EXPECT_TRUE(exists(md.path("fresh")));
  EXPECT_EQ(folders_num, before + 1);
  EXPECT_EQ(lines, folders_num) << "the list shows the new folder";
  EXPECT_EQ(selected, 1);
  EXPECT_EQ(got, mailbox[0]);
  EXPECT_EQ(wrkfolder, 0);
  EXPECT_EQ(fl_get_browser_maxline(b_folders), folders_num) << "the main list too";
}

TEST_F(Pickers, CreateFolderTakesReturnAndRefusesWhatItCannotMake) {
  struct {
    std::string name;
    bool click_remote;  // try to choose "Remote (IMAP)" first
    const char* dir;    // the folder made, or null
    const char* complaint;
  } rows[] = {
      {"", false, nullptr, nullptr},
      {".dotted", false, nullptr, "Illegal character in folder name"},
      {"viaimap", true, "viaimap", nullptr},  // the click does nothing without a connection
  };
  qu::command_context ctx;
  for (const auto& r : rows) {
    SCOPED_TRACE("'" + r.name + "'");
    sink.clear();
    int before = folders_num;
    in_create([&](const create_folder_form& cf) {
      if (r.click_remote) click(cf.imap);
      type_into(cf.name, r.name);
    });
    EXPECT_EQ(qu::run_menu_item("Folder", 1, ctx), r.dir ? 0 : -1);
    EXPECT_EQ(shown_create_folder(), nullptr) << "the dialog is gone";
    if (r.dir) {
      EXPECT_TRUE(exists(md.path(r.dir)));
      EXPECT_EQ(folders_num, before + 1);
    } else {
      EXPECT_EQ(folders_num, before);
    }
    if (r.complaint) {
      EXPECT_TRUE(sink.has(MSG_WARN, r.complaint));
    } else {
      EXPECT_TRUE(sink.of_kind(MSG_WARN).empty());
    }
  }
  EXPECT_FALSE(exists(md.path(".dotted")));

  // preselected for the server without a connection: refused plainly, nothing made
  sink.clear();
  in_create([](const create_folder_form& cf) { type_into(cf.name, ""); });
  EXPECT_EQ(create_folder("remote1", qu::NEW_FOLDER_IMAP), nullptr);
  EXPECT_TRUE(sink.has(MSG_WARN, "Not connected to the IMAP server"));
  EXPECT_FALSE(exists(md.path("remote1")));
}

class PickersMany : public Pickers {
 protected:
  PickersMany() { extra_folders = 40; }
};

TEST_F(PickersMany, PopupListsTheFirstFoldersAndGivesTheOneChosen) {
  std::vector<folder_menu_item> items = folder_menu();
  ASSERT_EQ(static_cast<int>(items.size()), FOLDER_MENU_MAX);
  int pup = build_folder_pup(items, main_form->window);
  for (int n = 1; n <= FOLDER_MENU_MAX; ++n) {
    const char* text = fl_getpup_text(pup, n);
    ASSERT_NE(text, nullptr) << n;
    std::string shown = text;
    if (!shown.empty() && shown[0] == '\b') shown.erase(0, 1);  // the toolkit's mark of a line below
    EXPECT_EQ(shown, items[n - 1].label) << n;
  }
  EXPECT_EQ(fl_getpup_text(pup, FOLDER_MENU_MAX + 1), nullptr);
  fl_freepup(pup);

  // the pop-up on screen: a click on an item chooses its folder
  for (int item : {3, FOLDER_MENU_MAX}) {
    folder_rec* got = nullptr;
    EXPECT_EQ(click_popup_item(item, FOLDER_MENU_MAX, [&] { got = pup_choose_folder(nullptr); }), "");
    EXPECT_EQ(got, mailbox[item - 1]) << item << " gave " << index_of(got);
  }
}

// ---- moving through the pickers

TEST_F(Pickers, MoveFromTheMainWindowAndFromAViewerMovesTheFiles) {
  std::string welcome = read_file(md.path("inbox/1"));
  fl_deselect_browser(b_messages);
  fl_select_browser_line(b_messages, 1);
  qu::command_context ctx;
  ctx.selected = {get_msg_by_index(inbox, 0)};
  int w = index_of(work);
  auto pick = [](int line) {
    in_chooser([line](const chooser_form& c) {
      fl_select_browser_line(c.list, line);
      fl_trigger_object(c.ok);
    });
  };
  pick(w + 1);
  ASSERT_EQ(qu::run_menu_item("Message", 4, ctx), 0);  // Move to Folder
  EXPECT_FALSE(exists(md.path("inbox/1")));
  EXPECT_EQ(read_file(md.path("work/2")), welcome);
  EXPECT_EQ(inbox->num_msg, 2);

  // Copy to Folder into the folder shown: a copy beside the original
  std::string old_news = read_file(md.path("inbox/2"));
  ctx.selected = {get_msg_by_index(inbox, 0)};
  pick(index_of(inbox) + 1);
  ASSERT_EQ(qu::run_menu_item("Message", 5, ctx), 0);
  EXPECT_EQ(inbox->num_msg, 3);
  int copies = 0;
  for (long n = 1; n <= 9; ++n) copies += read_file(md.path("inbox/" + std::to_string(n))) == old_news;
  EXPECT_EQ(copies, 2);

  // a viewer's Move button: the left button asks with the chooser
  msg_rec* m = get_msg_by_index(inbox, 0);
  std::string file = m->get_file(m), text = read_file(file);
  ASSERT_EQ(view_msg(m, 1), 0);
  int i = qu::find_msg_window(m);
  ASSERT_GE(i, 0);
  pump_events(200);
  FL_OBJECT* move = nullptr;
  for (FL_OBJECT* o = mf_arr[i]->form->first; o; o = o->next) {
    std::string label;
    for (const char* c = o->label; c && *c; ++c)
      if (std::isprint(static_cast<unsigned char>(*c))) label += *c;  // not the shortcut mark
    if (o->objclass == FL_BUTTON && label == "Move") move = o;
  }
  ASSERT_NE(move, nullptr);
  pick(w + 1);
  click(move, 1);
  for (int k = 0; k < 50 && exists(file); ++k) pump_events(50);
  EXPECT_FALSE(exists(file));
  EXPECT_EQ(read_file(md.path("work/3")), text);
  ASSERT_NE(mf_arr[i], nullptr);
  msg_rec* shown = mf_arr[i]->msg;
  ASSERT_NE(shown, nullptr) << "the viewer shows the message now in its place";
  EXPECT_NE(shown, m);

  // the right button, with no rule to move it: the folder pop-up picks the folder
  std::string file2 = shown->get_file(shown), text2 = read_file(file2);
  folder_rec* target = get_mh_folder_by_name("abcdefghijklmnop");
  int item = index_of(target) + 1;
  ASSERT_GT(item, 0);
  int had = target->num_msg;
  EXPECT_EQ(click_popup_item(item, std::min(folders_num, FOLDER_MENU_MAX), [&] { click(move, 3); }), "");
  for (int k = 0; k < 50 && exists(file2); ++k) pump_events(50);
  EXPECT_FALSE(exists(file2));
  EXPECT_EQ(target->num_msg, had + 1);
  EXPECT_EQ(read_file(md.path("abcdefghijklmnop/2")), text2);
}

// ---- with an IMAP connection

class PickersImap : public Pickers {
 protected:
  static void SetUpTestSuite() { server = new dovecot_server(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    if (!server->available()) GTEST_SKIP() << server->error();
    Pickers::SetUp();
    init_procs();
    init_cinfo();
    b_putcfg_str(nullptr, "imaphost", "127.0.0.1");
    b_putcfg_str(nullptr, "imaport", std::to_string(server->imap_port()).c_str());
    b_putcfg_str(nullptr, "imapuser", "alice");
    b_putcfg_int(nullptr, "imapstorpwd", 1);
    b_putcfg_str(nullptr, "imapextra", "\"\"");
    b_putcfg_str(nullptr, "nettimeout", "10");
    qu::secret_put({"imap", "alice", "127.0.0.1", std::to_string(server->imap_port())}, "secret");
    ASSERT_EQ(imap_init(), 0);
  }
  void TearDown() override {
    if (!server->available()) return;
    imap_close(1);
    qu::secrets_clear();
    Pickers::TearDown();
    close_procs();
  }
  static dovecot_server* server;
};
dovecot_server* PickersImap::server = nullptr;

TEST_F(PickersImap, RemoteCreatesTheFolderOnTheServerWithTheNameTyped) {
  struct {
    const char* name;
    const char* on_server;  // what the server's list shows, or null: refused
  } rows[] = {
      {"QuarterlyReports", "QuarterlyReports"},
      {".dotted", nullptr},  // no local rule stops it: the server refuses it
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    sink.clear();
    bool imap_on = false;
    in_create([&](const create_folder_form& cf) {
      imap_on = cf.imap->active;
      click(cf.imap);
      type_into(cf.name, r.name);
    });
    folder_rec* f = create_folder(nullptr, qu::NEW_FOLDER_LOCAL);
    EXPECT_TRUE(imap_on);
    EXPECT_FALSE(sink.has(MSG_WARN, "Illegal character")) << "the name went to the server";
    EXPECT_FALSE(exists(md.path(r.name))) << "nothing local";
    std::string list = server->doveadm("mailbox list -u alice");
    if (r.on_server) {
      ASSERT_NE(f, nullptr);
      EXPECT_TRUE(f->status & F_IMAP);
      EXPECT_NE(list.find(r.on_server), std::string::npos) << list;
      std::string label;
      for (const folder_menu_item& it : folder_menu())
        if (it.folder == f) label = it.label;
      EXPECT_EQ(label, "#imap/QuarterlyR") << "a long name is cut to 16";
    } else {
      EXPECT_EQ(f, nullptr);
      // the server's refusal (a leading separator), not a local one
      EXPECT_TRUE(sink.has(MSG_WARN, "Create failed"));
    }
  }
}

}  // namespace
