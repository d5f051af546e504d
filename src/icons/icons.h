// Built-in pictures as XPM data, and the window icons made from them.
#pragma once

extern const char* const mail_icon_xpm[];
extern const char* const nomail_icon_xpm[];
extern const char* const compose_icon_xpm[];
extern const char* const abook_icon_xpm[];

enum icon_id { ICON_MAIL, ICON_NOMAIL, ICON_COMPOSE, ICON_ABOOK, ICON_COUNT };

// Creates the window icons with their shape masks (needs the display). Returns 0 or -1.
int create_icons();
// The pixmap and mask of an icon (0 when not created); as X ids.
unsigned long icon_pixmap(icon_id id);
unsigned long icon_mask(icon_id id);
