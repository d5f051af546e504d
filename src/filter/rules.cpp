#include "filter/rules.h"

#include "store/fmail.h"
#include "store/records.h"

int rule_file_message(msg_rec* msg, folder_rec* folder, int deferred) {
  if (!msg) return -1;
  msg->flags &= ~(MF_RECENT | MF_RULE_REQUEST);
  if (deferred && msg->folder) {
    msg->folder = folder;
    msg->flags |= MF_MOVE;
    return 0;
  }
  if (!folder || !folder->move || folder->move(msg, folder) != 0) {
    unlink_message(msg);
    discard_message(msg);
    return -1;
  }
  return 0;
}

int apply_rule(msg_rec* msg, int deferred) {
  if (!msg) return -1;
  // TODO: the rule table is consulted here (the first matching rule decides the folder, the
  // action and whether to notify, and "saveaddr" adds the senders of unmatched new mail to the
  // address book); until it exists no rule applies to any message.
  if (msg->flags & MF_RULE_REQUEST) return -1;  // only rules can re-file on request
  return rule_file_message(msg, inbox, deferred) < 0 ? -1 : 0;
}
