#include "app/shell_ui.h"

#include <cstdio>
#include <utility>

#include "app/main_window_ui.h"
#include "app/startup.h"
#include "base/report.h"
#include "config/cfgfile.h"
#include "transport/child.h"

#include <forms.h>

FL_FORM* build_main_window(int fbrowser) {
  fbrowsersize = fbrowser;
  return create_main_form();
}

void shell_set_busy(bool on) { main_form_set_busy(on); }

void shell_set_status(const char* text) { set_status_line(text); }

void shell_store_state() {}

void shell_close() {}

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
