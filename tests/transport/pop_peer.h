// A scripted POP3 server on loopback for what a real server does not do. The script is a list
// of steps: the line the client must send next and the bytes to answer with. The peer records
// every byte the client wrote, so a test reads as a transcript.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qu::test {

struct peer_step {
  std::string expect;  // the client's next line (without CR LF); "" for the greeting step
  std::string reply;   // what the server sends back (exact bytes)
  enum { answer, drop, silent } then = answer;  // drop: close after the reply; silent: hang
};

class pop_peer {
 public:
  // `chunk` > 0 sends every reply in pieces of that many bytes (to split lines anywhere).
  explicit pop_peer(std::vector<std::vector<peer_step>> sessions, size_t chunk = 0)
      : sessions_(std::move(sessions)), chunk_(chunk) {
    lsock_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(lsock_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(lsock_, 4);
    ::getsockname(lsock_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~pop_peer() {
    stop_ = true;
    ::shutdown(lsock_, SHUT_RDWR);
    if (csock_ >= 0) ::shutdown(csock_, SHUT_RDWR);
    thread_.join();
    ::close(lsock_);
  }
  pop_peer(const pop_peer&) = delete;
  pop_peer& operator=(const pop_peer&) = delete;

  int port() const { return port_; }
  // Everything the client wrote, per session.
  std::vector<std::string> received() {
    while (!done_ && !stop_) ::usleep(1000);
    return received_;
  }
  // Where the dialogue left the script, if it did ("" when every step was met).
  std::string mismatch() {
    received();
    return mismatch_;
  }

 private:
  void send_all(int s, const std::string& b) {
    size_t step = chunk_ ? chunk_ : b.size();
    for (size_t p = 0; p < b.size(); p += step) {
      size_t n = std::min(step, b.size() - p);
      if (::send(s, b.data() + p, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return;
    }
  }
  bool read_line(int s, std::string* line, std::string* all) {
    line->clear();
    char c;
    while (::recv(s, &c, 1, 0) == 1) {
      all->push_back(c);
      if (c == '\n') {
        if (!line->empty() && line->back() == '\r') line->pop_back();
        return true;
      }
      line->push_back(c);
    }
    return false;
  }
  void run() {
    for (auto& steps : sessions_) {
      int s = ::accept4(lsock_, nullptr, nullptr, SOCK_CLOEXEC);
      if (s < 0) break;
      csock_ = s;
      std::string all;
      bool open = true;
      for (auto& st : steps) {
        if (!st.expect.empty()) {
          std::string line;
          if (!read_line(s, &line, &all)) {
            if (mismatch_.empty()) mismatch_ = "the client closed before \"" + st.expect + "\"";
            open = false;
            break;
          }
          if (line != st.expect) {
            if (mismatch_.empty()) mismatch_ = "expected \"" + st.expect + "\", got \"" + line + "\"";
            open = false;
            break;
          }
        }
        send_all(s, st.reply);
        if (st.then == peer_step::drop) {
          open = false;
          break;
        }
        if (st.then == peer_step::silent) {
          std::string line;
          while (read_line(s, &line, &all)) {
          }
          open = false;
          break;
        }
      }
      if (open) {  // the rest the client sends (it should be nothing)
        std::string line;
        ::shutdown(s, SHUT_WR);
        while (read_line(s, &line, &all)) {
        }
      }
      csock_ = -1;
      ::close(s);
      received_.push_back(all);
    }
    done_ = true;
  }

  std::vector<std::vector<peer_step>> sessions_;
  size_t chunk_;
  int lsock_ = -1, port_ = 0;
  std::atomic<int> csock_{-1};
  std::atomic<bool> stop_{false}, done_{false};
  std::vector<std::string> received_;
  std::string mismatch_;
  std::thread thread_;
};

}  // namespace qu::test
