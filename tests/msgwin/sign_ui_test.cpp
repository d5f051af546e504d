// The "Signature" window and the composer's signature pop-up on the test's X server: opened
// from the Misc menu's command, signatures chosen, edited, saved, added through the input box
// and the file selector, deleted, the refusals, leaving with the question; a signature picked
// by hand; and a message with the signature added at Send arriving at a real SMTP server.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/main_window_ui.h"
#include "app/port_ui.h"
#include "app/sending.h"
#include "base/window_port.h"
#include "config/cfgfile.h"
#include "config/identity.h"
#include "msgwin/compose.h"
#include "msgwin/compose_ui.h"
#include "msgwin/msg_view_ui.h"
#include "msgwin/sign.h"
#include "msgwin/sign_ui.h"
#include "msgwin_test_util.h"
#include "store/folders.h"
#include "store/maildir_support.h"
#include "support/capture_sink.h"
#include "support/gui/beside.h"
#include "support/gui/gui_support.h"
#include "support/gui/main_window_fixture.h"
#include "support/smtp_sink.h"
#include "support/test_port.h"
#include "transport/child.h"

#include <forms.h>

namespace {

using namespace qu::test;

// Where the window's objects are (form coordinates).
constexpr int LIST_X = 60, LIST_LINE1_Y = 14, LIST_LINE_H = 17;
constexpr int FIELD_X = 250, RULE_X = 460, INPUT_Y = 17;
constexpr int TEXT_X = 300, TEXT_Y = 120;
constexpr int FORTUNE_X = 380, OPTION_Y = 233;
constexpr int PREFIX_X = 478;
constexpr int BUTTON_Y = 280;
constexpr int EXIT_X = 40, SAVE_X = 115, ADD_X = 190, DELETE_X = 265;

class SignWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(init_toolkit());
    reset_msgwin();
    std::memcpy(old_home, homedir, sizeof homedir);
    std::snprintf(homedir, sizeof homedir, "%s", md.tmp.path().c_str());
    clear_keys();
    b_putcfg_str(conf_name, "from", "Alice Example <alice@example.org>");
    md.tmp.write(".signature", "-- \nAnn\n");
    md.tmp.write(".sig.work", "Ann at work\n");
    b_putcfg_str(conf_name, "sign1", "default .signature  ");
    b_putcfg_str(conf_name, "sign2", "work .sig.work Subject report");
    free_signatures();
    load_signatures();
    port.draw_through = &qu::gui_window_port();
    pump_events(20);
  }
  void TearDown() override {
    close_sign();
    close_message_windows();
    free_main_form();
    close_all_folders();
    free_signatures();
    clear_keys();
    std::memcpy(homedir, old_home, sizeof homedir);
  }
  static void clear_keys() {
    for (int i = 1; i <= 20; ++i) b_delcfg_str(conf_name, ("sign" + std::to_string(i)).c_str());
    for (const char* k : {"sattach", "signprefix", "fortune"}) b_delcfg_str(conf_name, k);
  }
  // Misc -> Signature, through the main window's command table.
  void open_from_menu() {
    qu::command_context ctx;
    for (const qu::command* c : qu::menu_commands("Misc"))
      if (std::strcmp(c->name, "Signature") == 0) qu::run_command(*c, ctx);
    pump_events(60);
  }
  void close_sign() {
    qu::sign_window_contents c = qu::get_sign_window_contents();
    if (!c.open) return;
    sink.answer(0);
    click(BUTTON_Y, EXIT_X);
    if (qu::get_sign_window_contents().open) ADD_FAILURE() << "the window did not close";
  }
  std::string win() { return qu::get_sign_window_contents().window; }
  // Runs xdotool steps while this process keeps taking the events: the toolkit looks at the
  // pointer while it handles a press, so a press and release handled late read as no click.
  void xdo(const std::string& steps) {
    pid_t pid = fork();
    if (pid == 0) {
      setenv("DISPLAY", test_display().c_str(), 1);
      execl("/bin/sh", "sh", "-c", ("xdotool " + steps + " 2>/dev/null").c_str(), (char*)nullptr);
      _exit(127);
    }
    for (int waited = 0; pid > 0 && waited < 10000; waited += 10) {
      fl_check_forms();
      if (waitpid(pid, nullptr, WNOHANG) == pid) break;
      usleep(10000);
    }
    pump_events(60);
  }
  FL_FORM* sign_form() { return fl_win_to_form(std::stoul(win())); }
  // The steps of a click at (x, y) of the window.
  std::vector<beside_step> click_at(int y, int x, int button = 1) {
    return click_steps(sign_form(), x, y,
                       "(" + std::to_string(x) + ", " + std::to_string(y) + ") of the Signature window",
                       button);
  }
  // Runs the steps beside the event loop (a box runs its own loop) and fails the case with what
  // did not happen in time; the box is left then.
  void drive(const std::vector<beside_step>& steps, const std::function<bool()>& done = {}) {
    std::string failed = run_beside(steps, done);
    EXPECT_EQ(failed, "");
  }
  void click(int y, int x, int button = 1) {
    FL_FORM* f = sign_form();
    drive(click_at(y, x, button),
          [=] { return !qu::get_sign_window_contents().open || click_handled(f, x, y); });
  }
  // Clicks into an input or the text area, goes to its end and types.
  void type_at(int x, int y, const std::string& text, const std::string& keys = "End") {
    click(y, x);
    xdo("key " + keys + " sleep 0.05 type '" + text + "'");
  }
  // Replaces what an input holds.
  void replace_input(int x, int y, const std::string& text) {
    type_at(x, y, text, "End ctrl+u");
    xdo("key Tab");  // the input reports the end of the edit
  }
  void pick(int line) { click(LIST_LINE1_Y + (line - 1) * LIST_LINE_H, LIST_X); }
  std::string key(int n) { return b_getcfg_str(conf_name, ("sign" + std::to_string(n)).c_str(), ""); }
  // The main window on a mail directory, as start-up leaves it, for the composers.
  void show_main_window() {
    md.put_msg("inbox", 1, "Hello", true);
    ASSERT_EQ(md.open(), 0);
    ASSERT_EQ(show_main_window_on_inbox(), 0);
    msg_form_init();
  }
  // A composer on a new message; its window index (-1 on failure).
  int compose_new() {
    msg_rec* msg = create_message(outbox);
    if (!msg || edit_msg(msg) != 0) return -1;
    pump_events(50);
    return qu::find_msg_window(msg);
  }

  capture_sink sink;
  test_port port;
  mail_dir md;
  char old_home[sizeof homedir];
};

