/*
 * Serves built-in XPM pictures in two ways: button pictures are handed out as raw data by name,
 * while window icons are turned into server pixmaps kept in two static arrays. create_icons fills
 * those arrays once a display is open, and the getters just read them, giving 0 before that.
 */
#include "icons/icons.h"

#include <cctype>
#include <cstring>
#include <string>

#include <forms.h>
#include <X11/xpm.h>

namespace {
// Indexed by icon_id; static storage starts as 0, which stands for "not created".
Pixmap pixmaps[ICON_COUNT];
Pixmap masks[ICON_COUNT];
// The order must follow enum icon_id, since the index picks the picture.
const char* const* const data[ICON_COUNT] = {mail_icon_xpm, nomail_icon_xpm, compose_icon_xpm,
                                              abook_icon_xpm};
}  // namespace

// The name is lowered first, so "Reply" finds "reply".
const char* const* button_picture(const char* name) {
  static const struct {
    const char* name;
    const char* const* data;
  } pictures[] = {
      {"exit", exit_button_xpm},       {"edit", edit_button_xpm},
      {"compose", compose_button_xpm}, {"view", view_button_xpm},
      {"print", print_button_xpm},     {"reply", reply_button_xpm},
      {"forward", forward_button_xpm}, {"move", move_button_xpm},
      {"delete", delete_button_xpm},   {"retrieve", retrieve_button_xpm},
      {"send", send_button_xpm},       {"save", save_button_xpm},
      {"abort", abort_button_xpm},     {"help", help_button_xpm},
  };
  if (!name) return nullptr;
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& p : pictures)
    if (lower == p.name) return p.data;
  return nullptr;
}

// Icons that exist are skipped, so calling again retries just the missing ones. One failure does
// not stop the rest, but the result is then -1.
int create_icons() {
  Display* d = fl_get_display();
  if (!d) return -1;
  int rc = 0;
  for (int i = 0; i < ICON_COUNT; ++i) {
    if (pixmaps[i]) continue;
    if (XpmCreatePixmapFromData(d, fl_root, const_cast<char**>(data[i]), &pixmaps[i], &masks[i],
                                nullptr) != XpmSuccess)
      rc = -1;
  }
  return rc;
}

unsigned long icon_pixmap(icon_id id) { return pixmaps[id]; }
unsigned long icon_mask(icon_id id) { return masks[id]; }
