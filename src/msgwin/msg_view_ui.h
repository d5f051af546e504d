// The message viewer window: the sender, date, recipient and subject fields, the face picture or
// mail icon, the attachment list, the read-only text area, the menus and the button row.
// Everything it shows is made by msgwin/msg.h; this is the window around it.
// No toolkit header here: tests include this file.
#pragma once

#include <string>
#include <vector>

#include "msgwin/msg.h"

struct mime_part;

// Opens a viewer: 0 shown; 1 already shown (its window raised) or the body could not be had;
// 2 no free window; 4 no message. reuse 0 reuses an idle viewer, 1 always opens a new one.
int view_msg(msg_rec* msg, int reuse);
// Fills window `i` from its message. 0, or -1 when the slot or its message is missing.
int update_msg(int i);
void display_msg_text(msg_window* w);
void display_addresses(int i);
// Closes window `i` (refused while MW_BUSY).
void end_msg(int i);
void destruct_msg(msg_window* w);
void release_orig(int i);
// Start-up and shutdown of the window table.
void msg_form_init();
void msg_form_shutdown();
// The part selected in the attachment list of window `i`, or null.
mime_part* mime_selected(int i);
// Shows a file in the external viewer ("extview") or, with "intview", in a window of its own.
// `child->on_exit` runs when viewing ends. -1 on failure (the caller then runs it itself).
int file_view(const char* path, pinfo* child);
// The message of window `i` in the file viewer; `raw` shows the file as it is.
int ext_view_msg(int i, int raw);
void ext_view_exit(pinfo* child);

namespace qu {

// Items of the viewer's "Message" menu, in menu order.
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
// Runs an item of the "Message" menu of window `i` as choosing it does.
void viewer_message_command(int i, int item);
// Items of the "Attachment" menu.
enum { MV_PART_SAVE = 1, MV_PART_VIEW, MV_PART_PRINT };
void viewer_attachment_command(int i, int item);
// The step buttons: which is one of STEP_PREV_UNREAD ... STEP_NEXT_UNREAD.
void viewer_step(int i, int which);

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
  // The body of a message left on the POP server: 0 when it was fetched.
  int (*pop_getfull_msg)(msg_rec* msg) = nullptr;
  // The filtering rules on one message: the message now standing where it stood.
  msg_rec* (*move_message_byrule)(msg_rec* msg) = nullptr;
};
viewer_features& viewer_feature_hooks();

// Asks for a file (title, prompt); empty when cancelled. The default is the toolkit's file
// selector; tests put their own in.
using file_asker = std::string (*)(const char* title, const char* prompt);
void set_viewer_file_asker(file_asker ask);
// Asks for the folder to move a message to; null when cancelled. The default is a pop-up of
// the folders.
using folder_asker = folder_rec* (*)(msg_window* w);
void set_viewer_folder_asker(folder_asker ask);

// What window `i` shows, read back from its objects.
struct viewer_contents {
  std::string title;
  std::string from, sender, date, subject;
  std::vector<std::string> recipients;
  std::vector<std::string> attachments;
  std::vector<std::string> text;
  std::vector<int> text_colors;  // foreground colour of each text line
  bool header_checked = false;   // the "Show Header" item
  bool visible = false;
  std::string face;  // "mail", "nomail" or "" (which picture the face area shows)
  std::string charset;  // the "Language" pop-up's choice
  int text_style = -1;  // font style of the text area
  int top_line = 0;     // first line shown in the text area
};
viewer_contents get_viewer_contents(int i);

}  // namespace qu
