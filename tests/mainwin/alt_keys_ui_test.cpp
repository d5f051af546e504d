// Alt shortcuts follow the key event, not the keyboard at the time the event is handled: a key
// event that says Alt was down works as Alt+letter although Alt is up by then (a tool such as
// xdotool lets it go within milliseconds, a busy program handles the key late), and a plain
// letter stays plain while Alt is physically down. The events are sent to the real windows as
// synthetic key events with exactly the modifier state of the case (main window, composer, the
// Create Folder dialog); Alt is held with xdotool.
// The real program, stopped while Alt+G is pressed and let go, shows the same from outside.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>

#include "app/choose_folder_ui.h"
#include "app/main_window_ui.h"
#include "base/report.h"
#include "config/cfgfile.h"
#include "config/identity.h"
#include "msgwin/compose_ui.h"
#include "msgwin/msg.h"
#include "msgwin/msg_view_ui.h"
#include "store/fmail.h"
#include "store/folders.h"
#include "store/maildir_support.h"
#include "support/capture_sink.h"
#include "support/gui/beside.h"
#include "support/gui/gui_support.h"
#include "support/gui/main_window_fixture.h"
#include "support/gui/program.h"
#include "transport/child.h"

#include <forms.h>

namespace {

using namespace qu::test;

// Sends a press and a release of `sym` to window `w` with modifier state `state`.
void send_key(Window w, KeySym sym, unsigned int state) {
  Display* d = fl_get_display();
  XKeyEvent e{};
  e.display = d;
  e.window = w;
  e.root = fl_root;
  e.time = CurrentTime;
  e.x = e.y = 5;
  e.same_screen = True;
  e.state = state;
  e.keycode = XKeysymToKeycode(d, sym);
  for (int type : {KeyPress, KeyRelease}) {
    e.type = type;
    XEvent ev{};
    ev.xkey = e;
    XSendEvent(d, w, False, type == KeyPress ? KeyPressMask : KeyReleaseMask, &ev);
  }
  XFlush(d);
}

// The menu of the main window's bar whose pop-up is on the screen, or "".
const char* shown_menu() {
  for (const char* name : {"File", "Message", "Folder", "Send", "Misc", "Help"})
    if (FL_OBJECT* m = main_menu_object(name); m && m->pushed) return name;
  return "";
}

// Watches, from a toolkit timer (it runs inside a pop-up's own loop too), for a pop-up menu of
// the main window; notes which menu it belongs to and closes it with Escape.
struct popup_watch {
  std::string menu;
  int timer = -1;
  static void tick(int, void* data) {
    auto* w = static_cast<popup_watch*>(data);
    if (Window p = open_popup_window(); p && w->menu.empty()) {
      w->menu = *shown_menu() ? shown_menu() : "(another)";
      send_key(p, XK_Escape, 0);
    }
    w->timer = fl_add_timeout(10, tick, data);
  }
  popup_watch() { timer = fl_add_timeout(10, tick, this); }
  ~popup_watch() {
    if (timer >= 0) fl_remove_timeout(timer);
  }
};

enum target { MAIN_WINDOW, COMPOSER_TEXT, COMPOSER_SUBJECT, CREATE_FOLDER };

struct key_case {
  const char* what;
  target where;
  KeySym key;
  bool alt_in_event;  // the event's state has the Alt modifier
  bool alt_held;      // Alt_L is down on the keyboard while the event is handled
  // MAIN_WINDOW: the menu that pops up ("" none). Composer: what was typed into the field
  // ("" nothing, the shortcut ran instead). CREATE_FOLDER: the dialog's answer, its name and
  // kind, after the key and a plain z.
  const char* expect;
};

const key_case cases[] = {
    {"Alt+G after Alt was let go opens the Message menu", MAIN_WINDOW, XK_g, true, false,
     "Message"},
    {"Alt+O after Alt was let go opens the Folder menu", MAIN_WINDOW, XK_o, true, false, "Folder"},
    {"a plain g while Alt is down opens no menu", MAIN_WINDOW, XK_g, false, true, ""},
    {"Alt+G with Alt still down opens the Message menu", MAIN_WINDOW, XK_g, true, true, "Message"},
    {"Alt+Q after Alt was let go includes the original, types nothing", COMPOSER_TEXT, XK_q, true,
     false, ""},
    {"a plain q while Alt is down is typed into the text", COMPOSER_TEXT, XK_q, false, true, "q"},
    {"a plain q with Alt up is typed into the text", COMPOSER_TEXT, XK_q, false, false, "q"},
    {"a plain q while Alt is down is typed into the Subject", COMPOSER_SUBJECT, XK_q, false, true,
     "q"},
    {"Alt+Q after Alt was let go in the Subject includes the original", COMPOSER_SUBJECT, XK_q,
     true, false, ""},
    {"a plain m while Alt is down is typed into the Create Folder dialog's name", CREATE_FOLDER,
     XK_m, false, true, "mz imap"},
    {"Alt+M after Alt was let go in the Create Folder dialog chooses Local (MH)", CREATE_FOLDER,
     XK_m, true, false, "z local"},
};

// Types into the Create Folder dialog while it runs its own loop, from a toolkit timer: once it
// is up, the case's key and a plain z (so that it is known when the key has been handled), with
// Alt held meanwhile when the case says so; once the z is in, Return.
struct dialog_typist {
  const key_case* c;
  bool* held;
  int step = 0;
  int timer = -1;
  static void tick(int, void* data) {
    auto* t = static_cast<dialog_typist*>(data);
    t->timer = fl_add_timeout(10, tick, data);
    const create_folder_form* cf = shown_create_folder();
    if (!cf) return;
    Display* d = fl_get_display();
    Window w = cf->form->window;
    if (t->step == 0) {
      XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
      XSync(d, False);
      if (t->c->alt_held) *t->held = run_command("xdotool keydown Alt_L; echo $?") == "0\n";
      send_key(w, t->c->key, t->c->alt_in_event ? Mod1Mask : 0);
      send_key(w, XK_z, 0);
      t->step = 1;
    } else if (t->step == 1) {
      std::string name = fl_get_input(cf->name);
      if (name.empty() || name.back() != 'z') return;
      if (*t->held) run_command("xdotool keyup Alt_L");
      *t->held = false;
      send_key(w, XK_Return, 0);
      t->step = 2;
    }
  }
  dialog_typist(const key_case* kc, bool* h) : c(kc), held(h) {
    timer = fl_add_timeout(10, tick, this);
  }
  ~dialog_typist() {
    if (timer >= 0) fl_remove_timeout(timer);
  }
};

void PrintTo(const key_case& c, std::ostream* os) { *os << c.what; }

class AltKeys : public ::testing::TestWithParam<key_case> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(init_toolkit());
    md.put_msg("inbox", 1, "Welcome", true);
    md.put_msg("inbox", 2, "Old news", false);
    ASSERT_EQ(md.open(), 0);
    b_putcfg_str(conf_name, "from", "Me <me@home.org>");
    b_putcfg_int(conf_name, "asavetime", 0);
    init_procs();
    ASSERT_EQ(show_main_window_on_inbox(), 0);
    msg_form_init();
    settle_events();
  }
  void TearDown() override {
    if (held) run_command("xdotool keyup Alt_L");
    XSetInputFocus(fl_get_display(), PointerRoot, RevertToPointerRoot, CurrentTime);
    close_message_windows();
    free_main_form();
    close_all_folders();
    cfg_free();
  }
  // Gives `w` the keyboard, then sends the case's key to it, with Alt held meanwhile when the
  // case says so, and handles what follows. (The toolkit hands keys to the window that last had
  // the focus or a click, and the real press of Alt goes to the focused window too.)
  void send(const key_case& c, Window w) {
    XSetInputFocus(fl_get_display(), w, RevertToPointerRoot, CurrentTime);
    settle_events();
    if (c.alt_held) {
      ASSERT_EQ(run_command("xdotool keydown Alt_L; echo $?"), "0\n");
      held = true;
    }
    send_key(w, c.key, c.alt_in_event ? Mod1Mask : 0);
    settle_events();
    if (held) run_command("xdotool keyup Alt_L");
    held = false;
    settle_events();
  }

  capture_sink sink;
  mail_dir md;
  bool held = false;
};

