// The lines of the main window's two lists, their colours and status letters, the folder status
// line and the unread count of the window title. Pure text: the window code puts it on screen.
#pragma once

#include <string>

#include "store/records.h"

// Column widths in characters (keys "statlen", "datelen", "sizelen", "fromlen", "subjlen").
struct msg_columns {
  int statlen = 2;
  int datelen = 13;
  int sizelen = 5;
  int fromlen = 18;
  int subjlen = 100;
};
// Keys "foldlen", "fnumlen", "funrlen".
struct fld_columns {
  int foldlen = 11;
  int fnumlen = 4;
  int funrlen = 4;
};
extern msg_columns show_msg;
extern fld_columns show_fld;
// Reads the column widths from the configuration (start-up).
void read_list_columns();

// Toolkit colour indices used by the lists.
enum {
  COL_BLACK = 0,
  COL_RED = 1,
  COL_CURRENT = 4,
  COL_MAGENTA = 5,
  COL_TOMATO = 8,
  COL_IMAP = 10,
};

// ---- folder list ---------------------------------------------------------------------------------
int get_fld_color(folder_rec* folder);  // the current folder is not treated specially here
// "@C%d %-*.*s%*d%*d" (static text); the current folder is drawn in COL_CURRENT.
const char* get_fld_line(folder_rec* folder);
// The status line text of a folder (display_fld_status shows it).
std::string fld_status_text(folder_rec* folder);

// ---- message list --------------------------------------------------------------------------------
int get_msg_color(msg_rec* msg);
// The two status letters of a message line.
std::string msg_status_letters(msg_rec* msg);
// The whole line (static text).
const char* get_msg_line(msg_rec* msg);
// "From: ... Subject: ..." for the status line when a message is selected.
std::string msg_status_text(msg_rec* msg);
// True when the message's Content-Type names anything but text/plain.
bool msg_is_mime(msg_rec* msg);

// ---- title and icon ------------------------------------------------------------------------------
struct title_change {
  bool changed = false;   // false: leave title and icon alone
  std::string title;      // "Quenda" or "%d unread"
  int icon = -1;          // 0 no-mail icon, 1 new-mail icon, -1 keep the icon
};
// What update_title must do for the present unread total; remembers the total it was given.
title_change next_title(int total);
// Forgets the remembered total (a new window starts at -1).
void reset_title_state();
