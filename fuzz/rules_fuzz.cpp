// Reading arbitrary bytes as the rules file. Besides not crashing: every rule read keeps its
// texts within their limits and a known action, and what is written back reads back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/fileutil.h"
#include "config/identity.h"
#include "filter/rules.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string& dir = [] () -> const std::string& {
    fuzz::quiet_reports();
    const std::string& d = fuzz::private_dir("quenda-rules-fuzz");
    snprintf(configdir, sizeof configdir, "%s", d.c_str());
    return d;
  }();
  qu::sync_batch no_sync;  // the files need not reach the disk
  std::string path = dir + "/.quendarules";
  fuzz::write_file(path, data, size);
  if (load_rules() != 0) abort();
  for (const rule_rec& r : rules) {
    if (!r.action) continue;
    if (r.action < R_DISCARD || r.action > R_EXECUTE) abort();
    if (r.name.size() > RULE_NAME_LEN || r.field.size() > RULE_FIELD_LEN ||
        r.pattern.size() > RULE_PATTERN_LEN || r.data.size() > RULE_DATA_LEN)
      abort();
  }
  if (save_rules() != 0) abort();
  std::string first = fuzz::read_file(path);
  if (load_rules() != 0 || save_rules() != 0) abort();
  if (fuzz::read_file(path) != first) abort();
  return 0;
}
