// The message viewer window. The texts it shows and the commands behind its menus and buttons
// live in msgwin/msg.h; this file builds the objects, fills them and routes the callbacks.
#include "msgwin/msg_view_ui.h"
#include "msgwin/answer.h"
#include "msgwin/button_row_ui.h"
#include "msgwin/msg_view_priv.h"
#include "msgwin/compose_ui.h"

#include <forms.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "config/identity.h"
#include "base/evloop.h"
#include "base/report.h"
#include "config/cfgfile.h"
#include "icons/icons.h"
#include "codec/charset.h"
#include "mime/mime.h"
#include "store/fmail.h"
#include "transport/child.h"
#include "widgets/fl_edit.h"
#include "widgets/fl_textfield.h"

namespace {

// The buttons of the row at the bottom, in order, with their tooltips.
enum {
  // The order is shared: button_defs and button_cbs are indexed by these values, and cb_mbutton_np
  // needs the four step buttons side by side, in the order of the qu::STEP_ values.
  B_EXIT, B_PREV_UNREAD, B_PREV, B_NEXT, B_NEXT_UNREAD, B_REPLY, B_FORWARD, B_MOVE, B_DELETE,
  B_VIEW, B_PRINT, B_HELP, B_COUNT
};
const button_def button_defs[B_COUNT] = {
    {"Exit", "Exit viewer (X,Alt+X)", "#x"},
    {"@<<", "Previous unread message", ""},
    {"@<", "Previous message (P,Alt+P)", "#p"},
    {"@>", "Next message (N,Alt+N)", "#n"},
    {"@>>", "Next unread message", ""},
    {"Reply", "Reply to message (R,Alt+R)", "#r"},
    {"Forward", "Forward message (F,Alt+F)", "#f"},
    {"Move", "Move to another folder (M,Alt+M)", "#m"},
    {"Delete", "Delete (D,Alt+D)", "#d"},
    {"View", "External viewer (V,Alt+V)", "#v"},
    {"Print", "Print", ""},
    {"Help", "Help (H,Alt+H)", "#h"},
};

// The Message menu from the viewer's command table, in the toolkit's menu syntax.
std::string message_menu() {
  // Items are joined with "|", and "%l" after an item draws a line below it. The number of a
  // picked item goes straight to qu::viewer_message_command, so the table's order, without the
  // key-only commands, has to agree with the MV_ numbers.
  std::string items;
  for (const qu::viewer_command& c : qu::viewer_commands()) {
    if (c.flags & qu::VC_KEY_ONLY) continue;
    if (!items.empty()) items += "|";
    items += qu::viewer_command_label(c);
    if (c.flags & qu::VC_LINE_AFTER) items += "%l";
  }
  return items;
}

// The controls of a viewer that msg_window has no member for.
struct viewer_ui {
  FL_OBJECT* file_menu = nullptr;
  FL_OBJECT* msg_menu = nullptr;
  FL_OBJECT* att_menu = nullptr;
  FL_OBJECT* pgp_menu = nullptr;
  FL_OBJECT* help_menu = nullptr;
  FL_OBJECT* buttons[B_COUNT] = {};
  // 0 until the first set_face, which therefore sets a picture for either kind.
  int face = 0;  // 1 mail icon, 2 no-mail icon
  int index = 0;
};

viewer_ui* ui_of(msg_window* w) { return static_cast<viewer_ui*>(w->ui); }

}  // namespace