TEST_F(SignWindow, TheMiscCommandOpensTheWindowOnDefaultAndRaisesIt) {
  b_putcfg_int(conf_name, "sattach", 3);
  b_putcfg_int(conf_name, "signprefix", 1);
  b_putcfg_str(conf_name, "fortune", "/bin/echo hi");
  open_from_menu();
  qu::sign_window_contents c = qu::get_sign_window_contents();
  ASSERT_TRUE(c.open);
  EXPECT_EQ(c.names, (std::vector<std::string>{"default", "work"}));
  EXPECT_EQ(c.selected, "default");
  EXPECT_EQ(c.text, "-- \nAnn") << "the last line end is the text area's own";
  EXPECT_EQ(c.field, "");
  EXPECT_EQ(c.rule, "");
  EXPECT_EQ(c.sattach, 3) << "After";
  EXPECT_TRUE(c.prefix);
  EXPECT_EQ(c.fortune, "/bin/echo hi");
  EXPECT_EQ(run_command("xdotool search --onlyvisible --name '^Signature$' | wc -l"), "1\n");

  open_from_menu();
  EXPECT_EQ(qu::get_sign_window_contents().window, c.window) << "raised, not opened twice";
  EXPECT_EQ(std::count(port.drawn.begin(), port.drawn.end(), "show signature"), 2);

  pick(2);
  c = qu::get_sign_window_contents();
  EXPECT_EQ(c.selected, "work");
  EXPECT_EQ(c.field, "Subject");
  EXPECT_EQ(c.rule, "report");
  EXPECT_EQ(c.text, "Ann at work");
  EXPECT_TRUE(sink.of_kind(MSG_QUEST).empty()) << "nothing changed: nothing asked";
}

