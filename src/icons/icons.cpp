#include "icons/icons.h"

#include <forms.h>
#include <X11/xpm.h>

namespace {
Pixmap pixmaps[ICON_COUNT];
Pixmap masks[ICON_COUNT];
const char* const* const data[ICON_COUNT] = {mail_icon_xpm, nomail_icon_xpm, compose_icon_xpm,
                                              abook_icon_xpm};
}  // namespace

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
