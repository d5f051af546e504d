#include "app/newmail.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <new>
#include <string>

#include "app/commands.h"
#include "base/busy.h"
#include "base/evloop.h"
#include "base/report.h"
#include "base/window_port.h"
#include "config/cfgfile.h"
#include "config/identity.h"
#include "store/fmail.h"
#include "store/records.h"
#include "transport/spool.h"

namespace {

long g_inc_timer = 0, g_send_timer = 0, g_trash_timer = 0, g_imap_timer = 0;

void arm(long* id, long seconds, qu::timer_fn fn) {
  if (*id > 0) qu::evloop().remove_timer(*id);
  *id = 0;
  if (seconds > 0) {
    long r = qu::evloop().add_timer(seconds * 1000, fn, nullptr);
    *id = r > 0 ? r : 0;
  }
}

int inctime() { return b_getcfg_int(conf_name, "inctime", 180); }

void update_title_hook() { qu::port().update_title(); }

}  // namespace

namespace qu {
newmail_hooks& newmail() {
  static newmail_hooks h;
  return h;
}
long inc_timer_id() { return g_inc_timer; }
long send_timer_id() { return g_send_timer; }
long trash_timer_id() { return g_trash_timer; }
}  // namespace qu

int is_iconized() {
  if (!b_getcfg_int(conf_name, "incwhenicon", 0)) return 0;
  return qu::port().window_mapped() ? 1 : 0;
}

void get_new_mail(int spool_only) {
  set_inc_timer(inctime());
  if (busy) return;
  if (supress_errors == 1 && is_iconized()) {
    update_title_hook();
    return;
  }

  qu::newmail_hooks& h = qu::newmail();
  qu::busy_guard guard;
  if (current_folder && current_folder->update) current_folder->update(current_folder);

  int notify = 0, spool = 0, pop = 0, imap = 0;
  const char* failed = nullptr;  // the last source that failed
  if (b_getcfg_int(conf_name, "spoolretr", 1)) {
    std::string def = qu::default_spool_path();
    std::string path = b_getcfg_str(conf_name, "spool", def.c_str());
    // A spool that is not there, its directory perhaps neither, holds no mail: there is
    // nothing to lock, so nothing to wait for.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
      spool = 0;
    else
      spool = inc_mail(path.c_str(), 1, &notify);
    if (spool < 0) {
      display_msg(MSG_WARN, "inc", "Failed to retrieve mail from spool file");
      failed = "spool file";
      spool = 0;
    }
  }
  if (!spool_only) {
    if (b_getcfg_int(conf_name, "popretr", 0) && h.pop_inc) {
      pop = h.pop_inc(&notify);
      if (pop < 0) {
        failed = "POP server";
        pop = 0;
      }
    }
    if (b_getcfg_int(conf_name, "imapretr", 0) && h.imap_inc) {
      imap = h.imap_inc(&notify);
      if (imap < 0) {
        failed = "IMAP server";
        imap = 0;
      }
    }
  }
  guard.activate_windows();  // the result box is usable; busy and the cursor stay to the end

  int total = spool + pop + imap;
  // A failed source may have filed some of its mail before it failed: the counts and lists are
  // redrawn then too, and the status line says what went wrong instead of its last progress.
  if (failed) {
    display_msg(MSG_STAT, nullptr, "Failed to retrieve mail from %s", failed);
    // The spool's failure was logged with its warning above.
    if (std::strcmp(failed, "spool file") != 0)
      display_msg(MSG_LOG, "inc", "Failed to retrieve mail from %s", failed);
  } else if (total) {
    display_msg(MSG_STAT, nullptr, "%s", "");  // not the last "Retrieving" line
  }
  if (total || failed) {
    if (total && h.save_books) h.save_books();
    qu::port().redraw_folder_list();
    qu::port().restore_message_list();
  }
  if (total) {
    if (notify && b_getcfg_int(conf_name, "beep", 1) == 1) qu::port().ring_bell(100);
    if (notify && b_getcfg_int(conf_name, "incresults", 1))
      display_msg(MSG_MSG, "New mail received", "%d total\n(%d - spool %d - POP %d - IMAP)",
                  total, spool, pop, imap);
    else
      display_msg(MSG_LOG, "new mail", "%d total (%d - spool %d - POP %d - IMAP)", total, spool,
                  pop, imap);
  }
  update_title_hook();
}

// ---- timers ---------------------------------------------------------------------------------------

void set_inc_timer(int seconds) { arm(&g_inc_timer, seconds, cb_timer); }
void set_send_timer(int seconds) { arm(&g_send_timer, seconds, cb_send_timer); }
void set_trash_timer(int minutes) { arm(&g_trash_timer, static_cast<long>(minutes) * 60, cb_trash_timer); }
void set_imap_timer(int seconds) { arm(&g_imap_timer, seconds, cb_imap_timer); }

void init_timers() {
  set_inc_timer(inctime());
  set_send_timer(b_getcfg_int(conf_name, "sendtime", 0));
  set_trash_timer(b_getcfg_int(conf_name, "trashtime", 0));
}

void cb_timer(long, void*) {
  g_inc_timer = 0;  // it has fired; nothing to remove any more
  if (supress_errors) {
    set_inc_timer(inctime());  // another timed job runs: try again a full interval later
    return;
  }
  supress_errors = 1;
  try {
    get_new_mail(0);
  } catch (const std::bad_alloc&) {
    display_msg(MSG_WARN, "inc", "Out of memory");  // the busy guard has undone the busy state
  }
  supress_errors = 0;
}

void cb_send_timer(long, void*) {
  g_send_timer = 0;
  // Re-armed first, so the next run counts from now whatever the job does.
  set_send_timer(b_getcfg_int(conf_name, "sendtime", 0));
  qu::newmail_hooks& h = qu::newmail();
  if (!h.send_all || supress_errors || busy || is_iconized()) return;
  supress_errors = 1;
  try {
    h.send_all();
  } catch (const std::bad_alloc&) {
    display_msg(MSG_WARN, "send", "Out of memory");
  }
  supress_errors = 0;
}

void cb_trash_timer(long, void*) {
  g_trash_timer = 0;
  set_trash_timer(b_getcfg_int(conf_name, "trashtime", 0));
  if (busy || supress_errors || is_iconized()) return;
  supress_errors = 1;
  busy = 1;
  try {
    empty_trash_folders();
    qu::port().redraw_folder_list();
  } catch (const std::bad_alloc&) {
    display_msg(MSG_WARN, "trash", "Out of memory");
  }
  busy = 0;
  supress_errors = 0;
}

void cb_imap_timer(long, void*) {
  g_imap_timer = 0;
  if (qu::newmail().imap_timer_cb) qu::newmail().imap_timer_cb();
}

int play_sound(const char*, int) {
  display_msg(MSG_WARN, "play_sound", "Sound is not supported in this version of Quenda");
  return -1;
}
