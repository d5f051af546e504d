/*
 * Supplies the default behaviour of a window_port and keeps the one port in use. Without an
 * installed port, port() yields silent_port, whose questions come back unanswered and whose redraw
 * calls do nothing, so callers need no null check. Some questions forward to a simpler one.
 */
#include "base/window_port.h"

#include "base/evloop.h"

namespace qu {

std::optional<std::string> window_port::ask_text(const char*, const char*, const char*) {
  return std::nullopt;
}
std::optional<std::string> window_port::ask_secret(const char*, const char*, const char*,
                                                   const char*) {
  return std::nullopt;
}
// The user name is only read here, as a default for ask_secret; *user is left unchanged.
std::optional<std::string> window_port::ask_account(const char* title, const char* label,
                                                    const char* host, std::string* user,
                                                    const char*) {
  return ask_secret(title, label, user ? user->c_str() : "", host);
}
std::optional<std::string> window_port::ask_file(const char*, const char*, const char*) {
  return std::nullopt;
}
// The last two arguments are dropped, so the answer is whatever ask_file gives.
std::optional<std::string> window_port::ask_file_as(const char* title, const char* prompt,
                                                    const char* dir, const char*, const char*) {
  return ask_file(title, prompt, dir);
}
folder_rec* window_port::ask_folder(const char*, folder_rec*) { return nullptr; }
folder_rec* window_port::ask_folder_popup(const char* title, folder_rec* except) {
  return ask_folder(title, except);
}
std::optional<new_folder_answer> window_port::ask_new_folder(const char*, int) {
  return std::nullopt;
}
void window_port::show_window(window_id, msg_rec*) {}
// Unlike the empty defaults around it, this one acts on the event loop even when no port is
// installed.
void window_port::set_busy(bool on) {
  if (on)
    evloop().deactivate();
  else
    evloop().activate();
  evloop().set_busy_cursor(on);
}
void window_port::composer_cursor(msg_rec*, int, int) {}
int window_port::window_mapped() { return 0; }
void window_port::ring_bell(int) {}
void window_port::redraw_msg(msg_rec*) {}
void window_port::redraw_folder(folder_rec*) {}
void window_port::redraw_folder_line(folder_rec*) {}
void window_port::redraw_folder_list() {}
void window_port::redraw_message_list() {}
void window_port::restore_message_list() {}
void window_port::select_message_lines(const std::vector<msg_rec*>&) {}
void window_port::select_folder_line(folder_rec*) {}
void window_port::update_title() {}
void window_port::viewer_update(int) {}
void window_port::viewer_close(int) {}
void window_port::viewer_redisplay_text(int) {}
void window_port::viewer_set_sensitive(int, bool) {}
std::string window_port::viewer_selection(int) { return {}; }
mime_part* window_port::viewer_part(int) { return nullptr; }

namespace {
window_port silent_port;
window_port* g_port = &silent_port;
}  // namespace

window_port& port() { return *g_port; }

// Null selects the silent port, and null is returned when that was in use, so passing the result
// back later restores the earlier state. The port is not owned: it must outlive its time as the
// current one.
window_port* set_window_port(window_port* p) {
  window_port* old = g_port == &silent_port ? nullptr : g_port;
  g_port = p ? p : &silent_port;
  return old;
}

}  // namespace qu
