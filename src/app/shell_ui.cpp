#include "app/shell_ui.h"

#include <cstdio>
#include <utility>

#include "abook/addr_book.h"
#include "app/commands.h"
#include "app/newmail.h"
#include "app/rule_actions.h"
#include "app/sending.h"
#include "app/shutdown.h"
#include "base/report.h"
#include "config/cfgfile.h"
#include "config/identity.h"
#include "filter/rules.h"
#include "msgwin/compose_ui.h"
#include "msgwin/answer.h"
#include "msgwin/msg_view_ui.h"
#include "msgwin/sign.h"
#include "store/fmail.h"
#include "store/folders.h"
#include "store/sort.h"
#include "transport/child.h"
#include "transport/connect.h"
#include "transport/imap.h"
#include "transport/pop.h"
#include "transport/spool.h"

#include <forms.h>

#include "app/lists.h"
#include "app/main_window_ui.h"

namespace {
void child_io_cb(int, void*) { check_extprocs(); }

// The loaded address book, when it has changes: after new mail (rules may have added
// addresses) and at the end of the program, the crash path included.
void save_changed_book() {
  if (book && book_changed) save_book();
}
}  // namespace

FL_FORM* build_main_window(int fbrowser) {
  fbrowsersize = fbrowser;
  return create_main_form();
}

void shell_set_busy(bool on) { main_form_set_busy(on); }

void shell_set_status(const char* text) { set_status_line(text); }

void shell_store_state() {
  if (current_folder)
    b_putcfg_str(conf_name, "sfolder", get_folder_full_name(current_folder));
}

void shell_close() {
  set_cursor(main_form, XC_watch);
  if (b_getcfg_int(conf_name, "emptytrash", 1)) empty_trash_folders();
  save_folders_conf(nullptr, F_MH);
  set_cursor(main_form, 0);
  close_all_folders();
}

void start_subsystems() {
  init_procs();
  init_cinfo();
  if (qu::child_wakeup_fd() >= 0)
    fl_add_io_callback(qu::child_wakeup_fd(), FL_READ, child_io_cb, nullptr);
  // Children are stopped first, on the orderly and the emergency path alike.
  on_shutdown(close_procs, true);
  // A shutdown in the middle of taking mail from the spool must not leave its dot-lock: the
  // delivery agent and the next start would be locked out until it goes stale.
  on_shutdown(unlockmbox, true);
  qu::newmail().save_books = save_changed_book;
  qu::newmail().imap_inc = imap_inc;
  // the session ends with LOGOUT and the folder list of the server is saved
  on_shutdown([] { imap_close(1); });
  on_shutdown(save_changed_book, true);
  // The message windows: their table, the main window's functions they call, their size.
  msg_form_init();
  qu::install_answer_features();
  // Unfinished messages are written back first, also when the program ends on a crash.
  on_shutdown(compose_autosave_all, true);
  on_shutdown(msg_form_shutdown);
  // Sending: the door for folder updates, the composer and the send timer's job.
  qu::sending_init();
  // POP3: the retrieval, a body left on the server, its deletion.
  qu::newmail().pop_inc = pop_inc;
  qu::viewer_feature_hooks().pop_getfull_msg = pop_getfull_msg;
  qu::set_remote_body_deleter(pop_delmsg_by_uidl);
}

void open_mail_store() {
  display_msg(MSG_LOG, "startup", "Opening all folders");
  sort_type = b_getcfg_int(conf_name, "sort", 16);
  folder_sort = b_getcfg_int(conf_name, "fsort", 16);
  std::string maildir = std::string(homedir) + "/Mail";
  // The folder shown first is counted as it is opened below, not twice.
  std::string first = b_getcfg_str(conf_name, "sfolder", "inbox");
  if (open_all_folders(b_getcfg_str(conf_name, "maildir", maildir.c_str()), first.c_str()) != 0)
    display_msg(MSG_FATAL, "init", "initialzation failed");

  display_msg(MSG_LOG, "startup", "Loading folder configuration");
  set_folders_conf_dir(configdir);
  if (load_folders_conf(nullptr) != 0)
    display_msg(MSG_FATAL, "init", "Failed to load folder configuration");

  display_msg(MSG_LOG, "startup", "Loading rules");
  install_rule_actions();
  load_rules();
  display_msg(MSG_LOG, "startup", "Loading signatures");
  qu::install_signature_writer();
  load_signatures();

  display_msg(MSG_LOG, "startup", "Cleaning temp folder");
  if (ftemp && ftemp->empty) ftemp->empty(ftemp);

  // The list column widths.
  read_list_columns();

  folder_rec* start = get_folder_by_name(first.c_str());
  if (!start) start = inbox;
  if (start && open_current_folder(start, 0) != 0) {
    if (!(start->status & FF_OPENED)) start->rescan(start);  // its count was left to the opening
    if (start != inbox && inbox) open_current_folder(inbox, 0);
  }
  b_getcfg_int(conf_name, "smtpoffl", 0);
  redraw_fld_win();
}

void start_timers() {
  init_timers();
}

void start_retrieval() {
  if (b_getcfg_int(conf_name, "imapautocon", 0)) imap_init();
  if (b_getcfg_int(conf_name, "inconstart", 0))
    get_new_mail(0);
  else
    update_title();
  install_list_handlers();
}

void check_idle_jobs() { check_extprocs(); }

namespace {
int main_cursor = 0;
}

int main_form_cursor() { return main_cursor; }

void set_cursor(FL_FORM* form, int cursor) {
  if (form && form == main_form) main_cursor = cursor;
  if (!form || !form->window) return;
  fl_set_cursor(form->window, cursor ? cursor : XC_top_left_arrow);
}
