// Showing a file, and a message as a file: in the external viewer ("extview") or in a window
// of its own with a read-only text area ("intview").
#include <forms.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/identity.h"
#include "base/report.h"
#include "config/cfgfile.h"
#include "msgwin/msg_view_priv.h"
#include "msgwin/msg_view_ui.h"
#include "store/fmail.h"
#include "transport/child.h"
#include "widgets/fl_edit.h"

namespace {

// An internal file viewer: the window and the child record whose on_exit ends the viewing.
struct intview {
  FL_FORM* form = nullptr;
  FL_OBJECT* text = nullptr;
  pinfo* child = nullptr;
};

// Both ways of closing the window, the button and the close handler, end here. The last size goes
// into mf_x and mf_y, where the next file_view starts from it. A form callback may still be
// running, so a timer frees the form.
void close_intview(intview* v) {
  if (!v) return;
  mf_x = v->form->w;
  mf_y = v->form->h;
  fl_hide_form(v->form);
  fl_add_timeout(0, deferred_free, v->form);
  if (v->child) {
    // Runs before the delete, because the callback reads its data out of this record.
    if (v->child->on_exit) v->child->on_exit(v->child);
    delete v->child;
  }
  delete v;
}

void cb_intview_exit(FL_OBJECT* obj, long) { close_intview(static_cast<intview*>(obj->u_vdata)); }

// FL_IGNORE keeps the toolkit from closing the form itself: close_intview has already hidden it
// and arranged its release.
int close_intview_form(FL_FORM*, void* data) {
  close_intview(static_cast<intview*>(data));
  return FL_IGNORE;
}

}  // namespace

// Returns 0 as soon as the viewer is started or the window is up, not when the viewing ends; what
// must wait for that end belongs in on_exit. After -1 the caller cleans up itself, as ext_view_msg
// does.
int file_view(const char* path, pinfo* child) {
  if (!path) return -1;
  if (!view_int("intview", 0)) {
    const char* viewer = b_getcfg_str(conf_name, "extview", "/usr/bin/X11/xedit");
    pinfo p;
    init_pinfo(&p);
    if (child) p = *child;
    // Set after the caller's record is copied, so it replaces whatever flags came with it.
    p.flags = CHILD_NOWAIT;
    return exec_child(viewer, std::vector<std::string>{path}, &p) < 0 ? -1 : 0;
  }
  auto* v = new intview;
  // The window outlives this call while the caller's record may be a local variable, as in
  // ext_view_msg, so the window keeps its own record and close_intview deletes it.
  v->child = dup_pid_info(child);
  // The last size used, but at least 600 by 300: a kept size of 500 by 400 opens as 600 by 400.
  int W = mf_x < 600 ? 600 : mf_x, H = mf_y < 300 ? 300 : mf_y;
  v->form = fl_bgn_form(FL_UP_BOX, W, H);
  v->text = fl_add_textedit(0, 5, 5, W - 10, H - 50, "");
  fl_set_object_gravity(v->text, FL_NorthWest, FL_SouthEast);
  fl_set_textedit_color(v->text, view_int("ViewBgCol", 16), view_int("ViewFgCol", 0), FL_YELLOW, 1);
  fl_set_textedit_fontstyle(v->text, view_int("ViewFStyle", 0));
  fl_set_textedit_fontsize(v->text, view_int("ViewFSize", 10));
  fl_textedit_readonly(v->text, 1);
  FL_OBJECT* exit = fl_add_button(FL_NORMAL_BUTTON, 5, H - 40, 70, 35, "Exit");
  fl_set_object_gravity(exit, FL_SouthWest, FL_SouthWest);
  fl_set_object_shortcut(exit, "^X", 1);
  if (view_int("tooltips", 1)) fl_set_object_helper(exit, "Exit viewer");
  exit->u_vdata = v;
  fl_set_object_callback(exit, cb_intview_exit, 0);
  fl_end_form();
  fl_set_form_minsize(v->form, 600, 300);
  fl_set_form_atclose(v->form, close_intview_form, v);
  fl_load_textedit(v->text, path);
  if (view_int("wplace", 1)) {
    fl_set_form_position(v->form, 100, 150);
    fl_show_form(v->form, FL_PLACE_POSITION, FL_FULLBORDER, path);
  } else {
    fl_show_form(v->form, FL_PLACE_FREE, FL_FULLBORDER, path);
  }
  return 0;
}

int ext_view_msg(int i, int raw) {
  msg_window* w = window_at(i);
  if (!w || !w->msg || !(w->mode & MW_VIEW) || (w->mode & MW_BUSY)) return -1;
  const char* tmp = get_temp_file("extview");
  FILE* fp = tmp ? std::fopen(tmp, "w") : nullptr;
  if (!fp) {
    display_msg(MSG_WARN, "ext view", "Can not open file %s", tmp ? tmp : "");
    if (tmp) ::unlink(tmp);
    return -1;
  }
  std::string path = tmp;
  int r = qu::write_view_file(w->msg, (w->mode & MW_HEADER) != 0, raw != 0, fp);
  // Buffered data may be written only at the close, so a full disk can show up here first.
  if (std::fclose(fp) != 0) r = -1;
  pinfo p;
  init_pinfo(&p);
  p.data = ::strdup(path.c_str());
  p.data2 = i;
  p.on_exit = ext_view_exit;
  if (r != 0) {
    ext_view_exit(&p);
    return -1;
  }
  // Set before the viewer starts: while it is set, end_msg refuses to close the window and a
  // second external view is turned down. ext_view_exit clears it.
  w->mode |= MW_BUSY;
  fl_deactivate_form(w->form);
  if (file_view(path.c_str(), &p) != 0) {
    ext_view_exit(&p);
    return -1;
  }
  return 0;
}

void ext_view_exit(pinfo* child) {
  if (!child) return;
  if (child->data) {
    ::unlink(static_cast<char*>(child->data));
    std::free(child->data);
    child->data = nullptr;
  }
  // Found again by slot number, since a window pointer kept during the viewing could have gone
  // stale.
  msg_window* w = window_at(child->data2);
  if (w && (w->mode & MW_BUSY)) {
    w->mode &= ~MW_BUSY;
    if (w->form) fl_activate_form(w->form);
  }
}
