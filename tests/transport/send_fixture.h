// Helpers for the sending tests: a mail directory with the system folders, messages put into
// the outbox, a stand-in sendmail program that records what it was given, and a scripted SMTP
// peer for dialogues the real servers cannot be made to hold.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config/identity.h"
#include "base/evloop.h"
#include "config/cfgfile.h"
#include "config/secrets.h"
#include "store/fmail.h"
#include "store/folders.h"
#include "support/capture_log.h"
#include "support/capture_sink.h"
#include "transport/child.h"
#include "transport/connect.h"
#include "transport/outgoing.h"
#include "transport/smtp.h"

namespace qu::test {

// The mail directory with its system folders opened, the configuration in memory, the door
// installed. The outbox is open.
class send_store {
 public:
  send_store() : mail(tmp.path() + "/Mail") {
    ::mkdir(mail.c_str(), 0700);
    std::string conf = tmp.path() + "/conf";
    ::mkdir(conf.c_str(), 0700);
    set_folders_conf_dir(conf.c_str());
    open_all_folders(mail.c_str());
    std::snprintf(myname, sizeof myname, "%s", "client.example.org");
    std::snprintf(sender_name, sizeof sender_name, "%s", "joe@client.example.org");
    init_procs();
    init_cinfo();
    qu::outgoing_init();
    b_putcfg_int(conf_name, "nettimeout", 10);
    b_putcfg_int(conf_name, "smtpsave", 1);
    if (outbox) outbox->open(outbox, 0);
  }
  ~send_store() {
    close_procs();
    close_all_folders();
    set_folders_conf_dir(nullptr);
    mailbox_path[0] = '\0';
    myname[0] = '\0';
    offline = 0;
    busy = 0;
    supress_errors = 0;
    set_send_function(nullptr);
    qu::secrets_clear();
    cfg_free();
  }
  send_store(const send_store&) = delete;
  send_store& operator=(const send_store&) = delete;

  // Writes a message file into folder `f` and lists it there (the folder is reopened).
  msg_rec* put(folder_rec* f, const std::string& header, const std::string& body = "Hello.\n") {
    long num = get_new_name(f);
    std::string path = f->fold_path + "/" + std::to_string(num);
    tmp.write(path.substr(tmp.path().size() + 1), header + "\n" + body);
    f->open(f, 0);
    return get_msg_by_uid(f, num);
  }
  // The texts of a folder's message files, lowest number first.
  std::vector<std::string> files(folder_rec* f) const {
    std::vector<long> nums;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(f->fold_path, ec)) {
      std::string n = e.path().filename().string();
      if (message_file_number(n.c_str())) nums.push_back(std::stol(n));
    }
    std::sort(nums.begin(), nums.end());
    std::vector<std::string> r;
    for (long n : nums) r.push_back(read_file(f->fold_path + "/" + std::to_string(n)));
    return r;
  }

  capture_sink sink;
  capture_log log;
  temp_dir tmp;
  std::string mail;
};

// A stand-in sendmail program: each run writes its arguments (one per line) to argv.N and its
// standard input to stdin.N, then does what the file "mode" says: "exit N", "kill" (ends by
// SIGKILL), or "wait N" (waits until the file "go" exists, then exits with N; it also ends when
// the test's directory is gone, so a run whose test ended first is not left behind).
class fake_sendmail {
 public:
  explicit fake_sendmail(const temp_dir& dir) : dir_(dir.path() + "/fakesm") {
    std::filesystem::create_directories(dir_);
    path_ = dir_ + "/sendmail";
    std::string script = "#!/bin/sh\nd='" + dir_ + "'\n" + R"SH(
n=$(ls "$d" | grep -c '^argv\.')
n=$((n + 1))
: > "$d/argv.$n.tmp"
for a in "$@"; do printf '%s\n' "$a" >> "$d/argv.$n.tmp"; done
cat > "$d/stdin.$n"
mv "$d/argv.$n.tmp" "$d/argv.$n"
set -- $(cat "$d/mode" 2>/dev/null)
case "$1" in
  kill) kill -9 $$ ;;
  wait) while [ ! -f "$d/go" ] && [ -d "$d" ]; do sleep 0.02; done; exit "$2" ;;
  exit) exit "$2" ;;
