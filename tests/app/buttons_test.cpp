// The main window's picture buttons and the guard every command runs under, without a display:
// the windows' busy state as the event loop sees it, the questions through the test port.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <string>

#include "app/commands.h"
#include "base/busy.h"
#include "base/evloop.h"
#include "base/report.h"
#include "config/cfgfile.h"
#include "config/identity.h"
#include "store/folders.h"
#include "store/maildir_support.h"
#include "support/capture_sink.h"
#include "support/test_port.h"
#include "transport/outgoing.h"

namespace {

using namespace qu::test;

const qu::button_command& button(const char* name) {
  for (const qu::button_command& b : qu::main_buttons())
    if (std::strcmp(b.name, name) == 0) return b;
  ADD_FAILURE() << "no button " << name;
  return qu::main_buttons()[0];
}

const qu::command& menu_item(const char* menu, const char* name) {
  for (const qu::command* c : qu::menu_commands(menu))
    if (std::strcmp(c->name, name) == 0) return *c;
  ADD_FAILURE() << "no item " << menu << " " << name;
  return qu::main_commands()[0];
}

// The keys of a shortcut list in the toolkit's notation, each as "^x", "#x" or "x".
std::vector<std::string> shortcut_keys(const char* keys) {
  std::vector<std::string> r;
  for (const char* p = keys; *p; ++p) {
    if ((*p == '^' || *p == '#') && p[1]) {
      r.push_back(std::string(1, *p) + p[1]);
      ++p;
    } else {
      r.emplace_back(1, *p);
    }
  }
  return r;
}

TEST(ButtonTable, KeysChooseOneThingEachAndTheMenusKeysExist) {
  // No key of the main window triggers two buttons.
  std::map<std::string, std::string> owner;
  for (const qu::button_command& b : qu::main_buttons()) {
    ASSERT_NE(b.help, nullptr) << b.name;
    EXPECT_NE(*b.help, '\0') << b.name;
    for (const std::string& k : shortcut_keys(b.keys)) {
      auto [it, fresh] = owner.emplace(k, b.name);
      EXPECT_TRUE(fresh) << k << " is on " << it->second << " and " << b.name;
    }
  }
  // An "(Alt+V)" in a menu item promises a key that works in the window: a button has it.
  for (const qu::command& c : qu::main_commands()) {
    if (!*c.key) continue;
    ASSERT_EQ(std::strncmp(c.key, "Alt+", 4), 0) << c.key;
    std::string alt = std::string("#") + c.key[4];
    EXPECT_TRUE(owner.count(alt)) << c.name << " says " << c.key << " but no button has it";
  }
  // Within an open menu each key chooses one item.
  for (const char* menu : qu::main_menus()) {
    std::map<std::string, std::string> in_menu;
    for (const qu::command* c : qu::menu_commands(menu))
      for (const std::string& k : shortcut_keys(c->item_keys)) {
        auto [it, fresh] = in_menu.emplace(k, c->name);
        EXPECT_TRUE(fresh) << menu << ": " << k << " on " << it->second << " and " << c->name;
      }
  }
  for (const char* menu : {"File", "Message", "Folder"})
    EXPECT_EQ(std::strlen(qu::menu_shortcut(menu)), 2u) << menu << " opens with Alt";
  // The space bar views: the key the viewer is most often opened with.
  EXPECT_NE(std::string(button("View").keys).find(' '), std::string::npos);
}

// An event loop that records what the windows would show: insensitive or not, which cursor.
class window_state_loop : public qu::core_loop {
 public:
  void deactivate() override {
    ++deactivations;
    sensitive = false;
  }
  void activate() override {
    ++activations;
    sensitive = true;
  }
  void set_busy_cursor(bool on) override { watch = on; }
  bool sensitive = true, watch = false;
  int deactivations = 0, activations = 0;
};

// A port that notes the windows' state whenever the user is asked something, and that can fail
// the way a full memory does.
class noting_port : public test_port {
 public:
  explicit noting_port(window_state_loop& loop) : loop_(loop) {}
  std::optional<std::string> ask_file(const char* title, const char* prompt,
                                      const char* dir) override {
    note();
    if (throw_on_file) throw std::bad_alloc();
    return test_port::ask_file(title, prompt, dir);
  }
  std::optional<std::string> ask_text(const char* title, const char* prompt,
                                      const char* current) override {
    note();
    return test_port::ask_text(title, prompt, current);
  }
  folder_rec* ask_folder(const char* title, folder_rec* except) override {
    note();
    return test_port::ask_folder(title, except);
  }
  folder_rec* ask_folder_popup(const char* title, folder_rec* except) override {
    note();
    return test_port::ask_folder_popup(title, except);
  }
  std::optional<qu::new_folder_answer> ask_new_folder(const char* name, int kind) override {
    note();
    return test_port::ask_new_folder(name, kind);
  }
  void note() {
    seen.push_back(std::string(loop_.sensitive ? "sensitive" : "insensitive") +
                   (loop_.watch ? " watch" : " arrow") + (busy ? " busy" : ""));
  }
  bool throw_on_file = false;
  std::vector<std::string> seen;

