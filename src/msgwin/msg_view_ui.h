// The message viewer window: the sender, date, recipient and subject fields, the face picture or
// mail icon, the attachment list, the read-only text area, the menus and the button row.
// Everything it shows is made by msgwin/msg.h; this is the window around it.
// No toolkit header here: tests include this file.
#pragma once

#include <string>
#include <vector>

#include "msgwin/msg.h"
#include "msgwin/viewer_commands.h"

struct mime_part;

// Opens a viewer: 0 shown; 1 already shown (its window raised) or the body could not be had;
// 2 no free window; 4 no message. reuse 0 reuses an idle viewer, 1 always opens a new one.
int view_msg(msg_rec* msg, int reuse);
// Fills window `i` from its message. 0, or -1 when the slot or its message is missing.
int update_msg(int i);
void display_msg_text(msg_window* w);
void display_addresses(int i);
// The title of a message window, given in UTF-8 (_NET_WM_NAME; look-alikes in the old
// properties).
void set_msg_window_title(msg_window* w, const std::string& utf8);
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
// What the viewer's commands ask of window `i` through the window port: the text drawn again
// (with the Show Header check mark), the chosen text, the window usable or not.
void viewer_redisplay(int i);
std::string viewer_selected_text(int i);
void viewer_sensitive(int i, bool on);

namespace qu {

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
