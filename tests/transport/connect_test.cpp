/*
 * Runs the network layer against real loopback sockets: look-ups, connecting, reading lines and
 * blocks, sending, and exchanged transports. In most tests connect_pair gives the client's socket
 * and the server's end, and the test plays the server by writing to or closing that end. The
 * client's waits keep the event loop turning, which lets timers send data and hooks press Abort in
 * the middle of a call. Tests of the time limit set "nettimeout" to one second and read the reason
 * for a failure from net_status(): -2 for Abort, -3 for the limit.
 */
#include "transport/connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/evloop.h"
#include "base/fileutil.h"
#include "config/cfgfile.h"
#include "support/capture_sink.h"
#include "transport/child.h"
#include "transport_support.h"

namespace {

using qu::test::capture_log;
using qu::test::capture_sink;

// A listening socket on 127.0.0.1 with a free port.
struct listener {
  int fd = -1;
  int port = 0;
  // The port in `sa` stays 0, so the system picks a free one at bind; getsockname then reads back
  // which one it was.
  explicit listener(int backlog = 8) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(fd, backlog);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  ~listener() { ::close(fd); }
  std::string service() const { return std::to_string(port); }
  // Blocks until a connection is there. Calling it after host_connect has returned works because
  // the system completes connections in the backlog without an accept.
  int accept_one() const { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

// A plain non-blocking client socket to `port` (not one of the program's
// connections).
int raw_connect(int port) {
  // Non-blocking, so connect returns at once even if the listener's queue is full and the attempt
  // stays unanswered.
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  return s;
}

// F_GETFD fails on a number that isn't open, so this counts the open descriptors below 1024. Two
// counts taken around a call show whether it left one behind.
int open_fds() {
  int n = 0;
  for (int fd = 0; fd < 1024; ++fd) n += ::fcntl(fd, F_GETFD) != -1;
  return n;
}

// A port on which nothing listens.
int closed_port() {
  // The port is a real one that was just free. The listener closes as the function returns, so
  // connecting to it is refused.
  listener l;
  return l.port;
}

void send_text(int fd, const std::string& s) { ASSERT_TRUE(qu::write_all(fd, s.data(), s.size())); }

// Collects until `want` bytes are there, the peer closes, or `ms` has passed. The result can be
// shorter than `want`, and longer too, because a read takes whatever has arrived.
std::string recv_some(int fd, size_t want, int ms = 2000) {
  std::string r;
  char buf[65536];
  long long end = qu::monotonic_ms() + ms;
  while (r.size() < want && qu::monotonic_ms() < end) {
    pollfd pf{fd, POLLIN, 0};
    // Polls in steps of 20 ms so that the deadline in the loop condition is looked at again.
    if (::poll(&pf, 1, 20) <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    r.append(buf, static_cast<size_t>(n));
  }
  return r;
}

// Starts each test with empty tables and the normal resolver, and takes back every setting a test
// may have changed.
class Net : public ::testing::Test {
 protected:
  void SetUp() override {
    init_procs();
    init_cinfo();
    qu::set_resolver(nullptr);
  }
  void TearDown() override {
    for (cinfo* c : connections)
      if (c) {
        // host_disconnect writes -1 through the pointer it gets, so it is given a copy and not the
        // field of the record it is closing.
        int s = c->sock;
        host_disconnect(&s);
      }
    qu::set_resolver(nullptr);
    qu::set_resolver_list(nullptr);
    // Otherwise a one-second limit set by one test would apply to the tests after it.
    b_delcfg_str(nullptr, "nettimeout");
    close_procs();
  }
  // A connection to a fresh listener, with the server's end of it.
  int connect_pair(listener& l, int* server) {
    // If connecting fails, the server's end becomes -1 without an accept, which would block with
    // nobody connecting.
    int s = host_connect("127.0.0.1", l.service().c_str(), nullptr);
    *server = s >= 0 ? l.accept_one() : -1;
    return s;
  }
  static int open_connections() {
    int n = 0;
    for (cinfo* c : connections) n += c != nullptr;
    return n;
  }
  capture_sink sink;
  capture_log log{true};
};

// Formats the first address only and assumes IPv4.
std::string dotted(hostent* he) {
  char buf[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, he->h_addr_list[0], buf, sizeof buf);
}

TEST_F(Net, AddressesAreTakenAsTheyAreAndNamesLookedUp) {
  struct row {
    const char* text;
    const char* address;
    bool looked_up;
  } rows[] = {
      {"127.0.0.1", "127.0.0.1", false},
      {"255.255.255.255", "255.255.255.255", false},  // equals the old failure code
      {"127.1", "127.0.0.1", false},
      {"localhost", "127.0.0.1", true},
  };
  for (auto& r : rows) {
    // Emptied for each row, so that a "Resolving" entry can only come from this row's look-up.
    log.lines.clear();
    hostent* he = gethostbystring(r.text);
    ASSERT_NE(he, nullptr) << r.text;
    EXPECT_EQ(he->h_addrtype, AF_INET);
    EXPECT_EQ(he->h_length, 4);
    EXPECT_EQ(dotted(he), r.address) << r.text;
    EXPECT_EQ(he->h_addr_list[1], nullptr);
    EXPECT_EQ(log.contains(std::string("connect: Resolving ") + r.text), r.looked_up) << r.text;
    // No look-up child may be left registered.
    EXPECT_EQ(dnspid, 0);
  }
  EXPECT_EQ(gethostbystring(nullptr), nullptr);
  EXPECT_EQ(async_gethostbyname(nullptr), nullptr);
  EXPECT_TRUE(sink.of_kind(MSG_WARN).empty());
  // the status line said what was going on, and was cleared afterwards
  auto st = sink.of_kind(MSG_STAT);
  ASSERT_GE(st.size(), 2u);
  // The last two status messages belong to the last row: the text, then the empty one that clears
  // it.
  EXPECT_EQ(st[st.size() - 2].text, "Resolving localhost");
  EXPECT_EQ(st.back().text, "");
}

int unknown_name(const char*, unsigned*) { return -1; }
// Runs in the look-up child, so the sleep doesn't stop the test program. At 30 s it outlasts any
// limit the tests set, and only Abort or the time limit can end the wait.
int slow_name(const char*, unsigned*) {
  ::sleep(30);
  return -1;
}

TEST_F(Net, UnknownHostIsReportedOnce) {
  qu::set_resolver(unknown_name);
  // async_gethostbyname fails without a warning. The single warning comes from host_connect below,
  // which is why the user sees it once.
  EXPECT_EQ(async_gethostbyname("nowhere.example"), nullptr);
  EXPECT_TRUE(sink.of_kind(MSG_WARN).empty());
  EXPECT_EQ(host_connect("nowhere.example", "25", nullptr), -1);
  auto warns = sink.of_kind(MSG_WARN);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].title, "connect");
  EXPECT_EQ(warns[0].text, "Unknown host nowhere.example");
  EXPECT_EQ(open_connections(), 0);
}

// Hooked into the event loop to catch the look-up child's pid while the wait lasts, since dnspid
// is 0 again when the call returns. It presses Abort once, on the third pass.
struct pid_spy {
  int pid = 0;
  int passes = 0;
  static void hook(void* self) {
    auto* s = static_cast<pid_spy*>(self);
    if (dnspid) s->pid = dnspid;
    if (++s->passes == 3) abortbutton = 1;
  }
};

TEST_F(Net, AbortDuringLookUpKillsTheChild) {
  qu::set_resolver(slow_name);
  pid_spy spy;
  qu::the_core_loop().set_pass_hook(pid_spy::hook, &spy);
  long long t0 = qu::monotonic_ms();
  EXPECT_EQ(host_connect("slow.example", "25", nullptr), -1);
  // The hook holds a pointer to the local `spy`, so it is taken out before the test goes on.
  qu::the_core_loop().set_pass_hook(nullptr, nullptr);
  EXPECT_LT(qu::monotonic_ms() - t0, 2000);
  EXPECT_EQ(qu::net_status(), -2);
  EXPECT_EQ(dnspid, 0);
  EXPECT_TRUE(sink.of_kind(MSG_WARN).empty()) << "an Abort is not an unknown host";
  EXPECT_TRUE(log.contains("connect: Resolving slow.example aborted by user"));
  // Guards the check below, because kill with pid 0 would address our own process group. A zombie
  // still answers signal 0, so the poll ends only when the child has really been collected.
  ASSERT_GT(spy.pid, 0);
  // the child was killed and is collected by the idle handling
  EXPECT_TRUE(
      qu::test::poll_until([&] { return ::kill(spy.pid, 0) != 0; }, [] { check_extprocs(); }));
}

TEST_F(Net, LookUpGivesUpAtTheTimeLimit) {
  qu::set_resolver(slow_name);
  b_putcfg_int(nullptr, "nettimeout", 1);
  long long t0 = qu::monotonic_ms();
  EXPECT_EQ(gethostbystring("slow.example"), nullptr);
  long long waited = qu::monotonic_ms() - t0;
  // 50 ms below the limit of 1000, to allow for clock rounding. The upper bound is far below the
  // resolver's 30 s.
  EXPECT_GE(waited, 950);
  EXPECT_LT(waited, 3000);
  EXPECT_EQ(qu::net_status(), -3);
  auto warns = sink.of_kind(MSG_WARN);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].text, "Resolving slow.example took longer than 1 seconds");
}

