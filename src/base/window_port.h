// The one port through which the core asks the windows for something: a line of text, a
// secret, a file, a folder; showing a window; redrawing the lists. The GUI installs its
// implementation once the toolkit is up; tests install qu::test::test_port
// (tests/support/test_port.h). Until one is installed, port() is a silent port that answers
// every question with "cancelled" and draws nothing, so core code runs without a display.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct folder_rec;
struct mime_part;
struct msg_rec;

namespace qu {

// What the "Create Folder" dialog gives back: the name typed and where the folder goes.
constexpr int NEW_FOLDER_LOCAL = 0, NEW_FOLDER_IMAP = 2;
struct new_folder_answer {
  std::string name;
  int kind = NEW_FOLDER_LOCAL;  // NEW_FOLDER_IMAP: on the IMAP server
};

// Windows the core can ask to be shown.
enum class window_id {
  log,     // the log window (shown, or hidden when it is shown: the Misc menu's toggle)
  viewer,  // a message window on the given message
  composer,  // a composer on the given message (an outbox message, a draft)
  signature,  // the signature editing window
};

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
  // The same with the files shown limited by `pattern` ("*" all) and `proposed` filled in as the
  // name; the default asks ask_file.
  virtual std::optional<std::string> ask_file_as(const char* title, const char* prompt,
                                                 const char* dir, const char* pattern,
                                                 const char* proposed);
  // A folder of the folder list; choosing `except` (the folder the messages are in, or null)
  // gives null.
  virtual folder_rec* ask_folder(const char* title, folder_rec* except);
  // The same through the quick pop-up menu of folder names (the right button's Move). The
  // default asks ask_folder.
  virtual folder_rec* ask_folder_popup(const char* title, folder_rec* except);
  // The name and kind of a new folder; `name` presets the name (null: empty), `kind` the kind.
  virtual std::optional<new_folder_answer> ask_new_folder(const char* name, int kind);

  // ---- windows --------------------------------------------------------------------------------
  // Shows window `id` (for window_id::viewer on `msg`).
  virtual void show_window(window_id id, msg_rec* msg);
  // A long operation runs (on) or has ended (off): every window insensitive but the main
  // window's Abort button, and the watch cursor over the main window. The default goes through
  // the event loop (base/evloop.h).
  virtual void set_busy(bool on);
  // Puts the text cursor of the composer showing `msg` at column x of line y (from 1).
  virtual void composer_cursor(msg_rec* msg, int x, int y);
  // 1 while the main window is mapped (shown, not iconified).
  virtual int window_mapped();
  virtual void ring_bell(int volume);

  // ---- the main window's lists, after the core changed folders or messages ------------------
  virtual void redraw_msg(msg_rec* msg);                // one message line
  virtual void redraw_folder(folder_rec* folder);       // its line, and its messages if shown
  virtual void redraw_folder_line(folder_rec* folder);  // its line only
  virtual void redraw_folder_list();                    // every folder line
  virtual void redraw_message_list();                   // the current folder's messages
  virtual void restore_message_list();                  // the same, keeping the scroll position
  virtual void select_folder_line(folder_rec* folder);  // marks the folder's line chosen
  // Chooses exactly the lines of `msgs` (messages of the current folder) in the message list.
  virtual void select_message_lines(const std::vector<msg_rec*>& msgs);
  virtual void update_title();  // the window title and icon from the unread count

  // ---- a message window (slot `i` of the window table) ---------------------------------------
  virtual void viewer_update(int i);          // show its (new) message
  virtual void viewer_close(int i);           // close it
  virtual void viewer_redisplay_text(int i);  // draw the text again (header shown or not)
  virtual void viewer_set_sensitive(int i, bool on);  // usable or not while a search runs
  virtual std::string viewer_selection(int i);  // the text chosen in its text area
  virtual mime_part* viewer_part(int i);        // the part chosen in its attachment list
};

// The installed port (never null).
window_port& port();
// Installs `p` (null: back to the silent port). Returns the one installed before.
window_port* set_window_port(window_port* p);

}  // namespace qu
