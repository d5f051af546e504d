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

namespace {

class null_sink : public qu::report_sink {
 public:
  void alert(int, const char*, const char*, const char*) override {}
  int question(const char*, const char*) override { return 0; }
  void status(const char*) override {}
  void message(const char*, const char*) override {}
};

std::string dir;

void remove_dir() {
  cfg_free();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

std::string read_all(const std::string& path) {
  std::string out;
  if (FILE* fp = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
    std::fclose(fp);
  }
  return out;
}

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
    static null_sink sink;
    qu::set_report_sink(&sink);
    init = 1;
    char tmpl[] = "/tmp/quenda-fuzz-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    dir = tmpl;
    atexit(remove_dir);
  }
  const std::string path = dir + "/.quendarc";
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
  std::string saved = read_all(path);
  if (saved.find('\0') != std::string::npos) abort();
  cfg_free();
  if (b_loadcfg(path.c_str()) != 0) abort();
  if (b_savecfg(0) != 1) abort();
  if (lines_of(read_all(path)) != lines_of(saved)) abort();
  return 0;
}
