// IMAP benchmark: the 2047-message folder of the folder benchmark's corpus put into a private
// Dovecot's Maildir on loopback, then, round by round (medians of wall time):
//   - connect and log in (greeting, CAPABILITY, LOGIN);
//   - open the folder (SELECT and the FETCH of every message's envelope) and build its list
//     lines, with the memory held per message;
//   - the floor: the same SELECT and FETCH written to a plain socket and the replies read to
//     their tagged end without parsing;
//   - neomutt opening the same folder with its header cache off, when it is installed (it runs
//     in a pseudo-terminal and quits by itself once the folder is shown).
//
//   imap_bench [--rounds N] [--neomutt PATH]
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/lists.h"
#include "base/report.h"
#include "bench_util.h"
#include "config/cfgfile.h"
#include "config/secrets.h"
#include "corpus.h"
#include "store/folders.h"
#include "support/dovecot.h"
#include "transport/connect.h"
#include "transport/imap.h"

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point t0) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

class quiet_sink : public qu::report_sink {
 public:
  void alert(int, const char*, const char* title, const char* text) override {
    fprintf(stderr, "warning: %s: %s\n", title ? title : "", text);
  }
  int question(const char*, const char*) override { return 0; }
  void status(const char*) override {}
  void message(const char*, const char*) override {}
};
quiet_sink sink;

// A blocking socket to the server with the greeting read and the user logged in.
int raw_login(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return -1;
  return s;
}

