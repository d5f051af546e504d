/*
 * Works out who is running the program and where its files are, and keeps the answers in fixed
 * global buffers that other code reads. The steps build on each other: setup_user fills homedir,
 * setup_configdir may derive configdir from it, and setup_conf_name derives conf_name from
 * configdir. The two migrations move files into configdir, so it has to exist by then, and the
 * address book one also reads a setting through conf_name. The host name is looked for on first
 * use and cached in myname.
 */
#include "config/identity.h"

#include <dirent.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/report.h"
#include "base/window_port.h"
#include "config/cfgfile.h"

char user_n[32];
char homedir[256];
char configdir[256];
char conf_name[256];
char sender_name[256];
char full_name[32];
char myname[128];

namespace {

// Cuts silently at `limit` or size - 1 characters, whichever is smaller, and terminates the
// result; size must be at least 1. A null source gives an empty string. With size 256 and limit
// 240, a home path of 250 characters keeps its first 240.
void copy_limited(char* dst, size_t size, const char* src, size_t limit) {
  size_t n = 0;
  while (src && src[n] && n < limit && n + 1 < size) ++n;
  std::memcpy(dst, src ? src : "", n);
  dst[n] = '\0';
}

// Moves a file, keeping the source until the copy is safely written when a rename is not
// possible (another file system).
int move_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  if (errno != EXDEV) return -1;
  FILE* in = std::fopen(from.c_str(), "r");
  if (!in) return -1;
  std::string tmp = to + ".moving";
  // The copy gets a temporary name in the target's directory, so the final rename stays within one
  // file system. "wx" refuses an existing file, so a leftover ".moving" file makes the move fail
  // instead of being overwritten.
  FILE* out = std::fopen(tmp.c_str(), "wx");
  if (!out) {
    std::fclose(in);
    return -1;
  }
  char buf[8192];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
    if (std::fwrite(buf, 1, n, out) != n) ok = false;
  // fflush has to come before fsync: the first passes the stdio buffer to the system, and the
  // second writes to disk only what the system already has.
  ok = ok && !std::ferror(in) && std::fflush(out) == 0 && ::fsync(fileno(out)) == 0;
  std::fclose(in);
  if (std::fclose(out) != 0) ok = false;
  if (!ok || ::rename(tmp.c_str(), to.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return -1;
  }
  return ::unlink(from.c_str());
}

}  // namespace

int setup_user() {
  struct passwd* pw = ::getpwuid(::getuid());
  if (!pw) {
    std::fprintf(stderr, "Who are you?\n");
    return -1;
  }
  // The full name: the comment field cut at the first character that is neither a letter, a
  // blank nor '.'.
  size_t n = 0;
  const char* g = pw->pw_gecos ? pw->pw_gecos : "";
  while (g[n] && n + 1 < sizeof full_name &&
         (std::isalpha(static_cast<unsigned char>(g[n])) || g[n] == ' ' || g[n] == '.'))
    ++n;
  // For example, "Ann B. Lee,Room 5" gives "Ann B. Lee".
  std::memcpy(full_name, g, n);
  full_name[n] = '\0';

  const char* u = std::getenv("USER");
  // An empty USER or HOME counts as unset, and the password database then supplies the value.
  copy_limited(user_n, sizeof user_n, u && *u ? u : pw->pw_name, 31);
  const char* h = std::getenv("HOME");
  copy_limited(homedir, sizeof homedir, h && *h ? h : pw->pw_dir, 240);
  return 0;
}

int setup_configdir(bool* created) {
  *created = false;
  const char* d = std::getenv("QUENDADIR");
  if (d && *d)
    copy_limited(configdir, sizeof configdir, d, 254);
  else
    copy_limited(configdir, sizeof configdir, (std::string(homedir) + "/.quenda").c_str(), 254);

  struct stat st;
  if (::stat(configdir, &st) != 0) {
    if (::mkdir(configdir, 0700) != 0) {
      std::fprintf(stderr, "init: can not create %s\n", configdir);
      return -1;
    }
    *created = true;
    return 0;
  }
  if (!S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "init: %s is not a directory\n", configdir);
    return -1;
  }
  // stat succeeds without read permission on the directory itself, so opening it is the test that
  // its entries can be listed.
  DIR* dir = ::opendir(configdir);
  if (!dir) {
    std::fprintf(stderr, "init: can not access %s\n", configdir);
    return -1;
  }
  ::closedir(dir);
  return 0;
}

bool migrate_old_layout() {
  std::string home = homedir;
  struct stat st;
  if (::stat((home + "/.quendarules").c_str(), &st) != 0) return false;
  for (const char* f : {".quendarules", ".quendarc", ".quendamime", ".quendadefaults"}) {
    std::string from = home + "/" + f;
    if (::access(from.c_str(), F_OK) != 0) continue;
    if (move_file(from, std::string(configdir) + "/" + f) != 0)
      display_msg(MSG_WARN, "init", "Can not move %s to %s", from.c_str(), configdir);
  }
  return true;
}