TEST_F(SignWindow, EditedTextFieldAndRuleAreSaved) {
  open_from_menu();
  pick(2);
  type_at(TEXT_X, TEXT_Y, "Regards");
  replace_input(FIELD_X, INPUT_Y, "To");
  replace_input(RULE_X, INPUT_Y, "boss@");
  qu::sign_window_contents c = qu::get_sign_window_contents();
  ASSERT_TRUE(c.text_changed);
  ASSERT_NE(c.text.find("Regards"), std::string::npos) << c.text;
  click(BUTTON_Y, SAVE_X);
  EXPECT_EQ(read_file(md.tmp.file(".sig.work")), c.text.back() == '\n' ? c.text : c.text + "\n");
  EXPECT_EQ(read_file(md.tmp.file(".signature")), "-- \nAnn\n") << "only the edited file";
  EXPECT_EQ(key(1), "default .signature  ");
  EXPECT_EQ(key(2), "work .sig.work To boss@");
  EXPECT_FALSE(qu::get_sign_window_contents().text_changed);
  EXPECT_TRUE(sink.of_kind(MSG_QUEST).empty());
  // The rule now chooses it for a message to the boss.
  md.put("inbox", 7, "From: ann@example.org\nTo: boss@example.org\nSubject: Anything\n\nHi\n", false);
  ASSERT_EQ(md.open(), 0);
  msg_rec* m = get_message(7, inbox);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::string(get_sign_file(m)), md.tmp.file(".sig.work"));
  discard_message(m);
}

// A field or rule with a blank is refused as it is entered and the input goes back; a rule
// without a field is refused at Save. Nothing is written either way.
TEST_F(SignWindow, RefusalsLeaveTheSignatureAsItWas) {
  open_from_menu();
  pick(2);
  const struct {
    const char* field;  // typed into "Field" (null: left alone)
    const char* rule;
    const char* refusal;
    const char* field_after;
    const char* rule_after;
  } rows[] = {
      {"X Mailer", nullptr, "A field name can not hold a blank", "Subject", "report"},
      {nullptr, "two words", "A rule can not hold a blank", "Subject", "report"},
      {"", "lonely", "A rule needs a field", "", "lonely"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.refusal);
    sink.clear();
    if (r.field) replace_input(FIELD_X, INPUT_Y, r.field);
    if (r.rule) replace_input(RULE_X, INPUT_Y, r.rule);
    click(BUTTON_Y, SAVE_X);
    EXPECT_TRUE(sink.has(MSG_WARN, r.refusal));
    qu::sign_window_contents c = qu::get_sign_window_contents();
    EXPECT_EQ(c.field, r.field_after);
    EXPECT_EQ(c.rule, r.rule_after);
    EXPECT_EQ(key(2), "work .sig.work Subject report");
    EXPECT_EQ(find_signature("work")->sign_rule, "report");
  }

  // Sixteen at most: the seventeenth is refused before anything is asked.
  for (int k = 0; k < 14; ++k)
    ASSERT_NE(add_sign("s" + std::to_string(k), ".sig" + std::to_string(k), true), nullptr);
  sink.clear();
  sink.answer(0);  // the question about the rule typed above: not saved
  click(BUTTON_Y, ADD_X);
  EXPECT_TRUE(sink.has(MSG_WARN, "Can not have more then 16 sigantures"));
  EXPECT_EQ(port.asked("text"), 0);
  EXPECT_EQ(count_signatures(), 16);
}

