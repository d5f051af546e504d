// Reads any bytes as the UID file: counting, looking a UID up, appending (the new UID must be a
// line of its own at the end) and shortening never fail unsafely.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/report.h"
#include "transport/pop.h"
#include "transport/pop_private.h"

namespace {
struct quiet_sink : qu::report_sink {
  void alert(int, const char*, const char*, const char*) override {}
  int question(const char*, const char*) override { return 1; }
  void status(const char*) override {}
  void message(const char*, const char*) override {}
};

std::string slurp(const std::string& p) {
  std::string s;
  if (FILE* f = std::fopen(p.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quiet_sink sink;
  static std::string path = [] {
    char tmpl[] = "/tmp/pop-uidfile-fuzz-XXXXXX";
    int fd = ::mkstemp(tmpl);
    if (fd >= 0) ::close(fd);
    return std::string(tmpl);
  }();
  qu::set_report_sink(&sink);
  init = 1;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  qu::set_uidfile_path(path);
  auto& cache = qu::pop_cache();
  cache.clear();
  std::string uid = "uid-" + std::to_string(size % 7);
  cache.push_back({uid, 1, 0, 0});
  if (size > 0 && data[0] & 1) cache.push_back({std::string(70, 'x'), 2, 0, 0});
  if (open_uidfile() != 0) return 0;
  int n = count_uidfile();
  if (n < 0) abort();
  int seen = if_popmsg_uid_cached(1);
  if (seen < -1 || seen > 1) abort();
  if (size > 0 && data[0] & 2) truncate_uidfile();
  if (append_uidfile(uid.c_str()) == 0) {
    std::string after = slurp(path);
    std::string tail = "\n" + uid + "\n";
    if (after.size() < uid.size() + 1 ||
        (after != uid + "\n" && after.compare(after.size() - tail.size(), tail.size(), tail) != 0))
      abort();
    if (if_popmsg_uid_cached(1) != 1) abort();
  }
  close_uidfile();
  cache.clear();
  return 0;
}
