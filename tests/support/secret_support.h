// Test doubles for the secrets seam: an asker answering from a script, and a search of a
// directory tree for a secret's bytes.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "config/secrets.h"

namespace qu::test {

// Answers ask_secret from a queue of passwords ("" answers with an empty password; no answer
// queued cancels the form) and records every request.
class script_asker : public qu::secret_asker {
 public:
  script_asker() : old_(qu::set_secret_asker(this)) {}
  ~script_asker() override { qu::set_secret_asker(old_); }
  void answer(const std::string& pw, const std::string& user = "") {
    answers_.push_back({pw, user});
  }
  int ask_secret(const qu::secret_request& req, std::string* user, qu::secret_text* out) override;
  std::vector<qu::secret_request> asked;
  std::vector<std::string> filled_in;  // the password each form was filled in with

 private:
  struct reply {
    std::string pw, user;
  };
  std::deque<reply> answers_;
  qu::secret_asker* old_;
};

// The paths of the regular files below `dir` (recursively) whose contents hold `needle`.
std::vector<std::string> files_holding(const std::string& dir, const std::string& needle);

}  // namespace qu::test