// The name through the toolkit's input box and the file through its file selector, which
// proposes ".signature.<name>" in the home directory; then the new signature is deleted again.
TEST_F(SignWindow, AddThroughTheInputBoxAndTheFileSelectorThenDelete) {
  qu::window_port* old = qu::set_window_port(&qu::gui_window_port());
  open_from_menu();
  sink.answer(1);  // ".../.signature.home does not exists, create?"
  std::vector<beside_step> steps = click_at(BUTTON_Y, ADD_X);
  auto box = [] { return shown_form("Input"); };
  auto selector = [] { return shown_form("Signature file"); };
  auto typed = [](FL_FORM* f, const char* text) {
    FL_OBJECT* in = first_object(f, FL_INPUT);
    return in && std::strcmp(fl_get_input(in), text) == 0;
  };
  steps.push_back({"typing the name into the input box", [=] { return keys_go_to(box()); },
                   [] { return std::string("type home"); }});
  steps.push_back({"Return in the input box", [=] { return box() && typed(box(), "home"); },
                   [] { return std::string("key Return"); }});
  // The selector does not take the keyboard itself.
  steps.push_back({"giving the file selector the keyboard",
                   [=] { return selector() && !box() && typed(selector(), ".signature.home"); },
                   [=] { return "windowfocus --sync " + std::to_string(selector()->window); }});
  steps.push_back({"Return in the file selector", [=] { return keys_go_to(selector()); },
                   [] { return std::string("key Return"); }});
  drive(steps, [=] { return !selector(); });
  qu::set_window_port(old);
  qu::sign_window_contents c = qu::get_sign_window_contents();
  ASSERT_EQ(c.names, (std::vector<std::string>{"home", "default", "work"}));
  EXPECT_EQ(c.selected, "home");
  std::string file = md.tmp.file(".signature.home");
  EXPECT_TRUE(sink.has(MSG_QUEST, file + " does not exists, create?"));
  EXPECT_EQ(read_file(file), std::string(default_signature_text) + "\n");
  EXPECT_EQ(c.text, default_signature_text);

  click(BUTTON_Y, SAVE_X);
  EXPECT_EQ(key(1), "home .signature.home  ");
  EXPECT_EQ(key(3), "work .sig.work Subject report");

  sink.clear();
  sink.answer(1);  // sure
  sink.answer(1);  // remove the file too
  click(BUTTON_Y, DELETE_X);
  EXPECT_TRUE(sink.has(MSG_QUEST, "Are you sure want to delete signature home?"));
  EXPECT_TRUE(sink.has(MSG_QUEST, "Remove " + file + " ?"));
  EXPECT_FALSE(exists(file));
  c = qu::get_sign_window_contents();
  EXPECT_EQ(c.names, (std::vector<std::string>{"default", "work"}));
  EXPECT_EQ(c.selected, "default");
  EXPECT_EQ(c.text, "-- \nAnn");
  for (int k = 1; k <= 16; ++k) EXPECT_NE(key(k).rfind("home ", 0), 0u) << k;

  sink.clear();
  click(BUTTON_Y, DELETE_X);
  EXPECT_TRUE(sink.has(MSG_WARN, "Can not delete default signature"));
  EXPECT_TRUE(sink.of_kind(MSG_QUEST).empty());
  EXPECT_TRUE(exists(md.tmp.file(".signature")));
}

TEST_F(SignWindow, ExitAsksOnlyWhenChangedAndStoresTheOptions) {
  const struct {
    bool type_text;
    const char* rule;  // typed into "Rule" (null: left alone)
    int answer;
    bool asked;
    bool saved;
    const char* why;
  } rows[] = {
      {false, nullptr, 1, false, false, "unchanged: no question"},
      {true, nullptr, 0, true, false, "text changed, no: the file stays"},
      {true, nullptr, 1, true, true, "text changed, yes: saved"},
      {false, "memo", 1, true, true, "rule changed, yes: saved"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    md.tmp.write(".signature", "-- \nAnn\n");
    b_putcfg_str(conf_name, "sign1", "default .signature  ");
    free_signatures();
    load_signatures();
    sink.clear();
    open_from_menu();
    if (r.type_text) type_at(TEXT_X, TEXT_Y, "Later");
    if (r.rule) {
      replace_input(FIELD_X, INPUT_Y, "Subject");
      replace_input(RULE_X, INPUT_Y, r.rule);
    }
    if (r.asked) sink.answer(r.answer);
    click(BUTTON_Y, EXIT_X);
    EXPECT_FALSE(qu::get_sign_window_contents().open);
    EXPECT_EQ(sink.has(MSG_QUEST, "Signature has been changed, save?"), r.asked);
    std::string text = read_file(md.tmp.file(".signature"));
    EXPECT_EQ(text.find("Later") != std::string::npos, r.saved && r.type_text) << text;
    EXPECT_EQ(key(1), r.saved && r.rule ? "default .signature Subject memo" : "default .signature  ");
  }

  // The options are stored on the way out.
  open_from_menu();
  replace_input(FORTUNE_X, OPTION_Y, "/bin/echo wisdom");
  click(OPTION_Y, PREFIX_X);
  sink.clear();
  click(BUTTON_Y, EXIT_X);
  EXPECT_TRUE(sink.of_kind(MSG_QUEST).empty());
  EXPECT_STREQ(b_getcfg_str(conf_name, "fortune", ""), "/bin/echo wisdom");
  EXPECT_EQ(b_getcfg_int(conf_name, "signprefix", 0), 1);

  // A save refused at the question keeps the window open with what was typed.
  open_from_menu();
  replace_input(FIELD_X, INPUT_Y, "");
  replace_input(RULE_X, INPUT_Y, "orphan");
  sink.clear();
  sink.answer(1);
  click(BUTTON_Y, EXIT_X);
  EXPECT_TRUE(sink.has(MSG_WARN, "A rule needs a field"));
  qu::sign_window_contents c = qu::get_sign_window_contents();
  EXPECT_TRUE(c.open);
  EXPECT_EQ(c.rule, "orphan");
}

// The composer's "Add signature" button: the rules choose with the left button; the right one
// pops up the signatures to pick from.
TEST_F(SignWindow, TheRightButtonPicksTheSignatureFromThePopup) {
  show_main_window();
  const struct {
    int button;
    const char* keys;  // pressed in the pop-up
    const char* text;
  } rows[] = {
      {1, nullptr, "-- \nAnn"},
      {3, "Down Down Return", "Ann at work"},
      {3, "Escape", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.button) + " " + (r.keys ? r.keys : ""));
    int i = compose_new();
    ASSERT_GE(i, 0);
    // "Sign" (its label may carry the toolkit's underline mark for the shortcut).
    FL_OBJECT* sign = nullptr;
    for (FL_OBJECT* o = mf_arr[i]->form->first; o; o = o->next) {
      std::string label = o->label ? o->label : "";
      std::erase(label, '\b');
      if (label == "Sign") sign = o;
    }
    ASSERT_NE(sign, nullptr);
    std::vector<beside_step> steps =
        click_steps(sign->form, sign->x + sign->w / 2, sign->y + sign->h / 2, "Sign", r.button);
    if (r.keys)
      steps.push_back({"keys " + std::string(r.keys) + " in the Signatures pop-up",
                       [] { return open_popup_window() != 0; },
                       [=] { return "key " + std::string(r.keys); }});
    std::string failed = run_beside(steps, [sign] { return !sign->pushed && !open_popup_window(); });
    ASSERT_EQ(failed, "");
    pump_events(60);
    EXPECT_EQ(qu::get_composer_contents(i).text, r.text);
    EXPECT_EQ(signform, nullptr);
    close_message_windows();
  }
}

