// The message composer window. The commands behind its menus and buttons live in
// msgwin/compose.h (and the MIME writer); this file builds the objects, fills them from the
// message and routes the callbacks.
#include "msgwin/compose_ui.h"
#include "msgwin/answer.h"
#include "msgwin/button_row_ui.h"
#include "msgwin/reply.h"
#include "msgwin/sign.h"
#include "msgwin/sign_ui.h"

#include <forms.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/evloop.h"
#include "base/report.h"
#include "base/window_port.h"
#include "codec/charset.h"
#include "config/cfgfile.h"
#include "config/identity.h"
#include "mime/attach.h"
#include "mime/mime.h"
#include "mime/uucode.h"
#include "msgwin/compose.h"
#include "msgwin/msg_view_priv.h"
#include "msgwin/msg_view_ui.h"
#include "store/address.h"
#include "store/fmail.h"
#include "transport/child.h"
#include "widgets/fl_edit.h"

namespace {

// The buttons of the row at the bottom, in order, with their tooltips.
enum {
  // The values index button_defs, button_cbs and composer_ui::buttons alike, so a new button needs
  // its place in both tables at the same position, before B_COUNT.
  B_SEND, B_EXIT, B_INSERT, B_INSORIG, B_SIGN, B_EDIT, B_SPELL, B_ATTACH, B_HELP, B_COUNT
};
const button_def button_defs[B_COUNT] = {
    {"Send", "Send (Ctrl+S)", "^S"},
    {"Exit", "Exit editor (Ctrl+X)", "^X"},
    {"Insert", "Insert file (Alt+I)", "#I"},
    {"Original", "Include original (Alt+Q)", "#Q"},
    {"Sign", "Add signature (Alt+S)", "#S"},
    {"Editor", "External editor", ""},
    {"Spell", "Spell check (Alt+P)", "#P"},
    {"Attach", "Attach (Alt+T)", "#T"},
    {"Help", "Help (Alt+H)", "#H"},
};

// cb_msg_edit hands the item's number, counted from 1, straight to composer_edit_command, so the
// order here must agree with the CE_ constants. The %l after "Append to File" draws a separating
// line and is not an item of its own.
const char* const edit_menu =
    "Insert file (Alt+I)|Uuencode file|Save to File|Append to File%l|Sign Message (Alt+S)|"
    "Quote original (Alt+Q)|Spelling check (Alt+P)";

// The controls of a composer that msg_window has no member for.
struct composer_ui {
  FL_OBJECT* file_menu = nullptr;
  FL_OBJECT* edit_menu = nullptr;
  FL_OBJECT* att_menu = nullptr;
  FL_OBJECT* pgp_menu = nullptr;
  FL_OBJECT* feel_menu = nullptr;
  FL_OBJECT* help_menu = nullptr;
  // Items 1 To, 2 Cc and 3 Bcc are the numbers that compose_form::addr_list and add_recipients
  // use.
  FL_OBJECT* addr_choice = nullptr;
  FL_OBJECT* addr_button = nullptr;
  FL_OBJECT* del_button = nullptr;
  FL_OBJECT* confirm_delivery = nullptr;
  FL_OBJECT* confirm_read = nullptr;
  FL_OBJECT* urgent = nullptr;
  FL_OBJECT* buttons[B_COUNT] = {};
  // Kept apart from the editor's own changed mark, which covers the text only. A successful
  // autosave clears it; autosave and composer_exit look at both.
  bool fields_changed = false;  // From, Subject or the address entry were typed in
  int chosen_recipient = 0;     // the recipient list's chosen line, from 1; 0 none
};

// Valid for composers only: create_compose_form sets w->ui and destruct_compose_ui deletes it and
// leaves null.
composer_ui* cui_of(msg_window* w) { return static_cast<composer_ui*>(w->ui); }

// The autosave timer, shared by every composer; armed while there is one.
int asave_timer = 0;

// The n-th set of the table that is not an alias (the Language pop-up's items), and back.
int nth_canonical(int n) {
  // The table ends at the entry with code 255 or after MAX_CHARSETS entries. An n below 1 or
  // beyond the last set that is no alias gives -1, which also ends the loop that fills the pop-up.
  int k = 0;
  for (int pos = 0; pos < MAX_CHARSETS && supp_charsets[pos].charset_code != 255; ++pos)
    if (is_charset_alias(supp_charsets[pos].charset_name.c_str()) == 0 && ++k == n) return pos;
  return -1;
}
// Gives 0 when pos is an alias or outside the table. With sets at 0 and 2 and an alias at 1,
// position 2 is item 2, nth_canonical(2) is 2 again, and position 1 has no item.
int canonical_item(int pos) {
  int k = 0;
  for (int p = 0; p < MAX_CHARSETS && supp_charsets[p].charset_code != 255; ++p) {
    if (is_charset_alias(supp_charsets[p].charset_name.c_str()) != 0) continue;
    ++k;
    if (p == pos) return k;
  }
  return 0;
}

// The toolkit hands over an allocated copy, which is freed here. Because the call clears the
// changed mark, callers that end without storing the text set the mark again, as composer_exit
// does on Cancel.
std::string editor_text(msg_window* w) {
  int len = 0;
  char* t = fl_get_textedit(w->text, &len);
  std::string s = t ? std::string(t, static_cast<size_t>(len)) : std::string();
  std::free(t);
  return s;
}

// Whether the text was changed; read before editor_text, which clears the mark.
bool text_changed(msg_window* w) { return fl_get_textedit_bufchanged(w->text) != 0; }

// A choice outside 1 to 3 counts as To, so the commands behind the form get a valid list number.
qu::compose_form read_form(msg_window* w) {
  qu::compose_form f;
  f.from = fl_get_textedit_field(w->from_in);
  f.subject = fl_get_textedit_field(w->subject_in);
  f.address = fl_get_textedit_field(w->sender_in);
  int c = fl_get_choice(cui_of(w)->addr_choice);
  f.addr_list = c >= 1 && c <= 3 ? c : 1;
  return f;
}

// The box returns the number of the button, which is just the answer ask_save_draft promises: 1
// Yes, 2 No, 3 Cancel. The last argument makes Yes the default.
int ask_draft_box() {
  return fl_show_choices("Changes were made to this message\nDo you want to save as draft?", 3,
                         "Yes", "No", "Cancel", 1);
}

void cb_msg_autosave(int, void*);

// Removing a running timer first keeps it to one for all composers, so opening another composer
// starts the wait anew. "asavetime" is in seconds: the default 180 becomes 180000 milliseconds,
// and 0 or less leaves autosave off.
void arm_autosave() {
  if (asave_timer) fl_remove_timeout(asave_timer);
  asave_timer = 0;
  int secs = b_getcfg_int(conf_name, "asavetime", 180);
  if (secs > 0) asave_timer = fl_add_timeout(secs * 1000L, cb_msg_autosave, nullptr);
}

void cb_msg_autosave(int, void*) {
  // A toolkit timeout fires once and is then gone. Its number is forgotten here so that
  // arm_autosave below does not try to remove it again.
  asave_timer = 0;
  display_msg(MSG_STAT, nullptr, "Autosaving...");
  compose_autosave_all();
  display_msg(MSG_STAT, nullptr, "%s", "");
  arm_autosave();
}

// Takes null too. A composer is a window without MW_VIEW, which is why edit_msg starts it with
// mode 0.
bool is_composer(msg_window* w) { return w && !(w->mode & MW_VIEW); }

// The callbacks carry a slot number rather than a pointer, and look the window up here. They get
// null for a viewer, and also for a composer whose message was already given up, as composer_send
// does before it closes the window.
msg_window* composer_at(long i) {
  msg_window* w = window_at(i);
  return is_composer(w) && w->msg ? w : nullptr;
}

// After the message file was rebuilt: the window shows what it holds now.
void reload(int i) {
  // The editor's content is replaced by the message's text, with the cursor at the top and the
  // changed mark cleared. Text that is to survive must have been written back before this.
  msg_window* w = composer_at(i);
  if (w) display_compose_text(w);
}

// The text written back and the file rebuilt with `part` put first in the chain.
bool rebuild_with(msg_window* w, mime_part* part) {
  // Takes over `part`, which may be null when only existing parts changed. The text is written
  // with update 0, so that one update_mime puts both the new text and the changed parts into the
  // message file.
  std::string text = editor_text(w);
  if (!compose_msg_text(w, text, 0)) {
    // The part is not in the chain yet, so nobody else would free it.
    discard_mime(part);
    return false;
  }
  if (part) {
    // From here on the part belongs to the message's chain, also when the rebuild below fails.
    part->m_next = w->msg->mime;
    w->msg->mime = part;
  }
  w->mode |= MW_MODIFIED;
  if (update_mime(w->msg) != 0) {
    display_msg(MSG_WARN, "MIME", "Mime update failed");
    return false;
  }
  return true;
}

// ---- callbacks -----------------------------------------------------------------------------------

void cb_mbutton_send(FL_OBJECT*, long i) { qu::composer_send(static_cast<int>(i), 0); }
void cb_mbutton_exit_edit(FL_OBJECT*, long i) { qu::composer_exit(static_cast<int>(i)); }

void cb_msg_file_edit(FL_OBJECT* obj, long i) {
  switch (fl_get_menu(obj)) {
    case 1:
      qu::composer_send(static_cast<int>(i), 0);
      break;
    case 2:
      qu::composer_send(static_cast<int>(i), 1);
      break;
    case 3:
      qu::composer_exit(static_cast<int>(i));
      break;
    default:
      break;
  }
}

// Closing the window through the window manager goes the way of the Exit button, draft question
// included. FL_IGNORE keeps the toolkit from acting on the close itself: composer_exit has either
// ended the window or left it open after Cancel.
int close_edit_form(FL_FORM* form, void*) {
  for (int i = 0; i < MAX_MSG_WINDOWS; ++i)
    if (mf_arr[i] && mf_arr[i]->form == form) {
      qu::composer_exit(i);
      break;
    }
  return FL_IGNORE;
}

void cb_msg_edit(FL_OBJECT* obj, long i) {
  int item = fl_get_menu(obj);
  if (item > 0) qu::composer_edit_command(static_cast<int>(i), item);
}

void cb_mbutton_insert(FL_OBJECT*, long i) {
  qu::composer_edit_command(static_cast<int>(i), qu::CE_INSERT_FILE);
}
void cb_mbutton_insorig(FL_OBJECT*, long i) {
  qu::composer_edit_command(static_cast<int>(i), qu::CE_QUOTE);
}
// The right button lets the user pick the signature from a pop-up; otherwise the rules choose.
void cb_mbutton_sign(FL_OBJECT* obj, long i) {
  msg_window* w = composer_at(i);
  // signform is a global that stands for "show the pop-up on this form". It is set for this one
  // command only and cleared below, so that signing from the menu is again left to the rules.
  if (w && obj && fl_get_button_numb(obj) == FL_RIGHT_MOUSE) signform = w->form;
  qu::composer_edit_command(static_cast<int>(i), qu::CE_SIGN);
  signform = nullptr;
}
void cb_mbutton_edit(FL_OBJECT*, long i) { ext_edit_msg(static_cast<int>(i)); }
void cb_spell_button(FL_OBJECT*, long i) { cb_spell_button_run(static_cast<int>(i)); }
void cb_attach_button(FL_OBJECT*, long i) { qu::composer_attach(static_cast<int>(i)); }
void cb_compose_help(FL_OBJECT*, long) {
  // TODO: the help chapter of the composer once the help window is there.
  qu::compose_not_available("Help");
}

void cb_mime(FL_OBJECT* obj, long i) {
  int item = fl_get_menu(obj);
  if (item > 0) qu::composer_attachment_command(static_cast<int>(i), item);
}

void cb_pgp(FL_OBJECT* obj, long) {
  if (fl_get_menu(obj) > 0) qu::compose_not_available("PGP");
}

void cb_encoding_menu(FL_OBJECT* obj, long i) {
  msg_window* w = composer_at(i);
  int item = fl_get_menu(obj);
  // The item may be no real choice when the menu was closed without one; 1 to 3 are the numbers
  // compose_set_encoding takes.
  if (!w || item < 1 || item > 3) return;
  if (qu::compose_set_encoding(w, editor_text(w), item) >= 0) reload(static_cast<int>(i));
  else display_compose_text(w);  // the ticks show what is in use
}

void cb_lang_menu(FL_OBJECT* obj, long i) {
  msg_window* w = composer_at(i);
  if (!w) return;
  // The pop-up's items leave out aliases, so the item number is not a table position and has to be
  // converted.
  int pos = nth_canonical(fl_get_choice(obj));
  if (pos < 0 || qu::compose_set_charset(w, pos) != 0) return;
  const charset_rec& cs = supp_charsets[pos];
  // The new set may need another font. The text and the attachment list take its style and size,
  // the one-line fields only its style.
  fl_set_textedit_fontstyle(w->text, cs.font_style);
  fl_set_textedit_fontsize(w->text, cs.font_size);
  fl_set_browser_fontstyle(w->mime_browser, cs.font_style);
  fl_set_browser_fontsize(w->mime_browser, cs.font_size);
  for (FL_OBJECT* o : {w->from_in, w->subject_in, w->sender_in}) fl_set_textedit_fontstyle(o, cs.font_style);
}

void cb_feelings_menu(FL_OBJECT* obj, long i) {
  msg_window* w = composer_at(i);
  static const char* const faces[] = {":-)", ":-(", ";-)"};
  int item = fl_get_menu(obj);
  if (w && item >= 1 && item <= 3) fl_insert_textedit(w->text, faces[item - 1]);
}

// The flag goes straight into the message in memory. MW_MODIFIED records the change, since neither
// the editor's mark nor fields_changed covers these buttons.
void set_flag(msg_window* w, FL_OBJECT* obj, unsigned flag) {
  if (fl_get_button(obj))
    w->msg->flags |= flag;
  else
    w->msg->flags &= ~flag;
  w->mode |= MW_MODIFIED;
}
void cb_conf_delivery(FL_OBJECT* obj, long i) {
  if (msg_window* w = composer_at(i)) set_flag(w, obj, MF_CONFIRM_DELIVERY);
}
void cb_conf_read(FL_OBJECT* obj, long i) {
  if (msg_window* w = composer_at(i)) set_flag(w, obj, MF_CONFIRM_READ);
}
void cb_urgent(FL_OBJECT* obj, long i) {
  if (msg_window* w = composer_at(i)) set_flag(w, obj, MF_URGENT);
}
// Nothing to do at the click: composer_send reads the button's state when the message goes out.
void cb_pgpsign(FL_OBJECT*, long) {}

void cb_txtedit(FL_OBJECT*, long i) {
  if (msg_window* w = composer_at(i)) {
    w->mode |= MW_MODIFIED;
    cui_of(w)->fields_changed = true;
  }
}

// Enter in the address entry adds what it holds; leaving it otherwise only marks the change.
void cb_addr_addto(FL_OBJECT*, long i) {
  // The callback does not say what set it off, so the last X event is examined. Index 0 asks for
  // the key's keysym without modifiers, so Shift+Return counts as Return. Without an event this is
  // treated as a plain change.
  const XEvent* ev = fl_last_event();
  if (ev && (ev->type == KeyPress || ev->type == KeyRelease)) {
    KeySym ks = XLookupKeysym(const_cast<XKeyEvent*>(&ev->xkey), 0);
    if (ks == XK_Return || ks == XK_KP_Enter) {
      qu::composer_add_address(static_cast<int>(i));
      return;
    }
  }
  cb_txtedit(nullptr, i);
}

void cb_addr_add(FL_OBJECT*, long) {
  // TODO: the address book window once it is there.
  qu::compose_not_available("Address book");
}

void cb_addr_modify(FL_OBJECT*, long) {
  // TODO: the address dialog of the address book window once it is there.
  qu::compose_not_available("Editing an address");
}

// The recipient list is a read-only text edit object (it shows any character); the chosen
// recipient is the line last clicked, on the selection's ground.
void choose_recipient(msg_window* w, int line) {
  composer_ui* u = cui_of(w);
  FL_OBJECT* list = w->addr_browser;
  int n = fl_get_textedit_maxline(list);
  if (line < 1 || line > n) line = n > 0 ? 1 : 0;
  int bg = 0, fg = 0, cursor = 0;
  fl_get_textedit_color(list, &bg, &fg, &cursor);
  // The old line gets its normal ground back only if it still exists and is not the one chosen
  // now.
  if (u->chosen_recipient >= 1 && u->chosen_recipient <= n && u->chosen_recipient != line)
    fl_set_textedit_line_color(list, u->chosen_recipient - 1, bg, fg);
  u->chosen_recipient = line;
  if (line > 0) fl_set_textedit_line_color(list, line - 1, FL_YELLOW, fg);
}

void show_recipients(int i) {
  msg_window* w = composer_at(i);
  if (!w) return;
  // Forgotten before the list is refilled: the old number would refer to a line of the former
  // list, and choose_recipient would recolour whatever stands there now. Afterwards the first
  // recipient is the chosen one.
  cui_of(w)->chosen_recipient = 0;
  display_addresses(i);
  choose_recipient(w, 1);
}

int cb_addr_push(FL_OBJECT* obj, const char*, int button, int line, int) {
  msg_window* w = composer_at(obj->u_ldata);
  // The callback counts lines from 0. The other buttons leave the choice alone.
  if (w && button == FL_LEFT_MOUSE) choose_recipient(w, line + 1);
  return 0;
}

int cb_addr_dblclick(FL_OBJECT* obj, const char*, int, int line, int) {
  msg_window* w = composer_at(obj->u_ldata);
  if (!w) return 1;
  choose_recipient(w, line + 1);
  cb_addr_modify(obj, obj->u_ldata);
  return 1;  // no word selection in the list
}

void cb_addr_del(FL_OBJECT*, long i) {
  msg_window* w = composer_at(i);
  if (!w) return;
  int line = cui_of(w)->chosen_recipient;
  // delete_recipient counts through To, then Cc, then Bcc, so this relies on the list showing one
  // address a line in that same order. The list is then built anew from the message, because the
  // lines below have moved up.
  if (line > 0 && qu::delete_recipient(w->msg, line) == 0) {
    w->mode |= MW_MODIFIED;
    show_recipients(static_cast<int>(i));
  }
}

int cb_text_key(FL_OBJECT*, const char*, int, int, int) { return 0; }

using button_cb = void (*)(FL_OBJECT*, long);
// Ordered by the B_ values. A missing entry would not stop the build: the array would be filled up
// with a null callback at its end, and the entries after the gap would answer for the wrong
// buttons.
const button_cb button_cbs[B_COUNT] = {cb_mbutton_send,   cb_mbutton_exit_edit, cb_mbutton_insert,
                                       cb_mbutton_insorig, cb_mbutton_sign,     cb_mbutton_edit,
                                       cb_spell_button,   cb_attach_button,     cb_compose_help};

// ---- building ------------------------------------------------------------------------------------

// The program's own one-line fields, not toolkit inputs: those keep only 8-bit text, while a
// name or subject may hold any character.
FL_OBJECT* add_input(int x, int y, int w, const char* label, long i) {
  FL_OBJECT* o = fl_add_textedit_field(x, y, w, 24, label);
  // The two corners tie the field to the left and right edges, so it widens with the window and
  // keeps its height.
  fl_set_object_gravity(o, FL_NorthWest, FL_NorthEast);
  fl_set_textedit_fontstyle(o, FL_NORMAL_STYLE);
  fl_set_object_callback(o, cb_txtedit, i);
  return o;
}

FL_OBJECT* add_menu(int x, int w, const char* label, const char* items, button_cb cb, long i) {
  FL_OBJECT* m = fl_add_menu(FL_PULLDOWN_MENU, x, 3, w, 24, label);
  fl_set_menu(m, items);
  fl_set_object_gravity(m, FL_NorthWest, FL_NorthWest);
  fl_set_object_callback(m, cb, i);
  return m;
}

void create_compose_form(msg_window* w, int i) {
  auto* u = new composer_ui;
  // Attached before any object exists, so that cui_of works for every callback the form can raise.
  w->ui = u;
  const int W = mf_x, H = mf_y;
  w->form = fl_bgn_form(FL_NO_BOX, W, H);
  fl_add_box(FL_UP_BOX, 0, 0, W, H, "");
  FL_OBJECT* bar = fl_add_box(FL_UP_BOX, 0, 0, W, 30, "");
  fl_set_object_gravity(bar, FL_NorthWest, FL_NorthEast);
  u->file_menu = add_menu(5, 40, "File", "Send (Ctrl+S)|Queue|Exit (Ctrl+X)", cb_msg_file_edit, i);
  u->edit_menu = add_menu(50, 40, "Edit", edit_menu, cb_msg_edit, i);
  // %x sets the number fl_get_menu returns for an item. cb_mime passes it on as a CA_ code, so
  // these numbers must agree with those constants.
  u->att_menu = add_menu(95, 85, "Attachment", "Add (Alt+T) %x1|Delete %x2|Edit %x3", cb_mime, i);
  u->pgp_menu = add_menu(185, 40, "PGP", "Sign|Encode|Sign and Encode|Add Key|Decode|Verify", cb_pgp, i);
  // %r2 puts the three items in one radio group. None is ticked here; display_compose_text sets
  // the tick from the encoding the message really has.
  w->enc_menu = add_menu(230, 70, "Encoding", "7 bit%r2|8 bit%r2|Quoted-Printable%r2",
                         cb_encoding_menu, i);
  u->feel_menu = add_menu(305, 65, "Feelings", "Happy|Sad|Wink", cb_feelings_menu, i);
  // Built without add_menu, which ties its menus to the left edge; this one has to stay at the
  // right when the window is resized.
  u->help_menu = fl_add_menu(FL_PULLDOWN_MENU, W - 55, 3, 50, 24, "Help");
  fl_set_menu(u->help_menu, "Contents");
  fl_set_object_gravity(u->help_menu, FL_NorthEast, FL_NorthEast);
  fl_set_object_callback(u->help_menu, cb_compose_help, i);

  // Left edge of the recipient list, which the fields end 5 pixels short of. With W 700 it is 445:
  // From runs from 70 to 440, the address entry from 70 to 375, the To/Cc/Bcc choice from 380 to
  // 440 and the list from 445 to 695.
  const int right = W - 255;
  w->from_in = add_input(70, 36, right - 75, "From:", i);
  w->sender_in = add_input(70, 64, right - 140, "Address:", i);
  // Replaces the cb_txtedit that add_input set, so that Enter can add the address. For other
  // changes cb_addr_addto calls cb_txtedit itself.
  fl_set_object_callback(w->sender_in, cb_addr_addto, i);
  u->addr_choice = fl_add_choice(FL_NORMAL_CHOICE, right - 65, 64, 60, 24, "");
  fl_addto_choice(u->addr_choice, "To|Cc|Bcc");
  fl_set_choice(u->addr_choice, 1);
  fl_set_object_gravity(u->addr_choice, FL_NorthEast, FL_NorthEast);
  w->subject_in = add_input(70, 92, right - 75, "Subject:", i);
  w->addr_browser = fl_add_textedit(0, right, 36, 250, 56, "");
  fl_set_object_gravity(w->addr_browser, FL_NorthEast, FL_NorthEast);
  fl_textedit_readonly(w->addr_browser, 1);
  fl_set_textedit_hscrollbar(w->addr_browser, FL_TEXTEDIT_SB_OFF);
  // The text edit callbacks get no argument of their own, so cb_addr_push and cb_addr_dblclick
  // read the slot number from the object.
  w->addr_browser->u_ldata = i;
  w->addr_browser->input = 0;  // clicked, never focused: Tab goes from field to field
  fl_textedit_set_callback(w->addr_browser, cb_addr_push, FL_TEXTEDIT_PUSH_CB);
  fl_textedit_set_callback(w->addr_browser, cb_addr_dblclick, FL_TEXTEDIT_DBLCLICK_CB);
  u->addr_button = fl_add_button(FL_NORMAL_BUTTON, right, 94, 80, 22, "Address");
  fl_set_object_callback(u->addr_button, cb_addr_add, i);
  u->del_button = fl_add_button(FL_NORMAL_BUTTON, right + 85, 94, 80, 22, "Delete");
  fl_set_object_callback(u->del_button, cb_addr_del, i);
  for (FL_OBJECT* o : {u->addr_button, u->del_button}) fl_set_object_gravity(o, FL_NorthEast, FL_NorthEast);

  u->confirm_delivery = fl_add_checkbutton(FL_PUSH_BUTTON, 10, 118, 26, 26, "Confirm\nDelivery");
  fl_set_object_callback(u->confirm_delivery, cb_conf_delivery, i);
  u->confirm_read = fl_add_checkbutton(FL_PUSH_BUTTON, 100, 118, 26, 26, "Confirm\nReading");
  fl_set_object_callback(u->confirm_read, cb_conf_read, i);
  u->urgent = fl_add_checkbutton(FL_PUSH_BUTTON, 190, 118, 26, 26, "Urgent");
  fl_set_object_callback(u->urgent, cb_urgent, i);
  w->pgp_button = fl_add_checkbutton(FL_PUSH_BUTTON, 270, 118, 26, 26, "PGP\nsign");
  fl_set_object_callback(w->pgp_button, cb_pgpsign, i);
  w->lang_menu = fl_add_choice(FL_NORMAL_CHOICE, W - 180, 120, 175, 22, "");
  fl_set_object_gravity(w->lang_menu, FL_NorthEast, FL_NorthEast);
  fl_set_object_callback(w->lang_menu, cb_lang_menu, i);
  // Items are added in the order of nth_canonical with none left out, so that item k and
  // nth_canonical(k) stay the same set. cb_lang_menu and display_compose_text depend on it.
  for (int k = 1;; ++k) {
    int pos = nth_canonical(k);
    if (pos < 0) break;
    const charset_rec& cs = supp_charsets[pos];
    std::string item = cs.charset_name + " (" + (cs.descr.empty() ? cs.charset_name : cs.descr) + ")";
    // In an item string | separates items and % starts a code. A description holding a | would
    // make two items and shift the numbers of all that follow.
    for (char& c : item)
      if (c == '|' || c == '%') c = '_';
    fl_addto_choice(w->lang_menu, item.c_str());
  }

  w->mime_browser = fl_add_browser(FL_HOLD_BROWSER, 5, 148, W - 10, 48, "");
  fl_set_object_gravity(w->mime_browser, FL_NorthWest, FL_NorthEast);

  // The text takes what is left between the rows above, which end at 200, and the 46 pixels for
  // the buttons. With H 500 it is 254 high and ends at 454. Both edges follow the window when it
  // is resized.
  w->text = fl_add_textedit(0, 5, 200, W - 10, H - 200 - 46, "");
  fl_set_object_gravity(w->text, FL_NorthWest, FL_SouthEast);
  fl_set_textedit_color(w->text, view_int("EditBgCol", 16), view_int("EditFgCol", 0), FL_YELLOW, 1);
  fl_set_textedit_wrap(w->text, view_int("editwrap", 80), 0);
  fl_textedit_readonly(w->text, 0);
  fl_textedit_set_callback(w->text, cb_text_key, FL_TEXTEDIT_KEY_CB);

  bool tips = view_int("tooltips", 1) != 0;
  add_button_row(button_defs, B_COUNT, W, H, 72, tips, button_cbs, i, u->buttons);
  fl_end_form();
  // At this size the text area is still 134 pixels high (380 - 200 - 46) and the From field 230
  // wide.
  fl_set_form_minsize(w->form, 560, 380);
  fl_set_form_atclose(w->form, close_edit_form, nullptr);
}

// The subject as the Subject field shows it, in UTF-8.
std::string title_of(msg_rec* msg) {
  // A missing message or header counts as an empty subject.
  std::string s = msg && msg->header ? qu::subject_for_editor(msg->header->subject) : "";
  return s.empty() ? "*No Subject*" : s;
}

// The text part file of an external program: rebuilt into the message when it ends.
struct ext_job {
  // A copy, because the name comes from the static buffer of compose_msg_text or form_to_msg,
  // which a later call overwrites while the program still runs.
  std::string file;
  // The slot rather than a pointer: the window may be gone when the program ends, and
  // ext_edit_exit looks it up again.
  int window;
};

// Hands the text to a program and returns at once; ext_edit_exit takes over when the program ends.
// Only the text file is written here (update 0), as the rebuild has to wait for the edited
// version. `whole_form` stores From, Subject and a pending address as well. Returns 0 when
// started, else -1.
int run_external(int i, const char* key, const char* def, bool whole_form) {
  msg_window* w = composer_at(i);
  if (!w || (w->mode & MW_BUSY)) return -1;
  std::string text = editor_text(w);
  const char* file = whole_form ? form_to_msg(w, read_form(w), text, 0) : compose_msg_text(w, text, 0);
  if (!file) return -1;
  // MW_BUSY keeps a second program, the editing commands and autosave away from the file the
  // program is working on. ext_edit_exit takes it off.
  w->mode |= MW_MODIFIED | MW_BUSY;
  pinfo p;
  init_pinfo(&p);
  p.on_exit = ext_edit_exit;
  p.data = new ext_job{file, i};
  p.data2 = i;
  fl_deactivate_form(w->form);
  const char* cmd = b_getcfg_str(conf_name, key, def);
  if (exec_child(cmd ? cmd : def, {std::string(file)}, &p) < 0) {
    // The start failed, so no program will end and trigger the handler. Calling it here frees the
    // job, takes off MW_BUSY and makes the form usable again.
    ext_edit_exit(&p);
    return -1;
  }
  return 0;
}

}  // namespace

