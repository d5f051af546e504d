// The main window's lists: building the form, redrawing lines from the records, clicks, keys,
// dragging messages onto folders and dragging the boundary between the two lists.
#include "app/main_window_ui.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/lists.h"
#include "app/message_move.h"
#include "app/port_ui.h"
#include "app/shutdown.h"
#include "base/report.h"
#include "base/window_port.h"
#include "transport/imap.h"
#include "config/cfgfile.h"
#include "config/identity.h"
#include "msgwin/compose.h"
#include "msgwin/compose_ui.h"
#include "msgwin/msg.h"
#include "msgwin/msg_view_ui.h"
#include "store/folders.h"
#include "store/sort.h"

#include <forms.h>
#include <X11/cursorfont.h>

#include "icons/icons.h"
#include "transport/log_ui.h"

// Builds the main form and turns mouse and key events on its two lists into commands on folders
// and messages. Browser lines count from 1 and mirror mailbox and the message chain of
// current_folder, so line n stands for index n - 1 and a list has to be sorted before it is
// filled. Menus, picture buttons and pop-ups gather the selected lines into a command context and
// hand it to the shared command table. The form comes first, then its window, and only then the
// pop-ups, which are attached to that window.
FL_OBJECT* b_folders = nullptr;
FL_OBJECT* b_messages = nullptr;
FL_OBJECT* f_button = nullptr;
// Width of the folder list in pixels. Dragging the boundary updates it, and create_main_form
// replaces a value outside 80 to 300 by 180.
int fbrowsersize = 180;
// Set only while the folder pop-up is open; fold_pup_cb reads it to learn which folder was
// clicked, which need not be the current one.
folder_rec* chfld = nullptr;

namespace {

FL_OBJECT* status_obj = nullptr;
FL_OBJECT* abort_obj = nullptr;
FL_OBJECT* menu_folders = nullptr;
FL_OBJECT* misc_menu = nullptr;
std::string status_text;
// Pop-up ids of the Folder, Message and Send menus. -1 means not created, and the list handlers
// test for that before opening one.
int fpup = -1, mpup = -1, spup = -1;

// Both lists and the boundary share this top and height: 70 + 510 = 580, which leaves 5 pixels
// above the status box at 585.
constexpr int list_y = 70;
constexpr int list_h = 510;

// The chosen messages of the message list, and the folder a folder pop-up was opened on.
qu::command_context list_context(folder_rec* folder = nullptr) {
  qu::command_context c;
  c.folder = folder;
  // Without a list or an open folder the selection stays empty, but the folder is still passed on.
  if (!b_messages || !current_folder) return c;
  int n = fl_get_browser_maxline(b_messages);
  for (int line = 1; line <= n; ++line)
    if (fl_isselected_browser_line(b_messages, line))
      if (msg_rec* m = get_msg_by_index(current_folder, line - 1)) c.selected.push_back(m);
  return c;
}

// The items of one menu of the command table, in the toolkit's menu syntax.
std::string menu_items(const char* menu, unsigned skip = 0) {
  // Items are joined with "|", and "%l" draws a line below an item: A, B with CMD_LINE_AFTER, and
  // C give "A|B%l|C". Commands with a flag in skip are left out, which shifts the numbers of the
  // items after them.
  std::string items;
  for (const qu::command* c : qu::menu_commands(menu)) {
    if (c->flags & skip) continue;
    if (!items.empty()) items += "|";
    items += qu::command_label(*c);
    if (c->flags & qu::CMD_LINE_AFTER) items += "%l";
  }
  return items;
}

// The menus carry the index of their name in main_menus() as the callback argument.
void cb_menu(FL_OBJECT* obj, long arg) {
  // The selection is read at the moment of the click. fl_get_menu gives the item's number counted
  // from 1, the same numbering the pop-ups use.
  qu::command_context ctx = list_context();
  qu::run_menu_item(qu::main_menus()[arg], fl_get_menu(obj), ctx);
}

FL_OBJECT* add_menu(int x, int w, long menu) {
  const char* label = qu::main_menus()[menu];
  FL_OBJECT* m = fl_add_menu(FL_PULLDOWN_MENU, x, 2, w, 18, label);
  fl_set_object_boxtype(m, FL_FLAT_BOX);
  fl_set_menu(m, menu_items(label).c_str());
  // menu_items was called without a skip mask, so the menu holds the whole command list and
  // toolkit item i + 1 is items[i]. The modes and shortcuts set below depend on that.
  std::vector<const qu::command*> items = qu::menu_commands(label);
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i]->flags & qu::CMD_TOGGLE)
      fl_set_menu_item_mode(m, static_cast<int>(i + 1), FL_PUP_BOX);
  for (size_t i = 0; i < items.size(); ++i)
    if (*items[i]->item_keys)
      fl_set_menu_item_shortcut(m, static_cast<int>(i + 1), items[i]->item_keys);
  if (*qu::menu_shortcut(label)) fl_set_object_shortcut(m, qu::menu_shortcut(label), 1);
  fl_set_object_callback(m, cb_menu, menu);
  fl_set_object_gravity(m, FL_NorthWest, FL_NorthWest);
  return m;
}

// The picture buttons carry their place in main_buttons() as the callback argument.
void cb_button(FL_OBJECT* obj, long arg) {
  qu::command_context ctx = list_context();
  // The mouse button number goes along, so a command can tell a left click from a middle or right
  // one.
  qu::run_button(qu::main_buttons()[arg], ctx, fl_get_button_numb(obj));
}

// Kept in the order of main_buttons(), because main_button_object finds a button by the same index
// in both.
std::vector<FL_OBJECT*> button_objects;
FL_OBJECT* menu_objects[6] = {};