TEST_F(Net, ConnectAndDisconnectAreLogged) {
  listener l;
  int server;
  int s = connect_pair(l, &server);
  ASSERT_GE(s, 0);
  ASSERT_GE(server, 0);
  // The socket must not block, or a silent server would stop the event loop and with it the Abort
  // button.
  EXPECT_TRUE(::fcntl(s, F_GETFL) & O_NONBLOCK);
  ASSERT_NE(get_conn(s), nullptr);
  EXPECT_STREQ(get_conn(s)->host, "127.0.0.1");
  EXPECT_EQ(coninprogress, 0);
  host_disconnect(&s);
  EXPECT_EQ(s, -1);
  EXPECT_EQ(open_connections(), 0);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"connect: Connecting to 127.0.0.1",
                                                 "connect: Connected to 127.0.0.1",
                                                 "connect: Disconnected from 127.0.0.1"}));
  auto st = sink.of_kind(MSG_STAT);
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[0].text, "Connecting to 127.0.0.1");
  EXPECT_EQ(st[1].text, "");
  // the server sees the end of the connection
  EXPECT_EQ(recv_some(server, 1), "");
  ::close(server);
  host_disconnect(&s);  // a second time is harmless
}

TEST_F(Net, ServicesAndRefusals) {
  // A refused connection carries the system's error text as its label, while a bad service has
  // only "ERROR". The number 999999 is beyond the highest port, 65535, and is reported like an
  // unknown name.
  struct row {
    std::string service;
    const char* warning;
    const char* label;  // system error text shown with the warning
  } rows[] = {
      {std::to_string(closed_port()), "Connect to 127.0.0.1 failed", "Connection refused"},
      {"no-such-service-here", "Unknown service no-such-service-here/tcp", "ERROR"},
      {"999999", "Unknown service 999999/tcp", "ERROR"},
  };
  for (auto& r : rows) {
    sink.clear();
    EXPECT_EQ(host_connect("127.0.0.1", r.service.c_str(), "tcp"), -1) << r.service;
    auto warns = sink.of_kind(MSG_WARN);
    ASSERT_EQ(warns.size(), 1u) << r.service;
    EXPECT_EQ(warns[0].title, "connect");
    EXPECT_EQ(warns[0].text, r.warning);
    EXPECT_EQ(warns[0].label, r.label);
    EXPECT_EQ(open_connections(), 0);
    EXPECT_EQ(coninprogress, 0);
  }
  // a service name is looked up in the services database (pop3 is 110), and the
  // default service is the number 110: both reach the same port (which refuses
  // here)
  for (const char* service : {"pop3", static_cast<const char*>(nullptr)}) {
    sink.clear();
    int s = host_connect(nullptr, service, nullptr);
    if (s >= 0) {
      host_disconnect(&s);
      continue;  // something listens on 110 on this machine
    }
    auto warns = sink.of_kind(MSG_WARN);
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_EQ(warns[0].text, "Connect to 127.0.0.1 failed");
  }
}

