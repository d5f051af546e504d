// The main window's commands: each a core function, registered in one table with its menu
// place, its key and the rule that says when it can be chosen. The main window builds its menus
// and pop-ups from the table and binds them to run_command; the commands redraw through the
// window port (base/window_port.h), so they run in tests without a display.
// A new command is a new row in main_commands() (commands.cpp) and a function beside it.
#pragma once

#include <span>
#include <vector>

#include "store/records.h"

namespace qu {

// What a command works on: the message list's chosen messages, in list order, and the folder a
// folder pop-up was opened on.
struct command_context {
  std::vector<msg_rec*> selected;
  folder_rec* folder = nullptr;
};

enum : unsigned {
  CMD_LINE_AFTER = 1,  // a dividing line follows the item in its menu
  CMD_TOGGLE = 2,      // the item carries a check box (its state comes from elsewhere)
  CMD_NO_POPUP = 4,    // only in the menu bar, not in the list's pop-up
};

struct command {
  const char* name;  // the item text without the key: "View", "Retrieve Mail"
  const char* menu;  // "File", "Message", "Folder", "Send", "Misc" or "Help"
  const char* key;   // "Alt+V" (shown as "View (Alt+V)"), or ""
  // The keys that choose the item while its menu is open, in the toolkit's shortcut notation
  // ("Vv#v": V, v or Alt+V); "" for none.
  const char* item_keys;
  // Runs the command: 0 done, -1 failed. Null: the command comes later ("not available yet").
  int (*run)(command_context& ctx);
  // Whether the item can be chosen now; null: always.
  bool (*enabled)(const command_context& ctx);
  unsigned flags;
};

// A picture button of the main window's bar.
struct button_command {
  const char* name;  // "Exit": the picture's name and the label under it
  const char* help;  // the tool tip: "Exit Quenda"
  // The shortcut keys in the toolkit's notation ("^XXx#X": Ctrl+X, X, x, Alt+X); they work
  // whenever the main window has the keyboard.
  const char* keys;
  // Runs the button; `mouse` is the mouse button that pressed it (3: the right one; a key
  // counts as the left one). 0 done, -1 failed. Null: comes later ("not available yet").
  int (*run)(command_context& ctx, int mouse);
  unsigned flags;
};
enum : unsigned {
  BTN_WHILE_BUSY = 1,  // usable while another command runs (Abort)
};

// Every command of the main window's menu bar, in menu order (menus in the order of the bar).
std::span<const command> main_commands();
// The menus of the bar, in order.
std::span<const char* const> main_menus();
// The key that opens `menu` from the bar, in the toolkit's notation ("#L": Alt+L), or "".
const char* menu_shortcut(const char* menu);
// The picture buttons, left to right.
std::span<const button_command> main_buttons();
// Runs a button as pressing it does (with `mouse` as above), under the same guard as a command.
int run_button(const button_command& b, command_context& ctx, int mouse);
// The commands of one menu, in order (item 1 is the first).
std::vector<const command*> menu_commands(const char* menu);
// The item text as the menu shows it: "View (Alt+V)".
std::string command_label(const command& c);
// Runs `c` as choosing it does: a command that comes later says so (-1); a command whose rule
// says no, or any command while another one runs (`busy`), does nothing (-1). Otherwise what
// the command returns. While it runs the watch cursor is shown and only Abort is usable (the
// Folder menu's commands also hold `busy` throughout); both are undone however it ends.
int run_command(const command& c, command_context& ctx);
// Item `item` (from 1) of `menu`; -1 for an item that does not exist.
int run_menu_item(const char* menu, int item, command_context& ctx);
// The main window's key binding: the command whose key is `key` ("Alt+V"), or null.
const command* command_for_key(const char* key);

}  // namespace qu

// ---- the commands ---------------------------------------------------------------------------------
// Opens `folder` as the current folder (mode 1: unread messages only) as a double click on its
// line does. 0, or -1 when it could not be opened (the previous folder is shown again).
int open_current_folder(folder_rec* folder, int mode);
// Schedules `msgs` (messages of the current folder) for a move (or copy) to `folder` and applies
// the folder's pending operations, as a drop on the folder list does. A null `folder` is asked
// for (through the window port) once there is a message to move; none chosen changes nothing.
// Locked messages are not moved.
void move_messages(folder_rec* folder, const std::vector<msg_rec*>& msgs);
void copy_messages(folder_rec* folder, const std::vector<msg_rec*>& msgs);
// Stepping through the current folder (unread_only: only unread messages, and on to the next
// folder with unread mail when "switchfold" is set). Null when there is none.
msg_rec* next_msg(int unread_only, msg_rec* msg);
msg_rec* prev_msg(int unread_only, msg_rec* msg);
// Deletes the unlocked messages of `msgs` (messages of the current folder) to the trash and
// applies the folder's pending operations (also when `msgs` is empty). A deleted current message
// is replaced by the one at its position, or the first.
void delete_messages(const std::vector<msg_rec*>& msgs);
// Deletes `msg` (to the trash) and returns the message to show next, or `msg` itself when it is
// locked and stays.
msg_rec* delete_msg(msg_rec* msg);
// Empties every trash folder (the trash timer and the shutdown do this); one that keeps messages
// is reported.
void empty_trash_folders();