constexpr int button_x0 = 5, button_step = 40, button_y = 20, button_w = 35, button_h = 33;

// The bar of picture buttons, left to right, with their names below them, their tool tips and
// their keys.
void add_buttons() {
  std::span<const qu::button_command> buttons = qu::main_buttons();
  button_objects.clear();
  for (size_t i = 0; i < buttons.size(); ++i) {
    const qu::button_command& b = buttons[i];
    // A step of 40 with a width of 35 leaves gaps of 5 pixels; the third button (i = 2) starts at
    // 5 + 2 * 40 = 85.
    int x = button_x0 + static_cast<int>(i) * button_step;
    FL_OBJECT* ob = fl_add_pixmapbutton(FL_NORMAL_BUTTON, x, button_y, button_w, button_h, b.name);
    if (const char* const* picture = button_picture(b.name))
      fl_set_pixmapbutton_data(ob, const_cast<char**>(picture));
    fl_set_object_lalign(ob, FL_ALIGN_BOTTOM);
    fl_set_object_lsize(ob, FL_TINY_SIZE);
    fl_set_object_helper(ob, b.help);
    fl_set_object_shortcut(ob, b.keys, 1);
    // The bits stand for the left, middle and right mouse button; without them the button would
    // not react to all three.
    fl_set_button_mouse_buttons(ob, 1 | 2 | 4);
    fl_set_object_callback(ob, cb_button, static_cast<long>(i));
    fl_set_object_gravity(ob, FL_NorthWest, FL_NorthWest);
    // The button that works while a command runs is remembered, because main_form_set_busy
    // switches it the opposite way to the other controls.
    if (b.flags & qu::BTN_WHILE_BUSY) abort_obj = ob;
    button_objects.push_back(ob);
  }
}

// The pop-ups run the same commands as the menu of the same name.
int run_popup_item(const char* menu, int item, folder_rec* folder = nullptr) {
  // fl_dopup gives a number below 1 when the pop-up is closed without a choice; no command is run
  // then.
  if (item <= 0) return item;
  qu::command_context ctx = list_context(folder);
  qu::run_menu_item(menu, item, ctx);
  return item;
}

// Asks the server for the present state of the keys. Used where a handler has no X event to read
// the modifier from.
bool shift_held() {
  FL_Coord x, y;
  unsigned keymask = 0;
  fl_get_mouse(&x, &y, &keymask);
  return keymask & ShiftMask;
}

// A line outside the list, such as 0, only clears the selection.
void select_only(FL_OBJECT* ob, int line) {
  fl_deselect_browser(ob);
  if (line >= 1 && line <= fl_get_browser_maxline(ob)) fl_select_browser_line(ob, line);
}

// The font each list was given, kept because line_height measures with it to convert between
// pixels and lines.
struct list_font {
  int style = FL_FIXED_STYLE;
  int size = FL_NORMAL_SIZE;
};
list_font folders_font, messages_font;

// Font and colours of a list from the settings of its area ("Folders", "Messages").
void style_list(FL_OBJECT* ob, const char* area, int default_style, list_font* font) {
  // The area name is the prefix of the setting: "Folders" reads FoldersFSize, FoldersFStyle,
  // FoldersBgCol and FoldersFgCol.
  std::string a = area;
  font->size = b_getcfg_int(conf_name, (a + "FSize").c_str(), FL_NORMAL_SIZE);
  font->style = b_getcfg_int(conf_name, (a + "FStyle").c_str(), default_style);
  fl_set_browser_fontsize(ob, font->size);
  fl_set_browser_fontstyle(ob, font->style);
  fl_set_object_color(ob, b_getcfg_int(conf_name, (a + "BgCol").c_str(), FL_MCOL),
                      b_getcfg_int(conf_name, (a + "FgCol").c_str(), FL_YELLOW));
}

// The result is at least 1 because browser_line_at divides by it.
int line_height(FL_OBJECT* ob) {
  const list_font& f = ob == b_folders ? folders_font : messages_font;
  int asc = 0, desc = 0;
  return std::max(1, fl_get_char_height(f.style, f.size, &asc, &desc));
}

// The right and bottom edges do not belong to the object, so a point on a shared edge is inside
// only one of two neighbours.
bool inside(FL_OBJECT* ob, int mx, int my) {
  return mx >= ob->x && mx < ob->x + ob->w && my >= ob->y && my < ob->y + ob->h;
}

void set_form_cursor(int shape) {
  if (main_form && main_form->window) fl_set_cursor(main_form->window, shape);
}

void show_msg_status(msg_rec* msg) {
  if (msg) display_msg(MSG_STAT, nullptr, "%s", msg_status_text(msg).c_str());
}

void not_yet(const char* what) { qu::not_available(what); }

// ---- the message list -----------------------------------------------------------------------------

void make_current(int line) {
  // A line without a message leaves the current message as it was. Otherwise message and index
  // change together before the old and the new line are redrawn, so both are drawn from the new
  // state.
  msg_rec* m = get_msg_by_index(current_folder, line - 1);
  if (!m) return;
  msg_rec* old = current_message;
  current_message = m;
  current_index = line - 1;
  if (old && old != m) redraw_msg(old);
  redraw_msg(m);
  show_msg_status(m);
}

// 0 no drag, 1 dragging outside the folder list, 2 dragging over the folder list, -1 the middle or
// right button went down, so motion starts no drag until the release.
int drag_state = 0;
// A plain click on one of several selected lines keeps them selected, so that they can be
// dragged together; only when the button comes up without a drag is that line alone selected.
int pending_line = 0;

int selected_count(FL_OBJECT* ob) {
  int n = 0;
  for (int line = 1; line <= fl_get_browser_maxline(ob); ++line)
    n += fl_isselected_browser_line(ob, line) ? 1 : 0;
  return n;
}

