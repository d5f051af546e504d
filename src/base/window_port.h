// The one port through which the core asks the windows for something: a line of text, a
// secret, a file, a folder; showing a window; redrawing the lists. The GUI installs its
// implementation once the toolkit is up; tests install qu::test::test_port
// (tests/support/test_port.h). Until one is installed, port() is a silent port that answers
// every question with "cancelled" and draws nothing, so core code runs without a display.
#pragma once

#include <optional>
#include <string>

struct folder_rec;
struct msg_rec;

namespace qu {

class window_port {
 public:
  virtual ~window_port() = default;

  // ---- questions: std::nullopt (or null) when the user cancels ----------------------------------
  // A line of text; `current` is the value shown at first.
  virtual std::optional<std::string> ask_text(const char* title, const char* prompt,
                                              const char* current);
  // A password or pass phrase for `user` at `host`, typed without echo. The answer is never
  // logged or stored by the port.
  virtual std::optional<std::string> ask_secret(const char* title, const char* prompt,
                                                const char* user, const char* host);
  // The account form of a login: `label` and `host` on its first line ("POP account on
  // pop.example"), the user name in an input (*user, may be changed) and a secret input filled
  // in with `current`. The default asks ask_secret and leaves the user as it is.
  virtual std::optional<std::string> ask_account(const char* title, const char* label,
                                                 const char* host, std::string* user,
                                                 const char* current);
  // A file name; `dir` is where the selector starts (empty: the home directory).
  virtual std::optional<std::string> ask_file(const char* title, const char* prompt,
                                              const char* dir);
  // A folder of the folder list; `except` is left out of the choice.
  virtual folder_rec* ask_folder(const char* title, folder_rec* except);
};

// The installed port (never null).
window_port& port();
// Installs `p` (null: back to the silent port). Returns the one installed before.
window_port* set_window_port(window_port* p);

}  // namespace qu
