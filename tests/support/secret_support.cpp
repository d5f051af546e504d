/*
 * Answers account forms from a script and searches directory trees for given bytes. Each form is
 * recorded before it is answered from the front of the queue, so a test sees what was asked even
 * when the form is cancelled.
 */
#include "support/secret_support.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace qu::test {

std::optional<std::string> script_asker::ask_account(const char* title, const char* label,
                                                     const char* host, std::string* user,
                                                     const char* current) {
  auto str = [](const char* s) { return std::string(s ? s : ""); };
  asked.push_back({str(title), str(label), str(host), user ? *user : "", str(current)});
  if (answers_.empty()) return std::nullopt;
  reply r = answers_.front();
  answers_.pop_front();
  // `asked` already holds the form's own user name, so this replacement does not show up there.
  if (!r.user.empty() && user) *user = r.user;
  return r.pw;
}

std::vector<std::string> files_holding(const std::string& dir, const std::string& needle) {
  std::vector<std::string> found;
  std::error_code ec;
  // With the error_code overloads a missing directory gives an empty result instead of an
  // exception.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (s.find(needle) != std::string::npos) found.push_back(it->path().string());
  }
  return found;
}

}  // namespace qu::test