TEST_F(Net, FifthConnectionIsRefused) {
  listener l;
  std::vector<int> socks, servers;
  // Fills the table; each accepted end is kept so that the connections stay open.
  for (int i = 0; i < MAX_CONNECTIONS; ++i) {
    int server;
    socks.push_back(connect_pair(l, &server));
    ASSERT_GE(socks.back(), 0);
    servers.push_back(server);
  }
  // Counted with the table full, so the refused attempt has to come back to exactly this number.
  int fds_before = open_fds();
  EXPECT_EQ(host_connect("127.0.0.1", l.service().c_str(), nullptr), -1);
  auto warns = sink.of_kind(MSG_WARN);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].text, "Can not have more then 4 connections");
  EXPECT_EQ(open_connections(), MAX_CONNECTIONS);
  EXPECT_EQ(open_fds(), fds_before) << "the refused attempt left a socket open";
  // once one is closed, a new one is possible again
  host_disconnect(&socks[0]);
  int again = host_connect("127.0.0.1", l.service().c_str(), nullptr);
  EXPECT_GE(again, 0);
  for (int s : servers) ::close(s);
}

// A listener whose queue is full: a further connection attempt gets no answer
// at all.
struct silent_listener {
  // With a backlog of 0 the three fillers take up what room the queue has. They don't block, and
  // the poll without descriptors is simply a 50 ms pause for the system to handle them.
  listener l{0};
  std::vector<int> fillers;
  silent_listener() {
    for (int i = 0; i < 3; ++i) fillers.push_back(raw_connect(l.port));
    ::poll(nullptr, 0, 50);
  }
  ~silent_listener() {
    for (int f : fillers) ::close(f);
  }
};

TEST_F(Net, SilentServerConnectGivesUpAtTheTimeLimit) {
  silent_listener sl;
  b_putcfg_int(nullptr, "nettimeout", 1);
  long long t0 = qu::monotonic_ms();
  EXPECT_EQ(host_connect("127.0.0.1", sl.l.service().c_str(), nullptr), -1);
  long long waited = qu::monotonic_ms() - t0;
  EXPECT_GE(waited, 950);
  EXPECT_LT(waited, 3000);
  // host_connect answers -1 for every failure; net_status() tells the time limit from an Abort.
  EXPECT_EQ(qu::net_status(), -3);
  auto warns = sink.of_kind(MSG_WARN);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].text, "Connect to 127.0.0.1 timed out");
  EXPECT_EQ(coninprogress, 0);
  EXPECT_EQ(open_connections(), 0);
}

TEST_F(Net, AbortDuringConnect) {
  silent_listener sl;
  qu::test::abort_on_pass press(4);
  EXPECT_EQ(host_connect("127.0.0.1", sl.l.service().c_str(), nullptr), -1);
  // The count shows that the wait ended on the very pass in which Abort was pressed. Unlike the
  // time limit, this gives a log entry and no warning.
  EXPECT_EQ(press.passes(), 4);
  EXPECT_EQ(qu::net_status(), -2);
  EXPECT_TRUE(sink.of_kind(MSG_WARN).empty());
  EXPECT_TRUE(log.contains("connect: Connect to 127.0.0.1 aborted by user"));
  EXPECT_EQ(coninprogress, 0);
  EXPECT_EQ(open_connections(), 0);
}