// ---- the window ----------------------------------------------------------------------------------

int edit_msg(msg_rec* msg) {
  // Results: 0 opened, 1 the message is locked or could not be fetched, 2 no free slot or no
  // memory, 4 no message.
  if (!msg) return 4;
  // A locked message is in use already. Its window is brought to the front, if it has one, instead
  // of opening a second editor on the same file.
  if (msg->flags & MF_LOCKED) {
    for (msg_window* w : mf_arr)
      if (w && w->msg == msg && w->form) fl_raise_form(w->form);
    return 1;
  }
  int i = qu::free_msg_slot();
  if (i < 0) return 2;
  if (msg->flags & M_IMAP) {
    display_msg(MSG_WARN, "edit", "Editing changes will not be stored on the server");
    if (msg->has_op(&qu::message_ops::get_file) && !msg->get_file(msg)) return 1;
  }
  msg_window* w = new (std::nothrow) msg_window;
  if (!w) {
    display_msg(MSG_FATAL, "edit", "malloc failed");
    return 2;
  }
  qu::compose_features& f = qu::compose_feature_hooks();
  // Set only into an empty slot, so a draft question installed earlier stays in force.
  if (!f.ask_save_draft) f.ask_save_draft = ask_draft_box;
  qu::set_sign_chooser(pup_choose_sign);
  w->mode = 0;
  w->msg = msg;
  // Locked after the last check that can refuse, so that each early return above leaves the
  // message free.
  msg->flags |= MF_LOCKED;
  mf_arr[i] = w;
  create_compose_form(w, i);
  int place = FL_PLACE_FREE;
  if (view_int("wplace", 1)) {
    // Each slot is set 20 pixels further right and down: slot 0 at 150,100, slot 3 at 210,160.
    // After twelve steps it starts over, so slot 12 is at 150,100 again.
    fl_set_form_position(w->form, 150 + 20 * (i % 12), 100 + 20 * (i % 12));
    place = FL_PLACE_POSITION;
  }
  fl_show_form(w->form, place, FL_FULLBORDER, "");
  update_compose(i);
  arm_autosave();
  return 0;
}

