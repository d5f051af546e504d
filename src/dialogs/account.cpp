/*
 * Shows a form for a user name and a password, waits for it, and returns the password, or nothing
 * when the window is closed. The form is built, filled, run and freed in one call; while it is up,
 * g_shown lets other code reach its fields.
 */
#include "dialogs/account.h"

#include <cstring>

#include "widgets/fl_toolkit_start.h"

namespace {

account_form* g_shown = nullptr;

int close_cb(FL_FORM*, void* cancelled) {
  *static_cast<bool*>(cancelled) = true;
  // FL_IGNORE keeps the toolkit from closing the form itself; run_account_form still reads its
  // fields and frees it afterwards.
  return FL_IGNORE;
}

}  // namespace

const account_form* shown_account_form() { return g_shown; }

std::optional<std::string> run_account_form(const char* title, const char* label,
                                            const char* host, std::string* user,
                                            const char* current) {
  qu::need_input_method();
  FL_FORM* form = fl_bgn_form(FL_UP_BOX, 300, 170);
  FL_OBJECT* l1 = fl_add_text(FL_NORMAL_TEXT, 10, 8, 280, 22, label ? label : "");
  fl_set_object_lalign(l1, FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
  FL_OBJECT* l2 = fl_add_text(FL_NORMAL_TEXT, 10, 30, 280, 22, host ? host : "");
  fl_set_object_lalign(l2, FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
  fl_set_object_lstyle(l2, FL_BOLD_STYLE);
  FL_OBJECT* uin = fl_add_input(FL_NORMAL_INPUT, 90, 60, 200, 28, "Username");
  FL_OBJECT* pin = fl_add_input(FL_SECRET_INPUT, 90, 95, 200, 28, "Password");
  FL_OBJECT* ok = fl_add_button(FL_RETURN_BUTTON, 110, 133, 80, 28, "Ok");
  fl_end_form();
  fl_set_input(uin, user ? user->c_str() : "");
  fl_set_input(pin, current ? current : "");
  bool cancelled = false;
  fl_set_form_atclose(form, close_cb, &cancelled);
  account_form shown{form, uin, pin, ok};
  // This points to a local variable, so it has to be null again before the function returns.
  g_shown = &shown;
  fl_show_form(form, FL_PLACE_MOUSE | FL_FREE_SIZE, FL_TRANSIENT,
               title && *title ? title : "Account");
  fl_set_focus_object(form, pin);
  FL_OBJECT* pressed = nullptr;
  while (pressed != ok && !cancelled) pressed = fl_do_forms();
  std::optional<std::string> answer;
  if (pressed == ok) {
    // The password is copied out before the field is blanked below, and `user` changes only on Ok.
    answer = fl_get_input(pin);
    if (user) *user = fl_get_input(uin);
  }
  // The toolkit's copy of the secret goes before the form does.
  const char* typed = fl_get_input(pin);
  std::string blank(typed ? std::strlen(typed) : 0, ' ');
  fl_set_input(pin, blank.c_str());
  fl_set_input(pin, "");
  g_shown = nullptr;
  fl_hide_form(form);
  fl_free_form(form);
  return answer;
}