esac
exit 0
)SH";
    std::filesystem::path p(path_);
    write_text(path_, script);
    ::chmod(path_.c_str(), 0755);
    mode("exit 0");
  }
  const std::string& path() const { return path_; }
  void mode(const std::string& m) const { write_text(dir_ + "/mode", m + "\n"); }
  void go() const { write_text(dir_ + "/go", "1\n"); }
  int runs() const {
    int n = 0;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(dir_, ec)) {
      std::string f = e.path().filename().string();
      if (f.rfind("argv.", 0) == 0 && f.find(".tmp") == std::string::npos) ++n;
    }
    return n;
  }
  std::vector<std::string> argv(int n) const {
    std::vector<std::string> r;
    std::string t = read_file(dir_ + "/argv." + std::to_string(n));
    size_t s = 0;
    for (size_t i; (i = t.find('\n', s)) != std::string::npos; s = i + 1) r.push_back(t.substr(s, i - s));
    return r;
  }
  std::string input(int n) const { return read_file(dir_ + "/stdin." + std::to_string(n)); }

 private:
  static void write_text(const std::string& p, const std::string& t) {
    FILE* f = std::fopen(p.c_str(), "w");
    if (!f) return;
    std::fwrite(t.data(), 1, t.size(), f);
    std::fclose(f);
  }
  std::string dir_, path_;
};

// A scripted SMTP peer on a port of its own: for each step it sends `say` (CR LF added per
// line) and then, unless `expect` is empty, reads one line that must begin with it ("." reads
// the lines of a message up to its end). A step
// with `drop_after_bytes` >= 0 reads that many bytes and then closes the connection.
struct smtp_step {
  std::string expect;
  std::string say;
  long drop_after_bytes = -1;
};

class scripted_smtp {
 public:
  explicit scripted_smtp(std::vector<smtp_step> steps, bool any_address = false)
      : steps_(std::move(steps)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(any_address ? INADDR_ANY : INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(fd_, 4);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~scripted_smtp() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::string service() const { return std::to_string(port_); }
  // Waits for the dialogue to end; true when every step went as scripted.
  bool finished(int ms = 5000) {
    long long end = qu::monotonic_ms() + ms;
    while (!done_ && qu::monotonic_ms() < end) ::poll(nullptr, 0, 5);
    return done_ && ok_;
  }
  const std::string& received() const { return received_; }
  const std::string& failure() const { return failure_; }

 private:
  bool read_line(int c, std::string* line) {
    line->clear();
    while (!stop_) {
      size_t lf = pending_.find('\n');
      if (lf != std::string::npos) {
        *line = pending_.substr(0, lf);
        if (!line->empty() && line->back() == '\r') line->pop_back();
        pending_.erase(0, lf + 1);
        return true;
      }
      if (!fill(c)) return false;
    }
    return false;
  }
  bool fill(int c) {
    pollfd pf{c, POLLIN, 0};
    if (::poll(&pf, 1, 50) <= 0) return !stop_;
    char buf[4096];
    ssize_t n = ::read(c, buf, sizeof buf);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
    received_.append(buf, static_cast<size_t>(n));
    return true;
  }
  void run() {
    int c = -1;
    while (!stop_ && c < 0) {
      pollfd pf{fd_, POLLIN, 0};
      if (::poll(&pf, 1, 50) > 0) c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ok_ = c >= 0;
    for (size_t i = 0; ok_ && i < steps_.size(); ++i) {
      const smtp_step& s = steps_[i];
      if (!s.say.empty()) {
        std::string out = s.say + "\r\n";
        ok_ = ::send(c, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
      }
      if (s.drop_after_bytes >= 0) {
        while (ok_ && static_cast<long>(pending_.size()) < s.drop_after_bytes) ok_ = fill(c);
        break;
      }
      if (ok_ && s.expect == ".") {
        // The message: every line up to the one that ends the data.
        std::string line;
        while ((ok_ = read_line(c, &line)) && line != ".") {
        }
        if (!ok_) failure_ = "step " + std::to_string(i) + ": no end of data";
      } else if (ok_ && !s.expect.empty()) {
        std::string line;
        ok_ = read_line(c, &line) && line.compare(0, s.expect.size(), s.expect) == 0;
        if (!ok_) failure_ = "step " + std::to_string(i) + ": got \"" + line + "\"";
      }
    }
    if (c >= 0) ::close(c);
    done_ = true;
  }
  std::vector<smtp_step> steps_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false}, done_{false};
  bool ok_ = false;
  std::string pending_, received_, failure_;
};

}  // namespace qu::test
