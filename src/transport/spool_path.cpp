// Where the system spool of the user's mail is when the settings name none.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "transport/spool.h"

namespace qu {

std::string default_spool_path(const char* mail_env, const std::string& login,
                               const std::vector<std::string>& dirs) {
  if (mail_env && *mail_env) return mail_env;
  for (const std::string& d : dirs) {
    struct stat st;
    if (::stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return d + "/" + login;
  }
  return dirs.empty() ? login : dirs.back() + "/" + login;
}

std::string default_spool_path() {
  // The login name as start-up takes it: "USER" first.
  std::string login;
  if (const char* u = std::getenv("USER"); u && *u && !std::strchr(u, '/')) {
    login = u;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) {
    login = pw->pw_name;
  }
  return default_spool_path(std::getenv("MAIL"), login,
                            {"/var/mail", "/var/spool/mail", "/usr/spool/mail"});
}

}  // namespace qu
