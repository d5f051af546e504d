/*
 * Shows the table of character sets in a browser and lets the user add or delete aliases in it.
 * Browser line n stands for table position n - 1, and both alias callbacks rely on that to find
 * their entry. They change the table at once and set a flag; closing the dialog then saves the
 * aliases if the flag is set. The form pointer doubles as the "open" state, so opening twice or
 * closing twice does nothing.
 */
#include "mime/charset_ui.h"

#include <forms.h>

#include <cstdio>

#include "base/window_port.h"
#include "codec/charset.h"

// Null while the dialog is closed; display_charsets and selected_pos test it before use.
FL_OBJECT* charset_browser = nullptr;

namespace {

FL_FORM* charset_form = nullptr;
// Set after an alias was really added or deleted, so an unchanged table is not saved again.
bool changed_aliases = false;
// Set by "Ok" and by the window's close box; charset_conf tests it each time round its loop.
bool done = false;

// The dialog's questions go through the window port; an empty answer counts as a cancel.
std::string ask(const char* question) {
  return qu::port().ask_text("Character sets", question, "").value_or("");
}

// Position in the table of the selected line, or -1.
int selected_pos() {
  if (!charset_browser) return -1;
  int line = fl_get_browser(charset_browser);
  return line > 0 ? line - 1 : -1;
}

// display_charsets puts the selection on the first line, so it is moved back afterwards. A
// position of -1 or past the end leaves the first line selected.
void refresh(int select_pos) {
  display_charsets();
  if (select_pos >= 0 && select_pos < fl_get_browser_maxline(charset_browser))
    fl_select_browser_line(charset_browser, select_pos + 1);
}

// FL_IGNORE keeps the library from closing the window itself; hiding and freeing it is left to
// charset_conf_close.
int at_close(FL_FORM*, void*) {
  done = true;
  return FL_IGNORE;
}

}  // namespace

void display_charsets() {
  if (!charset_browser) return;
  // Freezing holds back the redraw until the whole list is in.
  fl_freeze_form(charset_form);
  fl_clear_browser(charset_browser);
  // The table ends at the entry with code 255. No entry may be skipped here, or lines and
  // positions would no longer match.
  for (int i = 0; supp_charsets[i].charset_code != 255; ++i)
    fl_add_browser_line(charset_browser, charset_line(i).c_str());
  fl_select_browser_line(charset_browser, 1);
  fl_unfreeze_form(charset_form);
}

// Both flags are reset here because they outlive the form and would carry over from the last time.
void charset_conf_open() {
  if (charset_form) return;
  changed_aliases = false;
  done = false;
  charset_form = fl_bgn_form(FL_UP_BOX, 420, 330);
  FL_OBJECT* title = fl_add_text(FL_NORMAL_TEXT, 10, 5, 400, 20, "MIME character sets");
  fl_set_object_lalign(title, FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
  FL_OBJECT* heading = fl_add_text(FL_NORMAL_TEXT, 10, 28, 400, 18, CHARSET_LIST_HEADING);
  fl_set_object_lstyle(heading, FL_FIXED_STYLE);
  fl_set_object_lsize(heading, 10);
  charset_browser = fl_add_browser(FL_HOLD_BROWSER, 10, 48, 400, 235, "");
  fl_set_browser_fontstyle(charset_browser, FL_FIXED_STYLE);
  fl_set_browser_fontsize(charset_browser, 10);
  fl_set_object_callback(charset_browser, CHSET_Select_Call, 0);
  FL_OBJECT* b = fl_add_button(FL_NORMAL_BUTTON, 10, 292, 100, 28, "Add alias");
  fl_set_object_callback(b, CHSET_AAlias_Call, 0);
  b = fl_add_button(FL_NORMAL_BUTTON, 120, 292, 100, 28, "Delete alias");
  fl_set_object_callback(b, CHSET_DAlias_Call, 0);
  b = fl_add_button(FL_RETURN_BUTTON, 310, 292, 100, 28, "Ok");
  fl_set_object_callback(b, CHSET_Ok_Call, 0);
  fl_end_form();
  fl_set_form_atclose(charset_form, at_close, nullptr);
  display_charsets();
  fl_show_form(charset_form, FL_PLACE_FREE, FL_FULLBORDER, "Character sets");
}

// Both pointers are cleared after the form is freed, which makes the dialog count as closed and
// keeps display_charsets from touching a dead browser.
void charset_conf_close() {
  if (!charset_form) return;
  if (changed_aliases) save_charset_aliases();
  changed_aliases = false;
  fl_hide_form(charset_form);
  fl_free_form(charset_form);
  charset_form = nullptr;
  charset_browser = nullptr;
}

bool charset_conf_shown() { return charset_form != nullptr; }

void charset_conf() {
  if (charset_form) return;
  charset_conf_open();
  while (!done && charset_form) fl_do_forms();
  // Does nothing when the form was already closed from within the loop.
  charset_conf_close();
}

// The steps run from cheap checks to questions, and the table changes only in charset_add_alias,
// so giving up at any earlier point leaves it as it was.
void CHSET_AAlias_Call(FL_OBJECT*, long) {
  int pos = selected_pos();
  if (pos < 0 || charset_can_alias(pos) != 0) return;
  // A long charset name is cut to fit the 80 bytes.
  char question[80];
  std::snprintf(question, sizeof question, "New alias name of charset %s:",
                supp_charsets[pos].charset_name.c_str());
  std::string name = ask(question);
  if (name.empty() || check_charset_token(name.c_str(), "name") != 0) return;
  std::string descr = ask("Enter charset description:");
  if (descr.empty() || check_charset_token(descr.c_str(), "description") != 0) return;
  if (charset_add_alias(pos, name.c_str(), descr.c_str()) != 0) return;
  changed_aliases = true;
  refresh(pos);
}

// The entry at pos is gone after this, so the selection moves to the one above: deleting position
// 5 selects position 4.
void CHSET_DAlias_Call(FL_OBJECT*, long) {
  int pos = selected_pos();
  if (pos < 0 || charset_del_alias(pos) != 0) return;
  changed_aliases = true;
  refresh(pos - 1);
}

// A selection needs no action of its own; the buttons read it when pressed.
void CHSET_Select_Call(FL_OBJECT*, long) {}

// Only sets the flag, so the form is not freed while a callback of its own button runs.
void CHSET_Ok_Call(FL_OBJECT*, long) { done = true; }
