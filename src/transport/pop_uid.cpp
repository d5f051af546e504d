// The UID file: one UID per line, oldest first, of the messages left on the server, so that
// they are not fetched again.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/fileutil.h"
#include "base/report.h"
#include "config/identity.h"
#include "transport/pop.h"
#include "transport/pop_private.h"

int uidentries = -1;

namespace {

FILE* uidfile = nullptr;
std::string g_path;

// Reads every line (any length) of the open file from its start, without line ends.
bool read_lines(std::vector<std::string>* out) {
  if (std::fseek(uidfile, 0, SEEK_SET) != 0) return false;
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  while ((n = ::getline(&line, &cap, uidfile)) > 0) {
    std::string l(line, static_cast<size_t>(n));
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    out->push_back(std::move(l));
  }
  std::free(line);
  bool ok = !std::ferror(uidfile);
  std::clearerr(uidfile);
  return ok;
}

}  // namespace

namespace qu {
void set_uidfile_path(const std::string& path) {
  close_uidfile();
  g_path = path;
}
std::string uidfile_path() {
  return g_path.empty() ? std::string(configdir) + "/.quendapopuid" : g_path;
}
}  // namespace qu

int open_uidfile() {
  close_uidfile();
  std::string p = qu::uidfile_path();
  uidfile = std::fopen(p.c_str(), "a+e");
  if (!uidfile) {
    display_msg(MSG_WARN, "Message uids will not be checked", "Can not open %s", p.c_str());
    return -1;
  }
  ::chmod(p.c_str(), 0600);
  uidentries = -1;
  return 0;
}

void close_uidfile() {
  if (uidfile) std::fclose(uidfile);
  uidfile = nullptr;
  uidentries = -1;
}

int count_uidfile() {
  if (!uidfile || std::fseek(uidfile, 0, SEEK_SET) != 0) return uidentries = -1;
  int n = 0, c, last = '\n';
  while ((c = std::getc(uidfile)) != EOF) {
    if (c == '\n') ++n;
    last = c;
  }
  if (last != '\n') ++n;  // a last line without its line end
  std::clearerr(uidfile);
  return uidentries = n;
}

int if_popmsg_uid_cached(int num) {
  if (!uidfile && open_uidfile() != 0) return -1;
  const uidl_entry* e = get_popmsg_uidl(num);
  if (!e) return -1;
  std::vector<std::string> lines;
  if (!read_lines(&lines)) {
    display_msg(MSG_WARN, "POP", "Can not seek in UID file");
    return -1;
  }
  uidentries = static_cast<int>(lines.size());
  for (const std::string& l : lines)
    if (l == e->uid) return 1;
  return 0;
}

// Keeps the UIDs the server still lists (all of them, however many) and drops the others; with
// no listing to go by, keeps the newer half. Written beside and renamed into place.
int truncate_uidfile() {
  const char* title = "POP - truncate";
  if (!uidfile) return -1;
  std::vector<std::string> lines;
  if (!read_lines(&lines)) {
    display_msg(MSG_WARN, title, "Failed to read from UID file");
    return -1;
  }
  std::vector<std::string> keep;
  const auto& cache = qu::pop_cache();
  if (!cache.empty()) {
    std::unordered_set<std::string> listed;
    for (const uidl_entry& e : cache) listed.insert(e.uid);
    for (auto& l : lines)
      if (listed.count(l)) keep.push_back(l);
  } else {
    keep.assign(lines.begin() + static_cast<long>(lines.size() / 2), lines.end());
  }
  std::string p = qu::uidfile_path();
  qu::atomic_file out;
  if (!out.open(p)) {
    display_msg(MSG_WARN, title, "Failed to write buffer to UID file");
    return -1;
  }
  for (auto& l : keep) std::fprintf(out.stream(), "%s\n", l.c_str());
  if (!out.commit()) {
    display_msg(MSG_WARN, title, "Failed to truncate UID file");
    return -1;
  }
  if (open_uidfile() != 0) return -1;
  count_uidfile();
  return 0;
}

int append_uidfile(const char* uid) {
  const char* title = "POP - append";
  if (!uid || !*uid || std::strlen(uid) > static_cast<size_t>(POP_UID_MAX)) return -1;
  if (!uidfile && open_uidfile() != 0) return -1;
  if (uidentries < 0 && count_uidfile() < 0) {
    display_msg(MSG_WARN, title, "Can not seek in UID file");
    return -1;
  }
  if (uidentries > POP_UIDFILE_MAX) {
    truncate_uidfile();
    if (!uidfile) return -1;
    count_uidfile();
  }
  // A damaged file may end without a line end: the new UID must not join its last line.
  if (std::fseek(uidfile, 0, SEEK_END) != 0) {
    display_msg(MSG_WARN, title, "Can not seek in UID file");
    return -1;
  }
  long size = std::ftell(uidfile);
  bool need_lf = false;
  if (size > 0 && std::fseek(uidfile, size - 1, SEEK_SET) == 0) need_lf = std::getc(uidfile) != '\n';
  std::fseek(uidfile, 0, SEEK_END);
  if ((need_lf && std::fputc('\n', uidfile) == EOF) ||
      std::fprintf(uidfile, "%s\n", uid) < 0 || std::fflush(uidfile) != 0) {
    display_msg(MSG_WARN, title, "Can not write to UID file");
    return -1;
  }
  ++uidentries;
  return 0;
}
