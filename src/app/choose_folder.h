// Picking a folder: what the "Choose Folder" list shows and which folder a line gives, the
// "Folders" pop-up menu's items, and creating a folder from the name and kind the "Create
// Folder" dialog gives. Pure logic over the folder table; the windows are choose_folder_ui.h.
#pragma once

#include <string>
#include <vector>

#include "store/records.h"

// The 0-based folder-table index of the folder chosen last; the chooser preselects it.
extern int wrkfolder;

// ---- the chooser's list --------------------------------------------------------------------------
// One line per folder, in the order of the folder table, as the main window's folder list shows it.
std::vector<std::string> chooser_lines();
// The line (0-based) the chooser preselects: `wrkfolder`, which becomes 0 first when it no
// longer names a folder.
int chooser_start_line();
// The folder of the chooser's line `line` (0-based) chosen with "Ok", which the chooser then
// remembers; null (nothing remembered) when the line names no folder.
folder_rec* chooser_choice(int line);

// ---- the "Folders" pop-up ------------------------------------------------------------------------
// The pop-up lists the first this many folders of the table.
constexpr int FOLDER_MENU_MAX = 34;
// Width of an item: a longer full name is cut, a shorter one padded.
constexpr int FOLDER_MENU_WIDTH = 16;
struct folder_menu_item {
  std::string label;       // the full name, "%-16.16s"
  bool line_after = false;  // a system folder: a dividing line follows it
  folder_rec* folder = nullptr;
};
std::vector<folder_menu_item> folder_menu();
// The folder of item `n` (from 1) of the menu, or null.
folder_rec* folder_menu_choice(int n);

// ---- creating a folder ---------------------------------------------------------------------------
// Longest name the "Create Folder" dialog passes on.
constexpr size_t NEW_FOLDER_NAME_MAX = 254;
// Creates folder `name` locally, or on the IMAP server for kind qu::NEW_FOLDER_IMAP (only while
// connected). An empty name gives null without a word; a bad name is refused with a warning
// (title "create"); the creating code reports its own failures. Trailing blanks are dropped.
folder_rec* create_folder_named(std::string name, int kind);
// The "Create Folder" dialog through the window port (`name` presets the input, null: empty;
// `kind` qu::NEW_FOLDER_IMAP preselects the server), then create_folder_named. The new folder or
// null.
folder_rec* create_folder(const char* name, int kind);