// A negative maxlen selects the form of getline that allocates its result, with the absolute value
// as the limit.
struct line_case {
  const char* why;
  std::string sent;  // what the server writes before closing
  int maxlen;
  std::vector<std::string> lines;  // what successive getline calls return
  int splits;                      // "string is too long, splitting" entries
};

TEST_F(Net, LinesAreSplitAtTheirEndsAndAtTheLimit) {
  // Lengths around the limits: 600 characters through 510 give pieces of 510 and 90 and one
  // "splitting" entry, and 100000 through 65535 give 65535 and 34465. Exactly 510 stays in one
  // piece, as the line end isn't counted.
  const std::string l600(600, 'x'), l510(510, 'y'), big(100000, 'z');
  const line_case cases[] = {
      {"two lines in one read", "one\r\ntwo\r\n", 510, {"one", "two"}, 0},
      {"bare LF ends a line too; a lone CR inside stays", "a\rb\nc\n", 510, {"a\rb", "c"}, 0},
      {"an empty line is an empty string", "\r\n\r\nend\r\n", 510, {"", "", "end"}, 0},
      {"a 600-character line through a 510 limit",
       l600 + "\r\nnext\r\n",
       510,
       {l600.substr(0, 510), l600.substr(510), "next"},
       1},
      {"a line of exactly the limit is not split", l510 + "\r\nnext\r\n", 510, {l510, "next"}, 0},
      {"an unfinished last line is still handed out", "last words", 510, {"last words"}, 0},
      // regression: the CR of a line end cut off by the close made the line one too long
      {"an unfinished last line loses a dangling CR", "\r\rm\r\r\r", 5, {"\r\rm\r\r"}, 0},
      {"the allocated form grows to its limit",
       big + "\r\n",
       -65535,
       {big.substr(0, 65535), big.substr(65535)},
       1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.why);
    sink.clear();
    log.lines.clear();
    listener l;
    int server;
    int s = connect_pair(l, &server);
    ASSERT_GE(s, 0);
    send_text(server, c.sent);
    ::close(server);
    for (auto& want : c.lines) {
      if (c.maxlen < 0) {
        // The caller owns the allocated string and must release it with free.
        char* got = getline(nullptr, c.maxlen, s);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::string(got), want);
        std::free(got);
      } else {
        // One byte more than the limit, for the closing zero. The '#' filling makes a missing
        // terminator show up in the comparison.
        std::vector<char> buf(static_cast<size_t>(c.maxlen) + 1, '#');
        char* got = getline(buf.data(), c.maxlen, s);
        ASSERT_EQ(got, buf.data());
        EXPECT_EQ(std::string(got), want);
      }
    }
    // after the last line the peer's close is reported
    char buf[16];
    // The close is reported only when no data is left. The count of one below also shows that
    // handing out an unfinished last line gave no warning.
    EXPECT_EQ(getline(buf, 15, s), nullptr);
    auto warns = sink.of_kind(MSG_WARN);
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_EQ(warns[0].title, "recv: getline");
    EXPECT_EQ(warns[0].text, "connection closed by foreign host");
    EXPECT_EQ(static_cast<int>(log.starting("recv: getline: string is too long, splitting").size()),
              c.splits);
    host_disconnect(&s);
  }
}

// Writes one piece every 10 ms from the event loop, that is while the client
// waits.
struct drip {
  // The loop keeps a pointer to this object, so it must stay where it was built until its
  // destructor has run.
  int fd;
  std::vector<std::string> pieces;
  size_t next = 0;
  long timer = 0;
  // Timers fire once, so the constructor sets the first one and send_next sets a new one after
  // each piece.
  drip(int f, std::vector<std::string> p) : fd(f), pieces(std::move(p)) {
    timer = qu::the_core_loop().add_timer(10, send_next, this);
  }
  // Without this, a timer still pending would call send_next on a destroyed object.
  ~drip() { qu::the_core_loop().remove_timer(timer); }
  static void send_next(long, void* self) {
    auto* d = static_cast<drip*>(self);
    // The timer that led here is spent; 0 stands for none pending, also if the function returns
    // early.
    d->timer = 0;
    // After the last piece no new timer is set, which ends the chain.
    if (d->next >= d->pieces.size()) return;
    const std::string& p = d->pieces[d->next++];
    if (!qu::write_all(d->fd, p.data(), p.size())) return;
    d->timer = qu::the_core_loop().add_timer(10, send_next, d);
  }
};

TEST_F(Net, ALineArrivingInPiecesComesWhole) {
  listener l;
  int server;
  int s = connect_pair(l, &server);
  ASSERT_GE(s, 0);
  // the pieces arrive while getline waits; the CR and LF arrive separately
  drip d(server, {"+OK ", "hello ", "world\r", "\n+OK second\r\n"});
  // regression: a zero limit handed out empty pieces for ever; now it gives none at once
  char none[1];
  // Called before any piece has been sent, so it must return without waiting, and also without a
  // warning, as the check at the end of the test confirms.
  EXPECT_EQ(getline(none, 0, s), nullptr);
  char buf[511];
  // The line end is split between the third and fourth pieces: the CR comes with "world", the LF
  // 10 ms later. Neither may end up in the text.
  ASSERT_NE(getline(buf, 510, s), nullptr);
  EXPECT_STREQ(buf, "+OK hello world");
  ASSERT_NE(getline(buf, 510, s), nullptr);
  EXPECT_STREQ(buf, "+OK second");
  EXPECT_TRUE(sink.of_kind(MSG_WARN).empty());
  ::close(server);
}