int update_compose(int i) {
  msg_window* w = composer_at(i);
  if (!w) return -1;
  msg_rec* msg = w->msg;
  // A message with only a short header gets the full one first, since the fields below are filled
  // from it.
  if ((msg->flags & MF_SHORT_HEADER) && msg->has_op(&qu::message_ops::get_header))
    msg->get_header(msg);
  composer_ui* u = cui_of(w);
  // The From field shows the name decoded, quoted where it needs to be read back the same.
  fl_set_textedit_field(w->from_in,
                        msg->header ? qu::addr_line_for_editor(msg->header->from).c_str() : "");
  fl_set_textedit_field(w->subject_in,
                        msg->header ? qu::subject_for_editor(msg->header->subject).c_str() : "");
  fl_set_textedit_field(w->sender_in, "");
  fl_set_button(u->confirm_delivery, (msg->flags & MF_CONFIRM_DELIVERY) != 0);
  fl_set_button(u->confirm_read, (msg->flags & MF_CONFIRM_READ) != 0);
  fl_set_button(u->urgent, (msg->flags & MF_URGENT) != 0);
  // The message has no flag for this, so the button is set from the configured default each time
  // the window is filled.
  fl_set_button(w->pgp_button, view_int("pgpsign", 0) != 0);
  show_recipients(i);
  set_msg_window_title(w, title_of(msg));
  display_compose_text(w);
  return 0;
}

