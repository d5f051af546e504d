/*
 * Builds the log window with XForms and feeds it. log_init creates the form once and registers
 * the_view, through which log text reaches the browser. The variable shown is this code's record
 * of visibility; it changes in set_shown alone, so the menu hook hears of each change whether it
 * came from a button, the menu or the window manager.
 */
#include "transport/log_ui.h"

#include <forms.h>

#include "base/log.h"
#include "base/window_port.h"

FL_OBJECT* log_obj = nullptr;

namespace {
FL_FORM* log_form = nullptr;
FL_OBJECT* tofile_button = nullptr;
bool shown = false;
void (*menu_hook)(bool) = nullptr;

class browser_view : public qu::log_view {
 public:
  void add_line(const char* text) override {
    if (!log_obj) return;
    fl_addto_browser(log_obj, text);
  }
  void clear() override {
    if (log_obj) fl_clear_browser(log_obj);
  }
};
browser_view the_view;

// FL_IGNORE stops XForms from closing the form itself, since log_close has already hidden it and
// recorded that.
int log_atclose(FL_FORM*, void*) {
  log_close();
  return FL_IGNORE;
}

// The hook runs even when the state stays the same, as when log_close finds the window already
// hidden.
void set_shown(bool s) {
  shown = s;
  if (menu_hook) menu_hook(s);
}
}  // namespace

void log_init() {
  if (log_form) return;
  log_form = fl_bgn_form(FL_FLAT_BOX, 410, 160);
  log_obj = fl_add_browser(FL_NORMAL_BROWSER, 5, 5, 400, 120, "");
  // The browser's two corners follow opposite window corners, so it takes up all resizing; the
  // buttons stay at the lower left with their size unchanged.
  fl_set_object_gravity(log_obj, FL_NorthWest, FL_SouthEast);
  FL_OBJECT* ok = fl_add_button(FL_NORMAL_BUTTON, 5, 130, 80, 25, "Ok");
  fl_set_object_callback(ok, Log_Close_Call, 0);
  fl_set_object_gravity(ok, FL_SouthWest, FL_SouthWest);
  FL_OBJECT* clear = fl_add_button(FL_NORMAL_BUTTON, 90, 130, 80, 25, "Clear");
  fl_set_object_callback(clear, Log_Clear_Call, 0);
  fl_set_object_gravity(clear, FL_SouthWest, FL_SouthWest);
  // A push button stays down after a click, and Log_Tofile_Call reads that position to choose
  // between opening and closing.
  tofile_button = fl_add_button(FL_PUSH_BUTTON, 175, 130, 80, 25, "To file");
  fl_set_object_callback(tofile_button, Log_Tofile_Call, 0);
  fl_set_object_gravity(tofile_button, FL_SouthWest, FL_SouthWest);
  fl_end_form();
  fl_set_form_minsize(log_form, 300, 100);
  fl_set_form_atclose(log_form, log_atclose, nullptr);
  qu::set_log_view(&the_view);
  log_enable(true);
}

void log_win() {
  if (!log_form) log_init();
  if (shown) {
    fl_hide_form(log_form);
    set_shown(false);
    return;
  }
  fl_set_form_minsize(log_form, 410, 160);
  fl_show_form(log_form, FL_PLACE_FREE, FL_FULLBORDER, "Log window");
  set_shown(true);
}

void log_close() {
  if (log_form && shown) fl_hide_form(log_form);
  set_shown(false);
}

bool log_shown() { return shown; }
void set_log_menu_hook(void (*hook)(bool)) { menu_hook = hook; }

void Log_Close_Call(FL_OBJECT*, long) { log_close(); }
void Log_Clear_Call(FL_OBJECT*, long) { log_clear(); }
void Log_Win_Call(FL_OBJECT*, long) { log_win(); }

void Log_Tofile_Call(FL_OBJECT* obj, long) {
  if (!fl_get_button(obj)) {
    log_close_fd();
    return;
  }
  log_close_fd();
  std::optional<std::string> name =
      qu::port().ask_file_as("Log file", "Choose log file name", "", "*", "quendalog.txt");
  // A cancelled dialog or a failed open releases the button again, so that it stays down only with
  // a log file open.
  if (!name || log_open_file(name->c_str()) != 0) fl_set_button(obj, 0);
}