 private:
  window_state_loop& loop_;
};

class Buttons : public ::testing::Test {
 protected:
  void SetUp() override {
    qu::set_event_loop(&loop);
    md.put_msg("inbox", 1, "Welcome", true);
    md.put_msg("inbox", 2, "Old news", false);
    md.put_msg("work", 1, "Budget", true);
    ASSERT_EQ(md.open(), 0);
    work = get_mh_folder_by_name("work");
    current_folder = inbox;
    ASSERT_EQ(inbox->open(inbox, 0), 0);
    current_index = 0;
    current_message = inbox->messages;
    ctx.selected = {inbox->messages};
  }
  void TearDown() override {
    current_folder = nullptr;
    current_message = nullptr;
    current_index = 0;
    qu::set_event_loop(nullptr);
    cfg_free();
  }
  // The windows are as they were before the command.
  void expect_restored(const std::string& what) {
    EXPECT_TRUE(loop.sensitive) << what;
    EXPECT_FALSE(loop.watch) << what;
    EXPECT_EQ(loop.deactivations, loop.activations) << what;
    EXPECT_EQ(busy, 0) << what;
    EXPECT_EQ(qu::busy_guard::depth(), 0) << what;
  }
  window_state_loop loop;
  capture_sink sink;
  noting_port port{loop};
  mail_dir md;
  folder_rec* work = nullptr;
  qu::command_context ctx;
};

// However a command ends, the windows come back usable and the arrow cursor with them; while it
// asks, the main window shows the watch and only Abort is usable.
TEST_F(Buttons, EveryCommandGivesTheWindowsBackHoweverItEnds) {
  struct row {
    const char* what;
    std::function<int()> run;
    std::string seen_while_asking;
  };
  std::string saved = md.tmp.path() + "/saved";
  const row rows[] = {
      {"Save to File done", [&] { port.answer_file(saved); return qu::run_command(menu_item("File", "Save to File"), ctx); },
       "insensitive watch"},
      {"Save to File cancelled", [&] { return qu::run_command(menu_item("File", "Save to File"), ctx); },
       "insensitive watch"},
      {"Export ends in an exception", [&] {
         port.throw_on_file = true;
         return qu::run_command(menu_item("Folder", "Export"), ctx);
       },
       "insensitive watch busy"},
      {"Rename refused", [&] { port.answer_text(std::string("a b")); ctx.folder = work;
         return qu::run_command(menu_item("Folder", "Rename"), ctx); },
       "insensitive watch busy"},
      {"Save button cancelled", [&] { return qu::run_button(button("Save"), ctx, 1); },
       "insensitive watch"},
      {"Move button, right, cancelled", [&] { return qu::run_button(button("Move"), ctx, 3); },
       "insensitive watch"},
  };
  for (const row& r : rows) {
    port.seen.clear();
    port.throw_on_file = false;
    ctx.folder = nullptr;
    r.run();
    ASSERT_EQ(port.seen.size(), 1u) << r.what;
    EXPECT_EQ(port.seen[0], r.seen_while_asking) << r.what;
    expect_restored(r.what);
  }
  EXPECT_EQ(read_file(saved), read_file(md.path("inbox/1")));
  EXPECT_TRUE(sink.has(MSG_WARN, "Out of memory")) << "the exception is reported, not passed on";
  EXPECT_TRUE(sink.has(MSG_WARN, "Illegal character in folder name"));
  EXPECT_TRUE(exists(md.path("work/1"))) << "the refused rename left the folder";
}

// While a long command lets the event loop run (its abort checks), a second command started
// then does nothing; Abort alone gets through and ends the first one.
TEST_F(Buttons, ASecondCommandIsKeptOutAndAbortGetsThrough) {
  struct probe {
    Buttons* t;
    int passes = 0;
    std::vector<int> second;
  } p{this, 0, {}};
  loop.set_pass_hook(
      [](void* d) {
        auto* p = static_cast<probe*>(d);
        if (p->passes++ > 0) return;
        // what the user tries while Rescan All runs
        qu::command_context c;
        c.selected = {inbox->messages};
        p->second.push_back(qu::run_command(menu_item("Message", "Delete"), c));
        p->second.push_back(qu::run_button(button("Delete"), c, 1));
        p->second.push_back(qu::run_menu_item("Folder", 1, c));
        p->second.push_back(qu::run_button(button("Abort"), c, 1));
      },
      &p);
  EXPECT_EQ(qu::run_menu_item("Folder", 9, ctx), 0);  // Rescan All
  loop.set_pass_hook(nullptr, nullptr);
  EXPECT_EQ(p.second, (std::vector<int>{-1, -1, -1, 0}));
  EXPECT_EQ(p.passes, 1) << "Abort ended the rescan after the first folder";
  EXPECT_TRUE(exists(md.path("inbox/1"))) << "the second Delete deleted nothing";
  EXPECT_EQ(port.asked("text"), 0) << "Create did not ask for a name";
  expect_restored("after Rescan All");
  // and afterwards the same Delete goes through
  EXPECT_EQ(qu::run_button(button("Delete"), ctx, 1), 0);
  EXPECT_FALSE(exists(md.path("inbox/1")));
}

TEST_F(Buttons, ExitAsksWhenCexitIsSet) {
  b_putcfg_int(conf_name, "cexit", 1);
  sink.answer(0);
  EXPECT_EQ(qu::run_button(button("Exit"), ctx, 1), -1) << "no: the program goes on";
  ASSERT_EQ(sink.of_kind(MSG_QUEST).size(), 1u);
  EXPECT_EQ(sink.of_kind(MSG_QUEST)[0].title, "EXIT");
  EXPECT_EQ(sink.of_kind(MSG_QUEST)[0].text, "Are you sure?");
  expect_restored("Exit answered no");
}

TEST_F(Buttons, SaveWritesTheTextAloneOrTheWholeMessage) {
  std::string text = md.tmp.path() + "/text", whole = md.tmp.path() + "/whole";
  port.answer_file(text);
  ASSERT_EQ(qu::run_button(button("Save"), ctx, 1), 0);
  EXPECT_EQ(read_file(text), "body of Welcome\n");
  port.answer_file(whole);
  ASSERT_EQ(qu::run_button(button("Save"), ctx, 3), 0);
  EXPECT_EQ(read_file(whole), read_file(md.path("inbox/1")));
  ASSERT_EQ(port.calls.size(), 2u);
  EXPECT_EQ(port.calls[0].prompt, "Save message as");
  EXPECT_EQ(port.calls[1].prompt, "Save message with header as");
  // a file that cannot be made is said and nothing else is touched
  port.answer_file(md.tmp.path() + "/no/such/dir/file");
  EXPECT_EQ(qu::run_button(button("Save"), ctx, 1), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Can not open " + md.tmp.path() + "/no/such/dir/file"));
}

TEST_F(Buttons, SendAsksOnceAndGoesOutOfTheOutboxEvenOffLine) {
  static std::vector<int> offline_seen;
  offline_seen.clear();
  set_send_function([](msg_rec*) {
    offline_seen.push_back(offline);
    return -1;  // stays where it is
  });
  md.put_msg("outbox", 1, "First letter", false);
  md.put_msg("outbox", 2, "Second letter", false);
  outbox->rescan(outbox);
  offline = 1;
  // outside the outbox the off-line mode holds
  EXPECT_EQ(qu::run_button(button("Send"), ctx, 1), 0);
  ASSERT_EQ(open_current_folder(outbox, 0), 0);
  qu::command_context out;
  for (msg_rec* m = outbox->messages; m; m = m->next) out.selected.push_back(m);
  sink.answer(0);
  EXPECT_EQ(qu::run_button(button("Send"), out, 1), -1) << "answered no";
  EXPECT_EQ(qu::run_button(button("Send"), out, 1), 0);
  set_send_function(nullptr);
  EXPECT_EQ(offline_seen, (std::vector<int>{1, 0, 0}));
  EXPECT_EQ(offline, 1) << "put back afterwards";
  ASSERT_EQ(sink.of_kind(MSG_QUEST).size(), 3u) << "one question per press";
  EXPECT_EQ(sink.of_kind(MSG_QUEST)[0].text, "Are you sure you want to send selected message(s)?");
  EXPECT_TRUE(exists(md.path("outbox/1")));
  EXPECT_TRUE(exists(md.path("outbox/2")));
  offline = 0;
  expect_restored("Send");
}

TEST_F(Buttons, TheRightMouseButtonChoosesTheOtherAction) {
  // Move: the right button asks for the folder at once; the left one as the menu item does.
  port.answer_folder(work);
  ASSERT_EQ(qu::run_button(button("Move"), ctx, 3), 0);
  EXPECT_FALSE(exists(md.path("inbox/1")));
  EXPECT_TRUE(exists(md.path("work/2")));
  ctx.selected = {inbox->messages};
  ASSERT_EQ(qu::run_button(button("Move"), ctx, 1), 0);  // no folder chosen: nothing moves
  EXPECT_TRUE(exists(md.path("inbox/2")));
  EXPECT_EQ(port.asked("folder popup"), 1) << "the right button: the folder pop-up";
  EXPECT_EQ(port.asked("folder"), 1) << "the left button: the chooser";
  // Help comes with its own windows.
  sink.clear();
  EXPECT_EQ(qu::run_button(button("Help"), ctx, 1), -1);
  EXPECT_TRUE(sink.has(MSG_MSG, "Help is not available yet"));
  expect_restored("Move and Help");
}

}  // namespace
