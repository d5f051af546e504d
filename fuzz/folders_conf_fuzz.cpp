// Reading arbitrary bytes as the folder list file. Besides not crashing: counts stay within what a
// folder can hold, a local folder stays local, and what is written back reads back the same.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/report.h"
#include "store/folders.h"
#include "store/sort.h"

#include "fuzz_support.h"

namespace {

std::string conf_dir;

// The fuzzer calls the entry point many times in one process, so the folders are opened once and
// stay open between inputs.
void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  fuzz::quiet_reports(0);
  std::string base = fuzz::private_dir("quenda-fuzz");
  // Exit handlers run in reverse order of registration, so this has to come after private_dir,
  // which registers the removal.
  atexit(close_all_folders);  // runs before the directory goes
  std::string mail = base + "/Mail";
  conf_dir = base + "/conf";
  mkdir(mail.c_str(), 0700);
  mkdir(conf_dir.c_str(), 0700);
  mkdir((mail + "/work").c_str(), 0700);
  mkdir((mail + "/lists").c_str(), 0700);
  set_folders_conf_dir(conf_dir.c_str());
  if (open_all_folders(mail.c_str()) != 0) abort();
}

struct settings {
  unsigned saved;
  std::string descr;
  int color, sort;
  bool operator==(const settings&) const = default;
};

std::vector<settings> snapshot() {
  std::vector<settings> r;
  for (int i = 0; i < folders_num; ++i) {
    folder_rec* f = mailbox[i];
    // Only the saved status bits are taken, so a difference in the other bits does not count as a
    // mismatch.
    r.push_back({f->status & FF_SAVED_MASK, f->descr, f->color, f->sort});
  }
  return r;
}

// Puts back a fixed state, since settings left by an earlier load would otherwise carry over into
// the next one.
void reset() {
  for (int i = 0; i < folders_num; ++i) {
    folder_rec* f = mailbox[i];
    f->status = (f->status & ~FF_SAVED_MASK) | F_MH;
    f->descr.clear();
    f->color = f->sort = -1;
    f->num_msg = f->unread_num = 0;
  }
}

void check_counts() {
  for (int i = 0; i < folders_num; ++i) {
    folder_rec* f = mailbox[i];
    if (f->num_msg < 0 || f->num_msg > MAX_MSG_IN_FOLDER) abort();
    // Relies on num_msg having passed its own range check just above.
    if (f->unread_num < 0 || f->unread_num > f->num_msg) abort();
    if ((f->status & F_TYPE_MASK) != F_MH) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup();
  reset();
  std::string path = conf_dir + "/.quendafolders";
  FILE* fp = fopen(path.c_str(), "w");
  if (!fp) abort();
  if (size) fwrite(data, 1, size, fp);
  fclose(fp);
  // Malformed content must not make the load fail, whatever the bytes are.
  if (load_folders_conf(nullptr) != 0) abort();
  check_counts();
  std::vector<settings> first = snapshot();
  if (save_folders_conf(nullptr, 1) != 0) abort();
  // Without this the second snapshot could match from memory even if the save had written nothing.
  reset();
  if (load_folders_conf(nullptr) != 0) abort();
  check_counts();
  if (snapshot() != first) abort();
  return 0;
}