// Runs before the toolkit's own handling; returning 1 keeps the event from the browser. It is also
// installed on the browser's child objects, so it works on b_messages and not on the object it is
// handed.
int messages_pre(FL_OBJECT*, int event, FL_Coord mx, FL_Coord my, int key, void* xev) {
  FL_OBJECT* ob = b_messages;
  if (!current_folder || fl_get_browser_maxline(ob) == 0) return 0;
  switch (event) {
    case FL_PUSH: {
      pending_line = 0;
      if (key == FL_MIDDLE_MOUSE || key == FL_RIGHT_MOUSE) drag_state = -1;
      unsigned state = xev ? static_cast<XButtonEvent*>(xev)->state : 0;
      if (key != FL_LEFT_MOUSE || (state & (ShiftMask | ControlMask))) return 0;
      FL_Coord x, y, w, h;
      fl_get_browser_dimension(ob, &x, &y, &w, &h);
      int line = mx >= x && mx < x + w ? browser_line_at(ob, my) : 0;
      if (line < 1 || line > fl_get_browser_maxline(ob) || !fl_isselected_browser_line(ob, line) ||
          selected_count(ob) < 2)
        return 0;
      pending_line = line;
      make_current(line);
      return 1;  // the list itself would select this line alone
    }
    case FL_MOTION:
    case FL_UPDATE: {
      if (drag_state < 0) return 0;
      bool shift = xev ? (static_cast<XMotionEvent*>(xev)->state & ShiftMask) : shift_held();
      bool in_folders = inside(b_folders, mx, my);
      // A drag begins only when the pointer reaches the folder list. Until then motion goes on to
      // the browser as usual.
      if (drag_state == 0) {
        if (!in_folders) return 0;
        drag_state = 2;
        // The drop takes the selected lines, so the line of the current message is selected here
        // to be among them.
        if (current_message) fl_select_browser_line(ob, current_index + 1);
        set_form_cursor(shift ? XC_exchange : XC_hand2);
      } else if (drag_state == 1) {
        if (in_folders) {
          drag_state = 2;
          set_form_cursor(shift ? XC_exchange : XC_hand2);
        }
      } else if (drag_state == 2) {
        if (!in_folders) {
          drag_state = 1;
          set_form_cursor(XC_crosshair);
        } else {
          // Highlights the folder under the pointer as the drop target; redraw_fld_win puts the
          // highlight back on the current folder after the drop.
          int line = browser_line_at(b_folders, my);
          if (line >= 1 && line <= fl_get_browser_maxline(b_folders))
            fl_select_browser_line(b_folders, line);
        }
      }
      return 1;
    }
    case FL_RELEASE: {
      // Both states are copied and cleared first, so whichever way this case is left, no drag or
      // pending click remains for the next press.
      int state = drag_state;
      drag_state = 0;
      int pending = pending_line;
      pending_line = 0;
      // The button came up inside the list without a drag, so the click kept back at the press is
      // now carried out and selects its line alone.
      if (pending && state == 0 && inside(ob, mx, my)) {
        select_only(ob, pending);
        return 1;
      }
      // Motion may reach the toolkit only as the final position (a fast drag): a left-button
      // release outside the message list is a drop all the same.
      if (state == 0 && key == FL_LEFT_MOUSE && !inside(ob, mx, my))
        state = inside(b_folders, mx, my) ? 2 : 1;
      // Covers a plain click in the list (0) and the release of a middle or right button (-1); the
      // browser handles these.
      if (state <= 0) return 0;
      set_form_cursor(FL_DEFAULT_CURSOR);
      if (state == 1) {
        fl_ringbell(100);
        return 1;
      }
      // The target is worked out from the release position, not from the highlighted line, and
      // must be a valid place in mailbox. Below the last folder the bell rings and nothing is
      // moved.
      int line = browser_line_at(b_folders, my);
      // Shift counts at the moment of the release, so the choice between copy and move can still
      // change during the drag.
      bool copy = xev ? (static_cast<XButtonEvent*>(xev)->state & ShiftMask) : shift_held();
      if (line < 1 || line > folders_num || !inside(b_folders, mx, my)) {
        fl_ringbell(100);
        redraw_fld_win();
        return 1;
      }
      folder_rec* target = mailbox[line - 1];
      if (copy)
        copy_messages(target);
      else
        move_messages(target);
      redraw_fld_win();
      return 1;
    }
    default:
      // While a drag is under way other events are kept from the browser.
      return drag_state > 0 ? 1 : 0;
  }
}

int messages_post(FL_OBJECT* ob, int event, FL_Coord, FL_Coord, int key, void* xev) {
  if (!current_folder) return 0;
  if (event == FL_PUSH) {
    // Runs after the browser has changed its selection. fl_get_browser is negative for a line that
    // was just deselected, hence the absolute value.
    int line = std::abs(fl_get_browser(ob));
    if (line < 1) return 0;
    unsigned state = xev ? static_cast<XButtonEvent*>(xev)->state : 0;
    if (key == FL_LEFT_MOUSE && (state & ShiftMask) && current_message) {
      int a = std::min(line, current_index + 1), b = std::max(line, current_index + 1);
      for (int i = a; i <= b; ++i) fl_select_browser_line(ob, i);
      return 0;
    }
    // The browser has already toggled the clicked line; the current line is added so that it stays
    // part of the selection.
    if (key == FL_LEFT_MOUSE && (state & ControlMask)) {
      if (current_message) fl_select_browser_line(ob, current_index + 1);
      return 0;
    }
    make_current(line);
    select_only(ob, line);
    if (key == FL_MIDDLE_MOUSE && current_message) view_msg(current_message, 1);
    // The clicked line is already current and the only one selected, so the pop-up's command works
    // on it.
    if (key == FL_RIGHT_MOUSE && mpup >= 0) mesg_pup_cb(fl_dopup(mpup));
  } else if (event == FL_KEYPRESS) {
    if (key == XK_Up || key == XK_Down) {
      // At the first or last line the new line falls outside the list and the key does nothing.
      int line = current_index + 1 + (key == XK_Up ? -1 : 1);
      if (line >= 1 && line <= fl_get_browser_maxline(ob)) {
        make_current(line);
        select_only(ob, line);
        fl_show_browser_line(ob, line);
      }
    } else if (key == XK_F1) {
      not_yet("Information");
    }
  }
  return 0;
}