TEST_F(Net, AbortInTheMiddleOfARead) {
  listener l;
  int server;
  int s = connect_pair(l, &server);
  ASSERT_GE(s, 0);
  send_text(server, "partial line without end");
  {
    qu::test::abort_on_pass press(3);
    char buf[511];
    // The data has no line end, so getline keeps waiting after it has read the text, until the
    // third pass presses Abort.
    EXPECT_EQ(getline(buf, 510, s), nullptr);
    EXPECT_EQ(press.passes(), 3);
  }
  EXPECT_EQ(qu::net_status(), -2);
  EXPECT_TRUE(sink.of_kind(MSG_WARN).empty());
  {
    qu::test::abort_on_pass press(2);
    char* got = getline(nullptr, -65535, s);
    ASSERT_NE(got,
              nullptr);  // the allocated form answers an Abort with an empty string
    EXPECT_STREQ(got, "");
    std::free(got);
  }
  {
    qu::test::abort_on_pass press(2);
    char buf[32];
    // getdata returns the Abort code itself, whereas getline gives null and leaves the reason to
    // net_status().
    EXPECT_EQ(getdata(buf, 20, s, nullptr), -2);
  }
  // the connection is still usable afterwards
  send_text(server, "fresh\r\n");
  char buf[511];
  ASSERT_NE(getline(buf, 510, s), nullptr);
  // Only "fresh" comes back: the partial text sent earlier was dropped by the aborted reads and
  // doesn't appear in front of the new line.
  EXPECT_STREQ(buf, "fresh");
  ::close(server);
}

TEST_F(Net, SilentServerReadGivesUpAtTheTimeLimit) {
  listener l;
  int server;
  int s = connect_pair(l, &server);
  ASSERT_GE(s, 0);
  b_putcfg_int(nullptr, "nettimeout", 1);
  long long t0 = qu::monotonic_ms();
  char buf[511];
  EXPECT_EQ(getline(buf, 510, s), nullptr);
  long long waited = qu::monotonic_ms() - t0;
  EXPECT_GE(waited, 950);
  EXPECT_LT(waited, 3000);
  EXPECT_EQ(qu::net_status(), -3);
  auto warns = sink.of_kind(MSG_WARN);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].title, "recv: getline");
  // The warning names the host and the limit in seconds, taken from the connection and from
  // "nettimeout".
  EXPECT_EQ(warns[0].text, "127.0.0.1 did not answer within 1 seconds");
  ::close(server);
}

TEST_F(Net, BlocksComeWholeIntoMemoryAndWithLocalLineEndsIntoFiles) {
  listener l;
  int server;
  int s = connect_pair(l, &server);
  ASSERT_GE(s, 0);
  // a line first, so that part of the block is already buffered when getdata
  // starts
  send_text(server, "* 1 FETCH {11}\r\n12\r34\r\n6789");
  char line[511];
  ASSERT_NE(getline(line, 510, s), nullptr);
  EXPECT_STREQ(line, "* 1 FETCH {11}");
  char buf[16];
  // The eleven bytes are 1 2 CR 3 4 CR LF 6 7 8 9. The comparison as a string below relies on
  // getdata adding a closing zero.
  ASSERT_EQ(getdata(buf, 11, s, nullptr), 0);
  EXPECT_STREQ(buf, "12\r34\r\n6789") << "a block into memory keeps every byte";

  // Into a file each CR LF becomes LF and a bare CR stays, also where the pieces of the
  // block split a CR from what follows it, and where the block ends in a CR.
  struct row {
    const char* why;
    std::vector<std::string> pieces;  // sent one by one while getdata waits
    size_t len;                       // the block's length (the pieces may go beyond it)
    const char* file;
  } rows[] = {
      {"pairs and bare CRs in one piece", {"ab\r\ncd\ref\r\r\n)\r\n"}, 12, "ab\ncd\ref\r\n"},
      {"a pair split between pieces", {"ab\r", "\ncd)\r\n"}, 6, "ab\ncd"},
      {"a bare CR ending a piece", {"ab\r", "cd)\r\n"}, 5, "ab\rcd"},
      {"a CR ending the block is text", {"ab\r)\r\n"}, 3, "ab\r"},
      {"a CR ending the block and its piece", {"ab\r", ")\r\n"}, 3, "ab\r"},
  };
  qu::test::temp_dir dir;
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    std::string path = dir.file("literal");
    FILE* out = std::fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    {
      // Lives until the line after the block has been read, since that line may come in a later
      // piece than the block.
      drip d(server, r.pieces);
      ASSERT_EQ(getdata(nullptr, static_cast<long>(r.len), s, out), 0);
      // Closed before the file is read back, because stdio may still hold part of the text in its
      // buffer.
      std::fclose(out);
      EXPECT_EQ(qu::test::read_file(path), r.file);
      ASSERT_NE(getline(line, 510, s), nullptr);
    }
    EXPECT_STREQ(line, ")") << "nothing of the block leaked into the next line";
  }

  // An empty block succeeds at once, although nothing has been sent.
  EXPECT_EQ(getdata(buf, 0, s, nullptr), 0);
  send_text(server, "short");
  ::close(server);
  // Five of the ten bytes arrive before the close. A block that is cut short is a failure, unlike
  // an unfinished last line from getline.
  EXPECT_EQ(getdata(buf, 10, s, nullptr), -1);
  auto warns = sink.of_kind(MSG_WARN);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].title, "recv: getdata");
  EXPECT_EQ(warns[0].text, "connection closed by foreign host");
}

