/*
 * Shows three windows that answer with a folder: a list form built once and then only hidden, a
 * pop-up menu built for each call, and a create form built and freed for each use. Both forms are
 * shown first, then wait in a loop around fl_do_forms under a modal_scope, and are read once the
 * loop has ended. The file-wide `ready` and `cf.form` mark a form as in use, so a nested call
 * raises the open window and gives nothing instead of starting a second loop on it.
 */
#include "app/choose_folder_ui.h"

#include <string>

#include "base/report.h"
#include "base/window_port.h"
#include "config/cfgfile.h"
#include "config/identity.h"
#include "transport/imap.h"

#include <forms.h>

#include "app/main_window_ui.h"
#include "widgets/fl_toolkit_start.h"

namespace {

constexpr const char* in_use = "Dialog is currently in use, close it and open again";

// While a picker waits, it is the only usable window and `busy` holds off the timers: the
// command that asked keeps pointers to messages that nothing may take away meanwhile.
class modal_scope {
 public:
  // The old `busy` is kept rather than taken to be 0: a picker opened from a command that already
  // holds `busy`, or from another picker, must leave it set.
  explicit modal_scope(FL_FORM* form) : form_(form), old_busy_(busy) {
    fl_deactivate_all_forms();
    fl_activate_form(form_);
    busy = 1;
  }
  // The constructor's steps are undone with the picker made inactive before all forms are
  // activated, so that the two calls balance the two made at the start.
  ~modal_scope() {
    busy = old_busy_;
    fl_deactivate_form(form_);
    fl_activate_all_forms();
  }
  // A copy would run the destructor twice and give the other forms back while the picker still
  // waits.
  modal_scope(const modal_scope&) = delete;
  modal_scope& operator=(const modal_scope&) = delete;

 private:
  FL_FORM* form_;
  int old_busy_;
};

// Closing a picker's window is its cancel button.
int close_is_cancel(FL_FORM*, void* cancel) {
  // Triggering the button makes fl_do_forms return it, so the waiting loop ends the same way as
  // for a click. FL_IGNORE keeps the library from closing the form, which the waiting function
  // hides itself.
  fl_trigger_object(static_cast<FL_OBJECT*>(cancel));
  return FL_IGNORE;
}

// ---- the chooser
chooser_form ch{};
int ready = 0;  // 0 idle, 1 waiting, 2 chosen with "Ok", 3 cancelled

void fill_chooser(int line) {
  fl_freeze_form(ch.form);
  fl_clear_browser(ch.list);
  for (const std::string& l : chooser_lines()) fl_add_browser_line(ch.list, l.c_str());
  if (line >= 0 && line < fl_get_browser_maxline(ch.list)) {
    fl_select_browser_line(ch.list, line + 1);
    fl_set_browser_topline(ch.list, line + 1);
  }
  fl_unfreeze_form(ch.form);
}

void Choose_Dbl_Call(FL_OBJECT*, long) { fl_trigger_object(ch.ok); }

// "New": a folder made on the spot, then the list again from its top.
void Choose_New_Call() {
  // The create dialog opens a modal_scope of its own inside the chooser's. When it ends, `busy`
  // goes back to the 1 the chooser had set, so the timers stay held off.
  fl_deactivate_form(ch.form);
  if (create_folder(nullptr, qu::NEW_FOLDER_LOCAL)) {
    qu::port().redraw_folder_list();
    fill_chooser(0);
    // Kept in step with the line just preselected; the new folder itself is not selected.
    wrkfolder = 0;
  }
  fl_activate_form(ch.form);
}

}  // namespace