void display_compose_text(msg_window* w) {
  if (!w || !w->text || !w->msg) return;
  msg_rec* msg = w->msg;
  // The list of attachments and the text part both come from the message's parts, so these have to
  // be scanned before either is read.
  if (!msg->mime) mime_scan(msg);
  fl_freeze_form(w->form);
  fl_clear_browser(w->mime_browser);
  for (const std::string& l : qu::attachment_lines(msg)) fl_add_browser_line_f(w->mime_browser, "%s", l.c_str());
  qu::compose_load load;
  int r = qu::load_compose_text(msg, &load);
  // An unknown set is shown as the one at position 0. An alias has no item in the pop-up, in which
  // case the pop-up keeps the item it had.
  int pos = load.charset_pos >= 0 ? load.charset_pos : 0;
  int item = canonical_item(pos);
  if (item > 0) fl_set_choice(w->lang_menu, item);
  for (int k = 1; k <= 3; ++k) fl_set_menu_item_mode(w->enc_menu, k, FL_PUP_RADIO | (k == load.enc_item ? FL_PUP_CHECK : 0));
  fl_set_textedit_fontstyle(w->text, supp_charsets[pos].font_style);
  fl_set_textedit_fontsize(w->text, supp_charsets[pos].font_size);
  // A result of 1, no text part, empties the editor. Only when the message cannot be read does the
  // editor keep what it shows.
  if (r >= 0) {
    fl_set_textedit(w->text, load.text.c_str(), static_cast<int>(load.text.size()));
    // Belongs to the text just set: compose_msg_text uses it to append the part of the message
    // that the editor never held. Set together, the two describe one and the same loading.
    w->unread_tail = load.unread_tail;
  }
  fl_set_textedit_cursorpos(w->text, 0, 0, -1, 0);
  // Filling the editor is no change by the user. With the mark left on, autosave would write the
  // text back for nothing and Exit would ask about a draft.
  fl_set_textedit_bufchanged(w->text, 0);
  fl_unfreeze_form(w->form);
  fl_redraw_object(w->text);
  if (!load.status.empty()) display_msg(MSG_STAT, nullptr, "%s", load.status.c_str());
}

