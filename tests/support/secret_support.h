// Test doubles for logins: a window port answering the account form from a script, and a
// search of a directory tree for a secret's bytes.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/window_port.h"

namespace qu::test {

// One account form the core showed.
struct account_ask {
  std::string title, label, host, user;
  std::string current;  // the password it was filled in with
};

// Installs itself as the window port and answers ask_account from a queue of passwords (a user
// name given with one replaces the form's); no answer queued cancels the form.
class script_asker : public qu::window_port {
 public:
  script_asker() : old_(qu::set_window_port(this)) {}
  ~script_asker() override { qu::set_window_port(old_); }
  script_asker(const script_asker&) = delete;
  script_asker& operator=(const script_asker&) = delete;
  void answer(const std::string& pw, const std::string& user = "") {
    answers_.push_back({pw, user});
  }
  std::optional<std::string> ask_account(const char* title, const char* label, const char* host,
                                         std::string* user, const char* current) override;
  std::vector<account_ask> asked;

 private:
  struct reply {
    std::string pw, user;
  };
  std::deque<reply> answers_;
  qu::window_port* old_;
};

// The paths of the regular files below `dir` (recursively) whose contents hold `needle`.
std::vector<std::string> files_holding(const std::string& dir, const std::string& needle);

}  // namespace qu::test
