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

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::private_dir("pop-uidfile-fuzz") + "/uids";
  fuzz::quiet_reports(1);
  fuzz::write_file(path, data, size);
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
    std::string after = fuzz::read_file(path);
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
