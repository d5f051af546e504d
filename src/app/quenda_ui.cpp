// The windowed program: start-up in order, the XForms event loop and message boxes behind the
// core's seams, and the orderly shutdown.
#include "app/quenda_ui.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "app/shutdown.h"
#include "base/evloop.h"
#include "base/report.h"
#include "base/text_locale.h"
#include "base/window_port.h"
#include "config/cfgfile.h"
#include "config/identity.h"
#include "config/cfgkeys.h"
#include "config/secrets.h"
#include "codec/charset.h"
#include "base/log.h"

#include <forms.h>

#include "app/main_window_ui.h"
#include "app/port_ui.h"
#include "app/shell_ui.h"
#include "dialogs/dialogs.h"
#include "icons/icons.h"
#include "transport/log_ui.h"
#include "widgets/fl_toolkit_start.h"

FL_FORM* main_form = nullptr;  // the main window, built by create_main_form
int xofft = 0, yofft = 0;

namespace {

// ---- the toolkit behind the core's event-loop seam --------------------------------------------
struct timer_slot {
  qu::timer_fn fn;
  void* data;
  long id;
  bool used;
  bool due;
};
timer_slot timer_slots[64];

// XForms frees a timeout's record only after its callback has returned, and an event check
// made inside that callback (abortpressed, a message box) handles the same record again and
// frees it twice. So a timeout only marks its job due and wakes the loop through a pipe; the
// job runs from the pipe's io callback, outside XForms' timeout handling.
int timer_wake[2] = {-1, -1};

void run_due_timers(int, void*) {
  char buf[64];
  while (::read(timer_wake[0], buf, sizeof buf) > 0) {
  }
  for (timer_slot& s : timer_slots)
    if (s.used && s.due) {
      s.used = s.due = false;  // claimed before it runs: the job may arm the slot again
      s.fn(s.id, s.data);
    }
}

bool ensure_timer_wake() {
  if (timer_wake[0] >= 0) return true;
  if (::pipe2(timer_wake, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  fl_add_io_callback(timer_wake[0], FL_READ, run_due_timers, nullptr);
  return true;
}

void fl_timer_trampoline(int, void* p) {
  timer_slot* s = static_cast<timer_slot*>(p);
  if (!s->used) return;
  s->due = true;
  char c = 1;
  if (::write(timer_wake[1], &c, 1) < 0) {
    // The pipe is full, so a wake-up is pending already.
  }
}

class xforms_loop : public qu::event_loop {
 public:
  void check_once() override { fl_check_forms(); }
  int x_fd() const override { return fl_get_display() ? ConnectionNumber(fl_get_display()) : -1; }
  long add_timer(long ms, qu::timer_fn fn, void* data) override {
    if (!ensure_timer_wake()) return -1;
    for (timer_slot& s : timer_slots)
      if (!s.used) {
        s = {fn, data, 0, true, false};
        s.id = fl_add_timeout(ms, fl_timer_trampoline, &s);
        return s.id;
      }
    return -1;
  }
  void remove_timer(long id) override {
    for (timer_slot& s : timer_slots)
      if (s.used && s.id == id) {
        if (!s.due) fl_remove_timeout(static_cast<int>(id));
        s.used = s.due = false;
      }
  }
  void deactivate() override { main_window_busy(true); }
  void activate() override { main_window_busy(false); }
  void set_busy_cursor(bool on) override { set_cursor(main_form, on ? XC_watch : 0); }
};
xforms_loop the_loop;

// ---- message boxes ------------------------------------------------------------------------------
class xforms_sink : public qu::report_sink {
 public:
  void alert(int, const char* label, const char* title, const char* text) override {
    if (title)
      fl_show_alert(label, title, text, 0);
    else
      fl_show_alert(label, text, "", 0);
  }
  int question(const char* title, const char* text) override {
    char buf[600];
    if (title)
      std::snprintf(buf, sizeof buf, "%s\n\n%s", title, text);
    else
      std::snprintf(buf, sizeof buf, "%s", text);
    return fl_show_question(buf, 1) == 1 ? 1 : 0;
  }
  void status(const char* text) override { shell_set_status(text); }
  void message(const char* title, const char* text) override {
    if (title)
      fl_show_message("MESSAGE", title, text);
    else
      fl_show_message("MESSAGE", text, "");
  }
  void flush() override {
    if (fl_get_display()) XFlush(fl_get_display());
  }
};
xforms_sink the_sink;

int idle_cb(XEvent*, void*) {
  check_idle_jobs();
  return 0;
}

void signal_io_cb(int, void*) { check_signals(); }

int main_close(FL_FORM* form, void*) {
  if (form == main_form) clean_exit(0);
  return -1;
}

void store_placement() {
  if (!main_form || !main_form->window) return;
  int x = main_form->x - xofft, y = main_form->y - yofft;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d %d %d %d", x, y, static_cast<int>(main_form->w),
                static_cast<int>(main_form->h));
  b_putcfg_str(conf_name, "placement", buf);
  shell_store_state();
}

void gui_at_end() {
  shell_close();
  free_main_form();
  main_form = nullptr;
  log_close();
}

void first_run() {
  std::string from = default_from_address();
  b_getcfg_str(conf_name, "from", from.c_str());
  if (settings_dialogs_exist()) {
    misc_conf();
    inc_conf();
    smtp_conf();
    if (b_getcfg_int(conf_name, "popretr", 0)) pop_conf();
    if (b_getcfg_int(conf_name, "imapretr", 0)) imap_conf();
  }
  b_putcfg_str(conf_name, "quendaversion", "1.1");
  b_savecfg(0);
}

int parse_placement(const char* s, int v[4]) {
  return s && std::sscanf(s, "%d %d %d %d", &v[0], &v[1], &v[2], &v[3]) == 4 ? 0 : -1;
}

}  // namespace



int quenda_main(int argc, char** argv) {
  std::printf("Quenda %s %s - Xwindows e-mail client for %s\n", QUENDA_VERSION, QUENDA_PATCHLEVEL,
              "Linux");
  std::printf("Compiled at %s %s\n", __DATE__, __TIME__);
  std::fflush(stdout);
  ::umask(077);
  install_signal_handlers();

  if (setup_user() != 0) return 1;
  bool created = false;
  if (setup_configdir(&created) != 0) return 1;
  bool old_layout = migrate_old_layout();
  setup_conf_name();
  if (b_loadcfg(conf_name) != 0)
    std::fprintf(stderr, "init: Can not load configuration file %s\n", conf_name);

  // The X input method is opened in this locale: UTF-8 lets it give any character.
  qu::setup_text_locale();
  if (!qu::toolkit_initialize(&argc, argv, "Quenda")) {
    std::fprintf(stderr, "Failed to initialize display\n");
    return 1;
  }
  qu::set_report_sink(&the_sink);
  qu::set_window_port(&qu::gui_window_port());
  qu::set_event_loop(&the_loop);
  init = 1;
  fl_set_idle_callback(idle_cb, nullptr);
  if (signal_fd() >= 0) fl_add_io_callback(signal_fd(), FL_READ, signal_io_cb, nullptr);

  bool first = !cfg_exist("from");
  if (!first) cfg_check_version();

  create_icons();
  restore_charsets();
  fl_set_goodies_font(FL_NORMAL_STYLE, 10);

  // A width the user dragged stays; else the columns decide it in the fonts loaded here.
  int fbrowser = cfg_exist("fbrowser") ? b_getcfg_int(conf_name, "fbrowser", 180) : 0;
  if (fbrowser < 80 || fbrowser > 300) fbrowser = default_folder_list_width();

  main_form = build_main_window(fbrowser);
  log_init();
  start_subsystems();

  // A place the user gave the window stays; else it is as wide as the lists' fonts want.
  int place[4] = {100, 100, 800, 415};
  if (!cfg_exist("placement")) {
    place[2] = default_main_window_width(fbrowser);
  } else if (parse_placement(b_getcfg_str(conf_name, "placement", "100 100 800 415"), place) != 0) {
    place[0] = place[1] = 100;
    place[2] = 800;
    place[3] = 415;
  }
  if (b_getcfg_int(conf_name, "wplace", 1))
    fl_set_form_geometry(main_form, place[0], place[1], place[2], place[3]);
  else
    fl_set_form_size(main_form, place[2], place[3]);
  fl_set_form_minsize(main_form, kMinWindowWidth, 300);
  fl_set_form_maxsize(main_form, kMaxWindowWidth, 800);
  fl_set_form_atclose(main_form, main_close, nullptr);
  fl_set_app_mainform(main_form);
  fl_set_form_icon(main_form, icon_pixmap(ICON_NOMAIL), icon_mask(ICON_NOMAIL));
  fl_show_form(main_form, b_getcfg_int(conf_name, "wplace", 1) ? FL_PLACE_GEOMETRY : FL_PLACE_SIZE,
               FL_FULLBORDER, "Quenda");
  if (b_getcfg_int(conf_name, "starticon", 0) && main_form->window)
    XIconifyWindow(fl_get_display(), main_form->window, fl_screen);
  XSync(fl_get_display(), False);
  xofft = static_cast<int>(main_form->x) - place[0];
  yofft = static_cast<int>(main_form->y) - place[1];
  if (xofft < 0) xofft = 0;
  if (yofft < 0) yofft = 0;
  fl_deactivate_form(main_form);
  set_cursor(main_form, XC_watch);

  if (b_getcfg_int(conf_name, "startlog", 0)) log_win();
  update_title();
  create_list_popups();

  if (created) display_msg(MSG_MSG, "init", "Directory %s has been created", configdir);
  if (old_layout) {
    migrate_address_books();
    display_msg(MSG_MSG, "init",
                "Directory %s has been created\nand Quenda moved all configuration files into it",
                configdir);
  }
  std::snprintf(sender_name, sizeof sender_name, "%s@%s", user_n, getmyhostname());

  if (first) {
    first_run();
  } else if (std::string from = b_getcfg_str(conf_name, "from", "");
             check_from_address(from.c_str()) != 0 && from != default_from_address()) {
    // The address made from the host name the user kept is the user's choice: no box for it
    // at every start.
    display_msg(MSG_WARN, "Your E-Mail address (From field)", "is invalid, please fix it");
    if (settings_dialogs_exist()) misc_conf();
  }

  open_mail_store();
  // The about box greets a new user once the boxes of the first start are answered: it does
  // not hold start-up, so shown earlier it would stand among them.
  if (first) show_about();

  b_getcfg_int(conf_name, "smtpoffl", 0);
  // The password keys and the window keys carry their flags from the store's own table.
  on_shutdown(qu::secrets_clear, true);

  display_msg(MSG_STAT, nullptr, "Ready");
  display_msg(MSG_LOG, nullptr, "Done");

  start_timers();
  my_deactivate();
  supress_errors = 2;
  start_retrieval();
  supress_errors = 0;

  set_cursor(main_form, 0);
  fl_activate_form(main_form);
  my_activate();
  set_gui_shutdown(store_placement, gui_at_end);
  for (;;) {
    fl_do_forms();
    check_signals();
  }
}