// Lines handed out as views into the buffer, between blocks and other reads, whole however
// they arrive; one longer than the limit is refused.
TEST_F(Net, LineViewsMixWithBlocksAndOtherReads) {
  listener l;
  int server;
  int s = connect_pair(l, &server);
  ASSERT_GE(s, 0);
  send_text(server, "* 1 FETCH {5}\r\nab\r\ncd)\r\n* OK x\r\nlast\n");
  // The view points into the connection's buffer, so the test compares it before the next read,
  // which may reuse that memory.
  std::string_view v;
  ASSERT_EQ(qu::next_line(s, &v), 1);
  EXPECT_EQ(v, "* 1 FETCH {5}");
  char buf[8];
  // Takes A B CR LF C style bytes exactly: "ab", the line end and "c". The rest, "d)", is left for
  // the next line.
  ASSERT_EQ(getdata(buf, 5, s, nullptr), 0);
  EXPECT_STREQ(buf, "ab\r\nc");
  ASSERT_EQ(qu::next_line(s, &v), 1);
  EXPECT_EQ(v, "d)");
  std::string whole;
  ASSERT_EQ(qu::get_whole_line(s, &whole), 1);
  EXPECT_EQ(whole, "* OK x");
  ASSERT_EQ(qu::next_line(s, &v), 1);
  EXPECT_EQ(v, "last") << "a bare LF ends a line too";
  {
    drip d(server, {"one ", "piece at a time\r", "\ntwo\r\n"});
    ASSERT_EQ(qu::next_line(s, &v), 1);
    EXPECT_EQ(v, "one piece at a time");
    ASSERT_EQ(qu::next_line(s, &v), 1);
    EXPECT_EQ(v, "two");
  }
  send_text(server, std::string(40, 'x') + "\r\n");
  // 40 characters against a limit of 32. Here an over-long line is refused and not split as
  // getline does, and the next call continues with the line after it.
  EXPECT_EQ(qu::next_line(s, &v, 32), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "line longer than 32 bytes"));
  send_text(server, "fresh\r\n");
  ASSERT_EQ(qu::next_line(s, &v), 1);
  EXPECT_EQ(v, "fresh");
  ::close(server);
  // 1 means a line, -1 a failure, and 0 that the peer has closed.
  EXPECT_EQ(qu::next_line(s, &v), 0);
}

TEST_F(Net, LinesAndDataGoOutWithCrLf) {
  listener l;
  int server;
  int s = connect_pair(l, &server);
  ASSERT_GE(s, 0);
  EXPECT_EQ(putline("USER alice", s), 0);
  EXPECT_EQ(putline(std::string(MAX_PUTLINE, 'a').c_str(), s), 0);
  // One character over the limit sends nothing at all: no "b" turns up in the text expected at the
  // server.
  EXPECT_EQ(putline(std::string(MAX_PUTLINE + 1, 'b').c_str(), s), -1);
  auto warns = sink.of_kind(MSG_WARN);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].title, "send");
  EXPECT_EQ(warns[0].text, "line too long");
  // From memory the bytes go out unchanged, so the bare LF stays, and a CR LF is added at the end.
  EXPECT_EQ(putdata("raw\nbytes", 9, s, nullptr), 0);

  qu::test::temp_dir dir;
  // bare LF becomes CR LF; an existing CR LF stays; a long line goes in pieces
  // unharmed; the count stops the file early
  std::string body = "a\nb\r\n" + std::string(700, 'c') + "\nrest not sent\n";
  FILE* in = std::fopen(dir.write("body", body).c_str(), "r");
  ASSERT_NE(in, nullptr);
  // The body has 720 bytes and the part to leave out 14, so 706 are taken. The count refers to
  // bytes in the file, before line ends are expanded.
  long count = static_cast<long>(body.size() - std::string("rest not sent\n").size());
  EXPECT_EQ(putdata(nullptr, count, s, in), 0);
  std::fclose(in);

  // The second CR LF at the very end is the one putdata adds after the file's last line.
  std::string want = "USER alice\r\n" + std::string(MAX_PUTLINE, 'a') + "\r\n" + "raw\nbytes\r\n" +
                     "a\r\nb\r\n" + std::string(700, 'c') + "\r\n" + "\r\n";
  EXPECT_EQ(recv_some(server, want.size()), want);
  ::close(server);
}

