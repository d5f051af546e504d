#include "app/commands.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "app/newmail.h"
#include "app/shutdown.h"
#include "base/busy.h"
#include "base/report.h"
#include "base/window_port.h"
#include "config/cfgfile.h"
#include "config/identity.h"
#include "store/folders.h"
#include "transport/imap.h"

namespace {

int cmd_exit(qu::command_context&) { clean_exit(0); }

int cmd_retrieve(qu::command_context&) {
  get_new_mail(0);
  return 0;
}

// Misc -> IMAP connect, or IMAP disconnect while the session is open.
int cmd_imap_connect(qu::command_context&) {
  if (imap_isconnected()) {
    imap_close(1);
    return 0;
  }
  qu::busy_guard guard;
  return imap_init();
}

int cmd_log(qu::command_context&) {
  qu::port().show_window(qu::window_id::log, nullptr);
  return 0;
}

// Delete and Rename are not for the system folders (inbox, outbox, trash ...).
bool current_not_system(const qu::command_context&) {
  return !current_folder || !(current_folder->status & FF_SYSTEM);
}

using qu::CMD_LINE_AFTER;
using qu::CMD_TOGGLE;

const qu::command table[] = {
    {"Save to File", "File", "Alt+S", nullptr, nullptr, 0},
    {"Append To File", "File", "", nullptr, nullptr, CMD_LINE_AFTER},
    {"Exit", "File", "Alt+X", cmd_exit, nullptr, 0},

    {"View", "Message", "Alt+V", nullptr, nullptr, 0},
    {"Edit", "Message", "Alt+E", nullptr, nullptr, 0},
    {"Delete", "Message", "Alt+D", nullptr, nullptr, 0},
    {"Move to Folder", "Message", "Alt+M", nullptr, nullptr, 0},
    {"Copy to Folder", "Message", "", nullptr, nullptr, 0},
    {"Mark", "Message", "", nullptr, nullptr, 0},
    {"Unmark", "Message", "", nullptr, nullptr, 0},
    {"Mark Read/Unread", "Message", "", nullptr, nullptr, 0},
    {"Print", "Message", "Alt+P", nullptr, nullptr, 0},
    {"Bounce", "Message", "", nullptr, nullptr, 0},
    {"Apply Rules", "Message", "", nullptr, nullptr, 0},
    {"Select All", "Message", "", nullptr, nullptr, 0},
    {"Select Marked", "Message", "", nullptr, nullptr, 0},
    {"Delete from POP", "Message", "", nullptr, nullptr, 0},

    {"Create", "Folder", "", nullptr, nullptr, 0},
    {"Delete", "Folder", "", nullptr, current_not_system, 0},
    {"Rename", "Folder", "", nullptr, current_not_system, 0},
    {"Open", "Folder", "", nullptr, nullptr, 0},
    {"Open Unread", "Folder", "", nullptr, nullptr, 0},
    {"Empty Trash Folder", "Folder", "", nullptr, nullptr, 0},
    {"Catch Up Unread", "Folder", "", nullptr, nullptr, 0},
    {"Search", "Folder", "", nullptr, nullptr, 0},
    {"Rescan All", "Folder", "", nullptr, nullptr, 0},
    {"Options", "Folder", "", nullptr, nullptr, CMD_LINE_AFTER},
    {"Import", "Folder", "", nullptr, nullptr, 0},
    {"Export", "Folder", "", nullptr, nullptr, 0},

    {"New", "Send", "Alt+C", nullptr, nullptr, CMD_LINE_AFTER},
    {"Reply to Sender", "Send", "", nullptr, nullptr, 0},
    {"Reply to All", "Send", "Alt+R", nullptr, nullptr, 0},
    {"Forward", "Send", "Alt+F", nullptr, nullptr, CMD_LINE_AFTER},
    {"Send All", "Send", "", nullptr, nullptr, 0},

    {"Address Book", "Misc", "", nullptr, nullptr, 0},
    {"Config", "Misc", "", nullptr, nullptr, 0},
    {"Signature", "Misc", "", nullptr, nullptr, 0},
    {"Rules", "Misc", "", nullptr, nullptr, 0},
    {"Retrieve Mail", "Misc", "Alt+N", cmd_retrieve, nullptr, 0},
    {"IMAP connect", "Misc", "", cmd_imap_connect, nullptr, 0},
    {"Log", "Misc", "", cmd_log, nullptr, CMD_TOGGLE},

    {"Contents", "Help", "", nullptr, nullptr, 0},
    {"About", "Help", "", nullptr, nullptr, 0},
    {"Bug report", "Help", "", nullptr, nullptr, 0},
    {"Subscribe to mailing list", "Help", "", nullptr, nullptr, 0},
    {"Unsubscribe from mailing list", "Help", "", nullptr, nullptr, 0},
    {"What's new", "Help", "", nullptr, nullptr, 0},
};

const char* const menus[] = {"File", "Message", "Folder", "Send", "Misc", "Help"};

}  // namespace

namespace qu {

std::span<const command> main_commands() { return table; }
std::span<const char* const> main_menus() { return menus; }

std::vector<const command*> menu_commands(const char* menu) {
  std::vector<const command*> r;
  for (const command& c : table)
    if (std::strcmp(c.menu, menu) == 0) r.push_back(&c);
  return r;
}

std::string command_label(const command& c) {
  std::string s = c.name;
  if (c.key && *c.key) s += std::string(" (") + c.key + ")";
  return s;
}

int run_command(const command& c, command_context& ctx) {
  if (!c.run) {
    display_msg(MSG_WARN, c.menu, "%s: not available yet", command_label(c).c_str());
    return -1;
  }
  if (c.enabled && !c.enabled(ctx)) return -1;
  return c.run(ctx);
}

int run_menu_item(const char* menu, int item, command_context& ctx) {
  std::vector<const command*> items = menu_commands(menu);
  if (item < 1 || item > static_cast<int>(items.size())) return -1;
  return run_command(*items[item - 1], ctx);
}

const command* command_for_key(const char* key) {
  if (!key || !*key) return nullptr;
  for (const command& c : table)
    if (strcasecmp(c.key, key) == 0) return &c;
  return nullptr;
}

}  // namespace qu