void choose_init() {
  if (ch.form) return;
  ch.form = fl_bgn_form(FL_UP_BOX, 250, 280);
  ch.list = fl_add_browser(FL_HOLD_BROWSER, 5, 5, 240, 235, "");
  fl_set_object_gravity(ch.list, FL_NorthWest, FL_SouthEast);
  fl_set_browser_dblclick_callback(ch.list, Choose_Dbl_Call, 0);
  ch.ok = fl_add_button(FL_RETURN_BUTTON, 5, 247, 75, 27, "Ok");
  ch.new_button = fl_add_button(FL_NORMAL_BUTTON, 88, 247, 75, 27, "New");
  fl_set_button_shortcut(ch.new_button, "#N", 1);
  ch.cancel = fl_add_button(FL_NORMAL_BUTTON, 170, 247, 75, 27, "Cancel");
  fl_set_button_shortcut(ch.cancel, "#C^[", 1);
  // The list grows with the window, while the buttons keep their size and their place at the lower
  // left.
  for (FL_OBJECT* b : {ch.ok, ch.new_button, ch.cancel})
    fl_set_object_gravity(b, FL_SouthWest, FL_SouthWest);
  fl_end_form();
  fl_set_form_minsize(ch.form, 250, 280);
  fl_set_form_maxsize(ch.form, 500, 700);
  fl_set_form_atclose(ch.form, close_is_cancel, ch.cancel);
}

folder_rec* choose_folder() {
  choose_init();
  if (ready == 1) {
    fl_raise_form(ch.form);
    display_msg(MSG_WARN, "choose folder", in_use);
    return nullptr;
  }
  // Set before the form is shown: the loop below runs only while this is 1, and a nested call
  // recognises the open chooser by it.
  ready = 1;
  // Font and colours are read at each call, not when the form is built, so a changed setting shows
  // the next time the chooser opens.
  fl_set_browser_fontsize(ch.list, b_getcfg_int(conf_name, "ChooseFolderFSize", FL_NORMAL_SIZE));
  fl_set_browser_fontstyle(ch.list, b_getcfg_int(conf_name, "ChooseFolderFStyle", 0));
  fl_set_object_color(ch.list, static_cast<FL_COLOR>(b_getcfg_int(conf_name, "ChooseFolderBgCol", 14)),
                      static_cast<FL_COLOR>(b_getcfg_int(conf_name, "ChooseFolderFgCol", 3)));
  fill_chooser(chooser_start_line());
  fl_show_form(ch.form, FL_PLACE_MOUSE | FL_FREE_SIZE, FL_TRANSIENT, "Choose Folder");
  {
    modal_scope modal(ch.form);
    while (ready == 1) {
      FL_OBJECT* o = fl_do_forms();
      if (o == ch.ok)
        ready = 2;
      else if (o == ch.cancel)
        ready = 3;
      else if (o == ch.new_button)
        Choose_New_Call();
    }
  }
  fl_hide_form(ch.form);
  int how = ready;
  ready = 0;
  int line = fl_get_browser(ch.list);
  if (how != 2 || line < 1) return nullptr;
  return chooser_choice(line - 1);
}

const chooser_form* shown_chooser() { return ready == 1 ? &ch : nullptr; }

// ---- the pop-up

int build_folder_pup(const std::vector<folder_menu_item>& items, unsigned long win) {
  int pup = fl_newpup(win);
  // "%t" makes this the title, which is not counted as an item.
  fl_addtopup(pup, "Folders%t");
  int n = 0;
  for (const folder_menu_item& it : items) {
    std::string text;
    for (char c : it.label) {
      // '%' starts a format code in pop-up texts, and doubling it gives the character itself.
      if (c == '%')
        text += "%%";
      else
        text += c == '|' ? '!' : c;  // '|' would end the item
    }
    // The value is given explicitly: the third item ends in "%x3" and makes fl_dopup return 3, the
    // number folder_menu_choice expects.
    text += "%x" + std::to_string(++n);
    if (it.line_after) text += "%l";
    fl_addtopup(pup, text.c_str());
  }
  return pup;
}

