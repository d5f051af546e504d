// A mail directory in a fresh temporary folder, with the folder tables built over it and torn
// down again, and small message files whose read state is set through their time stamps.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>

#include <string>

#include "store/folders.h"
#include "store/sort.h"
#include "support/capture_sink.h"

namespace qu::test {

// A message file as the program writes it: unread (status 0002) or read (0000).
inline std::string message_text(const std::string& subject, bool unread,
                                const std::string& extra = "") {
  return extra + "QUENDAstatus: " + (unread ? "0002" : "0000") +
         "\nFrom: Ann Example <ann@example.org>\nTo: bob@example.org\nSubject: " + subject +
         "\n\nbody of " + subject + "\n";
}

// Sets the read state of a file by the time-stamp convention.
inline void set_read_state(const std::string& path, bool unread) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct timeval tv[2] = {now, now};
  tv[unread ? 0 : 1].tv_sec -= 10;
  utimes(path.c_str(), tv);
}

inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class mail_dir {
 public:
  mail_dir() : mail(tmp.path() + "/Mail"), conf(tmp.path() + "/conf") {
    mkdir(mail.c_str(), 0700);
    mkdir(conf.c_str(), 0700);
    sort_type = 16;
    folder_sort = 16;
  }
  ~mail_dir() {
    close_all_folders();
    set_folders_conf_dir(nullptr);
    mailbox_path[0] = '\0';
    sort_type = 16;
    folder_sort = 16;
  }
  // Writes message `num` of folder directory `folder` (created when missing).
  std::string put(const std::string& folder, long num, const std::string& text, bool unread) const {
    std::string p = tmp.write("Mail/" + folder + "/" + std::to_string(num), text);
    set_read_state(p, unread);
    return p;
  }
  std::string put_msg(const std::string& folder, long num, const std::string& subject,
                      bool unread) const {
    return put(folder, num, message_text(subject, unread), unread);
  }
  std::string path(const std::string& rel) const { return mail + "/" + rel; }
  int open() {
    set_folders_conf_dir(conf.c_str());
    return open_all_folders(mail.c_str());
  }

  temp_dir tmp;
  std::string mail;
  std::string conf;
};

}  // namespace qu::test