// ---- opening folders, moving messages -----------------------------------------------------------

int open_current_folder(folder_rec* folder, int mode) {
  if (!folder) return -1;
  folder_rec* old = current_folder;
  int old_total = get_total_unread();
  int old_unread = folder->unread_num;
  bool opened;
  {
    qu::busy_guard guard(false);
    if (old) old->close(old);
    opened = folder->open(folder, mode) == 0;
    if (!opened && old) {
      old->open(old, 0);
      qu::port().select_folder_line(old);
    }
  }
  if (!opened) {
    display_msg(MSG_WARN, "OPEN", "Can not open folder %s!", folder->name(folder));
    return -1;
  }
  if (folder != old) current_index = 0;
  current_folder = folder;
  current_message = get_msg_by_index(folder, current_index);
  if (!current_message) {
    current_index = 0;
    current_message = folder->messages;
  }
  qu::window_port& p = qu::port();
  if (old && old != folder) p.redraw_folder_line(old);
  p.redraw_folder_line(folder);
  p.select_folder_line(folder);
  if (folder == old)
    p.restore_message_list();
  else
    p.redraw_message_list();
  if (folder->unread_num != old_unread || get_total_unread() != old_total) p.update_title();
  return 0;
}

namespace {

// `msgs` scheduled with `flag` for `folder`, then the current folder updated.
void schedule_messages(folder_rec* folder, unsigned flag, const std::vector<msg_rec*>& msgs) {
  if (!current_folder || !folder || busy) return;
  qu::busy_guard guard;
  bool current_moved = false, unread_moved = false;
  for (msg_rec* m : msgs) {
    if (!m || (flag == MF_MOVE && (m->flags & MF_LOCKED))) continue;
    m->flags |= flag;
    m->folder = folder;
    if (m == current_message && flag == MF_MOVE) current_moved = true;
    if (m->flags & MF_UNREAD) unread_moved = true;
  }
  if (current_moved) current_message = nullptr;
  current_folder->update(current_folder);
  if (!current_message) {
    current_message = get_msg_by_index(current_folder, current_index);
    if (!current_message) {
      current_index = 0;
      current_message = current_folder->messages;
    }
  }
  qu::window_port& p = qu::port();
  p.redraw_folder_line(current_folder);
  p.redraw_folder_line(folder);
  if (flag == MF_MOVE || folder == current_folder) p.restore_message_list();
  if (unread_moved || flag == MF_COPY) p.update_title();
}

void no_target(const char* what) { display_msg(MSG_WARN, what, "%s: not available yet", what); }

}  // namespace

void move_messages(folder_rec* folder, const std::vector<msg_rec*>& msgs) {
  if (!folder) return no_target("Move to Folder");
  schedule_messages(folder, MF_MOVE, msgs);
}

void copy_messages(folder_rec* folder, const std::vector<msg_rec*>& msgs) {
  if (!folder) return no_target("Copy to Folder");
  schedule_messages(folder, MF_COPY, msgs);
}

// ---- stepping through messages ------------------------------------------------------------------

msg_rec* next_msg(int unread_only, msg_rec* msg) {
  if (!msg) return nullptr;
  for (msg_rec* m = msg->next; m; m = m->next) {
    if (m->flags & MF_LOCKED) continue;
    if (unread_only && !(m->flags & MF_UNREAD)) continue;
    return m;
  }
  if (unread_only && get_total_unread() != 0 && b_getcfg_int(conf_name, "switchfold", 1))
    return get_unread_msg();
  return nullptr;
}

msg_rec* prev_msg(int unread_only, msg_rec* msg) {
  if (!msg || !msg->folder || msg->folder->messages == msg) return nullptr;
  msg_rec* found = nullptr;
  for (msg_rec* m = msg->folder->messages; m && m != msg; m = m->next) {
    if (m->flags & MF_LOCKED) continue;
    if (unread_only && !(m->flags & MF_UNREAD)) continue;
    found = m;
  }
  if (!found && unread_only && get_total_unread() != 0 && b_getcfg_int(conf_name, "switchfold", 1))
    return get_unread_msg();
  return found;
}

msg_rec* delete_msg(msg_rec* msg) {
  if (!msg) return nullptr;
  if (msg->flags & MF_LOCKED) return msg;
  folder_rec* folder = msg->folder;
  msg_rec* succ = msg->next;
  msg->flags |= MF_DELETE;
  if (current_message == msg) current_message = succ;
  if (folder) folder->update(folder);
  current_index = succ ? std::max(0, get_msg_index(folder, succ)) : 0;
  qu::window_port& p = qu::port();
  for (int i = 0; i < folders_num; ++i)
    if (mailbox[i]->status & FF_TRASH) p.redraw_folder_line(mailbox[i]);
  p.redraw_folder_line(folder);
  if (folder == current_folder || (current_folder && (current_folder->status & FF_TRASH)))
    p.restore_message_list();
  if (!succ || (succ->flags & MF_LOCKED)) return nullptr;
  return succ;
}

void empty_trash_folders() {
  for (int i = 0; i < folders_num; ++i)
    if ((mailbox[i]->status & FF_TRASH) && mailbox[i]->empty) mailbox[i]->empty(mailbox[i]);
}
