#include "app/message_move.h"

#include <algorithm>

#include "base/window_port.h"

namespace {
bool is_trash(folder_rec* f) { return f && (f->status & FF_TRASH); }
}  // namespace

msg_rec* move_message(msg_rec* msg, folder_rec* folder) {
  if (!msg || (msg->flags & MF_LOCKED)) return msg;
  if (!folder) folder = qu::port().ask_folder("Move to", msg->folder);
  if (!folder || folder == msg->folder || !folder->move) return msg;
  folder_rec* from = msg->folder;
  const int index = from ? get_msg_index(from, msg) : -1;
  const bool was_current = msg == current_message && from == current_folder;
  // The record may be freed by the move (a destination that is not open keeps no records).
  if (folder->move(msg, folder) != 0) return msg;
  msg = nullptr;

  msg_rec* next = index >= 0 ? get_msg_by_index(from, index) : nullptr;
  while (next && (next->flags & MF_LOCKED)) next = next->next;
  qu::window_port& p = qu::port();
  if (was_current) {
    // as after a delete: the one in its place, else the first
    current_message = next ? next : from->messages;
    current_index = next ? std::max(0, get_msg_index(from, next)) : 0;
  }
  p.redraw_folder_line(from);
  p.redraw_folder_line(folder);
  if (from == current_folder || folder == current_folder) p.restore_message_list();
  if (is_trash(from) || is_trash(folder)) p.update_title();
  return next;
}
