// What the fuzz targets that read the program's own files share: reports that go nowhere, a
// private directory removed at exit, and whole-file reading and writing.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/report.h"

namespace fuzz {

class null_sink : public qu::report_sink {
 public:
  explicit null_sink(int answer = 0) : answer_(answer) {}
  void alert(int, const char*, const char*, const char*) override {}
  int question(const char*, const char*) override { return answer_; }
  void status(const char*) override {}
  void message(const char*, const char*) override {}

 private:
  int answer_;
};

// Installs a sink that shows nothing and answers every question with `answer`.
inline void quiet_reports(int answer = 0) {
  static null_sink sink(answer);
  qu::set_report_sink(&sink);
  init = 1;
}

// A fresh private directory "/tmp/<prefix>-XXXXXX", removed with its contents at exit.
inline const std::string& private_dir(const char* prefix) {
  static std::string dir;
  if (!dir.empty()) return dir;
  std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) abort();
  dir = tmpl;
  atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  });
  return dir;
}

inline std::string read_file(const std::string& path) {
  std::string out;
  if (FILE* fp = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
    std::fclose(fp);
  }
  return out;
}

inline void write_file(const std::string& path, const uint8_t* data, size_t size) {
  if (FILE* fp = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, fp);
    std::fclose(fp);
  }
}

}  // namespace fuzz
