// Reading arbitrary bytes as an address book, a ".mailrc" file and a "pine" address book.
// Besides not crashing: a book written back reads back to the same entries, and a second save
// writes the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "abook/addr_book.h"
#include "base/fileutil.h"
#include "config/identity.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string& dir = [] () -> const std::string& {
    fuzz::quiet_reports(1);  // yes: old books are converted
    const std::string& d = fuzz::private_dir("quenda-abook-fuzz");
    snprintf(configdir, sizeof configdir, "%s", d.c_str());
    snprintf(homedir, sizeof homedir, "%s", d.c_str());
    return d;
  }();
  qu::sync_batch no_sync;  // the files need not reach the disk
  std::string book_file = qu::book_path("default");
  free_book();
  book_changed = 0;
  fuzz::write_file(book_file, data, size);
  if (load_book(nullptr) == 0) {
    if (save_book() != 0) abort();
    std::string first = fuzz::read_file(book_file);
    free_book();
    if (load_book(nullptr) != 0) abort();
    if (save_book() != 0) abort();
    if (fuzz::read_file(book_file) != first) abort();
  }
  // The same bytes as files of the two other programs.
  free_book();
  std::filesystem::remove(book_file);
  if (load_book(nullptr) != 0) abort();
  std::string other = dir + "/import";
  fuzz::write_file(other, data, size);
  mailrc_import_aliases(other.c_str());
  pine_import_aliases(other.c_str());
  book_changed = 0;
  free_book();
  return 0;
}
