/*
 * Gives the new-mail cycle its hold on the main window: whether it is shown, its bell and title,
 * fresh lists, and the emptying of trash folders.
 */
#include "app/newmail_ui.h"

#include "app/main_window_ui.h"
#include "app/newmail.h"
#include "store/records.h"

#include <forms.h>

namespace {

int window_mapped() {
  if (!main_form || !main_form->window || !fl_get_display()) return 0;
  XWindowAttributes wa;
  if (!XGetWindowAttributes(fl_get_display(), main_form->window, &wa)) return 0;
  // An iconized window is unmapped, so it gives 0 here, like a missing window or display.
  return wa.map_state == IsViewable ? 1 : 0;
}

void ring_bell(int volume) {
  if (fl_get_display()) XBell(fl_get_display(), volume);
}

void refresh_lists() {
  redraw_fld_win();
  restore_msg_win();
}

void empty_trash_folders() {
  for (int i = 0; i < folders_num; ++i)
    if ((mailbox[i]->status & FF_TRASH) && mailbox[i]->empty) mailbox[i]->empty(mailbox[i]);
  // One redraw after the loop covers every folder emptied.
  redraw_fld_win();
}

}  // namespace

void install_newmail_ui() {
  qu::newmail_hooks& h = qu::newmail();
  h.window_mapped = window_mapped;
  h.ring_bell = ring_bell;
  h.update_title = update_title;
  h.refresh_lists = refresh_lists;
  if (!h.empty_trash_folders) h.empty_trash_folders = empty_trash_folders;
}
