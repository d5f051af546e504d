/*
 * Plays the user and the windows for code under test. A question is logged in `calls` and answered
 * from the front of its queue, so a test must queue its answers before it runs the code that asks.
 * The show and redraw methods append a text to `drawn`, some also a record pointer, and then hand
 * the call on to `draw_through` if that is set. Afterwards the test counts entries with asked()
 * and drew().
 */
#include "test_port.h"

namespace qu::test {

namespace {
// Serves the queues of optionals and the queue of folder pointers alike: `none` is whatever means
// "cancelled" for that type. Q is deduced from the queue alone, so callers can pass plain
// std::nullopt or nullptr.
template <class Q>
typename Q::value_type next_answer(Q& q, typename Q::value_type none) {
  if (q.empty()) return none;
  // Copied before the pop, because pop_front destroys the element that front() refers to.
  auto a = q.front();
  q.pop_front();
  return a;
}
// Building a std::string from a null pointer is undefined, so a null argument is recorded as empty
// text.
std::string str(const char* s) { return s ? s : ""; }
}  // namespace

// Keeps the port that was installed before, for the destructor to put back. Nested ports must
// therefore be destroyed in reverse order, or a destroyed one would be installed again.
test_port::test_port() : old_(set_window_port(this)) {}
test_port::~test_port() { set_window_port(old_); }

std::optional<std::string> test_port::ask_text(const char* title, const char* prompt,
                                               const char* current) {
  calls.push_back({"text", str(title), str(prompt), str(current)});
  return next_answer(texts_, std::nullopt);
}

std::optional<std::string> test_port::ask_secret(const char* title, const char* prompt,
                                                 const char* user, const char* host) {
  // User "alice" and host "mail" are recorded as "alice@mail"; a null user gives "@mail".
  calls.push_back({"secret", str(title), str(prompt), str(user) + "@" + str(host)});
  return next_answer(secrets_, std::nullopt);
}

std::optional<std::string> test_port::ask_file(const char* title, const char* prompt,
                                               const char* dir) {
  calls.push_back({"file", str(title), str(prompt), str(dir)});
  return next_answer(files_, std::nullopt);
}

folder_rec* test_port::ask_folder(const char* title, folder_rec* except) {
  calls.push_back({"folder", str(title), "", ""});
  folder_rec* f = next_answer(folders_, nullptr);
  // The queued answer is used up even when it equals `except`; the caller then sees the same null
  // as for a cancel.
  return f == except ? nullptr : f;
}

// Takes from the same queue as ask_folder, so folder answers are used in the order of the
// questions, whichever of the two asks.
folder_rec* test_port::ask_folder_popup(const char* title, folder_rec* except) {
  calls.push_back({"folder popup", str(title), "", ""});
  folder_rec* f = next_answer(folders_, nullptr);
  return f == except ? nullptr : f;
}

std::optional<new_folder_answer> test_port::ask_new_folder(const char* name, int kind) {
  // There is no title parameter, so a fixed one is recorded. Name "Work" and kind 2 give the
  // detail "Work/2".
  calls.push_back({"new folder", "Create Folder", "", str(name) + "/" + std::to_string(kind)});
  return next_answer(new_folders_, std::nullopt);
}

void test_port::show_window(window_id id, msg_rec* msg) {
  // The last branch takes every other id, so a window_id added later would be recorded as "show
  // composer" until it gets its own branch.
  drawn.push_back(id == window_id::log         ? "show log"
                  : id == window_id::viewer    ? "show viewer"
                  : id == window_id::signature ? "show signature"
                                               : "show composer");
  // A null message is left out, so entries of `drawn_msgs` can't be matched to entries of `drawn`
  // by index.
  if (msg) drawn_msgs.push_back(msg);
  if (draw_through) draw_through->show_window(id, msg);
}
void test_port::set_busy(bool on) {
  drawn.push_back(on ? "busy on" : "busy off");
  // Without a port to draw through, the base class still handles the busy state; the other methods
  // here have no such fallback.
  if (draw_through)
    draw_through->set_busy(on);
  else
    window_port::set_busy(on);
}
int test_port::window_mapped() { return draw_through ? draw_through->window_mapped() : mapped; }
void test_port::composer_cursor(msg_rec* msg, int x, int y) {
  drawn.push_back("composer cursor " + std::to_string(x) + " " + std::to_string(y));
  if (draw_through) draw_through->composer_cursor(msg, x, y);
}

// Recorded but not handed on, even when `draw_through` is set.
void test_port::ring_bell(int volume) { drawn.push_back("bell " + std::to_string(volume)); }
void test_port::redraw_msg(msg_rec* msg) {
  drawn.push_back("msg");
  drawn_msgs.push_back(msg);
  if (draw_through) draw_through->redraw_msg(msg);
}
void test_port::redraw_folder(folder_rec* folder) {
  drawn.push_back("folder");
  drawn_folders.push_back(folder);
  if (draw_through) draw_through->redraw_folder(folder);
}
void test_port::redraw_folder_line(folder_rec* folder) {
  drawn.push_back("folder line");
  drawn_folders.push_back(folder);
  if (draw_through) draw_through->redraw_folder_line(folder);
}
void test_port::redraw_folder_list() {
  drawn.push_back("folder list");
  if (draw_through) draw_through->redraw_folder_list();
}
void test_port::redraw_message_list() {
  drawn.push_back("message list");
  if (draw_through) draw_through->redraw_message_list();
}
void test_port::restore_message_list() {
  drawn.push_back("restore message list");
  if (draw_through) draw_through->restore_message_list();
}
void test_port::select_message_lines(const std::vector<msg_rec*>& msgs) {
  drawn.push_back("select messages");
  // One call adds one entry to `drawn` but one pointer per message here: three messages give 1 and
  // 3.
  drawn_msgs.insert(drawn_msgs.end(), msgs.begin(), msgs.end());
  if (draw_through) draw_through->select_message_lines(msgs);
}
void test_port::select_folder_line(folder_rec* folder) {
  drawn.push_back("select folder");
  drawn_folders.push_back(folder);
  if (draw_through) draw_through->select_folder_line(folder);
}
void test_port::update_title() {
  drawn.push_back("title");
  if (draw_through) draw_through->update_title();
}
void test_port::viewer_update(int i) {
  drawn.push_back("viewer update " + std::to_string(i));
  if (draw_through) draw_through->viewer_update(i);
}
void test_port::viewer_close(int i) {
  drawn.push_back("viewer close " + std::to_string(i));
  if (draw_through) draw_through->viewer_close(i);
}
void test_port::viewer_redisplay_text(int i) {
  drawn.push_back("viewer text " + std::to_string(i));
  if (draw_through) draw_through->viewer_redisplay_text(i);
}
// Leaves no entry in `drawn`, so drew() can't count it.
void test_port::viewer_set_sensitive(int i, bool on) {
  if (draw_through) draw_through->viewer_set_sensitive(i, on);
}
std::string test_port::viewer_selection(int i) {
  return draw_through ? draw_through->viewer_selection(i) : selection;
}
mime_part* test_port::viewer_part(int i) { return draw_through ? draw_through->viewer_part(i) : part; }

// Compares whole texts, so "folder" does not count "folder line", and "viewer update 1" does not
// count "viewer update 10".
int test_port::drew(const std::string& what) const {
  int n = 0;
  for (const std::string& d : drawn) n += d == what;
  return n;
}

int test_port::asked(const std::string& what) const {
  int n = 0;
  for (const port_call& c : calls) n += c.what == what;
  return n;
}

}  // namespace qu::test
