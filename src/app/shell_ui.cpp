#include "app/shell_ui.h"

#include <cstdio>
#include <utility>

#include "app/startup.h"
#include "base/report.h"
#include "config/cfgfile.h"
#include "transport/child.h"

#include <forms.h>

namespace {
FL_OBJECT* status_obj = nullptr;
FL_OBJECT* abort_obj = nullptr;

void abort_cb(FL_OBJECT*, long) { abortbutton = 1; }
}  // namespace

FL_FORM* build_main_window(int fbrowser) {
  FL_FORM* form = fl_bgn_form(FL_UP_BOX, 800, 415);
  FL_OBJECT* folders = fl_add_browser(FL_HOLD_BROWSER, 5, 35, fbrowser, 340, "");
  fl_set_object_gravity(folders, FL_NorthWest, FL_SouthWest);
  FL_OBJECT* messages = fl_add_browser(FL_MULTI_BROWSER, 10 + fbrowser, 35, 785 - fbrowser, 340, "");
  fl_set_object_gravity(messages, FL_NorthWest, FL_SouthEast);
  status_obj = fl_add_box(FL_DOWN_BOX, 5, 383, 700, 25, "");
  fl_set_object_lalign(status_obj, FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
  fl_set_object_gravity(status_obj, FL_SouthWest, FL_SouthEast);
  abort_obj = fl_add_button(FL_NORMAL_BUTTON, 710, 383, 85, 25, "Abort");
  fl_set_object_callback(abort_obj, abort_cb, 0);
  fl_set_object_gravity(abort_obj, FL_SouthEast, FL_SouthEast);
  fl_deactivate_object(abort_obj);
  fl_end_form();
  return form;
}

void shell_set_busy(bool on) {
  if (!main_form) return;
  for (FL_OBJECT* o = main_form->first; o; o = o->next) {
    if (o == abort_obj || o == status_obj)
      on ? fl_activate_object(o) : fl_deactivate_object(o);
    else
      on ? fl_deactivate_object(o) : fl_activate_object(o);
  }
}

void shell_set_status(const char* text) {
  if (status_obj) fl_set_object_label(status_obj, text);
}

void shell_store_state() {}

void shell_close() {}

void update_title() {
  if (main_form) fl_set_form_title(main_form, "Quenda");
}

namespace {
void child_io_cb(int, void*) { check_extprocs(); }
}  // namespace

void start_subsystems() {
  init_procs();
  if (qu::child_wakeup_fd() >= 0)
    fl_add_io_callback(qu::child_wakeup_fd(), FL_READ, child_io_cb, nullptr);
  // Children are stopped first, on the orderly and the emergency path alike.
  on_shutdown(close_procs, true);
}

void open_mail_store() {
  display_msg(MSG_LOG, "startup", "Opening all folders");
  b_getcfg_int(conf_name, "sort", 16);
  b_getcfg_int(conf_name, "fsort", 16);
  // The list column widths.
  for (auto [key, def] : {std::pair{"statlen", 2}, {"datelen", 13}, {"sizelen", 5},
                          {"fromlen", 18}, {"subjlen", 100}, {"foldlen", 11}, {"fnumlen", 4},
                          {"funrlen", 4}})
    b_getcfg_int(conf_name, key, def);
  b_getcfg_str(conf_name, "sfolder", "inbox");
}

void start_timers() {}

void start_retrieval() { update_title(); }

void check_idle_jobs() { check_extprocs(); }

void set_cursor(FL_FORM* form, int cursor) {
  if (!form || !form->window) return;
  fl_set_cursor(form->window, cursor ? cursor : XC_top_left_arrow);
}