// Reads until a line that begins with `tag` and a blank has come (line starts only).
bool read_to_tag(int s, const std::string& tag, std::string* keep) {
  std::string buf;
  char chunk[65536];
  std::string want = "\n" + tag + " ";
  for (;;) {
    ssize_t n = ::read(s, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
    size_t at = buf.find(want);
    if (at == std::string::npos && buf.compare(0, tag.size() + 1, tag + " ") == 0) at = 0;
    if (at != std::string::npos && buf.find('\n', at + 1) != std::string::npos) {
      if (keep) *keep = buf;
      return true;
    }
    if (buf.size() > 65536) buf.erase(0, buf.size() - 64);  // only the end can hold the tag
  }
}

bool raw_send(int s, const std::string& line) {
  std::string l = line + "\r\n";
  return ::write(s, l.data(), l.size()) == static_cast<ssize_t>(l.size());
}

double floor_once(int port) {
  int s = raw_login(port);
  if (s < 0) return -1;
  read_to_tag(s, "*", nullptr);
  raw_send(s, "a LOGIN alice secret");
  read_to_tag(s, "a", nullptr);
  auto t0 = clock_type::now();
  raw_send(s, "b SELECT big");
  read_to_tag(s, "b", nullptr);
  raw_send(s, "c FETCH 1:* (INTERNALDATE RFC822.SIZE ENVELOPE FLAGS BODY UID)");
  read_to_tag(s, "c", nullptr);
  double ms = ms_since(t0);
  raw_send(s, "d LOGOUT");
  ::close(s);
  return ms;
}

// neomutt in a pseudo-terminal: it opens the folder, shows the index and quits ("push q").
double neomutt_once(const std::string& bin, int port, const std::string& rc,
                    const std::string& home) {
  std::string url = "imap://alice@127.0.0.1:" + std::to_string(port) + "/big";
  int master = -1;
  auto t0 = clock_type::now();
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::setenv("TERM", "xterm", 1);
    ::setenv("HOME", home.c_str(), 1);  // a home of its own, with an empty mail directory
    ::execl(bin.c_str(), bin.c_str(), "-n", "-F", rc.c_str(), "-f", url.c_str(), "-e",
            "push q", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return -1;
  char buf[65536];
  std::string screen;
  bool stuck = false;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) {
      stuck = true;
      break;
    }
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    screen.append(buf, static_cast<size_t>(n));
    if (screen.size() > 4096) screen.erase(0, screen.size() - 4096);
  }
  if (stuck) {
    // it waits for a person: not a figure
    ::kill(pid, SIGKILL);
    fprintf(stderr, "neomutt did not finish by itself; its screen ended with:\n%s\n",
            screen.substr(screen.size() > 400 ? screen.size() - 400 : 0).c_str());
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (stuck) {
    ::close(master);
    return -1;
  }
  ::close(master);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? ms_since(t0) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  std::string neomutt = "/usr/bin/neomutt";
  for (int i = 1; i + 1 < argc; ++i) {
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--neomutt")) neomutt = argv[++i];
  }
  qu::set_report_sink(&sink);
  init = 1;
  qu::test::dovecot_server server;
  if (!server.available()) {
    fprintf(stderr, "Dovecot: %s\n", server.error().c_str());
    return 1;
  }
  const int port = server.imap_port();
  // the corpus: the big folder of the folder benchmark (same generator and seed), delivered
  // into Maildir/.big
  {
    bench::rng r;
    r.s ^= 1 * 0x9E3779B97F4A7C15ULL;
    int root = 1;
    time_t date = 1700000000;
    for (int i = 1; i <= MAX_MSG_IN_FOLDER; ++i) {
      if (r.below(4) == 0 || i == 1) root = i;
      date += 60 + r.below(7200);
      bool unread = r.below(5) == 0;
      server.deliver("alice", "big", bench::make_folder_message(r, i, root, date, unread));
    }
  }
  std::string work = bench::make_work_dir("imap");
  std::string maildir = work + "/Mail";
  std::string conf = work + "/conf";
  ::mkdir(conf.c_str(), 0700);
  init_cinfo();
  if (open_all_folders(maildir.c_str()) != 0) return 1;
  set_folders_conf_dir(conf.c_str());
  b_putcfg_str(nullptr, "imaphost", "127.0.0.1");
  b_putcfg_str(nullptr, "imaport", std::to_string(port).c_str());
  b_putcfg_str(nullptr, "imapuser", "alice");
  b_putcfg_int(nullptr, "imapstorpwd", 1);
  b_putcfg_str(nullptr, "nettimeout", "60");
  qu::secret_put({"imap", "alice", "127.0.0.1", std::to_string(port)}, "secret");

  // warm-up: Dovecot builds its index of the folder on the first SELECT
  floor_once(port);
  floor_once(port);

  std::vector<double> login, open, floor, mutt, bytes;
  std::string rc = work + "/neomuttrc";
  bench::write_text(rc, "set imap_pass=secret\nset header_cache=\nset message_cachedir=\n"
                            "set imap_check_subscribed=no\nset sort=date\nset mail_check=0\n"
                            "set ssl_starttls=no\nset ssl_force_tls=no\nset quit=yes\n"
                            "set timeout=0\nset imap_keepalive=900\nset confirmappend=no\n");
  bool have_mutt = ::access(neomutt.c_str(), X_OK) == 0;
  ::mkdir((work + "/home").c_str(), 0700);
  ::mkdir((work + "/home/Mail").c_str(), 0700);
  for (int round = 0; round < rounds; ++round) {
    floor.push_back(floor_once(port));

    auto t0 = clock_type::now();
    istate = 4;
    if (imap_connect() != 0) return 1;
    if (istate == 4) istate = 1;
    if (imap_command(ICOM_CAPABILITY, nullptr) != 0 || imap_login() != 0) return 1;
    istate = 2;
    login.push_back(ms_since(t0));
    imap_close(1);

    if (imap_init() != 0) return 1;
    folder_rec* big = find_imap_folder("big");
    if (!big) return 1;
    malloc_trim(0);
    struct mallinfo2 before = mallinfo2();
    t0 = clock_type::now();
    if (big->open(big, 0) != 0) return 1;
    size_t chars = 0;
    int n = 0;
    for (msg_rec* m = big->messages; m; m = m->next, ++n) chars += strlen(get_msg_line(m));
    open.push_back(ms_since(t0));
    struct mallinfo2 after = mallinfo2();
    if (n != MAX_MSG_IN_FOLDER || chars == 0) {
      fprintf(stderr, "opened %d messages\n", n);
      return 1;
    }
    bytes.push_back(static_cast<double>(after.uordblks - before.uordblks) / n);
    imap_close(1);

    if (have_mutt) {
      double ms = neomutt_once(neomutt, port, rc, work + "/home");
      if (ms < 0) have_mutt = false;
      else mutt.push_back(ms);
    }
  }
  double fl = bench::median(floor), op = bench::median(open);
  printf("IMAP benchmark, %d messages in Dovecot's Maildir on loopback, %d rounds (medians, wall ms)\n",
         MAX_MSG_IN_FOLDER, rounds);
  printf("  connect and log in             %8.2f ms\n", bench::median(login));
  printf("  open (SELECT + FETCH) + lines  %8.2f ms\n", op);
  printf("  floor (same commands, no parse)%8.2f ms   open/floor = %.2f\n", fl, op / fl);
  if (!mutt.empty())
    printf("  neomutt, header cache off      %8.2f ms   (whole process: start, open, quit)\n",
           bench::median(mutt));
  else
    printf("  neomutt                        no figure (not installed, or it waited for a person)\n");
  printf("  memory held per message        %8.0f bytes\n", bench::median(bytes));
  close_all_folders();
  std::string rm = "rm -rf " + work;
  (void)std::system(rm.c_str());
  return 0;
}
