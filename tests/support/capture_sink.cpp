/*
 * Takes the place of the program's report output while a test runs, and supplies scratch
 * directories and whole-file reads. The constructor swaps three globals, the sink, init and the
 * fatal hook, and the destructor puts the old values back, so nested sinks must end in reverse
 * order. In between, reports collect in entries, which of_kind and has search.
 */
#include "capture_sink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qu::test {

capture_sink::capture_sink()
    : old_sink_(get_report_sink()), old_init_(init), old_fatal_(set_fatal_hook([] {
        // Throwing leaves the code that reported the fatal error at once, so control gets back to
        // the test.
        throw fatal_called{};
      })) {
  set_report_sink(this);
  init = 1;
}

capture_sink::~capture_sink() {
  set_report_sink(old_sink_);
  init = old_init_;
  set_fatal_hook(old_fatal_);
}

void capture_sink::alert(int kind, const char* label, const char* title, const char* text) {
  // A std::string must not be built from a null pointer, so null becomes empty text.
  entries.push_back({kind, title ? title : "", text ? text : "", label ? label : ""});
}

int capture_sink::question(const char* title, const char* text) {
  entries.push_back({MSG_QUEST, title ? title : "", text ? text : "", ""});
  if (answers_.empty()) return 1;
  int a = answers_.front();
  answers_.pop_front();
  return a;
}

void capture_sink::status(const char* text) { entries.push_back({MSG_STAT, "", text, ""}); }

void capture_sink::message(const char* title, const char* text) {
  entries.push_back({MSG_MSG, title ? title : "", text ? text : "", ""});
}

std::vector<report_entry> capture_sink::of_kind(int kind) const {
  std::vector<report_entry> r;
  for (auto& e : entries)
    if (e.kind == kind) r.push_back(e);
  return r;
}

bool capture_sink::has(int kind, const std::string& part) const {
  for (auto& e : entries)
    if (e.kind == kind && (e.text.find(part) != std::string::npos ||
                           e.title.find(part) != std::string::npos))
      return true;
  return false;
}

temp_dir::temp_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quenda-test-XXXXXX";
  // mkdtemp writes the final name over the X characters, so it needs a writable copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

temp_dir::~temp_dir() {
  // With an error code remove_all reports failure without throwing, which would end the program in
  // a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string temp_dir::write(const std::string& name, const std::string& content) const {
  std::string p = file(name);
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream out(p, std::ios::binary);
  out << content;
  return p;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace qu::test