// ---- the folder list ------------------------------------------------------------------------------

int folders_post(FL_OBJECT* ob, int event, FL_Coord, FL_Coord my, int key, void*) {
  if (event == FL_KEYPRESS && key == XK_F1) {
    not_yet("Information");
    return 0;
  }
  if (event != FL_PUSH) return 0;
  // The folder is taken from the pointer position and not from the browser's selection. A click
  // below the last folder is ignored.
  int line = browser_line_at(ob, my);
  if (line < 1 || line > folders_num) return 0;
  folder_rec* f = mailbox[line - 1];
  display_fld_status(f);
  if (key == FL_RIGHT_MOUSE && fpup >= 0) {
    // fold_pup_cb reads chfld after fl_dopup returns, so it is set before and cleared after the
    // whole call.
    chfld = f;
    fold_pup_cb(fl_dopup(fpup));
    chfld = nullptr;
  } else if (key == FL_MIDDLE_MOUSE) {
    open_current_folder(f, shift_held() ? 1 : 0);
  }
  return 0;
}

// ---- the boundary between the lists -----------------------------------------------------------------

GC xor_gc = nullptr;
// Where the boundary mark is drawn at present, -1 when there is none. The same position is needed
// again to erase it.
int mark_x = -1;
bool boundary_drag = false;

// Draws by exclusive or: a second call with the same x restores the picture. Each drawn mark
// therefore needs exactly one more call at its position before it moves or the drag ends.
void draw_mark(int x) {
  if (!main_form || !main_form->window) return;
  Display* d = fl_get_display();
  if (!xor_gc) {
    XGCValues v;
    v.function = GXxor;
    v.foreground = WhitePixel(d, fl_screen) ^ BlackPixel(d, fl_screen);
    // Lets the mark show across child windows lying on the form instead of being clipped by them.
    v.subwindow_mode = IncludeInferiors;
    xor_gc = XCreateGC(d, main_form->window, GCFunction | GCForeground | GCSubwindowMode, &v);
  }
  int y0 = b_folders->y, y1 = b_folders->y + b_folders->h;
  for (int dx = -1; dx <= 1; ++dx) XDrawLine(d, main_form->window, xor_gc, x + dx, y0, x + dx, y1);
  XFlush(d);
}

// The toolkit rescales an object that has a gravity while it is being resized; place it without
// one and give it back afterwards.
void place(FL_OBJECT* ob, int x, int y, int w, int h, unsigned nw, unsigned se) {
  fl_set_object_gravity(ob, FL_NoGravity, FL_NoGravity);
  fl_set_object_geometry(ob, x, y, w, h);
  fl_set_object_gravity(ob, nw, se);
}

// Sets the three objects side by side as create_main_form does. In a form 778 wide, a width of 200
// puts the boundary at 205 and the message list at 207 with width 778 - 200 - 15 = 563. The new
// width is also written to the configuration.
void apply_boundary(int width) {
  fl_freeze_form(main_form);
  place(b_folders, b_folders->x, b_folders->y, width, b_folders->h, FL_NorthWest, FL_SouthWest);
  place(b_messages, width + 7, b_messages->y, main_form->w - width - 15, b_messages->h, FL_NorthWest,
        FL_SouthEast);
  place(f_button, width + 5, f_button->y, f_button->w, f_button->h, FL_NorthWest, FL_SouthWest);
  fl_unfreeze_form(main_form);
  fbrowsersize = width;
  b_putcfg_int(conf_name, "fbrowser", width);
}

int boundary_handle(FL_OBJECT* ob, int event, FL_Coord mx, FL_Coord my, int key, void*) {
  switch (event) {
    case FL_DRAW:
      fl_drw_box(FL_FLAT_BOX, ob->x, ob->y, ob->w, ob->h, FL_COL1, 0);
      return 0;
    case FL_ENTER:
      set_form_cursor(XC_sb_h_double_arrow);
      return 0;
    case FL_LEAVE:
      // The strip is only 2 pixels wide, so the pointer soon leaves it during a drag; the cursor
      // has to stay until the drag ends.
      if (!boundary_drag) set_form_cursor(FL_DEFAULT_CURSOR);
      return 0;
    case FL_PUSH:
      if (key != FL_LEFT_MOUSE) return 0;
      boundary_drag = true;
      mark_x = mx;
      draw_mark(mark_x);
      return 0;
    case FL_MOTION:
    case FL_UPDATE: {
      if (!boundary_drag) return 0;
      // The width is measured from the left edge of the folder list: with the list at 5, a pointer
      // at 205 means 200.
      int width = mx - static_cast<int>(b_folders->x);
      bool ok = width >= 80 && width <= 300 && my >= b_folders->y && my < b_folders->y + b_folders->h;
      // Erases the old mark before the range is looked at, so a cancelled drag leaves no mark
      // behind.
      draw_mark(mark_x);
      // Leaving the range of 80 to 300 or the height of the lists ends the drag, and the old width
      // stays.
      if (!ok) {
        boundary_drag = false;
        mark_x = -1;
        set_form_cursor(FL_DEFAULT_CURSOR);
        return 0;
      }
      mark_x = mx;
      draw_mark(mark_x);
      return 0;
    }
    case FL_RELEASE: {
      if (!boundary_drag) return 0;
      boundary_drag = false;
      draw_mark(mark_x);
      int width = mx - static_cast<int>(b_folders->x);
      mark_x = -1;
      set_form_cursor(FL_DEFAULT_CURSOR);
      // An unchanged width is skipped, which saves a new layout and a write to the configuration.
      if (width != b_folders->w && width >= 80 && width <= 300) apply_boundary(width);
      return 0;
    }
    default:
      return 0;
  }
}

