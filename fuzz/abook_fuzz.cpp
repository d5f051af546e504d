// Reading arbitrary bytes as an address book, a ".mailrc" file and a "pine" address book.
// Besides not crashing: a book written back reads back to the same entries, and a second save
// writes the same bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "abook/addr_book.h"
#include "config/identity.h"
#include "base/fileutil.h"
#include "base/report.h"

namespace {

class null_sink : public qu::report_sink {
 public:
  void alert(int, const char*, const char*, const char*) override {}
  int question(const char*, const char*) override { return 1; }  // convert old books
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
  char tmpl[] = "/tmp/quenda-abook-fuzz-XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  base_dir = tmpl;
  atexit(remove_base);
  snprintf(configdir, sizeof configdir, "%s", base_dir.c_str());
  snprintf(homedir, sizeof homedir, "%s", base_dir.c_str());
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup();
  qu::sync_batch no_sync;  // the files need not reach the disk
  std::string book_file = qu::book_path("default");
  free_book();
  book_changed = 0;
  write(book_file, data, size);
  if (load_book(nullptr) == 0) {
    if (save_book() != 0) abort();
    std::string first = slurp(book_file);
    free_book();
    if (load_book(nullptr) != 0) abort();
    if (save_book() != 0) abort();
    if (slurp(book_file) != first) abort();
  }
  // The same bytes as files of the two other programs.
  free_book();
  std::filesystem::remove(book_file);
  if (load_book(nullptr) != 0) abort();
  std::string other = base_dir + "/import";
  write(other, data, size);
  mailrc_import_aliases(other.c_str());
  pine_import_aliases(other.c_str());
  book_changed = 0;
  free_book();
  return 0;
}