TEST_F(Net, WritingToAVanishedPeerIsConnectionLost) {
  listener l;
  int server;
  int s = connect_pair(l, &server);
  ASSERT_GE(s, 0);
  // Lingering for zero seconds makes close send a reset instead of the usual end of the
  // connection.
  linger lg{1, 0};
  ::setsockopt(server, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  ::close(server);  // reset, not an orderly close
  pollfd pf{s, POLLIN, 0};
  ::poll(&pf, 1, 1000);
  int r = 0;
  // Allows up to three writes, as one may still be accepted locally before the reset is noticed.
  // The loop stops at the first failure, so one warning is expected.
  for (int i = 0; i < 3 && r == 0; ++i) r = putline("NOOP", s);
  EXPECT_EQ(r, -1);
  auto warns = sink.of_kind(MSG_WARN);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].text, "connection lost");
}

TEST_F(Net, ServerThatStopsReadingGivesUpAtTheTimeLimit) {
  listener l;
  int server;
  int s = connect_pair(l, &server);
  ASSERT_GE(s, 0);
  // With small buffers on both ends and a server that doesn't read, the 8 MiB below can't be taken
  // in, and the client has to wait until the limit.
  int small = 4096;
  ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(server, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  b_putcfg_int(nullptr, "nettimeout", 1);
  std::string lots(8 << 20, 'm');
  long long t0 = qu::monotonic_ms();
  // putdata answers -1, and net_status() holds the -3 that tells the time limit from a lost
  // connection.
  EXPECT_EQ(putdata(lots.data(), static_cast<long>(lots.size()), s, nullptr), -1);
  long long waited = qu::monotonic_ms() - t0;
  EXPECT_GE(waited, 950);
  EXPECT_LT(waited, 3000);
  EXPECT_EQ(qu::net_status(), -3);
  auto warns = sink.of_kind(MSG_WARN);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].title, "send");
  EXPECT_EQ(warns[0].text, "127.0.0.1 did not take data within 1 seconds");
  ::close(server);
}

// A transport that stands for an encrypting layer: it changes the bytes both
// ways, asks for the other direction first the way a TLS layer does, and must
// be shut down.
struct xor_transport : qu::conn_transport {
  int sock;
  bool asked_write = false;
  bool* shut;
  // `sh` points to the test's own flag, which must live until the connection is closed.
  xor_transport(int s, bool* sh) : sock(s), shut(sh) {}
  long recv(char* buf, size_t len) override {
    // The first call moves no data and asks for a writable socket. The caller must wait for that
    // and then call recv again, not wait for input.
    if (!asked_write) {
      asked_write = true;
      return WANT_WRITE;
    }
    ssize_t n = ::recv(sock, buf, len, 0);
    // An empty socket isn't an error: WANT_READ sends the caller back to its wait. 0 at the peer's
    // close and other errors are passed on as they are.
    if (n < 0 && errno == EAGAIN) return WANT_READ;
    for (ssize_t i = 0; i < n; ++i) buf[i] ^= 0x20;
    return n;
  }
  long send(const char* buf, size_t len) override {
    // Changed in a copy, because the caller's buffer is const. The count returned may be smaller
    // than `len` when the socket takes only part.
    std::string x(buf, len);
    for (char& ch : x) ch ^= 0x20;
    ssize_t n = ::send(sock, x.data(), x.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EAGAIN) return WANT_WRITE;
    return n;
  }
  void shutdown() override { *shut = true; }
};

// Counts the reads that reach the socket.
struct counting_transport : qu::conn_transport {
  // Does the real work on the plain socket; this class only adds the count, which also includes
  // calls that bring no data.
  std::unique_ptr<qu::conn_transport> inner;
  int* reads;
  counting_transport(int sock, int* r) : inner(qu::plain_transport(sock)), reads(r) {}
  long recv(char* buf, size_t len) override {
    ++*reads;
    return inner->recv(buf, len);
  }
  long send(const char* buf, size_t len) override { return inner->send(buf, len); }
};

TEST_F(Net, TheSecondOfTwoBufferedLinesNeedsNoRead) {
  listener l;
  int server;
  int s = connect_pair(l, &server);
  ASSERT_GE(s, 0);
  int reads = 0;
  ASSERT_EQ(qu::set_conn_transport(s, std::make_unique<counting_transport>(s, &reads)), 0);
  send_text(server, "+OK 1\r\n+OK 2\r\n");
  ::poll(nullptr, 0, 20);  // both lines are in the socket before the first call
  char buf[511];
  ASSERT_NE(getline(buf, 510, s), nullptr);
  EXPECT_STREQ(buf, "+OK 1");
  int after_first = reads;
  ASSERT_NE(getline(buf, 510, s), nullptr);
  EXPECT_STREQ(buf, "+OK 2");
  // No further call to recv: the second line came out of the connection's buffer.
  EXPECT_EQ(reads, after_first);
  ::close(server);
}

