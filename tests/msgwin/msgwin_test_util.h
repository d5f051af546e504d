// Helpers for the message window tests: folders in temporary directories filled from the
// fixtures, and a reset of the window table and the main-window hooks.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "config/cfgfile.h"
#include "config/identity.h"
#include "msgwin/msg.h"
#include "store/store.h"
#include "support/capture_sink.h"

namespace qu::test {

inline std::string msgwin_fixture(const std::string& name) {
  return read_file(std::string(QUENDA_TEST_DATA) + "/msgwin/" + name);
}

// A local folder over a subdirectory of `dir`; its move slot is the local one, and `open`
// folders keep moved messages in their list.
struct test_folder {
  folder_rec f;
  test_folder(const temp_dir& dir, const char* name, unsigned extra = 0) {
    f.fold_path = dir.path() + "/" + name;
    ::mkdir(f.fold_path.c_str(), 0700);
    f.sname = name;
    f.status = F_MH | FF_OPENED | extra;
    f.move = move_to_folder;
    f.copy = [](msg_rec* m, folder_rec* d) { return copy_to_folder(m, d) ? 0 : -1; };
  }
  ~test_folder() {
    msg_rec* m = f.messages;
    while (m) {
      msg_rec* n = m->next;
      m->flags &= ~MF_LOCKED;
      discard_message(m);
      m = n;
    }
    f.messages = nullptr;
  }
  std::string path(long num) const { return f.fold_path + "/" + std::to_string(num); }
  // Writes message file `num` from text and reads it into the folder's list (at its end).
  msg_rec* add(long num, const std::string& text) {
    FILE* fp = std::fopen(path(num).c_str(), "w");
    std::fwrite(text.data(), 1, text.size(), fp);
    std::fclose(fp);
    msg_rec* m = get_message(num, &f);
    if (!m) return nullptr;
    msg_rec** tail = &f.messages;
    while (*tail) tail = &(*tail)->next;
    *tail = m;
    f.num_msg++;
    if (m->flags & MF_UNREAD) f.unread_num++;
    return m;
  }
  bool has_file(long num) const {
    struct stat st;
    return ::stat(path(num).c_str(), &st) == 0;
  }
  int files() const;
};

inline int test_folder::files() const {
  int n = 0;
  for (long i = 1; i < 100; ++i) n += has_file(i) ? 1 : 0;
  return n;
}

// Puts the window table and the hooks back between tests.
inline void reset_msgwin() {
  for (auto& w : mf_arr) {
    delete w;
    w = nullptr;
  }
  msgwin_hooks() = msgwin_host{};
}

// Mail goes out by SMTP to a test server on this machine listening at `service`.
inline void send_by_smtp(const std::string& service) {
  b_putcfg_int(conf_name, "smtpsend", 1);
  b_putcfg_str(conf_name, "smtphost", "127.0.0.1");
  b_putcfg_str(conf_name, "smtport", service.c_str());
}

// Time stamps of a file: true when it reads as "read" (access later than modification).
inline bool file_reads_as_read(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return st.st_atim.tv_sec > st.st_mtim.tv_sec ||
         (st.st_atim.tv_sec == st.st_mtim.tv_sec && st.st_atim.tv_nsec > st.st_mtim.tv_nsec);
}

}  // namespace qu::test
