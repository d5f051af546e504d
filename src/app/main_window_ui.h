// The main window: the folder list, the message list, the draggable boundary between them, the
// status line and the Abort button, the menu bar, the window title and icon, and the redraw
// functions every other part calls after it changed folders or messages.
#pragma once

#include "app/commands.h"
#include "store/records.h"

typedef struct FL_FORM_ FL_FORM;
typedef struct FL_OBJECT_ FL_OBJECT;

extern FL_FORM* main_form;
extern FL_OBJECT* b_folders;
extern FL_OBJECT* b_messages;
extern FL_OBJECT* f_button;
// Width of the folder list in pixels ("fbrowser"); start-up sets it before create_main_form.
extern int fbrowsersize;
// The folder under the pointer while the folder popup is open, else null.
extern folder_rec* chfld;

// The Misc menu's items (positions in the menu), run as choosing them does: 0 when it ran the
// item, -1 for an item whose command comes later. The commands themselves are app/commands.h.
constexpr int MISC_RETRIEVE = 5, MISC_IMAP = 6, MISC_LOG = 7;
int misc_command(int item);
// After the IMAP session opened or ended: the Misc item's text and the lists.
void imap_connection_changed(int connected);
FL_OBJECT* misc_menu_object();
// The menu of the bar of that name ("File" ...), or null.
FL_OBJECT* main_menu_object(const char* name);
// The picture button of that name ("Exit", "Reply" ...), or null.
FL_OBJECT* main_button_object(const char* name);

// Builds the main window (778 x 615) and returns it; also stored in main_form.
FL_FORM* create_main_form();
// The folder list's width without a stored one: its columns (name, messages, unread) in the
// font it is drawn with, its frame and its scrollbar; within the 80..300 the boundary allows.
int default_folder_list_width();
// The main window's width without a stored one: wide enough for the message list's columns in
// its font with kSubjectRoom characters left for the subject, from 800 up to the largest width
// the window may take (and the screen's).
constexpr int kSubjectRoom = 40, kDefaultWindowWidth = 800, kMinWindowWidth = 600,
              kMaxWindowWidth = 950;
int default_main_window_width(int folder_list_width);
// Hides and frees the main window and forgets its objects.
void free_main_form();
// Creates the three popup menus of the lists (after the window is shown).
void create_list_popups();
// Installs the lists' pre- and post-handlers (at the end of start-up).
void install_list_handlers();
// The status line and the busy state: while busy only Abort and the status line are usable.
void set_status_line(const char* text);
const char* get_status_line();
void main_form_set_busy(bool on);
// Every window insensitive but the main window's Abort button (on), or all usable again.
void main_window_busy(bool on);

// ---- redrawing ----------------------------------------------------------------------------------
void display_fld_status(folder_rec* folder);
void redraw_fld(folder_rec* folder);
void redraw_fld_line(folder_rec* folder);
// Marks the folder's line as the chosen one (no other line chosen).
void select_fld_line(folder_rec* folder);
void redraw_fld_win();
void redraw_msg(msg_rec* msg);
void redraw_msg_win();
void restore_msg_win();
void redraw_folders();
void update_title();
void set_main_icon(int has_mail, const char* title);

// ---- list callbacks -----------------------------------------------------------------------------
void cb_folders_dbl(FL_OBJECT* obj, long arg);
void cb_messages_dbl(FL_OBJECT* obj, long arg);
int send_pup_cb(int item);
int mesg_pup_cb(int item);
int fold_pup_cb(int item);

// Schedules the chosen messages of the message list for a move (or copy) to `folder`, as a drop
// on the folder list does (the commands of app/commands.h on the list's selection).
void move_messages(folder_rec* folder);
void copy_messages(folder_rec* folder);
// The line (from 1) of a list under window y coordinate `my` (0 outside its text), and the
// window y coordinate of the middle of a line.
int browser_line_at(FL_OBJECT* ob, int my);
int browser_line_y(FL_OBJECT* ob, int line);