// Other composers are searched without w itself, which may still stand in mf_arr while it is being
// taken down.
void destruct_compose_ui(msg_window* w) {
  delete cui_of(w);
  w->ui = nullptr;
  // The timer runs while another composer is open.
  for (msg_window* o : mf_arr)
    if (o && o != w && is_composer(o)) return;
  if (asave_timer) fl_remove_timeout(asave_timer);
  asave_timer = 0;
}

void set_edit_cursor(msg_rec* msg, int x, int y) {
  for (msg_window* w : mf_arr)
    if (is_composer(w) && w->msg == msg) fl_set_textedit_cursorpos(w->text, x, y, -1, 0);
}

void compose_autosave_all() {
  for (msg_window* w : mf_arr) {
    // A busy window has an external program at work on its text file; writing the text back now
    // would cross with that edit.
    if (!is_composer(w) || !w->msg || (w->mode & MW_BUSY)) continue;
    composer_ui* u = cui_of(w);
    if (!text_changed(w) && !(u && u->fields_changed)) continue;
    if (qu::compose_autosave(w, read_form(w), editor_text(w)) == 0) {
      fl_set_textedit_bufchanged(w->text, 0);
      if (u) u->fields_changed = false;
    } else {
      fl_set_textedit_bufchanged(w->text, 1);  // still to be saved
    }
  }
}