folder_rec* pup_choose_folder(FL_FORM* form) {
  if (!form) form = main_form;
  std::vector<folder_menu_item> items = folder_menu();
  if (items.empty()) return nullptr;
  int pup = build_folder_pup(items, form && form->window ? form->window : 0);
  // the names are padded to one width: they line up in a fixed font
  int old_style = fl_setpup_default_fontstyle(FL_FIXED_STYLE);
  int r = fl_dopup(pup);
  // The default style is shared by all pop-ups of the program, so it must be put back.
  fl_setpup_default_fontstyle(old_style);
  fl_freepup(pup);
  return folder_menu_choice(r);
}

// ---- the create dialog

namespace {
create_folder_form cf{};
}

std::optional<qu::new_folder_answer> run_create_folder_dialog(const char* name, int kind) {
  if (cf.form) {
    fl_raise_form(cf.form);
    display_msg(MSG_WARN, "create folder", in_use);
    return std::nullopt;
  }
  qu::need_input_method();
  cf.form = fl_bgn_form(FL_UP_BOX, 360, 110);
  FL_OBJECT* title = fl_add_text(FL_NORMAL_TEXT, 10, 5, 340, 25, "Create new folder");
  fl_set_object_lalign(title, FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
  fl_set_object_lstyle(title, FL_BOLD_STYLE);
  cf.name = fl_add_input(FL_NORMAL_INPUT, 60, 35, 290, 28, "Name");
  fl_set_object_shortcut(cf.name, "#N", 1);
  fl_set_input_maxchars(cf.name, static_cast<int>(NEW_FOLDER_NAME_MAX) + 1);
  // The group makes the two radio buttons exclude each other.
  fl_bgn_group();
  cf.local = fl_add_checkbutton(FL_RADIO_BUTTON, 60, 72, 120, 28, "Local (MH)");
  fl_set_button_shortcut(cf.local, "#M", 1);
  cf.imap = fl_add_checkbutton(FL_RADIO_BUTTON, 200, 72, 140, 28, "Remote (IMAP)");
  fl_set_button_shortcut(cf.imap, "#I", 1);
  fl_end_group();
  // The hidden buttons are there for their shortcuts: Return and Escape make fl_do_forms hand them
  // back, which ends the loop below.
  cf.done = fl_add_button(FL_HIDDEN_RET_BUTTON, 0, 0, 1, 1, "");
  fl_set_button_shortcut(cf.done, "^M", 1);
  FL_OBJECT* cancel = fl_add_button(FL_HIDDEN_BUTTON, 1, 0, 1, 1, "");
  fl_set_button_shortcut(cancel, "^[", 1);
  fl_end_form();
  fl_set_form_atclose(cf.form, close_is_cancel, cancel);

  fl_set_input(cf.name, name ? name : "");
  bool remote = kind == qu::NEW_FOLDER_IMAP;
  fl_set_button(remote ? cf.imap : cf.local, 1);
  if (!imap_isconnected()) {
    fl_deactivate_object(cf.imap);
    fl_set_object_lcol(cf.imap, FL_INACTIVE);
  }
  fl_show_form(cf.form, FL_PLACE_MOUSE, FL_TRANSIENT, "Create Folder");
  fl_set_focus_object(cf.form, cf.name);
  FL_OBJECT* o = nullptr;
  {
    modal_scope modal(cf.form);
    while (o != cf.done && o != cancel) o = fl_do_forms();
  }
  std::optional<qu::new_folder_answer> answer;
  // The widgets have to be read before fl_free_form destroys them.
  if (o == cf.done)
    answer = qu::new_folder_answer{fl_get_input(cf.name),
                                   fl_get_button(cf.imap) ? qu::NEW_FOLDER_IMAP
                                                          : qu::NEW_FOLDER_LOCAL};
  fl_hide_form(cf.form);
  fl_free_form(cf.form);
  // Clearing `cf` marks the dialog as closed; without it the next call would raise a freed form.
  cf = {};
  return answer;
}

const create_folder_form* shown_create_folder() { return cf.form ? &cf : nullptr; }