TEST_P(AltKeys, TheEventsStateDecides) {
  const key_case& c = GetParam();
  if (c.where == MAIN_WINDOW) {
    popup_watch watch;
    send(c, main_form->window);
    EXPECT_EQ(watch.menu, c.expect);
    return;
  }
  if (c.where == CREATE_FOLDER) {
    // Opened on Remote (IMAP), which stays chosen unless Alt+M moves it to Local (MH).
    std::optional<qu::new_folder_answer> a;
    {
      dialog_typist typist(&c, &held);
      a = run_create_folder_dialog("", qu::NEW_FOLDER_IMAP);
    }
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->name + (a->kind == qu::NEW_FOLDER_LOCAL ? " local" : " imap"), c.expect);
    return;
  }
  msg_rec* msg = create_message(outbox);
  ASSERT_NE(msg, nullptr);
  ASSERT_EQ(edit_msg(msg), 0);
  int i = qu::find_msg_window(msg);
  ASSERT_GE(i, 0);
  msg_window* w = mf_arr[i];
  settle_events();
  fl_set_focus_object(w->form, c.where == COMPOSER_TEXT ? w->text : w->subject_in);
  send(c, w->form->window);
  qu::composer_contents shown = qu::get_composer_contents(i);
  EXPECT_EQ(c.where == COMPOSER_TEXT ? shown.text : shown.subject, c.expect);
  // Include original (Alt+Q) has nothing to include in a new message, and says so.
  EXPECT_EQ(sink.has(MSG_WARN, "Nothing to insert"), !*c.expect);
}

