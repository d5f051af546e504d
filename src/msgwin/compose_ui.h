// The message composer window: From, address entry with its To/Cc/Bcc choice and the
// recipient list, Subject, the attachment list, the editable text area, the menus and the
// button row. Its commands are msgwin/compose.h; this is the window around them.
// No toolkit header here: tests include this file.
#pragma once

#include <string>
#include <vector>

#include "msgwin/msg.h"

struct pinfo;

// Opens a composer on `msg`: 0 shown; 1 already in a window (raised) or its body could not be
// had; 2 no free window; 4 no message.
int edit_msg(msg_rec* msg);
// Puts the text cursor of the composer that shows `msg` at column x of line y.
void set_edit_cursor(msg_rec* msg, int x, int y);
// The external editor ("extedit") and the spelling checker ("extspell") on the text of
// window i; the window waits until the program ends.
int ext_edit_msg(int i);
int cb_spell_button_run(int i);
void ext_edit_exit(pinfo* child);
// Writes back the text of every composer whose contents changed (the autosave timer's work,
// also an urgent shutdown step).
void compose_autosave_all();

// Used by the viewer's window code for windows in editing mode.
int update_compose(int i);
void display_compose_text(msg_window* w);
void destruct_compose_ui(msg_window* w);

namespace qu {

// Runs what the buttons and menus of window i run.
void composer_send(int i, int queue);
void composer_exit(int i);
void composer_attach(int i);
// Enter in the address entry.
void composer_add_address(int i);
// Items of the "Edit" menu, in menu order.
enum {
  CE_INSERT_FILE = 1,
  CE_UUENCODE,
  CE_SAVE_FILE,
  CE_APPEND_FILE,
  CE_SIGN,
  CE_QUOTE,
  CE_SPELL,
};
void composer_edit_command(int i, int item);
// Items of the "Attachment" menu.
enum { CA_ADD = 1, CA_DELETE, CA_EDIT };
void composer_attachment_command(int i, int item);

// What window i shows and holds, read back from its objects.
struct composer_contents {
  bool visible = false;
  std::string title;
  std::string from, subject, address;
  int addr_list = 1;
  std::vector<std::string> recipients;
  int chosen_recipient = 0;  // the line Delete takes, from 1
  std::vector<std::string> attachments;
  std::string text;
  bool text_changed = false;
  bool active = true;  // the form takes input (not deactivated)
};
composer_contents get_composer_contents(int i);
// Sets the inputs as typing would (tests drive the window through these and xdotool).
void set_composer_inputs(int i, const char* from, const char* subject, const char* address,
                         int addr_list);

}  // namespace qu
