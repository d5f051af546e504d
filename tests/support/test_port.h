// A window port for tests: records every question the core asks and answers from queues, so a
// test can script the user's answers and assert what was asked. Without a queued answer a
// question is cancelled.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/window_port.h"

namespace qu::test {

struct port_call {
  std::string what;    // "text", "secret", "file", "folder", "folder popup", "new folder"
  std::string title;
  std::string prompt;  // for "secret": the prompt; user and host follow in `detail`
  std::string detail;  // current value (text), "user@host" (secret), start directory (file),
                       // "<preset name>/<kind>" (new folder)
};

class test_port : public window_port {
 public:
  // Installs itself; the port installed before comes back on destruction.
  test_port();
  ~test_port() override;
  test_port(const test_port&) = delete;
  test_port& operator=(const test_port&) = delete;

  std::optional<std::string> ask_text(const char* title, const char* prompt,
                                      const char* current) override;
  std::optional<std::string> ask_secret(const char* title, const char* prompt, const char* user,
                                        const char* host) override;
  std::optional<std::string> ask_file(const char* title, const char* prompt,
                                      const char* dir) override;
  folder_rec* ask_folder(const char* title, folder_rec* except) override;
  folder_rec* ask_folder_popup(const char* title, folder_rec* except) override;
  std::optional<new_folder_answer> ask_new_folder(const char* name, int kind) override;

  void show_window(window_id id, msg_rec* msg) override;
  void set_busy(bool on) override;
  void composer_cursor(msg_rec* msg, int x, int y) override;
  int window_mapped() override;
  void ring_bell(int volume) override;
  void redraw_msg(msg_rec* msg) override;
  void redraw_folder(folder_rec* folder) override;
  void redraw_folder_line(folder_rec* folder) override;
  void redraw_folder_list() override;
  void redraw_message_list() override;
  void restore_message_list() override;
  void select_folder_line(folder_rec* folder) override;
  void select_message_lines(const std::vector<msg_rec*>& msgs) override;
  void update_title() override;
  void viewer_update(int i) override;
  void viewer_close(int i) override;
  void viewer_redisplay_text(int i) override;
  void viewer_set_sensitive(int i, bool on) override;
  std::string viewer_selection(int i) override;
  mime_part* viewer_part(int i) override;

  // Answers for the next questions of each kind, in order; std::nullopt (null) cancels.
  void answer_text(std::optional<std::string> a) { texts_.push_back(std::move(a)); }
  void answer_secret(std::optional<std::string> a) { secrets_.push_back(std::move(a)); }
  void answer_file(std::optional<std::string> a) { files_.push_back(std::move(a)); }
  // A folder answer is shared by ask_folder and ask_folder_popup; choosing `except` gives null
  // as in the real windows.
  void answer_folder(folder_rec* f) { folders_.push_back(f); }
  void answer_new_folder(std::optional<new_folder_answer> a) { new_folders_.push_back(std::move(a)); }

  std::vector<port_call> calls;
  // How many questions of one kind were asked.
  int asked(const std::string& what) const;

  // What window_mapped(), viewer_selection() and viewer_part() answer.
  int mapped = 0;
  std::string selection;
  mime_part* part = nullptr;
  // When set, windows and drawing also go on to this port (the real windows in a GUI test);
  // only the questions stay scripted.
  window_port* draw_through = nullptr;
  // Every window shown and redraw asked for, in order: "show log", "show viewer",
  // "show composer", "show signature", "composer cursor <x> <y>", "bell 100", "busy on",
  // "busy off",
  // "msg", "folder", "folder line", "folder list", "message list", "restore message list",
  // "select folder", "select messages" (the messages in `drawn_msgs`), "title", "viewer update <i>", "viewer close <i>", "viewer text <i>". `drawn_msgs` and `drawn_folders` hold the records named.
  std::vector<std::string> drawn;
  std::vector<msg_rec*> drawn_msgs;
  std::vector<folder_rec*> drawn_folders;
  int drew(const std::string& what) const;

 private:
  std::deque<std::optional<std::string>> texts_, secrets_, files_;
  std::deque<folder_rec*> folders_;
  std::deque<std::optional<new_folder_answer>> new_folders_;
  window_port* old_;
};

}  // namespace qu::test
