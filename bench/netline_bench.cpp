// Reading a large server reply line by line over loopback: Quenda's getline (reads of up to
// 16 KiB, every wait through the event-loop seam) side by side with a reader that fetches at
// most 127 bytes per read (the older, small-buffer way) and with a bare recv loop that only
// counts line ends (the floor). Prints medians of several runs in MB/s.
//
//   netline_bench [--mb N] [--runs R]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/evloop.h"
#include "base/fileutil.h"
#include "base/report.h"
#include "transport/child.h"
#include "transport/connect.h"

namespace {

struct quiet : qu::report_sink {
  void alert(int, const char*, const char*, const char*) override {}
  int question(const char*, const char*) override { return 1; }
  void status(const char*) override {}
  void message(const char*, const char*) override {}
};

// A forked server that accepts one connection, sends `bytes` of 78-character CR LF lines and
// a final ".", then closes.
int start_server(long bytes, int* port) {
  int l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::listen(l, 1);
  socklen_t len = sizeof sa;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&sa), &len);
  *port = ntohs(sa.sin_port);
  pid_t pid = ::fork();
  if (pid == 0) {
    int c = ::accept(l, nullptr, nullptr);
    std::string block;
    while (block.size() < 65536) block += std::string(78, 'x') + "\r\n";
    for (long sent = 0; sent < bytes; sent += static_cast<long>(block.size()))
      if (!qu::write_all(c, block.data(), block.size())) _exit(1);
    qu::write_all(c, ".\r\n", 3);
    ::close(c);
    _exit(0);
  }
  ::close(l);
  return pid;
}

int plain_connect(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  return s;
}

long run_quenda(int port) {
  std::string svc = std::to_string(port);
  int s = host_connect("127.0.0.1", svc.c_str(), nullptr);
  if (s < 0) return -1;
  char line[511];
  long lines = 0;
  while (getline(line, 510, s) && std::strcmp(line, ".") != 0) ++lines;
  host_disconnect(&s);
  return lines;
}

// Waits for readability before each read of at most 127 bytes and keeps the rest in a
// 128-byte buffer, as a small-buffer line reader does.
long run_small_reads(int port) {
  int s = plain_connect(port);
  char buf[128];
  size_t have = 0;
  long lines = 0;
  std::string cur;
  for (;;) {
    pollfd pf{s, POLLIN, 0};
    ::poll(&pf, 1, -1);
    ssize_t n = ::read(s, buf + have, 127 - have);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    size_t start = 0;
    for (size_t i = 0; i < have; ++i)
      if (buf[i] == '\n') {
        cur.append(buf + start, i - start);
        if (cur == ".\r") {
          ::close(s);
          return lines;
        }
        ++lines;
        cur.clear();
        start = i + 1;
      }
    cur.append(buf + start, have - start);
    have = 0;
  }
  ::close(s);
  return lines;
}

long run_floor(int port) {
  int s = plain_connect(port);
  std::vector<char> buf(1 << 16);
  long lines = 0;
  ssize_t n;
  while ((n = ::read(s, buf.data(), buf.size())) > 0)
    lines += std::count(buf.data(), buf.data() + n, '\n');
  ::close(s);
  return lines - 1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  long mb = 64;
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--mb")) mb = std::atol(argv[i + 1]);
    if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
  }
  quiet sink;
  qu::set_report_sink(&sink);
  init = 1;
  init_procs();
  init_cinfo();
  signal(SIGPIPE, SIG_IGN);
  long bytes = mb << 20;
  struct reader {
    const char* name;
    long (*run)(int);
  } readers[] = {{"quenda getline", run_quenda},
                 {"127-byte reads", run_small_reads},
                 {"bare recv loop", run_floor}};
  std::printf("%ld MB of 80-byte lines over loopback, median of %d runs\n", mb, runs);
  for (auto& r : readers) {
    std::vector<double> rates;
    long lines = 0;
    for (int i = 0; i < runs; ++i) {
      int port;
      pid_t pid = start_server(bytes, &port);
      long long t0 = qu::monotonic_ms();
      lines = r.run(port);
      double secs = std::max(1LL, qu::monotonic_ms() - t0) / 1000.0;
      int st;
      ::waitpid(pid, &st, 0);
      rates.push_back(static_cast<double>(bytes) / (1 << 20) / secs);
    }
    std::printf("  %-16s %8.1f MB/s  (%ld lines)\n", r.name, median(rates), lines);
  }
  return 0;
}