INSTANTIATE_TEST_SUITE_P(Windows, AltKeys, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<key_case>& info) {
                           return "case" + std::to_string(info.index);
                         });

// How many mapped override-redirect top-level windows taller than `min_h` the X server has
// (pop-up menus; a tool tip is one line high).
int tall_popups(int min_h) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return -1;
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned int n = 0;
  int found = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) {
    for (unsigned int i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, kids[i], &a) && a.override_redirect &&
          a.map_state == IsViewable && a.height > min_h)
        ++found;
    }
    if (kids) XFree(kids);
  }
  XCloseDisplay(d);
  return found;
}

// The real program, stopped while xdotool presses and lets go Alt+G, so that it handles the
// key only after Alt is up, as a busy program does: the Message menu still pops up.
TEST(MainProgram, AnAltKeyHandledAfterAltWasLetGoStillOpensItsMenu) {
  temp_dir home;
  write_known_config(home);
  quenda_process q(env_for(home), home.file("out.log"));
  std::string w = wait_window("Quenda", 10000);
  ASSERT_NE(w, "") << q.output();
  settle_boxes(700, 10000);
  ASSERT_EQ(tall_popups(100), 0);
  q.signal(SIGSTOP);
  press_keys(w, "alt+g");
  q.signal(SIGCONT);
  int popups = 0;
  for (int waited = 0; waited < 10000 && popups == 0; waited += 50) {
    usleep(50000);
    popups = tall_popups(100);
  }
  EXPECT_EQ(popups, 1) << "the Message menu's pop-up";
  run_command("xdotool key Escape");
  q.signal(SIGTERM);
  EXPECT_EQ(q.wait_exit(10000), 0) << q.output();
}

}  // namespace
