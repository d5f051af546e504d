/*
 * Supplies the functions behind the viewer's feature table. install_answer_features puts them
 * there, and receipt_wanted calls back through the same table, so without the need_read_confirm
 * hook it answers false. Replying or forwarding builds a message and hands it to the window port;
 * -1 means that no composer was opened. The original of a reply is held meanwhile, until
 * release_reply_link or release_original gives it back.
 */
#include "msgwin/answer.h"

#include "abook/addr_book.h"
#include "base/report.h"
#include "base/window_port.h"
#include "config/cfgfile.h"
#include "config/identity.h"
#include "filter/rules.h"
#include "msgwin/msg.h"
#include "msgwin/reply.h"
#include "msgwin/viewer_commands.h"
#include "store/header.h"
#include "store/records.h"

namespace qu {

namespace {

int need_confirm(msg_rec* msg) { return need_read_confirm(msg) ? 1 : 0; }

std::string confirm_addr(msg_rec* msg) {
  field_rec* f = need_read_confirm(msg);
  return f ? f->f_line : "";
}

}  // namespace

int answer_reply(msg_rec* msg, const char* selection, int all) {
  msg_rec* r = get_reply_msg(msg, selection, all);
  if (!r) return -1;
  port().show_window(window_id::composer, r);
  return 0;
}

int answer_forward(msg_rec* msg) {
  msg_rec* f = get_fwd_msg(msg);
  if (!f) return -1;
  port().show_window(window_id::composer, f);
  return 0;
}

int answer_save_addresses(msg_rec* msg, int all) {
  if (!msg) return -1;
  if (msg->has_op(&qu::message_ops::get_header)) msg->get_header(msg);
  if (!msg->header) return -1;
  if (all) {
    add_msg_addr(msg);
  } else {
    if (!msg->header->from) return -1;
    // A copy cut from its chain, so that add_book gets the one address and the header keeps its
    // list intact.
    addr_rec one = *msg->header->from;
    one.next = nullptr;
    if (add_book(&one, 1)) book_changed = 1;
  }
  return save_book();
}

bool receipt_wanted(msg_rec* msg) {
  viewer_features& f = viewer_feature_hooks();
  if (!msg || !f.need_read_confirm || !f.need_read_confirm(msg)) return false;
  int mode = b_getcfg_int(conf_name, "vconfirm", 1);
  if (mode == 3) return false;
  // A missing hook, or one that declines, falls through to the question, as does mode 2.
  if (mode == 1 && f.confirm_without_asking && f.confirm_without_asking(msg)) return true;
  std::string to = f.read_confirm_addr ? f.read_confirm_addr(msg) : "";
  return display_msg(MSG_QUEST, "Confirm reading", "Send confirmation to %s?", to.c_str()) == 1;
}

msg_rec* move_message_byrule(msg_rec* msg) {
  if (!msg || (msg->flags & MF_LOCKED)) return msg;
  // Folder and successor are read before the rules run, as these may take the message out of its
  // list.
  folder_rec* f = msg->folder;
  // The message that stands after it now takes its place in the list.
  msg_rec* after = msg->next;
  msg->flags |= MF_RULE_REQUEST;
  if (apply_rule(msg, 0) == -1) {
    msg->flags &= ~MF_RULE_REQUEST;
    return msg;
  }
  if (f) {
    port().redraw_folder_list();
    port().restore_message_list();
  }
  return after;
}

void release_reply_link(msg_rec* reply) {
  if (!reply || reply->orig_type != 1 || !reply->orig_msg) return;
  msg_rec* orig = reply->orig_msg;
  // The link is cleared before the release, so a second call for the same reply does nothing.
  reply->orig_msg = nullptr;
  reply->orig_type = 0;
  release_original(orig);
}

void release_original(msg_rec* orig) {
  if (!orig) return;
  // The viewer that asked for the reply may close and step again.
  bool shown = false;
  for (msg_window* w : mf_arr) {
    if (!w || w->msg != orig) continue;
    w->mode &= ~MW_BUSY;
    shown = true;
  }
  // While a viewer shows the message its lock stays; it is dropped here when no window has it.
  if (!shown) orig->flags &= ~MF_LOCKED;
}

void install_answer_features() {
  viewer_features& f = viewer_feature_hooks();
  f.reply = answer_reply;
  f.forward = answer_forward;
  f.save_addresses = answer_save_addresses;
  f.need_read_confirm = need_confirm;
  f.read_confirm_addr = confirm_addr;
  f.read_confirm = read_confirm;
  f.confirm_without_asking = read_confirm_without_asking;
  f.move_message_byrule = move_message_byrule;
}

}  // namespace qu