namespace {

void set_face(msg_window* w, int kind) {
  viewer_ui* u = ui_of(w);
  // The same picture is not loaded twice, so stepping through messages of one state leaves the
  // icon alone.
  if (!w->face_pixmap || u->face == kind) return;
  fl_set_pixmap_data(w->face_pixmap,
                     const_cast<char**>(kind == 1 ? mail_icon_xpm : nomail_icon_xpm));
  u->face = kind;
}

// The title comes in UTF-8: window managers read it from _NET_WM_NAME; the old properties get
// it in the display's 8-bit set.
void set_title(msg_window* w, const std::string& title) {
  std::string eight = utf8_to_charset(title, get_utf8_display_code());
  fl_set_form_title(w->form, eight.c_str());
  // A form that has not been shown has no X window yet, and the properties below need one.
  if (!w->form->window) return;
  Display* d = fl_get_display();
  XSetIconName(d, w->form->window, eight.c_str());
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  // The length given is in bytes, not characters: with format 8 a two-byte UTF-8 letter counts as
  // 2.
  for (const char* prop : {"_NET_WM_NAME", "_NET_WM_ICON_NAME"})
    XChangeProperty(d, w->form->window, XInternAtom(d, prop, False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
}

int charset_style(int pos, int def) {
  // Code 255 marks the end of the table. A position outside it, such as the -1 for an unknown set,
  // gives the caller's default style.
  if (pos < 0 || pos >= MAX_CHARSETS || supp_charsets[pos].charset_code == 255) return def;
  return supp_charsets[pos].font_style;
}

// Compares addresses, not names: a record that is not an element of supp_charsets gives -1 even if
// its name is in the table.
int charset_pos_of(const charset_rec* cs) {
  if (!cs) return -1;
  for (int k = 0; k < MAX_CHARSETS && supp_charsets[k].charset_code != 255; ++k)
    if (&supp_charsets[k] == cs) return k;
  return -1;
}

// Entries are added in table order, so choice entry k + 1 stands for supp_charsets[k]. cb_lang and
// display_msg_text convert between the two by that rule.
void fill_lang_menu(msg_window* w) {
  fl_clear_choice(w->lang_menu);
  for (int k = 0; k < MAX_CHARSETS && supp_charsets[k].charset_code != 255; ++k) {
    std::string n = supp_charsets[k].charset_name;
    // "|" separates entries and "%" starts a control sequence in the choice's syntax; a "|" left
    // in a name would split it in two and shift the numbers of the later sets.
    for (char& c : n)
      if (c == '|' || c == '%') c = '_';
    fl_addto_choice(w->lang_menu, n.c_str());
  }
}


// ---- callbacks -----------------------------------------------------------------------------------

}  // namespace

void deferred_free(int, void* data) { fl_free_form(static_cast<FL_FORM*>(data)); }

namespace {

// Gives the B_ value of a button in this window's row, or -1 for another object.
int button_of(msg_window* w, FL_OBJECT* obj) {
  viewer_ui* u = ui_of(w);
  for (int b = 0; b < B_COUNT; ++b)
    if (u->buttons[b] == obj) return b;
  return -1;
}

void cb_mbutton_exit_view(FL_OBJECT*, long i) {
  if (window_at(i)) end_msg(static_cast<int>(i));
}

// The four step buttons: which one tells the direction.
void cb_mbutton_np(FL_OBJECT* obj, long i) {
  msg_window* w = window_at(i);
  if (!w) return;
  int b = button_of(w, obj);
  if (b < B_PREV_UNREAD || b > B_NEXT_UNREAD) return;
  // Detached while the search runs, so that a second click cannot start another one.
  fl_set_object_callback(obj, nullptr, 0);
  // The distance from the first step button picks the direction: B_NEXT lies two places after
  // B_PREV_UNREAD, so it asks for qu::STEP_PREV_UNREAD + 2.
  qu::viewer_step(static_cast<int>(i), qu::STEP_PREV_UNREAD + (b - B_PREV_UNREAD));
  // The step may have ended this window, and its form with the button is then about to be freed.
  // The callback goes back only if the slot still holds the same window.
  if (window_at(i) == w) fl_set_object_callback(obj, cb_mbutton_np, i);
}

// The right button answers the sender alone, the other buttons everyone.
void cb_mbutton_reply(FL_OBJECT* obj, long i) {
  qu::viewer_message_command(static_cast<int>(i), fl_get_button_numb(obj) == FL_RIGHT_MOUSE
                                                      ? qu::MV_REPLY_SENDER
                                                      : qu::MV_REPLY_ALL);
}

void cb_mbutton_forward(FL_OBJECT*, long i) {
  qu::viewer_message_command(static_cast<int>(i), qu::MV_FORWARD);
}

// The right button lets the filtering rules move the message first, else the folder pop-up
// picks where it goes.
void cb_mbutton_move(FL_OBJECT* obj, long i) {
  if (fl_get_button_numb(obj) == FL_RIGHT_MOUSE) {
    if (!qu::viewer_move_by_rule(static_cast<int>(i))) qu::viewer_move_by_popup(static_cast<int>(i));
    return;
  }
  qu::viewer_message_command(static_cast<int>(i), qu::MV_MOVE);
}

void cb_mbutton_delete(FL_OBJECT*, long i) {
  qu::viewer_message_command(static_cast<int>(i), qu::MV_DELETE);
}

void cb_mbutton_view(FL_OBJECT* obj, long i) {
  // The right button asks for the raw form, in which the body is copied to the file without
  // decoding.
  ext_view_msg(static_cast<int>(i), fl_get_button_numb(obj) == FL_RIGHT_MOUSE);
}

void cb_mbutton_print(FL_OBJECT*, long i) {
  qu::viewer_message_command(static_cast<int>(i), qu::MV_PRINT);
}

void cb_msg_help(FL_OBJECT*, long) { qu::viewer_help(); }

using button_cb = void (*)(FL_OBJECT*, long);
// One entry for each B_ value, in the order of the enum; a new button needs its place here and in
// button_defs as well.
const button_cb button_cbs[B_COUNT] = {
    cb_mbutton_exit_view, cb_mbutton_np,     cb_mbutton_np,   cb_mbutton_np,
    cb_mbutton_np,        cb_mbutton_reply,  cb_mbutton_forward, cb_mbutton_move,
    cb_mbutton_delete,    cb_mbutton_view,   cb_mbutton_print, cb_msg_help};

void cb_file_menu(FL_OBJECT*, long i) {
  if (window_at(i)) end_msg(static_cast<int>(i));
}

void cb_msg_message(FL_OBJECT* obj, long i) {
  // Items count from 1; a menu closed without a choice gives no positive number and runs nothing.
  int item = fl_get_menu(obj);
  if (item > 0) qu::viewer_message_command(static_cast<int>(i), item);
}

void cb_mime(FL_OBJECT* obj, long i) {
  // The numbers follow "Save|View|Print" as set in create_msg_form and are passed on as commands,
  // so that text cannot be reordered on its own.
  int item = fl_get_menu(obj);
  if (item > 0) qu::viewer_attachment_command(static_cast<int>(i), item);
}

void cb_mime_list_dbl(FL_OBJECT*, long i) { qu::viewer_attachment_command(static_cast<int>(i), qu::MV_PART_VIEW); }

void cb_pgp(FL_OBJECT* obj, long i) { qu::viewer_pgp(static_cast<int>(i), fl_get_menu(obj)); }

void cb_lang(FL_OBJECT* obj, long i) {
  msg_window* w = window_at(i);
  if (!w || !w->msg) return;
  mime_part* part = qu::shown_part(w->msg, w->nested_text.get());
  // Choice entries count from 1 and the table from 0: the third entry is supp_charsets[2].
  int pos = fl_get_choice(obj) - 1;
  if (!part || pos < 0 || pos >= MAX_CHARSETS || supp_charsets[pos].charset_code == 255) return;
  // Shows the text as if it were written in the chosen set (a message with a wrong label).
  part->charset = &supp_charsets[pos];
  // The changed set lasts through this call because display_msg_text keeps an existing
  // nested_text; finding that part anew would bring back the set from its own header.
  display_msg_text(w);
}

// A double click on a link starts the browser with it.
int text_dbl_call(FL_OBJECT*, const char* text, int, int, int) {
  // Text without a link gives an empty string, which open_link refuses, so the result is then 0.
  return qu::open_link(qu::find_link(text)) ? 1 : 0;
}

int cb_text_push(FL_OBJECT*, const char*, int, int, int) { return 0; }

// The text area has the keyboard: in a viewer the letters of the buttons' tooltips, alone or
// with Alt, run the buttons' commands (the text is read-only, so no letter is lost).
int cb_text_key(FL_OBJECT* obj, const char*, int key, int, int) {
  constexpr int KEY_CTRL_SHIFT = 0x0C000000;  // Alt (0x02000000) is allowed
  if (key & KEY_CTRL_SHIFT) return 0;
  // Drops the modifier bits and folds capitals: Alt+N arriving as 0x0200004E becomes 0x4E, then
  // 0x6E, the letter "n".
  int c = key & 0xFFFF;
  if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  // The slot number is the argument given to fl_set_object_callback for the text object in
  // create_msg_form; without that call no window would be found here.
  long i = obj->argument;
  msg_window* w = window_at(i);
  if (!w || !(w->mode & MW_VIEW)) return 0;
  int n = static_cast<int>(i);
  // The external viewer and help are windows of their own; the rest is the command table.
  if (c == 'v') {
    ext_view_msg(n, 0);
    return 1;
  }
  if (c == 'h') {
    cb_msg_help(obj, i);
    return 1;
  }
  // Codes from 0x80 up are kept out because the cast to char would cut them: 0x0178 would become
  // 0x78 and run the command for "x".
  const qu::viewer_command* cmd =
      c < 0x80 ? qu::viewer_command_for_letter(static_cast<char>(c)) : nullptr;
  if (!cmd) return 0;
  // A command may end the window, so neither w nor obj is used after it.
  cmd->run(n);
  return 1;
}

void cb_text_object(FL_OBJECT*, long i) { qu::viewer_info(static_cast<int>(i)); }

// As a raw callback this sees a key press before the form's objects do, so Page Up and Page Down
// scroll the text whichever object has the focus. FL_PREEMPT stops any further handling of the
// key. The callback gets no slot number, hence the search by form.
int cb_pgupdown(FL_FORM* form, void* xev) {
  XEvent* ev = static_cast<XEvent*>(xev);
  if (ev->type != KeyPress) return 0;
  KeySym ks = XLookupKeysym(&ev->xkey, 0);
  for (msg_window* w : mf_arr) {
    if (!w || w->form != form || !w->text) continue;
    if (ks == XK_Prior) {
      fl_scroll_textedit(w->text, 1);
      return FL_PREEMPT;
    }
    if (ks == XK_Next) {
      fl_scroll_textedit(w->text, 2);
      return FL_PREEMPT;
    }
  }
  return 0;
}

int close_view_form(FL_FORM* form, void*) {
  for (int i = 0; i < MAX_MSG_WINDOWS; ++i)
    if (mf_arr[i] && mf_arr[i]->form == form) {
      // While an external viewer is open the window is busy and end_msg returns at once, so the
      // window stays.
      end_msg(i);
      break;
    }
  // end_msg does the hiding and freeing itself, so the toolkit must leave the form alone.
  return FL_IGNORE;
}

// ---- building ------------------------------------------------------------------------------------

// A viewer's read-only fields are text fields in an input's frame: they show any character of
// the UTF-8 text.
FL_OBJECT* add_field(int x, int y, int w, const char* label) {
  // The label takes the 63 pixels that end 2 before the field: with x = 70 it runs from 5 to 68.
  // When the window is resized the label stays put and the field stretches.
  FL_OBJECT* l = fl_add_text(FL_NORMAL_TEXT, x - 65, y, 63, 24, label);
  fl_set_object_lalign(l, FL_ALIGN_RIGHT | FL_ALIGN_INSIDE);
  fl_set_object_gravity(l, FL_NorthWest, FL_NorthWest);
  FL_OBJECT* o = fl_add_textfield(FL_DOWN_BOX, x, y, w, 24);
  fl_set_object_gravity(o, FL_NorthWest, FL_NorthEast);
  return o;
}

void set_field(FL_OBJECT* o, const std::string& text) { fl_set_textfield(o, text.c_str()); }

// A viewer's field, or the text object of the same place in a composer.
std::string field_text(FL_OBJECT* o) {
  if (o && o->objclass == FL_TEXTFIELD) return fl_get_textfield(o);
  std::string t = o && o->label ? o->label : "";
  // In a label "@" starts a symbol and is doubled to show as itself, so "@@home" is given back as
  // "@home".
  if (t.size() > 1 && t[0] == '@' && t[1] == '@') t.erase(0, 1);
  return t;
}

// The recipients of a viewer (a text edit object) or of a composer (a browser).
std::vector<std::string> recipient_list(FL_OBJECT* o) {
  std::vector<std::string> r;
  if (!o) return r;
  for (int n = 0; n < fl_get_textedit_maxline(o); ++n) r.emplace_back(fl_get_textedit_line(o, n));
  return r;
}

void create_msg_form(msg_window* w, int i) {
  // Only builds the objects; update_msg fills them. The caller must have set w->mode before,
  // because the tick on the header item is taken from it. The control record made here is deleted
  // in destruct_msg.
  auto* u = new viewer_ui;
  u->index = i;
  w->ui = u;
  const int W = mf_x, H = mf_y;
  w->form = fl_bgn_form(FL_NO_BOX, W, H);
  fl_add_box(FL_UP_BOX, 0, 0, W, H, "");
  FL_OBJECT* bar = fl_add_box(FL_UP_BOX, 0, 0, W, 30, "");
  fl_set_object_gravity(bar, FL_NorthWest, FL_NorthEast);

  u->file_menu = fl_add_menu(FL_PULLDOWN_MENU, 5, 3, 50, 24, "File");
  fl_set_menu(u->file_menu, "Exit (Alt+X)");
  fl_set_object_callback(u->file_menu, cb_file_menu, i);
  u->msg_menu = fl_add_menu(FL_PULLDOWN_MENU, 60, 3, 75, 24, "Message");
  fl_set_menu(u->msg_menu, message_menu().c_str());
  // The MV_ value serves as the item number, so the menu text has to be set first.
  fl_set_menu_item_mode(u->msg_menu, qu::MV_SHOW_HEADER,
                        FL_PUP_BOX | ((w->mode & MW_HEADER) ? FL_PUP_CHECK : 0));
  fl_set_object_callback(u->msg_menu, cb_msg_message, i);
  u->att_menu = fl_add_menu(FL_PULLDOWN_MENU, 140, 3, 90, 24, "Attachment");
  fl_set_menu(u->att_menu, "Save|View|Print");
  fl_set_object_callback(u->att_menu, cb_mime, i);
  u->pgp_menu = fl_add_menu(FL_PULLDOWN_MENU, 235, 3, 45, 24, "PGP");
  fl_set_menu(u->pgp_menu, "Decode|Verify|Extract key");
  fl_set_object_callback(u->pgp_menu, cb_pgp, i);
  // Placed from the right edge and tied to it, which is why it is missing from the loop that pins
  // the other menus to the left.
  u->help_menu = fl_add_menu(FL_PULLDOWN_MENU, W - 60, 3, 50, 24, "Help");
  fl_set_menu(u->help_menu, "Contents");
  fl_set_object_gravity(u->help_menu, FL_NorthEast, FL_NorthEast);
  fl_set_object_callback(u->help_menu, cb_msg_help, i);
  for (FL_OBJECT* m : {u->file_menu, u->msg_menu, u->att_menu, u->pgp_menu})
    fl_set_object_gravity(m, FL_NorthWest, FL_NorthWest);

  // With W = 800 this is 480: the From field covers 70 to 480, the recipients 485 to 730, and the
  // face 738 to 794.
  const int right = W - 70 - 250;  // fields end here; recipients and face to the right
  w->from_in = add_field(70, 36, right - 70, "From:");
  FL_OBJECT* dl = fl_add_text(FL_NORMAL_TEXT, 5, 62, 65, 22, "Date:");
  fl_set_object_lalign(dl, FL_ALIGN_RIGHT | FL_ALIGN_INSIDE);
  fl_set_object_gravity(dl, FL_NorthWest, FL_NorthWest);
  w->date_text = fl_add_textfield(FL_FLAT_BOX, 70, 62, right - 70, 22);
  fl_set_object_color(w->date_text, FL_COL1, FL_COL1);
  fl_set_object_gravity(w->date_text, FL_NorthWest, FL_NorthEast);
  w->sender_in = add_field(70, 86, right - 70, "Sender:");
  w->subject_in = add_field(70, 114, W - 75, "Subject:");
  // The recipients: a read-only text edit object, which shows any character.
  w->addr_browser = fl_add_textedit(0, right + 5, 36, 245, 74, "");
  fl_set_object_gravity(w->addr_browser, FL_NorthEast, FL_NorthEast);
  fl_textedit_readonly(w->addr_browser, 1);
  fl_set_textedit_hscrollbar(w->addr_browser, FL_TEXTEDIT_SB_OFF);
  // The keyboard stays with the text and its command letters; the scrollbar still scrolls.
  fl_deactivate_object(w->addr_browser);
  w->face_pixmap = fl_add_pixmap(FL_NORMAL_PIXMAP, W - 62, 36, 56, 56, "");
  fl_set_object_boxtype(w->face_pixmap, FL_DOWN_BOX);
  fl_set_object_gravity(w->face_pixmap, FL_NorthEast, FL_NorthEast);
  w->face_bitmap = fl_add_bitmap(FL_NORMAL_BITMAP, W - 62, 36, 56, 56, "");
  fl_set_object_gravity(w->face_bitmap, FL_NorthEast, FL_NorthEast);
  // The bitmap lies on the same spot as the pixmap, so just one of them may show.
  fl_hide_object(w->face_bitmap);
  w->lang_menu = fl_add_choice(FL_NORMAL_CHOICE, W - 68, 92, 62, 20, "");
  fl_set_object_gravity(w->lang_menu, FL_NorthEast, FL_NorthEast);
  fl_set_object_callback(w->lang_menu, cb_lang, i);
  fill_lang_menu(w);

  w->mime_browser = fl_add_browser(FL_HOLD_BROWSER, 5, 142, W - 10, 56, "");
  fl_set_object_gravity(w->mime_browser, FL_NorthWest, FL_NorthEast);
  fl_set_browser_dblclick_callback(w->mime_browser, cb_mime_list_dbl, i);

  // Fills what the rows above and below leave: with H = 600 it is 352 high and ends at 554, with
  // 46 pixels left for the buttons.
  w->text = fl_add_textedit(0, 5, 202, W - 10, H - 202 - 46, "");
  fl_set_object_gravity(w->text, FL_NorthWest, FL_SouthEast);
  fl_set_textedit_color(w->text, view_int("ViewBgCol", 16), view_int("ViewFgCol", 0), FL_YELLOW, 1);
  int wrap = view_int("viewrap", 80);
  // The width is passed as a negative number whatever sign the setting has: 80 and -80 both give
  // -80.
  fl_set_textedit_wrap(w->text, -std::abs(wrap), 0);
  fl_textedit_readonly(w->text, 1);
  fl_textedit_set_callback(w->text, text_dbl_call, FL_TEXTEDIT_DBLCLICK_CB);
  fl_textedit_set_callback(w->text, cb_text_push, FL_TEXTEDIT_PUSH_CB);
  fl_textedit_set_callback(w->text, cb_text_key, FL_TEXTEDIT_KEY_CB);
  // Also stores the slot number in the object, where cb_text_key reads it.
  fl_set_object_callback(w->text, cb_text_object, i);

  bool tips = view_int("tooltips", 1) != 0;
  add_button_row(button_defs, B_COUNT, W, H, 64, tips, button_cbs, i, u->buttons);
  fl_end_form();
  fl_set_form_minsize(w->form, 500, 350);
  fl_set_form_atclose(w->form, close_view_form, nullptr);
  fl_register_raw_callback(w->form, KeyPressMask, cb_pgupdown);
}

void fill_text(msg_window* w) {
  // Freezing the form puts off the drawing, so a long message is not redrawn for every line added.
  fl_freeze_form(w->form);
  fl_clear_textedit(w->text);
  qu::view_text vt(qu::read_quote_style());
  int r = qu::build_view_text(w->msg, (w->mode & MW_HEADER) != 0, &vt, w->nested_text.get());
  // Stays -1 when no line of the body was built, and the text then starts at its top.
  int body_line = -1;
  int k = 0;
  for (const qu::view_line& l : vt.lines()) {
    // Taken from the widget's own line count and not from k, because the number goes back to the
    // widget as its top line.
    if (k == vt.body_start()) body_line = fl_get_textedit_maxline(w->text);
    fl_add_textedit_line(w->text, l.text.c_str());
    // The line just added is the last one, at the line count minus 1 as lines count from 0. A
    // colour of 0 or less leaves the widget's own.
    if (l.color > 0)
      fl_set_textedit_line_color(w->text, fl_get_textedit_maxline(w->text) - 1, 0, l.color);
    ++k;
  }
  // With "sheader" on, the text opens scrolled to the body, and the header can be reached by
  // scrolling up.
  if ((w->mode & MW_HEADER) && view_int("sheader", 0) && body_line > 0)
    fl_set_textedit_topline(w->text, body_line);
  else
    fl_set_textedit_topline(w->text, 0);
  fl_unfreeze_form(w->form);
  fl_redraw_object(w->text);
  if (r == 1) display_msg(MSG_STAT, nullptr, "View: Nothing to display");
}

}  // namespace

// ---- the window table ----------------------------------------------------------------------------

void msg_form_init() {
  for (auto& w : mf_arr) w = nullptr;
  // Only a size the user chose (or the window kept) stands; without one, or with the old fixed
  // default, the window is wide enough for the wrapping width in the text's font.
  const char* stored = cfg_exist("msgformsize") ? b_getcfg_str(conf_name, "msgformsize", "") : "";
  bool chosen = *stored && std::strcmp(stored, "800 600") != 0;
  qu::read_msgform_size();
  if (!chosen) {
    // With "viewrap" 80 and an "M" 8 pixels wide the need is 80 * 8 + 48 = 688. The sign is
    // dropped, and a setting of 0 counts as 40 columns.
    int cols = std::clamp(std::abs(view_int("viewrap", 80)), 40, 200);
    int cw = fl_get_string_width(supp_charsets[0].font_style, supp_charsets[0].font_size, "M", 1);
    // the text area's margins (5 + 5), its scrollbar (25) and its frame inside (at most 13)
    int need = cols * std::max(cw, 1) + 48;
    // The window is only widened here, up to 2000: 200 columns of 12 pixels need 2448 and get
    // 2000.
    if (need > mf_x) mf_x = std::min(need, 2000);
  }
  // The main window binds its callbacks (qu::msgwin_hooks) when it is built.
}

void msg_form_shutdown() {
  for (int i = 0; i < MAX_MSG_WINDOWS; ++i)
    if (mf_arr[i]) {
      // end_msg leaves a busy window open, so the flag is cleared first.
      mf_arr[i]->mode &= ~MW_BUSY;
      end_msg(i);
    }
  // Saved last, because closing a visible window puts its size into mf_x and mf_y.
  qu::save_msgform_size();
}

// Returns 0 when the message is shown, 1 when it is already held or its body or display failed, 2
// when there is no slot or memory, and 4 without a message. With reuse 0 an existing viewer may
// take the message; other values ask for a new window.
int view_msg(msg_rec* msg, int reuse) {
  if (!msg) return 4;
  if (msg->flags & MF_LOCKED) {
    // Already in a window (or held while its body is fetched): no second window.
    for (msg_window* w : mf_arr)
      if (w && w->msg == msg && w->form) fl_raise_form(w->form);
    return 1;
  }
  if (reuse == 0) {
    int i = qu::reusable_viewer();
    if (i >= 0) {
      msg_window* w = mf_arr[i];
      // The old message is given up while the window still points to it; after the next line the
      // window no longer knows it.
      if (w->msg) qu::leave_message(w->msg);
      w->msg = msg;
      update_msg(i);
      fl_raise_form(w->form);
      return 0;
    }
  }
  int i = qu::free_msg_slot();
  if (i < 0) return 2;
  // The body is fetched before any window exists, so a failure leaves nothing to take down.
  if ((msg->flags & M_IMAP) && msg->has_op(&qu::message_ops::get_file)) {
    qu::evloop().set_busy_cursor(true);
    const char* f = msg->get_file(msg);
    qu::evloop().set_busy_cursor(false);
    if (!f) return 1;
  }
  msg_window* w = new (std::nothrow) msg_window;
  if (!w) {
    display_msg(MSG_FATAL, "view", "malloc failed");
    return 2;
  }
  w->mode = MW_VIEW;
  if (view_int("sheader", 0)) w->mode |= MW_HEADER;
  w->msg = msg;
  // Entered in the table before the form is built and filled, because update_msg and the callbacks
  // find the window by its slot number.
  mf_arr[i] = w;
  create_msg_form(w, i);
  int place = FL_PLACE_FREE;
  if (view_int("wplace", 1)) {
    // Windows are staggered by 20 pixels and start over after twelve: slot 1 opens at 120,100 and
    // slot 12 at 100,80 again, like slot 0.
    fl_set_form_position(w->form, 100 + 20 * (i % 12), 80 + 20 * (i % 12));
    place = FL_PLACE_POSITION;
  }
  // Shown before update_msg, since set_title can set the window's X properties only once it has an
  // X window.
  fl_show_form(w->form, place, FL_FULLBORDER, "Message");
  if (update_msg(i) != 0) return 1;
  return 0;
}

int update_msg(int i) {
  // The steps build on each other: body and full header are fetched first, then the fields are
  // filled from them, and the text comes last. Dropping nested_text matters because
  // display_msg_text keeps one that is still there.
  msg_window* w = window_at(i);
  if (!w || !w->msg) return -1;
  if (!(w->mode & MW_VIEW)) return update_compose(i);
  msg_rec* msg = w->msg;
  w->nested_text.reset();  // it belonged to the message shown before
  fl_set_textedit_fontsize(w->text, view_int("ViewFSize", 10));
  fl_set_textedit_fontstyle(w->text, view_int("ViewFStyle", 0));
  if ((msg->flags & M_IMAP) && (msg->flags & MF_REMOTE_BODY) &&
      msg->has_op(&qu::message_ops::get_file)) {
    if (!msg->get_file(msg)) return -1;
  }
  if ((msg->flags & MF_SHORT_HEADER) && msg->has_op(&qu::message_ops::get_header))
    msg->get_header(msg);

  // Chosen before qu::mark_viewed, so the icon shows the state in which the message was opened.
  set_face(w, (msg->flags & MF_UNREAD) ? 1 : 2);
  qu::viewer_fields v = qu::get_viewer_fields(msg);
  set_field(w->from_in, v.from);
  fl_set_object_lstyle(w->from_in, charset_style(v.from_charset, FL_NORMAL_STYLE));
  set_field(w->date_text, v.date);
  set_field(w->sender_in, v.sender);
  display_addresses(i);
  set_field(w->subject_in, v.subject);
  fl_set_object_lstyle(w->subject_in, charset_style(v.subject_charset, FL_NORMAL_STYLE));
  set_title(w, v.title);

  // The receipt question depends on the unread flag as well, so it too stands before
  // qu::mark_viewed.
  if ((msg->flags & MF_UNREAD) && qu::receipt_wanted(msg)) {
    qu::viewer_features& f = qu::viewer_feature_hooks();
    if (f.read_confirm) {
      my_deactivate();
      f.read_confirm(msg);
      my_activate();
    }
  }
  qu::mark_viewed(msg);
  display_msg_text(w);
  return 0;
}

void set_msg_window_title(msg_window* w, const std::string& utf8) {
  if (w && w->form) set_title(w, utf8);
}

// The recipients, viewer's and composer's alike: a read-only text edit object, in UTF-8.
void display_addresses(int i) {
  msg_window* w = window_at(i);
  if (!w) return;
  fl_freeze_form(w->form);
  FL_OBJECT* list = w->addr_browser;
  fl_clear_textedit(list);
  // Stays -1 unless qu::recipient_lines reports a set; the default set then decides the font.
  int cs = -1;
  for (const std::string& l : qu::recipient_lines(w->msg, &cs)) fl_add_textedit_line(list, l.c_str());
  fl_set_textedit_topline(list, 0);
  int pos = cs >= 0 ? cs : def_charset;
  if (pos >= 0 && pos < MAX_CHARSETS && supp_charsets[pos].charset_code != 255) {
    fl_set_textedit_fontstyle(list, supp_charsets[pos].font_style);
    fl_set_textedit_fontsize(list, supp_charsets[pos].font_size);
  }
  fl_unfreeze_form(w->form);
}

void display_msg_text(msg_window* w) {
  if (!w || !w->text) return;
  if (!(w->mode & MW_VIEW)) {
    display_compose_text(w);
    return;
  }
  // Cleared before anything can fail or be declined, so the window does not go on showing the
  // previous message's text and attachments.
  fl_clear_browser(w->mime_browser);
  fl_clear_textedit(w->text);
  msg_rec* msg = w->msg;
  if (!msg) return;
  if (msg->flags & MF_REMOTE_BODY) {
    bool fetched = false;
    // An IMAP body is fetched without asking. For the rest the user is asked first, and only the
    // answer 1 starts the retrieval.
    if (msg->flags & M_IMAP) {
      fetched = msg->has_op(&qu::message_ops::get_file) && msg->get_file(msg);
    } else {
      qu::viewer_features& f = qu::viewer_feature_hooks();
      if (display_msg(MSG_QUEST, "Message body resides on the POP server",
                      "Do you want to retrieve it?") == 1) {
        if (f.pop_getfull_msg)
          fetched = f.pop_getfull_msg(msg) == 0;
        else
          qu::not_available("Retrieving from the POP server");
      }
    }
    if (!fetched) return;
    // A part found earlier was looked for without the full body, so it is searched for again
    // below.
    w->nested_text.reset();
  }
  if (!msg->mime) mime_scan(msg);
  // Needs the scanned part list, hence after mime_scan. The window owns the part, and it is kept
  // between redisplays.
  if (!w->nested_text) w->nested_text = qu::nested_text_part(msg);
  std::vector<std::string> att = qu::attachment_lines(msg);
  // The line goes in as an argument, so a "%" in an attachment's name is not read as a format.
  for (const std::string& l : att) fl_add_browser_line_f(w->mime_browser, "%s", l.c_str());
  // With the first line selected, mime_selected has a part to return before the user has clicked
  // anything.
  if (!att.empty()) fl_select_browser_line(w->mime_browser, 1);
  mime_part* part = qu::shown_part(msg, w->nested_text.get());
  int pos = part ? charset_pos_of(part->charset) : -1;
  // Without a part in a known set the fonts come from the first table entry, and the language
  // choice stays as it was.
  int style_pos = pos >= 0 ? pos : 0;
  if (pos >= 0) fl_set_choice(w->lang_menu, pos + 1);
  fl_set_textedit_fontstyle(w->text, supp_charsets[style_pos].font_style);
  fl_set_textedit_fontsize(w->text, supp_charsets[style_pos].font_size);
  fl_set_browser_fontstyle(w->mime_browser, supp_charsets[style_pos].font_style);
  fl_set_browser_fontsize(w->mime_browser, supp_charsets[style_pos].font_size);
  fill_text(w);
}

void release_orig(int i) {
  if (msg_window* w = window_at(i)) qu::release_reply_link(w->msg);
}

void end_msg(int i) {
  msg_window* w = window_at(i);
  // A busy window is refused because its external viewer is still open and ext_view_exit will look
  // the window up to wake it again.
  if (!w || (w->mode & MW_BUSY)) return;
  // The order matters: the reply link is released through w->msg, so before the message is let go,
  // and the slot is emptied before the window is destroyed, so that window_at no longer finds it.
  release_orig(i);
  qu::release_window_msg(i);
  mf_arr[i] = nullptr;
  destruct_msg(w);
}

void destruct_msg(msg_window* w) {
  if (!w) return;
  if (w->form) {
    // Only a window on the screen passes its size on to the next one.
    if (w->form->visible) {
      mf_x = w->form->w;
      mf_y = w->form->h;
      fl_hide_form(w->form);
    }
    // The form may be the one whose callback is running: it is freed once that returned.
    fl_add_timeout(0, deferred_free, w->form);
  }
  // w->ui holds a viewer_ui just for viewers, so the mode has to be tested before the cast.
  if (w->mode & MW_VIEW)
    delete ui_of(w);
  else
    destruct_compose_ui(w);
  // The form lives a little longer than w, until the timer runs. The viewer's callbacks carry slot
  // numbers and not this pointer, and the slot is already empty when end_msg calls this.
  delete w;
}

mime_part* mime_selected(int i) {
  msg_window* w = window_at(i);
  if (!w || !w->msg) return nullptr;
  // With no line selected the browser gives no positive number, and attachment_part answers that
  // with null.
  return qu::attachment_part(w->msg, fl_get_browser(w->mime_browser));
}

// ---- what the viewer's commands ask of the window -------------------------------------------------

void viewer_redisplay(int i) {
  msg_window* w = window_at(i);
  if (!w || !w->form) return;
  // The tick is set again from the mode, so the menu agrees with the text after the header flag
  // has changed.
  fl_set_menu_item_mode(ui_of(w)->msg_menu, qu::MV_SHOW_HEADER,
                        FL_PUP_BOX | ((w->mode & MW_HEADER) ? FL_PUP_CHECK : 0));
  display_msg_text(w);
}

std::string viewer_selected_text(int i) {
  msg_window* w = window_at(i);
  if (!w || !w->text) return {};
  char* sel = fl_get_textedit_seltext(w->text);
  std::string r = sel ? sel : "";
  // The selection is a copy this function has to free; free accepts the null that stands for no
  // selection.
  std::free(sel);
  return r;
}

void viewer_sensitive(int i, bool on) {
  msg_window* w = window_at(i);
  if (!w || !w->form) return;
  on ? fl_activate_form(w->form) : fl_deactivate_form(w->form);
}

namespace qu {

// Reads the values back from the objects on the screen and not from the message, so the result is
// what the window really shows. A slot without a window gives an empty record.
viewer_contents get_viewer_contents(int i) {
  viewer_contents c;
  msg_window* w = window_at(i);
  if (!w || !w->form) return c;
  c.visible = w->form->visible != 0;
  c.title = w->form->label ? w->form->label : "";
  c.from = field_text(w->from_in);
  c.sender = field_text(w->sender_in);
  c.subject = field_text(w->subject_in);
  c.date = field_text(w->date_text);
  c.recipients = recipient_list(w->addr_browser);
  // Browser lines count from 1 up to and including the last; the text edit lines below count from
  // 0.
  for (int n = 1; n <= fl_get_browser_maxline(w->mime_browser); ++n)
    c.attachments.emplace_back(fl_get_browser_line(w->mime_browser, n));
  for (int n = 0; n < fl_get_textedit_maxline(w->text); ++n) {
    const char* l = fl_get_textedit_line(w->text, n);
    c.text.emplace_back(l ? l : "");
    int bg = 0, fg = 0;
    // Only the foreground is kept, in step with c.text: entry n of both lists belongs to line n.
    fl_get_textedit_line_color(w->text, n, &bg, &fg);
    c.text_colors.push_back(fg);
  }
  c.header_checked = (fl_get_menu_item_mode(ui_of(w)->msg_menu, MV_SHOW_HEADER) & FL_PUP_CHECK) != 0;
  const char* cs = fl_get_choice_text(w->lang_menu);
  c.charset = cs ? cs : "";
  c.text_style = fl_get_textedit_fontstyle(w->text);
  c.top_line = fl_get_textedit_topline(w->text);
  int face = ui_of(w)->face;
  // Before the first set_face the value is 0 and the name stays empty.
  c.face = face == 1 ? "mail" : face == 2 ? "nomail" : "";
  return c;
}

}  // namespace qu