void cb_folders(FL_OBJECT* ob, long) {
  int line = std::abs(fl_get_browser(ob));
  if (line >= 1 && line <= folders_num) display_fld_status(mailbox[line - 1]);
}

void set_folder_menu_items() {
  if (!menu_folders || !current_folder) return;
  // Items 2 and 3 of the Folder menu are greyed while a system folder is open. They are addressed
  // by position, so a change to the order of that menu in the command table has to be followed
  // here.
  unsigned mode = (current_folder->status & FF_SYSTEM) ? FL_PUP_GREY : FL_PUP_NONE;
  fl_set_menu_item_mode(menu_folders, 2, mode);
  fl_set_menu_item_mode(menu_folders, 3, mode);
}

}  // namespace

// ---- building ---------------------------------------------------------------------------------------

int misc_command(int item) {
  // Runs an item of the Misc menu by its number, counted from 1, with the present selection, as a
  // click in the menu would.
  qu::command_context ctx = list_context();
  return qu::run_menu_item("Misc", item, ctx);
}

FL_OBJECT* misc_menu_object() { return misc_menu; }

FL_OBJECT* main_menu_object(const char* name) {
  // menu_objects is filled in the order of main_menus(), so the index of the name is the index of
  // the object. An unknown name, or a call before the form is built, gives a null pointer.
  std::span<const char* const> menus = qu::main_menus();
  for (size_t i = 0; i < menus.size() && i < std::size(menu_objects); ++i)
    if (std::strcmp(menus[i], name) == 0) return menu_objects[i];
  return nullptr;
}

FL_OBJECT* main_button_object(const char* name) {
  std::span<const qu::button_command> buttons = qu::main_buttons();
  for (size_t i = 0; i < buttons.size() && i < button_objects.size(); ++i)
    if (std::strcmp(buttons[i].name, name) == 0) return button_objects[i];
  return nullptr;
}

// After the IMAP session opened or ended: the menu item says what it does next, and the
// lists show the folders there are now.
void imap_connection_changed(int connected) {
  // Closing the session on the way out: the lists are not shown again, so reopening the inbox
  // and redrawing them would only cost time.
  if (shutting_down()) return;
  if (misc_menu)
    fl_replace_menu_item(misc_menu, MISC_IMAP, connected ? "IMAP disconnect" : "IMAP connect");
  // When the session has ended, the local inbox is opened if no folder is open or the inbox
  // already was; another open folder is left alone.
  if (!connected && inbox && (!current_folder || current_folder == inbox)) open_current_folder(inbox, 0);
  redraw_fld_win();
  update_title();
}

int default_folder_list_width() {
  read_list_columns();
  // Negative widths count as 0. The defaults 11, 4 and 4 give 1 + 19 = 20 characters; at 8 pixels
  // each that makes 20 * 8 + 32 = 192, within the limits the boundary drag also keeps.
  int chars = 1 + std::max(show_fld.foldlen, 0) + std::max(show_fld.fnumlen, 0) +
              std::max(show_fld.funrlen, 0);
  int size = b_getcfg_int(conf_name, "FoldersFSize", FL_NORMAL_SIZE);
  int style = b_getcfg_int(conf_name, "FoldersFStyle", FL_FIXEDBOLD_STYLE);
  int cw = std::max(fl_get_string_width(style, size, "M", 1), 1);
  // frame and margins of the list (about 10) and its scrollbar (about 20)
  return std::clamp(chars * cw + 32, 80, 300);
}

int default_main_window_width(int folder_list_width) {
  read_list_columns();
  const msg_columns& c = show_msg;
  // The columns other than the subject: the defaults give 2 + 1 + 13 + 5 + 18 + 1 = 40 characters.
  // With 8 pixel characters, a folder list of 192 and 60 characters of subject, the width becomes
  // 192 + 15 + 100 * 8 + 32 = 1039.
  int fixed = std::max(c.statlen, 0) + 1 + std::max(c.datelen, 0) + std::max(c.sizelen, 0) +
              std::max(c.fromlen, 0) + 1;
  int subject = std::min(std::max(c.subjlen, 0), kSubjectRoom);
  int size = b_getcfg_int(conf_name, "MessagesFSize", FL_NORMAL_SIZE);
  int style = b_getcfg_int(conf_name, "MessagesFStyle", FL_FIXED_STYLE);
  int cw = std::max(fl_get_string_width(style, size, "M", 1), 1);
  // the message list's frame, margins and scrollbar (about 32), the boundary and the edges (15)
  int want = folder_list_width + 15 + (fixed + subject) * cw + 32;
  int most = kMaxWindowWidth;
  // A known screen width lowers the upper limit, though not below kMinWindowWidth.
  if (fl_scrw > 0) most = std::min(most, std::max(static_cast<int>(fl_scrw), kMinWindowWidth));
  // The upper limit is raised to the default width where needed, because std::clamp requires that
  // its lower bound not exceed its upper one. On a narrow screen the default width therefore wins.
  return std::clamp(want, kDefaultWindowWidth, std::max(most, kDefaultWindowWidth));
}

