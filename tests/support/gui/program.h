// Runs the real quenda program under the test's X server and answers its message boxes.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace qu::test {

class temp_dir;

// The environment that points the program at `home` for its configuration and nothing else.
std::map<std::string, std::string> env_for(const temp_dir& home);
// Writes a configuration into `home` that is not a first start, so no dialogs come up; `extra`
// holds more lines ("key=value\n" each).
void write_known_config(const temp_dir& home, const std::string& extra = "");

class quenda_process {
 public:
  // Starts QUENDA_BIN with the given environment additions (HOME, QUENDADIR ...); its standard
  // output and error go to `log_path`.
  quenda_process(const std::map<std::string, std::string>& env, const std::string& log_path);
  ~quenda_process();  // kills the program if it still runs
  pid_t pid() const { return pid_; }
  // Waits for the exit; returns the exit status (128+signal when killed), -1 on time-out.
  int wait_exit(int timeout_ms);
  bool running();
  std::string output() const;
  void signal(int sig);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string log_;
};

// Visible top-level windows whose name matches the regular expression exactly.
std::vector<std::string> find_windows(const std::string& name_regex);
// Waits until a visible window with that name exists; returns its id or "".
std::string wait_window(const std::string& name_regex, int timeout_ms);
std::string window_name(const std::string& id);
// Moves the pointer onto the window (focus follows it) and presses the keys (xdotool names).
void press_keys(const std::string& id, const std::string& keys);
void type_text(const std::string& id, const std::string& text);
void click(const std::string& id, int x, int y, int button = 1);

// Chooses item `item` (from 1) of the `items` items of the pull-down menu whose title is at
// (menu_x, 10) in window `id`, as a person does: press on the title, move onto the item in the
// pop-up once it holds the pointer, release there (a click would close the pop-up at once).
// False when no pop-up came or it did not take the pointer within 10 s.
bool choose_menu_item(const std::string& id, int menu_x, int item, int items);

// Answers the toolkit's standard boxes until `done()` holds or the time runs out: "Message"
// and "Alert" with Return, "Question" with `yes` (Return) or no, "Input" with `input`.
// Returns the names of the boxes answered, in order.
struct box_answers {
  bool yes = true;
  std::string input = "test.example.org";
};
std::vector<std::string> answer_boxes(bool (*done)(void*), void* data, int timeout_ms,
                                      const box_answers& answers = {});

// Answers boxes as they come until none has come for `quiet_ms` (start-up is through).
std::vector<std::string> settle_boxes(int quiet_ms, int timeout_ms, const box_answers& answers = {});

}  // namespace qu::test
