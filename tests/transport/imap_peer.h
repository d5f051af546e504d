// A scripted IMAP server for transcript tests: it listens on a free loopback port, accepts
// connections one after another and plays a script line by line in its own thread.
//   "S: text"   the server writes text and CR LF
//   "R: bytes"  the server writes the bytes as they are (literals, partial lines)
//   "C: text"   the client must send exactly this line next ("*" at the end: the line starts so)
//   "X:"        the server closes the connection and accepts the next one
//   "Q:"        the server closes the connection (the script ends there)
//   "W: ms"     the server waits
// The peer records the first mismatch and whether the whole script was played.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qu::test {

class imap_peer {
 public:
  explicit imap_peer(std::vector<std::string> script) : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(fd_, 4);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~imap_peer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (conn_ >= 0) ::close(conn_);
    ::close(fd_);
  }
  std::string port() const { return std::to_string(port_); }
  // Waits for the script to end (or fail); true when every step was played.
  bool finished(int ms = 5000) {
    for (int i = 0; i < ms / 5 && !done_; ++i) ::usleep(5000);
    return done_ && error_.empty();
  }
  std::string error() const { return done_ ? error_ : "script not finished at step " + std::to_string(step_.load()); }
  // Every line the client sent, in order.
  std::vector<std::string> received() const { return received_; }

 private:
  bool wait_readable(int fd, int ms) {
    for (int waited = 0; waited < ms && !stop_; waited += 20) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  bool accept_next() {
    if (conn_ >= 0) ::close(conn_);
    conn_ = -1;
    buf_.clear();
    if (!wait_readable(fd_, 10000)) return false;
    conn_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return conn_ >= 0;
  }
  bool read_line(std::string* line) {
    for (;;) {
      size_t lf = buf_.find("\r\n");
      if (lf != std::string::npos) {
        *line = buf_.substr(0, lf);
        buf_.erase(0, lf + 2);
        return true;
      }
      if (!wait_readable(conn_, 10000)) return false;
      char b[65536];
      ssize_t n = ::read(conn_, b, sizeof b);
      if (n <= 0) return false;
      buf_.append(b, static_cast<size_t>(n));
    }
  }
  void write_all(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::write(conn_, s.data() + off, s.size() - off);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }
  void run() {
    if (!accept_next()) {
      error_ = "no connection";
      done_ = true;
      return;
    }
    for (; step_ < static_cast<int>(script_.size()) && !stop_; ++step_) {
      const std::string& s = script_[static_cast<size_t>(step_)];
      std::string kind = s.substr(0, 2), text = s.size() > 3 ? s.substr(3) : "";
      if (kind == "S:") {
        write_all(text + "\r\n");
      } else if (kind == "R:") {
        write_all(text);
      } else if (kind == "W:") {
        for (int i = 0; i < std::stoi(text) / 10 && !stop_; ++i) ::usleep(10000);
      } else if (kind == "Q:") {
        ::close(conn_);
        conn_ = -1;
      } else if (kind == "X:") {
        if (!accept_next()) {
          error_ = "no new connection at step " + std::to_string(step_.load());
          break;
        }
      } else if (kind == "C:") {
        std::string line;
        if (!read_line(&line)) {
          error_ = "client sent nothing at step " + std::to_string(step_.load()) + " (wanted " + text + ")";
          break;
        }
        received_.push_back(line);
        bool prefix = !text.empty() && text.back() == '*';
        bool ok = prefix ? line.compare(0, text.size() - 1, text, 0, text.size() - 1) == 0
                         : line == text;
        if (!ok) {
          error_ = "step " + std::to_string(step_.load()) + ": wanted [" + text + "] got [" + line + "]";
          break;
        }
      }
    }
    done_ = true;
  }

  std::vector<std::string> script_;
  int fd_ = -1, conn_ = -1, port_ = 0;
  std::string buf_;
  std::thread thread_;
  std::atomic<bool> stop_{false}, done_{false};
  std::atomic<int> step_{0};
  std::string error_;
  std::vector<std::string> received_;
};

}  // namespace qu::test
