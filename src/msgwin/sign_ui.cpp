// The "Signature" window and the signature pop-up of the composer. The window reads its
// objects into a sign_inputs, runs the command of msgwin/sign.h and shows ed_sign again.
#include "msgwin/sign_ui.h"

#include <forms.h>

#include <cstdlib>
#include <string>

#include "base/report.h"
#include "config/cfgfile.h"
#include "config/identity.h"
#include "msgwin/msg_view_priv.h"
#include "msgwin/sign.h"
#include "widgets/fl_edit.h"
#include "widgets/fl_toolkit_start.h"

namespace {

// The window's objects (the form record of the design's `sign_obj`).
struct sign_form {
  FL_FORM* form = nullptr;
  FL_OBJECT* list = nullptr;
  FL_OBJECT* field = nullptr;
  FL_OBJECT* rule = nullptr;
  FL_OBJECT* text = nullptr;
  FL_OBJECT* attach = nullptr;
  FL_OBJECT* fortune = nullptr;
  FL_OBJECT* prefix = nullptr;
};

// Null while no window exists. The callbacks use it unchecked, which holds because they belong to
// the form that is created and closed together with it.
sign_form* sign_obj = nullptr;
int ready = 0;  // 1 while the window is open

int cfg(const char* key, int def) { return b_getcfg_int(conf_name, key, def); }

// Takes a snapshot for one command. The changed mark has to be read before the text, because
// fetching the text clears it; restoring it makes reading free of side effects, so a later command
// still sees the unsaved edit.
sign_inputs read_inputs() {
  sign_inputs in;
  in.field = fl_get_input(sign_obj->field);
  in.rule = fl_get_input(sign_obj->rule);
  in.text_changed = fl_get_textedit_bufchanged(sign_obj->text) != 0;
  int len = 0;
  char* t = fl_get_textedit(sign_obj->text, &len);  // clears the mark: set it again below
  if (t) in.text.assign(t, static_cast<size_t>(len));
  // The toolkit hands out an allocated copy that the caller must free; freeing null is harmless.
  std::free(t);
  if (in.text_changed) fl_set_textedit_bufchanged(sign_obj->text, 1);
  return in;
}

sign_options read_options() {
  sign_options o;
  // Choice entries count from 1, so the position is itself the stored value: "Don't add" is 1,
  // "Before" 2 and "After" 3.
  o.sattach = fl_get_choice(sign_obj->attach);
  o.signprefix = fl_get_button(sign_obj->prefix);
  o.fortune = fl_get_input(sign_obj->fortune);
  return o;
}

// The names in list order, the edited one chosen.
void display_list() {
  fl_freeze_form(sign_obj->form);
  fl_clear_browser(sign_obj->list);
  int line = 0, n = 0;
  for (sign_rec* s = signatures; s; s = s->next) {
    fl_add_browser_line_f(sign_obj->list, "%s", s->sign_name.c_str());
    ++n;
    if (s == ed_sign) line = n;
  }
  if (line) fl_select_browser_line(sign_obj->list, line);
  fl_unfreeze_form(sign_obj->form);
}

// The edited signature's text, field and rule, and the list.
void display_signature() {
  display_list();
  fl_freeze_form(sign_obj->form);
  // With no signature, or a file that can not be loaded, the text area is emptied so that it does
  // not go on showing the previous signature's text.
  if (!ed_sign || fl_load_textedit(sign_obj->text, sign_path(ed_sign).c_str()) != 0)
    fl_clear_textedit(sign_obj->text);
  fl_set_textedit_cursorpos(sign_obj->text, 0, 0, -1, 0);
  // Comes after the load, so that filling the text area does not count as an edit by the user.
  fl_set_textedit_bufchanged(sign_obj->text, 0);
  fl_set_input(sign_obj->field, ed_sign ? ed_sign->sign_field.c_str() : "");
  fl_set_input(sign_obj->rule, ed_sign ? ed_sign->sign_rule.c_str() : "");
  fl_unfreeze_form(sign_obj->form);
  fl_redraw_object(sign_obj->text);
}

// Clearing both sign_obj and ready makes the next sign_edit build a new window. The timeout is
// given the form pointer itself, so deleting the record right away does not affect it.
void close_sign_window() {
  if (!sign_obj) return;
  fl_hide_form(sign_obj->form);
  // Called from the form's own callbacks: the form goes once they have returned.
  fl_add_timeout(0, deferred_free, sign_obj->form);
  delete sign_obj;
  sign_obj = nullptr;
  ready = 0;
}

// After a command that may have saved the text (the question answered yes): the mark follows.
void after_command(const sign_inputs& in) {
  if (!in.text_changed) fl_set_textedit_bufchanged(sign_obj->text, 0);
}

// The browser has already moved its selection to the clicked line when this runs. If the command
// refuses the change, display_list puts the selection back on the signature still being edited,
// and text the user has not saved stays in the window.
void Sign_List_Call(FL_OBJECT* obj, long) {
  int line = fl_get_browser(obj);
  // The line number is not positive when no line is selected, and asking for such a line would
  // give no name.
  const char* name = line > 0 ? fl_get_browser_line(obj, line) : nullptr;
  if (!name) return;
  // Remembered because the command moves ed_sign; clicking the signature already shown returns
  // that same one, and reloading it would throw away unsaved edits.
  sign_rec* before = ed_sign;
  sign_inputs in = read_inputs();
  sign_rec* s = sign_select_command(in, name);
  if (s && s != before) {
    display_signature();
  } else {
    after_command(in);
    display_list();  // the line of the signature still shown
  }
}

void Sign_Add_Call(FL_OBJECT*, long) {
  sign_inputs in = read_inputs();
  // The command runs several dialogs; with the form inactive, the user can not start another
  // command or close the window beneath them.
  fl_deactivate_form(sign_obj->form);
  sign_rec* s = sign_add_command(in);
  fl_activate_form(sign_obj->form);
  // A null result may still follow a save, for instance when the question was answered yes and the
  // name dialog then cancelled, so the mark is brought up to date in that case too.
  if (s)
    display_signature();
  else
    after_command(in);
}

// Reloads only after a real deletion; a refusal or a "no" leaves the shown text and its edits
// alone.
void Sign_Del_Call(FL_OBJECT*, long) {
  if (sign_delete_command() == 0) display_signature();
}

void Sign_Save_Call(FL_OBJECT*, long) {
  sign_inputs in = read_inputs();
  // On failure nothing is refreshed, so the text keeps its changed mark and can be saved again.
  if (sign_save_command(in) == 0) {
    after_command(in);
    display_list();
  }
}

// A field or rule with a blank (or past its bound) is refused as soon as it is entered; the
// input goes back to what the signature holds.
void check_input(FL_OBJECT* obj, bool is_field) {
  const char* why = check_sign_input(fl_get_input(obj), is_field);
  if (!why) return;
  display_msg(MSG_WARN, "signature", "%s", why);
  // Without an edited signature there is no stored value to go back to, and the input is emptied.
  const std::string* stored = ed_sign ? (is_field ? &ed_sign->sign_field : &ed_sign->sign_rule) : nullptr;
  fl_set_input(obj, stored ? stored->c_str() : "");
}
void Sign_Field_Call(FL_OBJECT* obj, long) { check_input(obj, true); }
void Sign_Rule_Call(FL_OBJECT* obj, long) { check_input(obj, false); }

// The options take effect as they are changed (a composer opened now uses them); Exit stores
// them once more.
void Sign_Att_Call(FL_OBJECT*, long) { sign_store_options(read_options()); }
void Sign_Enter_Call(FL_OBJECT*, long) { sign_store_options(read_options()); }

// after_command may run only in the branch where the window stays, because closing sets sign_obj
// to null.
void Sign_Exit_Call(FL_OBJECT*, long) {
  sign_inputs in = read_inputs();
  if (sign_exit_command(in, read_options()) == 0)
    close_sign_window();
  else
    after_command(in);
}

void Sign_Help_Call(FL_OBJECT*, long) {
  // TODO: the signature chapter of the help window once it is there.
  qu::not_available("Help");
}

// The window manager's close takes the same way as the Exit button, questions included. FL_IGNORE
// keeps the toolkit from closing the form itself, so a refused save leaves it open.
int close_sign_form(FL_FORM*, void*) {
  Sign_Exit_Call(nullptr, 0);
  return FL_IGNORE;
}

// The buttons share one row and differ in x alone: 70 wide and placed 75 apart (5, 80, 155 and so
// on), which leaves gaps of 5. The gravity keeps them at the bottom left without stretching when
// the window is resized.
FL_OBJECT* add_button(int x, const char* label, const char* tip, void (*cb)(FL_OBJECT*, long)) {
  FL_OBJECT* b = fl_add_button(FL_NORMAL_BUTTON, x, 266, 70, 28, label);
  fl_set_object_gravity(b, FL_SouthWest, FL_SouthWest);
  fl_set_object_resize(b, FL_RESIZE_NONE);
  if (cfg("tooltips", 1)) fl_set_object_helper(b, tip);
  fl_set_object_callback(b, cb, 0);
  return b;
}

// Builds the objects and fills in the options only; the list, text, field and rule come from
// display_signature. Each widget is created between fl_bgn_form and fl_end_form, which is what
// makes it part of this form.
void create_sign_form() {
  sign_obj = new sign_form;
  const int W = 560, H = 300;
  qu::need_input_method();
  sign_obj->form = fl_bgn_form(FL_UP_BOX, W, H);

  FL_OBJECT* o = sign_obj->list = fl_add_browser(FL_HOLD_BROWSER, 5, 5, 125, 255, "");
  fl_set_object_gravity(o, FL_NorthWest, FL_SouthWest);
  fl_set_object_callback(o, Sign_List_Call, 0);

  o = sign_obj->field = fl_add_input(FL_NORMAL_INPUT, 180, 5, 140, 24, "Field");
  fl_set_object_gravity(o, FL_NorthWest, FL_North);
  // The input stops at the same bound that the signature's field has, so typing can not go past
  // it.
  fl_set_input_maxchars(o, static_cast<int>(SIGN_FIELD_LEN));
  fl_set_object_callback(o, Sign_Field_Call, 0);
  o = sign_obj->rule = fl_add_input(FL_NORMAL_INPUT, 365, 5, 190, 24, "Rule");
  fl_set_object_gravity(o, FL_North, FL_NorthEast);
  fl_set_input_maxchars(o, static_cast<int>(SIGN_RULE_LEN));
  fl_set_object_callback(o, Sign_Rule_Call, 0);

  o = sign_obj->text = fl_add_textedit(0, 135, 34, W - 140, 160, "");
  fl_set_object_gravity(o, FL_NorthWest, FL_SouthEast);
  fl_set_textedit_color(o, cfg("SignatureBgCol", 14), cfg("SignatureFgCol", 0), FL_YELLOW, 1);
  fl_set_textedit_fontsize(o, cfg("SignatureFSize", 12));
  fl_set_textedit_fontstyle(o, cfg("SignatureFStyle", 0));
  fl_textedit_readonly(o, 0);

  sign_options opts = sign_current_options();
  o = fl_add_labelframe(FL_ENGRAVED_FRAME, 135, 208, W - 140, 50, "Options");
  fl_set_object_gravity(o, FL_SouthWest, FL_SouthEast);
  o = sign_obj->attach = fl_add_choice(FL_NORMAL_CHOICE, 142, 220, 95, 26, "");
  fl_addto_choice(o, "Don't add|Before|After");
  // The entries must have been added before one can be chosen. A configured value outside 1 to 3
  // shows as 2, "Before".
  fl_set_choice(o, opts.sattach >= 1 && opts.sattach <= 3 ? opts.sattach : 2);
  fl_set_object_gravity(o, FL_SouthWest, FL_SouthWest);
  fl_set_object_callback(o, Sign_Att_Call, 0);
  o = sign_obj->fortune = fl_add_input(FL_NORMAL_INPUT, 300, 220, 160, 26, "Execute");
  fl_set_input(o, opts.fortune.c_str());
  fl_set_object_gravity(o, FL_SouthWest, FL_SouthEast);
  fl_set_object_callback(o, Sign_Enter_Call, 0);
  o = sign_obj->prefix = fl_add_checkbutton(FL_PUSH_BUTTON, 465, 220, 26, 26, "Put '---'\nbefore");
  fl_set_button(o, opts.signprefix ? 1 : 0);
  fl_set_object_gravity(o, FL_SouthEast, FL_SouthEast);
  fl_set_object_callback(o, Sign_Att_Call, 0);

  add_button(5, "Exit", "Exit", Sign_Exit_Call);
  add_button(80, "Save", "Save changes", Sign_Save_Call);
  add_button(155, "Add", "Add signature", Sign_Add_Call);
  add_button(230, "Delete", "Delete signature", Sign_Del_Call);
  add_button(305, "Help", "Help", Sign_Help_Call);
  fl_end_form();
  fl_set_form_minsize(sign_obj->form, 400, 200);
  fl_set_form_maxsize(sign_obj->form, 760, 330);
  fl_set_form_atclose(sign_obj->form, close_sign_form, nullptr);
}

}  // namespace

