/*
 * Carries out the commands of the message windows, which are addressed by slot number. Menu items
 * and shortcut letters both lead to one command table, whose functions look up the slot's window
 * and do nothing when it shows no message. Features such as reply, forward and PGP go through a
 * shared set of hooks, and most report themselves as not available while their hook is unset.
 * Commands that take the message away end in viewer_show_next, which shows the following one or
 * closes the window. A window marked MW_BUSY refuses to move, delete or step.
 */
#include "msgwin/viewer_commands.h"

#include <cstring>
#include <string>

#include "base/busy.h"
#include "base/evloop.h"
#include "base/report.h"
#include "base/window_port.h"
#include "config/cfgfile.h"
#include "config/identity.h"
#include "mime/mime.h"

// Slot numbers outside 0 to MAX_MSG_WINDOWS - 1 give null, as does a slot that holds no window, so
// callers need a single check.
msg_window* window_at(long i) {
  if (i < 0 || i >= MAX_MSG_WINDOWS) return nullptr;
  return mf_arr[i];
}

int view_int(const char* key, int def) { return b_getcfg_int(conf_name, key, def); }

namespace qu {

namespace {

// The window's message, or null when the slot is empty or shows nothing.
msg_window* with_msg(int i) {
  msg_window* w = window_at(i);
  return w && w->msg ? w : nullptr;
}

// The window is marked busy before the hook runs and stays so when the hook returns 0, which
// blocks moving, deleting and stepping away from the message. Any other result means the reply did
// not start, and the mark is taken back.
void reply(int i, int all) {
  msg_window* w = with_msg(i);
  if (!w) return;
  viewer_features& f = viewer_feature_hooks();
  if (!f.reply) return not_available("Reply");
  std::string sel = port().viewer_selection(i);
  w->mode |= MW_BUSY;
  // An empty selection is passed as null, so the hook can tell that nothing was selected.
  if (f.reply(w->msg, sel.empty() ? nullptr : sel.c_str(), all) != 0) w->mode &= ~MW_BUSY;
}

void cmd_reply_sender(int i) { reply(i, 0); }
void cmd_reply_all(int i) { reply(i, 1); }

void cmd_forward(int i) {
  msg_window* w = with_msg(i);
  if (!w) return;
  if (viewer_feature_hooks().forward)
    viewer_feature_hooks().forward(w->msg);
  else
    not_available("Forward");
}

// Shared by the menu command and the pop-up; only the way of asking for the folder differs. A
// cancelled question leaves the message where it is.
void move_asking(int i, bool popup) {
  msg_window* w = with_msg(i);
  if (!w || (w->mode & MW_BUSY)) return;
  folder_rec* dest = popup ? port().ask_folder_popup("Move to", w->msg->folder)
                           : port().ask_folder("Move to", w->msg->folder);
  // the window may have been closed or given another message meanwhile
  if (!dest || !with_msg(i)) return;
  viewer_show_next(i, viewer_move(i, dest));
}

void cmd_move(int i) { move_asking(i, false); }

void cmd_delete(int i) {
  msg_window* w = with_msg(i);
  if (!w || (w->mode & MW_BUSY)) return;
  viewer_show_next(i, viewer_delete(i));
}

void cmd_show_header(int i) {
  msg_window* w = with_msg(i);
  if (!w) return;
  // Flips the flag, so the same command shows and hides the header; only the text is drawn again.
  w->mode ^= MW_HEADER;
  port().viewer_redisplay_text(i);
}

void save_addresses(int i, int all) {
  msg_window* w = with_msg(i);
  if (!w) return;
  if (viewer_feature_hooks().save_addresses)
    viewer_feature_hooks().save_addresses(w->msg, all);
  else
    not_available("Address book");
}
void cmd_save_from(int i) { save_addresses(i, 0); }
void cmd_save_all_addr(int i) { save_addresses(i, 1); }

void cmd_save_file(int i) {
  msg_window* w = with_msg(i);
  if (!w) return;
  // A cancelled dialog gives no value and an emptied one an empty name; neither writes anything.
  if (auto p = port().ask_file("Choose file to save as", "Save as", ""); p && !p->empty())
    save_message_to_file(w->msg, p->c_str());
}

void cmd_append_file(int i) {
  msg_window* w = with_msg(i);
  if (!w) return;
  if (auto p = port().ask_file("Choose file to append", "Append to", ""); p && !p->empty())
    append_message_to_file(w->msg, p->c_str());
}

void cmd_uudecode(int i) {
  msg_window* w = with_msg(i);
  if (!w) return;
  if (viewer_feature_hooks().uudecode)
    viewer_feature_hooks().uudecode(w->msg);
  else
    not_available("Uudecode");
}

void cmd_print(int i) {
  msg_window* w = with_msg(i);
  if (!w) return;
  evloop().set_busy_cursor(true);
  lpr_message(w->msg);
  evloop().set_busy_cursor(false);
}

void cmd_exit(int i) {
  // Asks window_at rather than with_msg, so a window that shows no message can be closed too.
  if (window_at(i)) port().viewer_close(i);
}
void cmd_prev(int i) { viewer_step(i, STEP_PREV); }
void cmd_next(int i) { viewer_step(i, STEP_NEXT); }

// The order matters: viewer_message_command takes an item number as a position counted from 1, so
// item 2 is "Reply to All". A new row in the middle shifts the numbers of those after it. The
// VC_KEY_ONLY rows stand last, which keeps the menu's numbers free of gaps.
const viewer_command table[] = {
    {"Reply to Sender", "", 0, cmd_reply_sender, 0},
    {"Reply to All", "Alt+R", 'r', cmd_reply_all, 0},
    {"Forward", "Alt+F", 'f', cmd_forward, VC_LINE_AFTER},
    {"Move to Folder", "Alt+M", 'm', cmd_move, 0},
    {"Delete", "Alt+D", 'd', cmd_delete, VC_LINE_AFTER},
    {"Show Header", "", 0, cmd_show_header, VC_TOGGLE},
    {"Save From Field", "", 0, cmd_save_from, VC_LINE_AFTER},
    {"Save to File", "", 0, cmd_save_file, 0},
    {"Append to File", "", 0, cmd_append_file, 0},
    {"Uudecode", "", 0, cmd_uudecode, 0},
    {"Save All Addr", "", 0, cmd_save_all_addr, 0},
    {"Print", "", 0, cmd_print, 0},
    {"Exit", "Alt+X", 'x', cmd_exit, VC_KEY_ONLY},
    {"Previous message", "Alt+P", 'p', cmd_prev, VC_KEY_ONLY},
    {"Next message", "Alt+N", 'n', cmd_next, VC_KEY_ONLY},
};

}  // namespace

std::span<const viewer_command> viewer_commands() { return table; }

// "Reply to All" with the key "Alt+R" becomes "Reply to All (Alt+R)"; a command without a key
// keeps its plain name.
std::string viewer_command_label(const viewer_command& c) {
  std::string s = c.name;
  if (c.key && *c.key) s += std::string(" (") + c.key + ")";
  return s;
}

const viewer_command* viewer_command_for_letter(char c) {
  // Rows without a shortcut hold 0 as their letter, so a zero character would otherwise match
  // "Reply to Sender".
  if (!c) return nullptr;
  for (const viewer_command& v : table)
    if (v.letter == c) return &v;
  return nullptr;
}

// Returns a reference to the one shared set, created on first use; whoever fills in a hook through
// it changes it for all callers.
viewer_features& viewer_feature_hooks() {
  static viewer_features f;
  return f;
}

void viewer_message_command(int i, int item) {
  if (!with_msg(i) || item < 1 || item > static_cast<int>(std::size(table))) return;
  const viewer_command& c = table[item - 1];
  // Key-only commands are refused here although their numbers (13 to 15) are within the table.
  if (c.flags & VC_KEY_ONLY) return;
  c.run(i);
}

void viewer_attachment_command(int i, int item) {
  msg_window* w = with_msg(i);
  if (!w) return;
  mime_part* part = port().viewer_part(i);
  if (!part) return;
  viewer_features& f = viewer_feature_hooks();
  busy_guard guard(false);
  switch (item) {
    case MV_PART_SAVE:
      if (f.save_part)
        f.save_part(w->msg, part);
      else
        not_available("Saving attachments");
      break;
    case MV_PART_VIEW:
      if (f.view_part)
        f.view_part(w->msg, part);
      else
        not_available("Viewing attachments");
      break;
    case MV_PART_PRINT:
      // Three cases: a print function is run, a known type without one gives a warning, and a part
      // with no mailcap entry is passed over silently.
      if (part->mailcap && part->mailcap->print_func)
        part->mailcap->print_func(w->msg, part);
      else if (part->mailcap)
        display_msg(MSG_WARN, "Don't know how to print", "%s/%s",
                    part->mailcap->type_name.c_str(), part->mailcap->subtype_name.c_str());
      break;
    default:
      break;
  }
}

void viewer_step(int i, int which) {
  msg_window* w = with_msg(i);
  if (!w || (w->mode & MW_BUSY)) return;
  port().viewer_set_sensitive(i, false);
  msg_rec* found = find_step(w->msg, which);
  // Made sensitive again before the result is looked at, so a search that finds nothing still
  // leaves the window usable.
  port().viewer_set_sensitive(i, true);
  if (!found) return;
  // Has to come before the assignment, while w->msg is still the message being left.
  leave_message(w->msg);
  w->msg = found;
  port().viewer_update(i);
}

void viewer_move_by_popup(int i) { move_asking(i, true); }

// Returns true only when the rule took the message away. The lock is lifted for the hook; getting
// the same message back means nothing moved, so the lock is set again and the window stays as it
// is.
bool viewer_move_by_rule(int i) {
  msg_window* w = with_msg(i);
  viewer_features& f = viewer_feature_hooks();
  if (!w || (w->mode & MW_BUSY) || !f.move_message_byrule) return false;
  msg_rec* m = w->msg;
  m->flags &= ~MF_LOCKED;
  msg_rec* next = f.move_message_byrule(m);
  if (next == m) {
    m->flags |= MF_LOCKED;
    return false;
  }
  // The window lets go of the old message first, so viewer_show_next can not compare against it or
  // take the next one for a message that stayed.
  w->msg = nullptr;
  if (next) next->flags |= MF_LOCKED;
  viewer_show_next(i, next);
  return true;
}

void viewer_pgp(int i, int item) {
  msg_window* w = with_msg(i);
  if (!w || item <= 0) return;
  // The hook counts four higher than the menu: item 1 arrives as 5.
  if (viewer_feature_hooks().pgp)
    viewer_feature_hooks().pgp(w->msg, item + 4);
  else
    not_available("PGP");
}

void viewer_help() {
  if (viewer_feature_hooks().help)
    viewer_feature_hooks().help(10);
  else
    not_available("Help");
}

void viewer_info(int i) {
  msg_window* w = with_msg(i);
  // Unlike its neighbours, this command does nothing at all when its hook is unset.
  if (w && viewer_feature_hooks().info_window) viewer_feature_hooks().info_window(w->msg);
}

void viewer_show_next(int i, msg_rec* next) {
  msg_window* w = window_at(i);
  if (!w) return;
  if (next && next == w->msg) return;  // it stayed where it was
  // The window closes when there is no next message or "viewexit" is set. In the second case the
  // next message loses its lock, because no window is going to show it.
  if (!next || view_int("viewexit", 0)) {
    if (next) next->flags &= ~MF_LOCKED;
    port().viewer_close(i);
    return;
  }
  w->msg = next;
  port().viewer_update(i);
}

}  // namespace qu
