// Built-in pictures as XPM data, and the window icons made from them.
#pragma once

extern const char* const mail_icon_xpm[];
extern const char* const nomail_icon_xpm[];
extern const char* const compose_icon_xpm[];
extern const char* const abook_icon_xpm[];

// The main window's button pictures (buttons_data.cpp, drawn by tools/make_button_icons.py).
extern const char* const exit_button_xpm[], *const edit_button_xpm[], *const compose_button_xpm[],
    *const view_button_xpm[], *const print_button_xpm[], *const reply_button_xpm[],
    *const forward_button_xpm[], *const move_button_xpm[], *const delete_button_xpm[],
    *const retrieve_button_xpm[], *const send_button_xpm[], *const save_button_xpm[],
    *const abort_button_xpm[], *const help_button_xpm[];
// The same (24 x 24), by the button's name in lower case ("exit",
// "reply" ...); null for a name without one.
const char* const* button_picture(const char* name);

enum icon_id { ICON_MAIL, ICON_NOMAIL, ICON_COMPOSE, ICON_ABOOK, ICON_COUNT };

// Creates the window icons with their shape masks (needs the display). Returns 0 or -1.
int create_icons();
// The pixmap and mask of an icon (0 when not created); as X ids.
unsigned long icon_pixmap(icon_id id);
unsigned long icon_mask(icon_id id);
