#include "support/secret_support.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace qu::test {

int script_asker::ask_secret(const qu::secret_request& req, std::string* user,
                             qu::secret_text* out) {
  asked.push_back(req);
  filled_in.emplace_back(req.current ? req.current : "");
  if (answers_.empty()) return 0;
  reply r = answers_.front();
  answers_.pop_front();
  if (!r.user.empty()) *user = r.user;
  out->assign(r.pw.c_str());
  return 1;
}

std::vector<std::string> files_holding(const std::string& dir, const std::string& needle) {
  std::vector<std::string> found;
  std::error_code ec;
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