int ext_edit_msg(int i) { return run_external(i, "extedit", "/usr/bin/X11/xedit", false); }

int cb_spell_button_run(int i) {
  return run_external(i, "extspell", "/usr/bin/X11/xterm -e /usr/local/bin/ispell", true);
}

void ext_edit_exit(pinfo* child) {
  auto* job = static_cast<ext_job*>(child->data);
  // Cleared before anything else, so that a second call with the same pinfo finds no job and does
  // not free it twice.
  child->data = nullptr;
  if (!job) return;
  msg_window* w = window_at(job->window);
  if (is_composer(w) && w->msg) {
    w->mode &= ~MW_BUSY;
    fl_activate_form(w->form);
    // The text file was made the source of the text part before the program started, so the
    // rebuild takes in what the program saved, and the editor then shows it.
    if (update_mime(w->msg) == 0) {
      display_compose_text(w);
    } else {
      // The edited file stays what the editor shows, so that nothing of the edit is lost.
      if (fl_load_textedit(w->text, job->file.c_str()) == 0) fl_set_textedit_bufchanged(w->text, 1);
      ::unlink(job->file.c_str());
    }
  } else {
    ::unlink(job->file.c_str());
  }
  delete job;
}

namespace qu {

void composer_send(int i, int queue) {
  msg_window* w = composer_at(i);
  if (!w) return;
  // The order matters: the mark is read, then editor_text clears it, and it is set again below if
  // sending stops before anything was done.
  bool changed = text_changed(w);
  std::string text = editor_text(w);
  // Fetched now, because after a successful compose_send the message may no longer exist to be
  // asked.
  msg_rec* orig = w->msg->orig_type == 1 ? w->msg->orig_msg : nullptr;
  int r = compose_send(w, read_form(w), text, changed, fl_get_button(w->pgp_button) != 0, queue);
  if (r == 1) {
    if (changed) fl_set_textedit_bufchanged(w->text, 1);
    return;
  }
  if (r == 0) {
    // The sending door owns the message now (it may be moved or gone); the original it
    // answered is released first.
    if (orig) qu::release_original(orig);
    // With no message left in the window, end_msg has nothing of the sent message to touch.
    w->msg = nullptr;
    end_msg(i);
    if (outbox) port().redraw_folder(outbox);
    return;
  }
  // Sending failed on the way, when header and text may already have been written back, so the
  // window is filled again from the message.
  update_compose(i);
}

void composer_exit(int i) {
  msg_window* w = composer_at(i);
  if (!w) return;
  bool changed = text_changed(w) || cui_of(w)->fields_changed;
  std::string text = editor_text(w);
  if (compose_leave(w, read_form(w), text, changed) != 0) {
    if (changed) fl_set_textedit_bufchanged(w->text, 1);
    return;
  }
  // Remembered before the window closes, since closing may move the message to the drafts and the
  // folder to redraw is the one it came from.
  folder_rec* f = w->msg->folder;
  end_msg(i);
  if (f) port().redraw_folder(f);
}

void composer_add_address(int i) {
  msg_window* w = composer_at(i);
  if (!w) return;
  std::string in = fl_get_textedit_field(w->sender_in);
  int c = fl_get_choice(cui_of(w)->addr_choice);
  int n = add_recipients(w->msg, in.c_str(), c >= 1 && c <= 3 ? c : 1);
  fl_set_textedit_field(w->sender_in, "");
  // 0 means the entry held no address and -1 that the message has too many recipients; in both
  // cases the list stays as it is.
  if (n <= 0) return;
  show_recipients(i);
  fl_set_focus_object(w->form, w->text);
  fl_set_textedit_cursorpos(w->text, 0, 0, -1, 0);
  w->mode |= MW_MODIFIED;
}

void composer_attach(int i) {
  msg_window* w = composer_at(i);
  if (!w || (w->mode & MW_BUSY)) return;
  fl_deactivate_form(w->form);
  mime_part* part = compose_attachment(nullptr);
  // Events are still handled while the attachment dialog is up, so the window may have been closed
  // meanwhile. Its pointer is compared with the slot before the form is touched again.
  if (window_at(i) != w) return;
  fl_activate_form(w->form);
  if (!part) return;
  rebuild_with(w, part);
  reload(i);
}

void composer_attachment_command(int i, int item) {
  msg_window* w = composer_at(i);
  if (!w || (w->mode & MW_BUSY)) return;
  if (item == CA_ADD) {
    composer_attach(i);
    return;
  }
  mime_part* part = mime_selected(i);
  if (!part) return;
  if (item == CA_DELETE) {
    // The part loses its attachment flag but is not freed here; the rebuild below then works on
    // the changed chain.
    part->flags &= ~PF_ATTACH;
  } else if (item == CA_EDIT) {
    fl_deactivate_form(w->form);
    // The part is edited in place, so the result only tells whether the dialog was confirmed.
    // There is no new part to link, which is why rebuild_with gets null below.
    mime_part* r = compose_attachment(part);
    fl_activate_form(w->form);
    if (!r) return;
  } else {
    return;
  }
  rebuild_with(w, nullptr);
  reload(i);
}

// Uuencode, sign and quote share one pattern: write the form and text to the text file, let a
// helper change that file, rebuild with update_mime, and reload the editor. When a step fails the
// reload is skipped and the editor keeps what it shows. Inserting a file changes the editor alone.
void composer_edit_command(int i, int item) {
  msg_window* w = composer_at(i);
  if (!w || (w->mode & MW_BUSY)) return;
  w->mode |= MW_MODIFIED;
  switch (item) {
    case CE_INSERT_FILE: {
      auto f = port().ask_file("Choose file to insert", "Insert file", "");
      // No value means the box was cancelled; an empty name is treated the same.
      if (!f || f->empty()) break;
      inserted_file in;
      if (file_text_for_editor(f->c_str(), text_charset_pos(w->msg), &in) != 0) break;
      fl_insert_textedit(w->text, in.text.c_str());
      if (!in.note.empty()) display_msg(MSG_STAT, nullptr, "%s", in.note.c_str());
      break;
    }
    case CE_UUENCODE: {
      // Only the first part's encoding is looked at, and the warning stops nothing: the file can
      // still be chosen.
      mime_part* first = w->msg->mime;
      if (first && first->encoding &&
          (first->encoding->enc_code == ENC_QPRT || first->encoding->enc_code == ENC_BASE64))
        display_msg(MSG_WARN, "uuencode",
                    "uuencoding is not recommended with BASE64\nor quoted-printable message "
                    "encoding\nsome e-mail clients may have problems with decoding of this message");
      auto f = port().ask_file("Choose file to uuencode", "Uuencode file", "");
      if (!f || f->empty()) break;
      const char* textfile = form_to_msg(w, read_form(w), editor_text(w), 0);
      if (!textfile) break;
      if (uuencode(textfile, f->c_str()) == 0 && update_mime(w->msg) == 0) reload(i);
      break;
    }
    case CE_SAVE_FILE:
    case CE_APPEND_FILE: {
      bool save = item == CE_SAVE_FILE;
      auto f = port().ask_file(save ? "Choose file to save" : "Choose file to append",
                               save ? "Save as" : "Append to", "");
      if (!f || f->empty()) break;
      // Update 1 rebuilds the message file first, so that the copy saved or appended below holds
      // the text as it stands in the editor.
      if (!compose_msg_text(w, editor_text(w), 1)) break;
      if (save)
        save_message_to_file(w->msg, f->c_str());
      else
        append_message_to_file(w->msg, f->c_str());
      reload(i);
      break;
    }
    case CE_SIGN: {
      // The signature goes at the end of the text as it stands in the editor.
      const char* textfile = form_to_msg(w, read_form(w), editor_text(w), 0);
      if (!textfile) break;
      if (add_signature_to_msg(w->msg, textfile) == 0 && update_mime(w->msg) == 0) reload(i);
      break;
    }
    case CE_QUOTE: {
      // Only a reply knows its original.
      if (w->msg->orig_type != 1 || !w->msg->orig_msg) {
        display_msg(MSG_WARN, "Insert original", "Nothing to insert");
        break;
      }
      int col = 0, line = 0, offset = 0;
      // Read before the text is written out and reloaded, as the reload puts the cursor at the
      // top. Only the offset is used: it tells insert_orig where in the text the quotation goes.
      fl_get_textedit_cursorpos(w->text, &col, &line, &offset);
      const char* textfile = form_to_msg(w, read_form(w), editor_text(w), 0);
      if (!textfile) break;
      if (insert_orig(textfile, w->msg->orig_msg, 0, offset) == 0 && update_mime(w->msg) == 0)
        reload(i);
      break;
    }
    case CE_SPELL:
      cb_spell_button_run(i);
      break;
    default:
      break;
  }
}

composer_contents get_composer_contents(int i) {
  composer_contents c;
  msg_window* w = window_at(i);
  if (!is_composer(w) || !w->form) return c;
  c.visible = w->form->visible != 0;
  c.title = w->form->label ? w->form->label : "";
  c.from = fl_get_textedit_field(w->from_in);
  c.subject = fl_get_textedit_field(w->subject_in);
  c.address = fl_get_textedit_field(w->sender_in);
  c.addr_list = fl_get_choice(cui_of(w)->addr_choice);
  // The recipient list is a text edit object with lines from 0, the attachment list below a
  // browser with lines from 1.
  for (int n = 0; n < fl_get_textedit_maxline(w->addr_browser); ++n) {
    const char* l = fl_get_textedit_line(w->addr_browser, n);
    c.recipients.emplace_back(l ? l : "");
  }
  c.chosen_recipient = cui_of(w)->chosen_recipient;
  for (int n = 1; n <= fl_get_browser_maxline(w->mime_browser); ++n)
    c.attachments.emplace_back(fl_get_browser_line(w->mime_browser, n));
  c.text_changed = text_changed(w);
  c.text = editor_text(w);
  // Reading the contents must not alter the state, so the mark that editor_text just cleared is
  // put back.
  if (c.text_changed) fl_set_textedit_bufchanged(w->text, 1);
  c.active = w->form->deactivated == 0;
  return c;
}

// A null pointer leaves its field alone, and an addr_list outside 1 to 3 leaves the choice.
// Changed fields are marked as if typed in, so that autosave and Exit take notice of them; the
// choice alone marks nothing.
void set_composer_inputs(int i, const char* from, const char* subject, const char* address,
                         int addr_list) {
  msg_window* w = composer_at(i);
  if (!w) return;
  if (from) fl_set_textedit_field(w->from_in, from);
  if (subject) fl_set_textedit_field(w->subject_in, subject);
  if (address) fl_set_textedit_field(w->sender_in, address);
  if (addr_list >= 1 && addr_list <= 3) fl_set_choice(cui_of(w)->addr_choice, addr_list);
  if (from || subject || address) cb_txtedit(nullptr, i);
}

}  // namespace qu