// "sattach" 3: the signature goes into the message at Send, once, also when a first attempt
// failed and the window stayed open.
TEST_F(SignWindow, AMessageSignedAtSendArrivesWithItsSignatureOnce) {
  aiosmtpd_sink smtp;
  if (!smtp.ok()) GTEST_SKIP() << "aiosmtpd is not available";
  show_main_window();
  init_procs();
  b_putcfg_int(conf_name, "sattach", 3);
  b_putcfg_int(conf_name, "asavetime", 0);
  b_putcfg_int(conf_name, "smtpsend", 1);
  b_putcfg_str(conf_name, "smtphost", "127.0.0.1");
  b_putcfg_str(conf_name, "smtport", std::to_string(free_loopback_port()).c_str());
  b_putcfg_str(conf_name, "hostname", "host.example.org");
  b_putcfg_int(conf_name, "nettimeout", 5);
  qu::sending_init();
  int i = compose_new();
  ASSERT_GE(i, 0);
  EXPECT_EQ(qu::get_composer_contents(i).text, "") << "no signature before Send";
  qu::set_composer_inputs(i, nullptr, "Signed at the end", "Bob <bob@example.org>", 1);
  qu::composer_add_address(i);
  std::string id = std::to_string(mf_arr[i]->form->window);
  run_command("xdotool mousemove --window " + id +
              " 200 260 sleep 0.05 click 1 sleep 0.05 type 'See you.' 2>/dev/null");
  pump_events(80);

  qu::composer_send(i, 0);  // nobody listens there
  pump_events(30);
  ASSERT_NE(mf_arr[i], nullptr) << "a failed send keeps the window";
  EXPECT_TRUE(sink.has(MSG_WARN, "Failed to send"));
  EXPECT_EQ(qu::get_composer_contents(i).text, "See you.\n\n-- \nAnn");

  b_putcfg_str(conf_name, "smtport", smtp.service().c_str());
  qu::composer_send(i, 0);
  pump_events(30);
  ASSERT_TRUE(smtp.wait_messages(1, 10000));
  EXPECT_EQ(mf_arr[i], nullptr);
  std::string data = smtp.messages()[0].data;
  size_t body = data.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos) << data;
  EXPECT_EQ(data.substr(body + 4), "See you.\r\n\r\n-- \r\nAnn\r\n");
  usleep(200000);
  EXPECT_EQ(smtp.messages().size(), 1u);
}

}  // namespace
