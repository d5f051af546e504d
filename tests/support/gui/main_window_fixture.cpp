/*
 * Builds and shows the main window's form, then opens the inbox as current folder before the list
 * and title are redrawn; also closes message windows between tests.
 */
#include "main_window_fixture.h"

#include "app/main_window_ui.h"
#include "msgwin/msg_view_ui.h"
#include "support/gui/gui_support.h"
#include "store/records.h"

#include <forms.h>

namespace qu::test {

int show_main_window_on_inbox() {
  fbrowsersize = 180;
  create_main_form();
  fl_set_form_position(main_form, 0, 0);
  fl_show_form(main_form, FL_PLACE_POSITION, FL_FULLBORDER, "Quenda");
  install_list_handlers();
  current_folder = inbox;
  int r = inbox->open(inbox, 0);
  current_index = 0;
  redraw_folders();
  update_title();
  return r;
}

void close_message_windows() {
  for (int i = 0; i < MAX_MSG_WINDOWS; ++i)
    if (mf_arr[i]) {
      // The busy mark goes first, so end_msg() finds no busy window.
      mf_arr[i]->mode &= ~MW_BUSY;
      end_msg(i);
    }
  pump_events(20);
}

}  // namespace qu::test
