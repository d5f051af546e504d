// Reading arbitrary bytes as the configuration file. Besides not crashing: a line that holds a
// NUL byte is dropped alone (the lines around it stay), and what is saved loads back the same.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "base/fileutil.h"
#include "base/report.h"
#include "config/cfgfile.h"

#include "fuzz_support.h"

namespace {

// The lines of a saved file, as a set (the table's order is its hash order).
std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> s;
  size_t p = 0;
  for (size_t nl; (nl = text.find('\n', p)) != std::string::npos; p = nl + 1)
    s.insert(text.substr(p, nl - p));
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    ready = true;
    fuzz::quiet_reports(0);
    fuzz::private_dir("quenda-fuzz");
    atexit(cfg_free);  // runs before the directory goes
  }
  const std::string path = fuzz::private_dir("quenda-fuzz") + "/.quendarc";
  // Saves rename without a sync of their own: a sync per input would make the run disk-bound.
  qu::sync_batch no_sync;
  cfg_free();
  if (FILE* fp = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, fp);
    std::fclose(fp);
  }
  if (b_loadcfg(path.c_str()) != 0) return 0;
  // Every line without a NUL, no comment and not empty, counts; one with a NUL never does.
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t p = 0;
  while (p < text.size()) {
    size_t nl = text.find('\n', p);
    std::string line = text.substr(p, nl == std::string::npos ? std::string::npos : nl - p);
    p = nl == std::string::npos ? text.size() : nl + 1;
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#' || line.find('\0') != std::string::npos) continue;
    std::string key = line.substr(0, line.find('='));
    if (key.size() > 200) continue;  // cut with the line's first 255 characters
    if (!cfg_exist(key.c_str())) abort();
  }
  if (b_savecfg(0) != 1) return 0;
  std::string saved = fuzz::read_file(path);
  if (saved.find('\0') != std::string::npos) abort();
  cfg_free();
  if (b_loadcfg(path.c_str()) != 0) abort();
  if (b_savecfg(0) != 1) abort();
  if (lines_of(fuzz::read_file(path)) != lines_of(saved)) abort();
  return 0;
}