TEST_F(Net, ProtocolCodeRunsUnchangedOverAnotherTransport) {
  listener l;
  int server;
  int s = connect_pair(l, &server);
  ASSERT_GE(s, 0);
  send_text(server, "+OK plain greeting\r\n");
  char buf[511];
  // The plain greeting is read completely before the transport is exchanged, so no unencoded bytes
  // are pending when the new one takes over.
  ASSERT_NE(getline(buf, 510, s), nullptr);
  EXPECT_STREQ(buf, "+OK plain greeting");
  bool shut = false;
  ASSERT_EQ(qu::set_conn_transport(s, std::make_unique<xor_transport>(s, &shut)), 0);
  // A socket number without a connection is refused.
  EXPECT_EQ(qu::set_conn_transport(12345, qu::plain_transport(12345)), -1);

  EXPECT_EQ(putline("stat", s), 0);
  // Six bytes, as the line end is changed too: CR 0x0d becomes 0x2d and LF 0x0a becomes 0x2a.
  EXPECT_EQ(recv_some(server, 6),
            "STAT"
            "\x2d\x2a");  // what the layer made of it
  std::string reply = "+OK 2 320\r\n";
  // The server has to encode its reply the same way; applying the XOR a second time in recv
  // restores the text.
  for (char& ch : reply) ch ^= 0x20;
  send_text(server, reply);
  ASSERT_NE(getline(buf, 510, s), nullptr);
  EXPECT_STREQ(buf, "+OK 2 320");
  // Disconnected here and not left to TearDown, because shutdown writes to `shut`, which ends with
  // the test body.
  host_disconnect(&s);
  EXPECT_TRUE(shut);
  ::close(server);
}

}  // namespace

namespace {

// Fixed address lists, one in each order, decide which address is tried first whatever the
// machine's own resolver would say.
std::vector<std::string> six_then_four(const char*) { return {"::1", "127.0.0.1"}; }
std::vector<std::string> four_then_six(const char*) { return {"127.0.0.1", "::1"}; }

// A listening socket on ::1 only, with a free port.
struct listener6 {
  int fd = -1;
  int port = 0;
  listener6() {
    fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_loopback;
    // Binding fails on a machine without an IPv6 loopback. The -1 then left in `fd` tells the test
    // to skip, and the destructor not to close anything.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 4) != 0) {
      ::close(fd);
      fd = -1;
      return;
    }
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin6_port);
  }
  ~listener6() {
    if (fd >= 0) ::close(fd);
  }
};

// Asks the socket itself which address family was reached. sockaddr_storage is large enough for
// either kind.
int peer_family(int s) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getpeername(s, reinterpret_cast<sockaddr*>(&ss), &len);
  return ss.ss_family;
}

}  // namespace

// Every address of a name is tried in turn, IPv6 and IPv4 alike, until one takes the
// connection; only when none does is there a warning.
TEST_F(Net, EveryAddressOfANameIsTriedInTurn) {
  listener6 l6;
  if (l6.fd < 0) GTEST_SKIP() << "no IPv6 loopback";
  // `port` is a keyword and not a number: "6" for the IPv6 listener, "closed" for a port without a
  // listener, empty for the IPv4 one. The numbers are known only at run time.
  struct row {
    qu::resolver_list_fn resolver;
    std::string port;
    int family;  // of the peer reached; 0: none
    const char* skipped;  // the address that failed first, logged
    const char* why;
  } rows[] = {
      {six_then_four, "", AF_INET, "connect: Connect to multi.example (::1) failed",
       "a port open on IPv4 only: ::1 refuses, 127.0.0.1 takes it"},
      {four_then_six, "6", AF_INET6, "connect: Connect to multi.example (127.0.0.1) failed",
       "a port open on IPv6 only"},
      {six_then_four, "closed", 0, "connect: Connect to multi.example (::1) failed",
       "nobody listens: one warning, for the last address"},
  };
  listener l4;
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    qu::set_resolver_list(r.resolver);
    sink.clear();
    log.lines.clear();
    std::string port = r.port == "6" ? std::to_string(l6.port)
                       : r.port == "closed" ? std::to_string(closed_port())
                                            : l4.service();
    int s = host_connect("multi.example", port.c_str(), nullptr);
    bool logged = false;
    // A match at position 0 means the entry starts with this text; whatever follows it in the line
    // doesn't matter.
    for (auto& l : log.lines) logged |= l.rfind(r.skipped, 0) == 0;
    EXPECT_TRUE(logged);
    if (r.family) {
      ASSERT_GE(s, 0);
      EXPECT_EQ(peer_family(s), r.family);
      EXPECT_TRUE(qu::conn_peer_is_loopback(s));
      // A failed first address leaves only a log entry as long as a later one takes the
      // connection.
      EXPECT_TRUE(sink.of_kind(MSG_WARN).empty());
      host_disconnect(&s);
    } else {
      EXPECT_EQ(s, -1);
      auto w = sink.of_kind(MSG_WARN);
      ASSERT_EQ(w.size(), 1u);
      // One warning for the whole attempt, naming the host and not the single addresses.
      EXPECT_EQ(w[0].text, "Connect to multi.example failed");
    }
  }
  qu::set_resolver_list(nullptr);
  // a numeric IPv6 address is used as it is
  int s = host_connect("::1", std::to_string(l6.port).c_str(), nullptr);
  ASSERT_GE(s, 0);
  EXPECT_EQ(peer_family(s), AF_INET6);
  host_disconnect(&s);
}
