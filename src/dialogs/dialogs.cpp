#include "dialogs/dialogs.h"

#include <cstdio>

#include <forms.h>

namespace {
// A small window that says what will be here, closed by its Ok button. It does not hold the
// event loop, so start-up goes on while it is open.
// TODO: the real about box and settings dialogs replace these windows.
struct placeholder {
  FL_FORM* form = nullptr;
};

void close_cb(FL_OBJECT* obj, long) { fl_hide_form(obj->form); }

int atclose(FL_FORM* form, void*) {
  fl_hide_form(form);
  return FL_IGNORE;
}

void show_placeholder(placeholder& p, const char* title, const char* text) {
  if (!p.form) {
    p.form = fl_bgn_form(FL_UP_BOX, 340, 120);
    FL_OBJECT* t = fl_add_text(FL_NORMAL_TEXT, 10, 10, 320, 60, text);
    fl_set_object_lalign(t, FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
    FL_OBJECT* ok = fl_add_button(FL_RETURN_BUTTON, 130, 80, 80, 28, "Ok");
    fl_set_object_callback(ok, close_cb, 0);
    fl_end_form();
    fl_set_form_atclose(p.form, atclose, nullptr);
  }
  if (p.form->visible)
    fl_raise_form(p.form);
  else
    fl_show_form(p.form, FL_PLACE_CENTER, FL_TRANSIENT, title);
}

placeholder about_box, misc_box, inc_box, smtp_box, pop_box, imap_box;
}  // namespace

bool settings_dialogs_exist() { return false; }

void show_about() {
  char text[128];
  std::snprintf(text, sizeof text, "Quenda %s %s\nX Window System e-mail client", QUENDA_VERSION,
                QUENDA_PATCHLEVEL);
  show_placeholder(about_box, "About Quenda", text);
}
void misc_conf() {
  show_placeholder(misc_box, "Misc settings", "Misc settings\n(not available yet)");
}
void inc_conf() {
  show_placeholder(inc_box, "Retrieval settings", "Retrieval settings\n(not available yet)");
}
void smtp_conf() {
  show_placeholder(smtp_box, "Send Mail settings", "Send Mail settings\n(not available yet)");
}
void pop_conf() { show_placeholder(pop_box, "POP settings", "POP settings\n(not available yet)"); }
void imap_conf() {
  show_placeholder(imap_box, "IMAP settings", "IMAP settings\n(not available yet)");
}