FL_FORM* create_main_form() {
  // The same limits as for the boundary drag, so a stored width that could not be dragged to is
  // not used.
  if (fbrowsersize < 80 || fbrowsersize > 300) fbrowsersize = 180;
  FL_FORM* form = fl_bgn_form(FL_UP_BOX, 778, 615);

  // The menu bar: File, Message, Folder, Send, Misc at the left, Help at the right.
  static const int bar[][2] = {{5, 40}, {45, 70}, {115, 55}, {170, 45}, {215, 45}, {725, 45}};
  FL_OBJECT** menu = menu_objects;
  for (long i = 0; i < 6; ++i) menu[i] = add_menu(bar[i][0], bar[i][1], i);
  menu_folders = menu[2];
  FL_OBJECT* misc = menu[4];
  // The log item's check mark follows the log window.
  misc_menu = misc;
  qu::imap_hooks().connection_changed = imap_connection_changed;
  set_log_menu_hook([](bool shown) {
    if (misc_menu) fl_set_menu_item_mode(misc_menu, MISC_LOG, shown ? FL_PUP_CHECK : FL_PUP_BOX);
  });
  // Help keeps its distance from the right edge when the window is resized; the other menus stay
  // at the left.
  fl_set_object_gravity(menu[5], FL_NorthEast, FL_NorthEast);

  add_buttons();

  // A hold browser keeps one line selected, the open folder. The message list is a multi browser,
  // so that several messages can be chosen for one command.
  b_folders = fl_add_browser(FL_HOLD_BROWSER, 5, list_y, fbrowsersize, list_h, "");
  fl_set_browser_hscrollbar(b_folders, FL_OFF);
  style_list(b_folders, "Folders", FL_FIXEDBOLD_STYLE, &folders_font);
  fl_set_object_gravity(b_folders, FL_NorthWest, FL_SouthWest);
  fl_set_object_callback(b_folders, cb_folders, 0);
  fl_set_browser_dblclick_callback(b_folders, cb_folders_dbl, 0);

  f_button = fl_add_free(FL_ALL_FREE, fbrowsersize + 5, list_y, 2, list_h, "", boundary_handle);
  fl_set_object_gravity(f_button, FL_NorthWest, FL_SouthWest);

  b_messages = fl_add_browser(FL_MULTI_BROWSER, fbrowsersize + 7, list_y, 763 - fbrowsersize, list_h, "");
  style_list(b_messages, "Messages", FL_FIXED_STYLE, &messages_font);
  // Tied to opposite corners, the message list takes up the whole change in width; the folder list
  // and the boundary only change in height.
  fl_set_object_gravity(b_messages, FL_NorthWest, FL_SouthEast);
  fl_set_browser_dblclick_callback(b_messages, cb_messages_dbl, 0);

  status_obj = fl_add_box(FL_DOWN_BOX, 5, 585, 768, 25, "");
  // Abort is for a running command: usable only while one runs.
  if (abort_obj) fl_deactivate_object(abort_obj);
  fl_set_object_lalign(status_obj, FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
  fl_set_object_gravity(status_obj, FL_SouthWest, FL_SouthEast);
  fl_end_form();

  main_form = form;
  // The new form has no title or icon state yet, so the total remembered for an earlier window
  // must not suppress the first update_title.
  reset_title_state();
  // The core redraws the lists through the window port.
  qu::set_window_port(&qu::gui_window_port());
  // what the message windows call back into
  qu::msgwin_host& h = qu::msgwin_hooks();
  h.next_msg = next_msg;
  h.prev_msg = prev_msg;
  h.delete_msg = delete_msg;
  h.move_message = move_message;
  return form;
}

void free_main_form() {
  if (spup >= 0) fl_freepup(spup);
  if (mpup >= 0) fl_freepup(mpup);
  if (fpup >= 0) fl_freepup(fpup);
  // Back to -1, so that create_list_popups builds them again for the next window.
  spup = mpup = fpup = -1;
  // The context was made for this form's window; draw_mark creates a new one when it next needs
  // it.
  if (xor_gc) {
    XFreeGC(fl_get_display(), xor_gc);
    xor_gc = nullptr;
  }
  if (main_form) {
    if (main_form->visible) fl_hide_form(main_form);
    fl_free_form(main_form);
  }
  main_form = nullptr;
  // The redraw functions test these pointers, so a redraw that arrives after the window is gone
  // does nothing.
  b_folders = b_messages = f_button = nullptr;
  status_obj = abort_obj = menu_folders = nullptr;
  button_objects.clear();
  for (FL_OBJECT*& m : menu_objects) m = nullptr;
  drag_state = 0;
  boundary_drag = false;
}

void install_list_handlers() {
  if (!b_messages) return;
  // The browser hands mouse motion to its text area, a child object: watch both.
  fl_set_object_prehandler(b_messages, messages_pre);
  for (FL_OBJECT* c = b_messages->child; c; c = c->nc) fl_set_object_prehandler(c, messages_pre);
  fl_set_object_posthandler(b_messages, messages_post);
  fl_set_object_posthandler(b_folders, folders_post);
}

void create_list_popups() {
  // The pop-ups need the form's window, so the form must be shown first. A second call changes
  // nothing while they exist.
  if (!main_form || !main_form->window || spup >= 0) return;
  // The Send pop-up runs its own items (%F) and hands 100 back to the Message pop-up it hangs
  // from; the Message and Folder pop-ups are run by the lists' handlers.
  std::string send = "Send%F%t|" + menu_items("Send");
  spup = fl_defpup(main_form->window, send.c_str(), send_pup_cb);
  std::string message = "Message%t|" + menu_items("Message") + "|Send%m";
  // The "%m" in the string is bound to spup, passed after it, so the Send pop-up has to be created
  // first.
  mpup = fl_defpup(main_form->window, message.c_str(), spup);
  std::string folder = "Folder%t|" + menu_items("Folder");
  fpup = fl_defpup(main_form->window, folder.c_str());
  fl_setpup_shadow(spup, 0);
  fl_setpup_shadow(mpup, 0);
  fl_setpup_shadow(fpup, 0);
}

void set_status_line(const char* text) {
  // A null text clears the line and a long one is cut to 200 characters. The text is kept even
  // without a form, so get_status_line still returns it.
  status_text = text ? text : "";
  if (status_text.size() > 200) status_text.resize(200);
  if (main_form && status_obj) fl_set_object_label(status_obj, status_text.c_str());
}

// The pointer refers to status_text and is good only until the next set_status_line.
const char* get_status_line() { return status_text.c_str(); }

void main_form_set_busy(bool on) {
  if (!main_form) return;
  // Abort and the status box are active while a command runs and inactive otherwise; the form's
  // other objects are switched the opposite way.
  for (FL_OBJECT* o = main_form->first; o; o = o->next) {
    if (o == abort_obj || o == status_obj)
      on ? fl_activate_object(o) : fl_deactivate_object(o);
    else
      on ? fl_deactivate_object(o) : fl_activate_object(o);
  }
}

void main_window_busy(bool on) {
  if (on) {
    // This also switches off the main form, which is switched on again at once so that Abort can
    // be clicked; main_form_set_busy then blocks its other controls.
    fl_deactivate_all_forms();
    if (main_form) fl_activate_form(main_form);
  } else {
    fl_activate_all_forms();
  }
  main_form_set_busy(on);
}

// ---- redrawing ------------------------------------------------------------------------------------

void display_fld_status(folder_rec* folder) {
  if (folder) display_msg(MSG_STAT, nullptr, "%s", fld_status_text(folder).c_str());
}

// Line of the folder counted from 1, or 0 when it is not in mailbox; callers take 0 as nothing to
// draw.
static int fld_line_of(folder_rec* folder) {
  for (int i = 0; i < folders_num; ++i)
    if (mailbox[i] == folder) return i + 1;
  return 0;
}

void select_fld_line(folder_rec* folder) {
  if (!b_folders) return;
  if (int line = fld_line_of(folder)) select_only(b_folders, line);
}

void redraw_fld_line(folder_rec* folder) {
  int line = fld_line_of(folder);
  if (!b_folders || !line) return;
  fl_replace_browser_line(b_folders, line, get_fld_line(folder));
  if (folder == current_folder) set_folder_menu_items();
}

void redraw_fld_win() {
  if (!b_folders) return;
  // Sorting comes first because a line's number is the folder's place in mailbox, and clicks are
  // resolved through it.
  if (!(folder_sort & FSORT_SORTED)) sort_folders();
  fl_freeze_form(main_form);
  // Clearing the browser loses the scroll position, so it is read before and set again after the
  // lines are back.
  int top = fl_get_browser_topline(b_folders);
  fl_clear_browser(b_folders);
  std::string all;  // in one call, as the message list
  for (int i = 0; i < folders_num; ++i) {
    if (i) all += '\n';
    all += get_fld_line(mailbox[i]);
  }
  if (folders_num) fl_add_browser_line(b_folders, all.c_str());
  if (int line = fld_line_of(current_folder)) fl_select_browser_line(b_folders, line);
  if (top > 0) fl_set_browser_topline(b_folders, top);
  fl_unfreeze_form(main_form);
  set_folder_menu_items();
  display_fld_status(current_folder);
}

void redraw_fld(folder_rec* folder) {
  if (!folder || (folder->status & FF_HIDDEN)) return;
  // An unsorted list means that folders may change places, so replacing one line is not enough and
  // the whole list is rebuilt.
  if (!(folder_sort & FSORT_SORTED)) {
    redraw_fld_win();
    if (folder == current_folder) redraw_msg_win();
    return;
  }
  redraw_fld_line(folder);
  if (folder == current_folder) redraw_msg_win();
  display_fld_status(folder);
}

void redraw_msg(msg_rec* msg) {
  if (!b_messages || !msg || !current_folder) return;
  int i = get_msg_index(current_folder, msg);
  // The message may not be in the open folder, or the browser may not yet have a line for it; in
  // both cases there is nothing to replace.
  if (i < 0 || i >= fl_get_browser_maxline(b_messages)) return;
  // The selection is read before the line is replaced and set again afterwards, so a redraw does
  // not drop a message from the chosen ones.
  bool selected = fl_isselected_browser_line(b_messages, i + 1);
  fl_replace_browser_line(b_messages, i + 1, get_msg_line(msg));
  if (selected) fl_select_browser_line(b_messages, i + 1);
}

// The whole list goes to the browser in one call, lines separated by line feeds: the browser
// then lays out and sizes its scroll bar once instead of once per message.
static void fill_msg_list() {
  fl_clear_browser(b_messages);
  if (!current_folder || !current_folder->messages) return;
  // Static, so that the memory of the last fill is used again for the next one.
  static std::string all;
  all.clear();
  for (msg_rec* m = current_folder->messages; m; m = m->next) {
    if (m != current_folder->messages) all += '\n';  // an empty line still counts
    all += get_msg_line(m);
  }
  fl_add_browser_line(b_messages, all.c_str());
}

void redraw_msg_win() {
  if (!b_messages) return;
  // Lines are filled in the order of the message chain, so the folder is sorted first; otherwise a
  // line would not match its index.
  if (current_folder && !(current_folder->status & FF_SORTED)) sort_folder(current_folder);
  fl_freeze_form(main_form);
  fill_msg_list();
  if (current_message) {
    // Only the current line is selected after the fill; a selection of several messages is lost
    // here. current_index is used as it stands and must already fit the sorted folder.
    select_only(b_messages, current_index + 1);
    fl_show_browser_line(b_messages, current_index + 1);
  }
  fl_unfreeze_form(main_form);
  display_fld_status(current_folder);
}

void restore_msg_win() {
  if (!b_messages) return;
  if (current_folder && !(current_folder->status & FF_SORTED)) sort_folder(current_folder);
  // Unlike redraw_msg_win, this keeps the scroll position instead of scrolling to the current
  // message.
  int top = fl_get_browser_topline(b_messages);
  if (!current_message && current_folder) current_message = current_folder->messages;
  // The index is worked out again from the message, as sorting may have moved it. A message that
  // is not found counts as index 0.
  current_index = std::max(0, get_msg_index(current_folder, current_message));
  fl_freeze_form(main_form);
  fill_msg_list();
  // The list may have become shorter; a top line beyond its end is not restored.
  if (top > 0 && top <= fl_get_browser_maxline(b_messages)) fl_set_browser_topline(b_messages, top);
  if (current_message) select_only(b_messages, current_index + 1);
  fl_unfreeze_form(main_form);
  display_fld_status(current_folder);
}

void redraw_folders() {
  if (!b_folders) return;
  redraw_fld_win();
  if (current_folder && !(current_folder->status & FF_SORTED)) sort_folder(current_folder);
  // Here the index is kept and the message is looked up from it, the reverse of restore_msg_win.
  // Index 0, or one past the end, falls back to the first message, or to none in an empty folder.
  current_message = current_index > 0 ? get_msg_by_index(current_folder, current_index) : nullptr;
  if (!current_message) {
    current_index = 0;
    current_message = current_folder ? current_folder->messages : nullptr;
  }
  fl_freeze_form(main_form);
  fill_msg_list();
  if (current_message) {
    select_only(b_messages, current_index + 1);
    fl_show_browser_line(b_messages, current_index + 1);
  }
  fl_unfreeze_form(main_form);
  display_fld_status(current_folder);
}

void set_main_icon(int has_mail, const char* title) {
  if (!main_form) return;
  icon_id id = has_mail ? ICON_MAIL : ICON_NOMAIL;
  if (icon_pixmap(id)) fl_set_form_icon(main_form, icon_pixmap(id), icon_mask(id));
  // A null title or one of fewer than two characters leaves the title as it is; only the icon is
  // changed.
  if (title && strlen(title) > 1) {
    fl_set_form_title(main_form, title);
    if (main_form->window) XSetIconName(fl_get_display(), main_form->window, title);
  }
}

void update_title() {
  // next_title remembers the total it is given, so the same total does not set the title again. An
  // icon of -1 changes the title but keeps the icon.
  title_change c = next_title(get_total_unread());
  if (!c.changed || !main_form) return;
  if (c.icon >= 0) {
    set_main_icon(c.icon, c.title.c_str());
  } else {
    fl_set_form_title(main_form, c.title.c_str());
    if (main_form->window) XSetIconName(fl_get_display(), main_form->window, c.title.c_str());
  }
}

void cb_folders_dbl(FL_OBJECT* ob, long) {
  int line = std::abs(fl_get_browser(ob));
  if (line < 1 || line > folders_num) return;
  open_current_folder(mailbox[line - 1], shift_held() ? 1 : 0);
}

void cb_messages_dbl(FL_OBJECT*, long) {
  // The first click of the pair has already made the line current through messages_post, so the
  // line is not looked up here.
  if (!current_message) return;
  // Drafts open in the editor themselves. A template is edited through the message made from it,
  // and nothing opens if none could be made. Messages in other folders are only viewed.
  if (current_folder == draft) {
    edit_msg(current_message);
  } else if (current_folder == templ) {
    if (msg_rec* copy = qu::message_from_template(current_message)) edit_msg(copy);
  } else
    view_msg(current_message, 1);
}

// The selection is collected into a list before the messages start to move, so lines that
// disappear meanwhile do not disturb it.
void move_messages(folder_rec* folder) { move_messages(folder, list_context().selected); }
void copy_messages(folder_rec* folder) { copy_messages(folder, list_context().selected); }

int browser_line_at(FL_OBJECT* ob, int my) {
  FL_Coord x, y, w, h;
  fl_get_browser_dimension(ob, &x, &y, &w, &h);
  if (my < y || my >= y + h) return 0;
  return (my - y + static_cast<int>(fl_get_browser_yoffset(ob))) / line_height(ob) + 1;
}

int browser_line_y(FL_OBJECT* ob, int line) {
  FL_Coord x, y, w, h;
  fl_get_browser_dimension(ob, &x, &y, &w, &h);
  int lh = line_height(ob);
  return y + (line - 1) * lh + lh / 2 - static_cast<int>(fl_get_browser_yoffset(ob));
}

int send_pup_cb(int item) {
  // The command runs here. The fixed 100 tells mesg_pup_cb that the choice was made in the Send
  // pop-up, whose item numbers would otherwise be taken for Message items.
  run_popup_item("Send", item);
  return 100;
}

int mesg_pup_cb(int item) {
  if (item == 100) return item;  // an item of the Send pop-up, already run
  return run_popup_item("Message", item);
}

// Works on the folder that was clicked; outside folders_post chfld is null and the command gets no
// folder.
int fold_pup_cb(int item) { return run_popup_item("Folder", item, chfld); }
