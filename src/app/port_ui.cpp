/*
 * Carries out the core's window requests with XForms. Start-up installs the one object from
 * gui_window_port, and code such as get_new_mail and move_message then reaches the windows through
 * qu::port() without including the toolkit. The ask methods hand back the user's answer, with
 * nullopt or null when there is none. The others forward to the main window, viewer, composer, log
 * and signature functions, so what is drawn and selected is state kept there, not in the port.
 */
#include "app/port_ui.h"

#include <string>

#include "base/window_port.h"
#include "dialogs/account.h"
#include "config/identity.h"
#include "store/folders.h"
#include "store/records.h"

#include <forms.h>
#include <X11/cursorfont.h>

#include "app/choose_folder_ui.h"
#include "app/main_window_ui.h"
#include "app/shell_ui.h"
#include "msgwin/compose_ui.h"
#include "msgwin/msg_view_ui.h"
#include "msgwin/sign_ui.h"
#include "transport/log_ui.h"
#include "widgets/fl_toolkit_start.h"

namespace {

// A small modal box with one hidden-text field; the text is cleared from the field before the
// form is freed.
std::optional<std::string> run_secret_dialog(const char* title, const char* prompt,
                                             const char* user, const char* host) {
  qu::need_input_method();
  FL_FORM* form = fl_bgn_form(FL_UP_BOX, 360, 130);
  // User "ann" and host "mail" give "ann@mail"; with only one of them that one stands alone
  // without the "@", and with neither the line is empty.
  std::string who = std::string(user && *user ? user : "") +
                    (host && *host ? std::string(user && *user ? "@" : "") + host : "");
  FL_OBJECT* text = fl_add_text(FL_NORMAL_TEXT, 10, 10, 340, 25, prompt ? prompt : "");
  fl_set_object_lalign(text, FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
  FL_OBJECT* account = fl_add_text(FL_NORMAL_TEXT, 10, 35, 340, 20, who.c_str());
  fl_set_object_lalign(account, FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
  FL_OBJECT* input = fl_add_input(FL_SECRET_INPUT, 10, 58, 340, 28, "");
  FL_OBJECT* ok = fl_add_button(FL_RETURN_BUTTON, 170, 95, 85, 27, "Ok");
  FL_OBJECT* cancel = fl_add_button(FL_NORMAL_BUTTON, 265, 95, 85, 27, "Cancel");
  // "^[" is Escape, so that key cancels as Return accepts.
  fl_set_button_shortcut(cancel, "^[", 1);
  fl_end_form();
  // Closing the box through the window manager counts as pressing Cancel. FL_IGNORE keeps XForms
  // from hiding the form itself, so the loop below ends normally and the form is hidden and freed
  // in one place.
  fl_set_form_atclose(
      form, [](FL_FORM*, void* c) -> int {
        fl_trigger_object(static_cast<FL_OBJECT*>(c));
        return FL_IGNORE;
      },
      cancel);
  fl_show_form(form, FL_PLACE_MOUSE, FL_TRANSIENT, title && *title ? title : "Password");
  fl_set_focus_object(form, input);
  // fl_do_forms also returns for other objects without a callback, such as the input field; only
  // the two buttons end the wait.
  FL_OBJECT* pressed = nullptr;
  while (pressed != ok && pressed != cancel) pressed = fl_do_forms();
  // Stays nullopt on Cancel, while Ok on an empty field gives an empty string, so callers can tell
  // the two apart. The text is copied here because fl_get_input returns the field's own buffer,
  // which is cleared next.
  std::optional<std::string> answer;
  if (pressed == ok) answer = fl_get_input(input);
  fl_set_input(input, "");
  fl_hide_form(form);
  fl_free_form(form);
  return answer;
}

class xforms_port : public qu::window_port {
 public:
  std::optional<std::string> ask_text(const char* title, const char* prompt,
                                      const char* current) override {
    (void)title;
    qu::need_input_method();
    const char* a = fl_show_input(prompt ? prompt : "", current ? current : "");
    // Null means cancelled; an empty text that was confirmed is still an answer. The string is a
    // copy, since the buffer belongs to XForms.
    if (!a) return std::nullopt;
    return std::string(a);
  }

  std::optional<std::string> ask_secret(const char* title, const char* prompt, const char* user,
                                        const char* host) override {
    return run_secret_dialog(title, prompt, user, host);
  }

  std::optional<std::string> ask_account(const char* title, const char* label, const char* host,
                                         std::string* user, const char* current) override {
    return run_account_form(title, label, host, user, current);
  }

  std::optional<std::string> ask_file(const char* title, const char* prompt,
                                      const char* dir) override {
    qu::need_input_method();
    fl_set_fselector_title(title ? title : "");
    // The caller's directory comes first, then the home directory, then the current one when
    // homedir is empty.
    const char* d = dir && *dir ? dir : (homedir[0] ? homedir : ".");
    const char* f = fl_show_fselector(prompt ? prompt : "", d, "*", "");
    // Unlike ask_text, an empty result counts as no answer here: it names no file.
    if (!f || !*f) return std::nullopt;
    return std::string(f);
  }

  std::optional<std::string> ask_file_as(const char* title, const char* prompt, const char* dir,
                                         const char* pattern, const char* proposed) override {
    qu::need_input_method();
    fl_set_fselector_title(title ? title : "");
    const char* d = dir && *dir ? dir : (homedir[0] ? homedir : ".");
    // A null or empty pattern becomes "*", which lists every file.
    const char* f = fl_show_fselector(prompt ? prompt : "", d, pattern && *pattern ? pattern : "*",
                                      proposed ? proposed : "");
    if (!f || !*f) return std::nullopt;
    return std::string(f);
  }

  // The chooser and the pop-up list every folder; the one the messages are in is no answer.
  folder_rec* ask_folder(const char*, folder_rec* except) override {
    folder_rec* f = choose_folder();
    // With a null `except` nothing is ruled out: a null choice is returned as null either way.
    return f == except ? nullptr : f;
  }
  folder_rec* ask_folder_popup(const char*, folder_rec* except) override {
    folder_rec* f = pup_choose_folder(nullptr);
    return f == except ? nullptr : f;
  }
  std::optional<qu::new_folder_answer> ask_new_folder(const char* name, int kind) override {
    return run_create_folder_dialog(name, kind);
  }

  // The viewer and the composer need a message and do nothing on null; the log and signature
  // windows ignore `msg`.
  void show_window(qu::window_id id, msg_rec* msg) override {
    switch (id) {
      case qu::window_id::log:
        log_win();
        break;
      case qu::window_id::viewer:
        if (msg) view_msg(msg, 1);
        break;
      case qu::window_id::composer:
        if (msg) edit_msg(msg);
        break;
      case qu::window_id::signature:
        sign_edit();
        break;
    }
  }

  void set_busy(bool on) override {
    main_window_busy(on);
    // Only the main window gets the watch cursor, though main_window_busy acts on all windows.
    set_cursor(main_form, on ? XC_watch : 0);
  }

  void composer_cursor(msg_rec* msg, int x, int y) override { set_edit_cursor(msg, x, y); }

  int window_mapped() override {
    if (!main_form || !main_form->window || !fl_get_display()) return 0;
    XWindowAttributes wa;
    if (!XGetWindowAttributes(fl_get_display(), main_form->window, &wa)) return 0;
    // IsViewable needs the window and all its ancestors mapped, so an iconized window gives 0.
    // is_iconized relies on this to hold timed jobs back while the window is shown.
    return wa.map_state == IsViewable ? 1 : 0;
  }

  void ring_bell(int volume) override {
    // XBell takes a percentage from -100 to 100 relative to the keyboard's base volume;
    // get_new_mail passes 100, the loudest.
    if (fl_get_display()) XBell(fl_get_display(), volume);
  }

  // The "::" matters: without it the name would find this method again and recurse without end.
  // update_title below needs it for the same reason.
  void redraw_msg(msg_rec* msg) override { ::redraw_msg(msg); }
  void redraw_folder(folder_rec* folder) override { redraw_fld(folder); }
  void redraw_folder_line(folder_rec* folder) override { redraw_fld_line(folder); }
  void redraw_folder_list() override { redraw_fld_win(); }
  void redraw_message_list() override { redraw_msg_win(); }
  void restore_message_list() override { restore_msg_win(); }
  // Replaces the list's selection with `msgs`; an empty vector just clears it.
  void select_message_lines(const std::vector<msg_rec*>& msgs) override {
    if (!b_messages || !current_folder) return;
    // Frozen so that clearing and selecting many lines shows as one redraw; each freeze needs its
    // unfreeze below.
    fl_freeze_form(b_messages->form);
    fl_deselect_browser(b_messages);
    for (msg_rec* m : msgs) {
      int i = get_msg_index(current_folder, m);
      if (i >= 0) fl_select_browser_line(b_messages, i + 1);
    }
    fl_unfreeze_form(b_messages->form);
  }
  void select_folder_line(folder_rec* folder) override { select_fld_line(folder); }
  void update_title() override { ::update_title(); }

  // The viewer methods pass the number `i` on unchecked, so its range is for the caller and the
  // viewer functions to keep.
  void viewer_update(int i) override { update_msg(i); }
  void viewer_close(int i) override { end_msg(i); }
  void viewer_redisplay_text(int i) override { viewer_redisplay(i); }
  void viewer_set_sensitive(int i, bool on) override { viewer_sensitive(i, on); }
  std::string viewer_selection(int i) override { return viewer_selected_text(i); }
  mime_part* viewer_part(int i) override { return mime_selected(i); }
};

}  // namespace

namespace qu {
// Built on the first call and kept until the program exits, so the pointer quenda_main hands to
// set_window_port stays valid.
window_port& gui_window_port() {
  static xforms_port p;
  return p;
}
}  // namespace qu