void migrate_address_books() {
  const char* dir = b_getcfg_str(conf_name, "addrdir", homedir);
  if (!dir) return;
  DIR* d = ::opendir(dir);
  if (!d) return;
  // The names are gathered before anything moves, so the loop below does not change the directory
  // while readdir is walking it.
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".quendabook") == 0 ||
        std::strncmp(e->d_name, ".quendabook.", 12) == 0)
      names.emplace_back(e->d_name);
  }
  ::closedir(d);
  for (const std::string& n : names) {
    std::string from = std::string(dir) + "/" + n;
    if (move_file(from, std::string(configdir) + "/" + n) != 0)
      display_msg(MSG_WARN, "init", "Can not move %s to %s", from.c_str(), configdir);
  }
}

void setup_conf_name() {
  const char* rc = std::getenv("QUENDARC");
  std::string path = std::string(configdir) + "/" + (rc && *rc ? rc : ".quendarc");
  copy_limited(conf_name, sizeof conf_name, path.c_str(), sizeof conf_name - 1);
}

std::string default_from_address() {
  const char* host = getmyhostname();
  char buf[512];
  if (std::strlen(full_name) >= 2)
    std::snprintf(buf, sizeof buf, "%s <%s@%s>", full_name, user_n, host);
  else
    std::snprintf(buf, sizeof buf, "%s@%s", user_n, host);
  return buf;
}

int check_from_address(const char* from) {
  // The bare address: between '<' and '>' when present, else the first word.
  if (!from) return -1;
  std::string s = from;
  std::string addr;
  auto lt = s.find('<');
  if (lt != std::string::npos) {
    auto gt = s.find('>', lt);
    addr = s.substr(lt + 1, gt == std::string::npos ? std::string::npos : gt - lt - 1);
  } else {
    size_t b = s.find_first_not_of(" \t");
    if (b != std::string::npos) addr = s.substr(b, s.find_first_of(" \t(", b) - b);
  }
  auto at = addr.find('@');
  if (addr.empty() || at == std::string::npos || addr.find('.', at) == std::string::npos)
    return -1;
  return 0;
}

// Tries in turn the cached name, the stored setting, the system's name with its resolver entry,
// and last the user. The result points to myname, so it is not to be freed, and the first call may
// wait for an answer.
const char* getmyhostname() {
  if (std::strlen(myname) > 1) return myname;
  if (cfg_exist("hostname")) {
    // The name the user gave, or kept when asked: even one without a dot is not asked for
    // again at every start.
    const char* h = b_getcfg_str(conf_name, "hostname", "");
    if (h && *h) {
      copy_limited(myname, sizeof myname, h, 126);
      return myname;
    }
    b_delcfg_str(conf_name, "hostname");
  }
  char host[64];
  if (::gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "localhost");
  // gethostname need not terminate a name that it had to cut.
  host[63] = '\0';
  copy_limited(myname, sizeof myname, host, 126);
  if (struct hostent* he = ::gethostbyname(host)) {
    if (he->h_name && std::strchr(he->h_name, '.')) {
      copy_limited(myname, sizeof myname, he->h_name, 126);
    } else if (he->h_aliases) {
      for (char** a = he->h_aliases; *a; ++a)
        if (std::strchr(*a, '.')) {
          copy_limited(myname, sizeof myname, *a, 126);
          break;
        }
    }
  }
  if (!std::strchr(myname, '.')) {
    display_msg(MSG_WARN, "Quenda can not determine your host's canonical name!",
                "Make sure that your E-Mail address in Config/Misc dialog is correct");
    {
      // With "mail" as the system's name, an empty answer or "mail" ends the loop and keeps it,
      // "mail.example.org" replaces it, and "mailhost" brings the warning and the question again.
      for (;;) {
        std::optional<std::string> asked = qu::port().ask_text(
            "HOST", "Enter full name of your host (including domain)", myname);
        std::string answer = asked.value_or("");
        if (answer.empty() || answer == myname) {
          // Cancelled, or the system's name taken as it is: that is the answer, and it is kept.
          b_putcfg_str(conf_name, "hostname", myname);
          break;
        }
        if (answer.find('.') != std::string::npos) {
          copy_limited(myname, sizeof myname, answer.c_str(), 126);
          b_putcfg_str(conf_name, "hostname", myname);
          break;
        }
        display_msg(MSG_WARN, "HOST", "Invalid hostname , please reenter!");
      }
    }
  }
  return myname;
}
