// The "Signature" window (Misc -> Signature) and the pop-up that lets the user pick a signature
// for a message. The commands behind them are in msgwin/sign.h.
// No toolkit header here: tests include this file.
#pragma once

#include <string>
#include <vector>

struct sign_rec;

// Opens the window on "default" (or the first signature); raises it when it is open.
void sign_edit();
// The pop-up "Signatures" over `form` (an FL_FORM, or null): the signature chosen, or null.
// The composer installs it as the core's chooser (qu::set_sign_chooser).
sign_rec* pup_choose_sign(void* form);

namespace qu {

// What the window shows, for tests.
struct sign_window_contents {
  bool open = false;
  std::vector<std::string> names;  // the list, in order
  std::string selected;            // the chosen line
  std::string field, rule, text;
  bool text_changed = false;
  int sattach = 0;
  bool prefix = false;
  std::string fortune;
  std::string window;  // the X window id, for xdotool
};
sign_window_contents get_sign_window_contents();

}  // namespace qu
