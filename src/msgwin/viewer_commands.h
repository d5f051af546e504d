// The message window's commands: the "Message" and "Attachment" menus, the step buttons and the
// letter keys of the text area. Each is a core function on window slot `i` of the window table;
// the window (msg_view_ui.cpp) builds its Message menu and key bindings from viewer_commands()
// and reaches the screen back through the window port. They run in tests without a display.
#pragma once

#include <span>
#include <string>

#include "base/report.h"  // not_available
#include "msgwin/msg.h"

struct mime_part;

namespace qu {

// Items of the viewer's "Message" menu, in menu order (the rows of viewer_commands()).
enum {
  MV_REPLY_SENDER = 1,
  MV_REPLY_ALL,
  MV_FORWARD,
  MV_MOVE,
  MV_DELETE,
  MV_SHOW_HEADER,
  MV_SAVE_FROM,
  MV_SAVE_FILE,
  MV_APPEND_FILE,
  MV_UUDECODE,
  MV_SAVE_ALL_ADDR,
  MV_PRINT,
};

enum : unsigned {
  VC_LINE_AFTER = 1,  // a dividing line follows the item in the menu
  VC_TOGGLE = 2,      // the item carries a check box
  VC_KEY_ONLY = 4,    // not in the Message menu, only on its letter key
};

struct viewer_command {
  const char* name;  // "Reply to All"
  const char* key;   // shown after the name: "Alt+R", or ""
  char letter;       // the text area's key for it ('r'), or 0
  void (*run)(int i);
  unsigned flags;
};
// The Message menu's items in order (item n is row n-1), then the rows only on a key.
std::span<const viewer_command> viewer_commands();
// The item text as the menu shows it: "Reply to All (Alt+R)".
std::string viewer_command_label(const viewer_command& c);
// The command on the text area's letter `c` (lower case), or null.
const viewer_command* viewer_command_for_letter(char c);

// Runs an item of the "Message" menu of window `i` as choosing it does.
void viewer_message_command(int i, int item);
// Items of the "Attachment" menu.
enum { MV_PART_SAVE = 1, MV_PART_VIEW, MV_PART_PRINT };
void viewer_attachment_command(int i, int item);
// The step buttons: which is one of STEP_PREV_UNREAD ... STEP_NEXT_UNREAD.
void viewer_step(int i, int which);
// The Move button's right click: the filtering rules move the message. False when there are no
// rules to do it (then the button moves as its left click does).
bool viewer_move_by_rule(int i);
// The Move button's right click when no rule moved the message: the folder from the quick pop-up.
void viewer_move_by_popup(int i);
// The PGP menu's items (1 decode, 2 verify, 3 extract key) and the Help button.
void viewer_pgp(int i, int item);
void viewer_help();
// A click on the text area's frame: the message's information window.
void viewer_info(int i);
// After a delete or move: shows what comes next in window `i`, or closes it.
void viewer_show_next(int i, msg_rec* next);

// Commands that belong to other parts of the program. Each is installed by its part when it is
// there; until then the viewer says plainly that it is not available yet.
struct viewer_features {
  int (*reply)(msg_rec* msg, const char* selection, int all) = nullptr;
  int (*forward)(msg_rec* msg) = nullptr;
  int (*save_part)(msg_rec* msg, mime_part* part) = nullptr;
  int (*view_part)(msg_rec* msg, mime_part* part) = nullptr;
  int (*uudecode)(msg_rec* msg) = nullptr;
  int (*pgp)(msg_rec* msg, int action) = nullptr;  // 5 decode, 6 verify, 7 extract key
  int (*save_addresses)(msg_rec* msg, int all) = nullptr;  // the address book
  int (*help)(int chapter) = nullptr;
  int (*info_window)(msg_rec* msg) = nullptr;
  // Read confirmations: whether the message asks for one, to whom, and sending it.
  int (*need_read_confirm)(msg_rec* msg) = nullptr;
  std::string (*read_confirm_addr)(msg_rec* msg) = nullptr;
  int (*read_confirm)(msg_rec* msg) = nullptr;
  // With "vconfirm" 1: 1 when the receipt may go without a question.
  int (*confirm_without_asking)(msg_rec* msg) = nullptr;
  // The body of a message left on the POP server: 0 when it was fetched.
  int (*pop_getfull_msg)(msg_rec* msg) = nullptr;
  // The filtering rules on one message: the message now standing where it stood.
  msg_rec* (*move_message_byrule)(msg_rec* msg) = nullptr;
};
viewer_features& viewer_feature_hooks();

}  // namespace qu

// The window in slot `i`, or null.
msg_window* window_at(long i);
// A setting of the viewer with its default.
int view_int(const char* key, int def);