// Only one window exists at a time. The edited signature is picked before the form is built, and
// display_signature runs last because it fills objects that must exist by then.
void sign_edit() {
  if (ready && sign_obj) {
    fl_raise_form(sign_obj->form);
    return;
  }
  ready = 1;
  sign_edit_start();
  create_sign_form();
  fl_show_form(sign_obj->form, FL_PLACE_FREE, FL_FULLBORDER, "Signature");
  display_signature();
}

sign_rec* pup_choose_sign(void* form) {
  if (!signatures) load_signatures();
  if (!signatures) return nullptr;
  auto* f = static_cast<FL_FORM*>(form);
  // Without a form, or with one that has no window yet, 0 is passed as the parent.
  int pup = fl_newpup(f && f->window ? f->window : 0);
  // The "%t" makes this entry the title, which is not counted as an item. With "default" and
  // "work" the string is "Signatures%t|default|work", and the items return 1 and 2.
  std::string items = "Signatures%t";
  int n = 0;
  for (sign_rec* s = signatures; s; s = s->next, ++n) items += "|" + s->sign_name;  // letters, digits
  fl_addtopup(pup, items.c_str());
  int r = fl_dopup(pup);
  fl_freepup(pup);
  sign_rec* s = signatures;
  // Walks r - 1 steps from the head: for r = 2 the loop runs once and stops at the second
  // signature.
  for (int k = 1; s && k < r; ++k) s = s->next;
  // A pop-up left without a choice returns a value below 1. The walk then stays at the head, so
  // the range check is what turns that into null.
  return r >= 1 && r <= n ? s : nullptr;
}

namespace qu {

// Reads the live objects rather than ed_sign, so unsaved edits show up in the result. A closed
// window gives the defaults, and read_inputs leaves the changed mark as it found it.
sign_window_contents get_sign_window_contents() {
  sign_window_contents c;
  if (!ready || !sign_obj) return c;
  c.open = sign_obj->form->visible != 0;
  c.window = std::to_string(sign_obj->form->window);
  for (int n = 1; n <= fl_get_browser_maxline(sign_obj->list); ++n)
    c.names.emplace_back(fl_get_browser_line(sign_obj->list, n));
  int line = fl_get_browser(sign_obj->list);
  if (line > 0) c.selected = fl_get_browser_line(sign_obj->list, line);
  sign_inputs in = read_inputs();
  c.field = in.field;
  c.rule = in.rule;
  c.text = in.text;
  c.text_changed = in.text_changed;
  sign_options o = read_options();
  c.sattach = o.sattach;
  c.prefix = o.signprefix != 0;
  c.fortune = o.fortune;
  return c;
}

}  // namespace qu
