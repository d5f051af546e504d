// The folder pickers' windows: the "Choose Folder" list dialog with its "New" button, the
// "Folders" pop-up menu and the "Create Folder" dialog. What they list and do is
// app/choose_folder.h; the window port's ask_folder, ask_folder_popup and ask_new_folder are
// these windows.
#pragma once

#include <optional>
#include <vector>

#include "app/choose_folder.h"
#include "base/window_port.h"

typedef struct FL_FORM_ FL_FORM;
typedef struct FL_OBJECT_ FL_OBJECT;

// Builds the chooser's form (once; it is only hidden after use).
void choose_init();
// The chooser, modal: the folder chosen with "Ok" (or a double click), null for "Cancel" or a
// second call while it is open (which raises it and says so).
folder_rec* choose_folder();
// The "Folders" pop-up over `form` (the main window when null): the folder chosen, or null.
folder_rec* pup_choose_folder(FL_FORM* form);
// The "Create Folder" dialog, modal, until Return (or Escape, or closing it: nothing). The name
// typed and the kind chosen; "Remote (IMAP)" cannot be chosen without an IMAP connection.
std::optional<qu::new_folder_answer> run_create_folder_dialog(const char* name, int kind);

// ---- for tests -------------------------------------------------------------------------------------
struct chooser_form {
  FL_FORM* form;
  FL_OBJECT* list;
  FL_OBJECT* ok;
  FL_OBJECT* new_button;
  FL_OBJECT* cancel;
};
// The chooser while it waits for an answer, else null.
const chooser_form* shown_chooser();
struct create_folder_form {
  FL_FORM* form;
  FL_OBJECT* name;
  FL_OBJECT* local;
  FL_OBJECT* imap;
  FL_OBJECT* done;  // the hidden return button
};
// The create dialog while it is open, else null.
const create_folder_form* shown_create_folder();
// The pop-up of `items` over window `win` (the caller frees it with fl_freepup); item n has the
// value n.
int build_folder_pup(const std::vector<folder_menu_item>& items, unsigned long win);
