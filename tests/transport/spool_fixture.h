// A mail directory with an inbox and the scratch folder in a fresh temporary directory, and a
// spool file beside it; shared by the spool and new-mail tests.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "store/fmail.h"
#include "store/records.h"
#include "support/capture_sink.h"

namespace qu::test {

class mail_store {
 public:
  mail_store() {
    maildir = dir.path() + "/Mail";
    ::mkdir(maildir.c_str(), 0700);
    std::snprintf(mailbox_path, sizeof mailbox_path, "%s", maildir.c_str());
    inbox = make("inbox", FF_SYSTEM | FF_NOINFERIORS | FF_SHORT_HEADERS);
    ftemp = make(".ftemp", FF_SYSTEM | FF_NOINFERIORS | FF_HIDDEN);
    spool = dir.path() + "/spool";
  }
  ~mail_store() {
    for (folder_rec* f : {inbox, ftemp}) {
      while (f->messages) {
        msg_rec* m = f->messages;
        f->messages = m->next;
        discard_message(m);
      }
      delete f;
    }
    inbox = ftemp = nullptr;
    current_folder = nullptr;
    mailbox_path[0] = '\0';
  }
  mail_store(const mail_store&) = delete;
  mail_store& operator=(const mail_store&) = delete;

  // The message files of a folder directory, in number order.
  static std::vector<std::string> files(const std::string& dirpath) {
    std::vector<long> nums;
    if (DIR* d = ::opendir(dirpath.c_str())) {
      while (dirent* e = ::readdir(d))
        if (e->d_name[0] >= '0' && e->d_name[0] <= '9') nums.push_back(std::atol(e->d_name));
      ::closedir(d);
    }
    std::sort(nums.begin(), nums.end());
    std::vector<std::string> out;
    for (long n : nums) out.push_back(read_file(dirpath + "/" + std::to_string(n)));
    return out;
  }
  std::vector<std::string> inbox_files() const { return files(maildir + "/inbox"); }
  std::vector<std::string> ftemp_files() const { return files(maildir + "/.ftemp"); }
  void write_spool(const std::string& text) const { dir.write("spool", text); }
  std::string spool_text() const { return read_file(spool); }

  temp_dir dir;
  std::string maildir, spool;

 private:
  folder_rec* make(const char* name, unsigned flags) {
    auto* f = new folder_rec;
    f->fold_path = maildir + "/" + name;
    ::mkdir(f->fold_path.c_str(), 0700);
    f->sname = name;
    f->status = F_MH | flags;
    f->move = move_to_folder;
    f->copy = [](msg_rec* m, folder_rec* d) { return copy_to_folder(m, d) ? 0 : -1; };
    return f;
  }
};

// One message in mbox form: separator, header, body, and the empty line that ends it.
inline std::string mbox_msg(const std::string& subject, const std::string& body = "text\n",
                            const std::string& extra_fields = "") {
  return "From sender@example.org Mon Jan  1 00:00:00 2024\n"
         "From: Sender <sender@example.org>\nTo: user@example.org\nSubject: " +
         subject + "\nDate: Mon, 01 Jan 2024 00:00:00 +0000\n" + extra_fields + "\n" + body +
         "\n";
}

// The value of the first header field `name` of a stored message, or "" (exact case).
inline std::string field_of(const std::string& file, const std::string& name) {
  std::string key = "\n" + name + ": ";
  std::string text = "\n" + file;
  size_t hdr_end = text.find("\n\n");
  size_t p = text.find(key);
  if (p == std::string::npos || p > hdr_end) return "";
  size_t s = p + key.size();
  return text.substr(s, text.find('\n', s) - s);
}

inline int count_fields(const std::string& file, const std::string& name) {
  std::string text = "\n" + file.substr(0, file.find("\n\n") + 1);
  int n = 0;
  for (size_t p = 0; (p = text.find("\n" + name + ":", p)) != std::string::npos; ++p) ++n;
  return n;
}

}  // namespace qu::test
