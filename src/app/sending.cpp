/*
 * Wraps the outgoing transport for the windows, for one message or the whole outbox. sending_init
 * must run first: it starts the transport and hands send_msg and send_all out as hooks. Both
 * functions set the shared globals busy and offline while they work, and put offline back before
 * they redraw the folders that may have changed.
 */
#include "app/sending.h"

#include "app/newmail.h"
#include "config/identity.h"
#include "base/evloop.h"
#include "base/window_port.h"
#include "base/report.h"
#include "config/cfgfile.h"
#include "msgwin/compose.h"
#include "store/folders.h"
#include "transport/outgoing.h"

namespace {

void redraw(folder_rec* f) {
  if (f) qu::port().redraw_folder(f);
}

void redraw_after_send(folder_rec* former) {
  redraw(outbox);
  redraw(sentm);
  // A message sent from the outbox or sentm itself would otherwise have its list redrawn twice.
  if (former != outbox && former != sentm) redraw(former);
}

// A background send ended.
void background_done(msg_rec*) { redraw_after_send(nullptr); }

}  // namespace

namespace qu {

void sending_init() {
  outgoing_init();
  set_sent_hook(background_done);
  newmail().send_all = send_all;
  compose_feature_hooks().send_msg = send_msg;
  offline = b_getcfg_int(conf_name, "smtpoffl", 0) ? 1 : 0;
}

}  // namespace qu

int send_msg(msg_rec* msg, int queue_only) {
  if (!msg) return -1;
  // Folder and selection are noted before the send, because msg is not read again once it has
  // succeeded.
  folder_rec* former = msg->folder;
  bool was_current = current_message == msg;
  int saved_offline = offline;
  if (queue_only) offline = 1;
  int saved_busy = busy;
  busy = 1;
  my_deactivate();
  qu::evloop().set_busy_cursor(true);
  // A new request: an earlier failure does not hold this one back.
  msg->flags &= ~MF_SEND_FAILED;
  int r = send_message(msg);
  if (r != 0 && !(msg->flags & MF_LOCKED)) {
    msg->flags |= MF_SEND_FAILED;
    if (msg->has_op(&qu::message_ops::update)) msg->update(msg);
  }
  qu::evloop().set_busy_cursor(false);
  my_activate();
  busy = saved_busy;
  offline = saved_offline;
  if (r != 0) {
    display_msg(MSG_WARN, "send", "Failed to send");
    redraw(former);
    return -1;
  }
  // The selection must not stay on the sent message, so it falls to the first message of the
  // current folder, or to none.
  if (was_current) {
    current_message = current_folder ? current_folder->messages : nullptr;
    current_index = 0;
  }
  redraw_after_send(former);
  return 0;
}

void send_all() {
  // Set ahead of the early returns, so a run skipped because the program is busy does not lose the
  // timer.
  set_send_timer(b_getcfg_int(conf_name, "sendtime", 0));
  if (busy) return;
  if (supress_errors && is_iconized()) return;
  if (!outbox) return;
  busy = 1;
  int saved_offline = offline;
  // An explicit send overrides the off-line mode; both exits below restore it.
  offline = 0;
  bool opened_here = false;
  if (!(outbox->status & FF_OPENED)) {
    if (!outbox->open || outbox->open(outbox, 0) != 0) {
      display_msg(MSG_WARN, "send all", "Can not open %s", outbox->sname.c_str());
      offline = saved_offline;
      busy = 0;
      return;
    }
    opened_here = true;
  }
  // Each message is asked for anew, so one that failed before is tried again.
  for (msg_rec* m = outbox->messages; m; m = m->next) {
    m->flags &= ~MF_SEND_FAILED;
    m->flags |= MF_SEND;
  }
  if (outbox->update) outbox->update(outbox);
  if (opened_here && outbox->close) outbox->close(outbox);
  offline = saved_offline;
  redraw_after_send(nullptr);
  busy = 0;
}
