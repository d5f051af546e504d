// Reading arbitrary bytes as the rules file. Besides not crashing: every rule read keeps its
// texts within their limits and a known action, and what is written back reads back the same.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/fileutil.h"
#include "base/report.h"
#include "config/identity.h"
#include "filter/rules.h"

namespace {

class null_sink : public qu::report_sink {
 public:
  void alert(int, const char*, const char*, const char*) override {}
  int question(const char*, const char*) override { return 0; }
  void status(const char*) override {}
  void message(const char*, const char*) override {}
};

std::string base_dir;

void remove_base() {
  std::error_code ec;
  std::filesystem::remove_all(base_dir, ec);
}

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  static null_sink sink;
  qu::set_report_sink(&sink);
  init = 1;
  char tmpl[] = "/tmp/quenda-rules-fuzz-XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  base_dir = tmpl;
  atexit(remove_base);
  snprintf(configdir, sizeof configdir, "%s", base_dir.c_str());
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup();
  qu::sync_batch no_sync;  // the files need not reach the disk
  std::string path = base_dir + "/.quendarules";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  if (load_rules() != 0) abort();
  for (const rule_rec& r : rules) {
    if (!r.action) continue;
    if (r.action < R_DISCARD || r.action > R_EXECUTE) abort();
    if (r.name.size() > RULE_NAME_LEN || r.field.size() > RULE_FIELD_LEN ||
        r.pattern.size() > RULE_PATTERN_LEN || r.data.size() > RULE_DATA_LEN)
      abort();
  }
  if (save_rules() != 0) abort();
  std::string first = slurp(path);
  if (load_rules() != 0 || save_rules() != 0) abort();
  if (slurp(path) != first) abort();
  return 0;
}
