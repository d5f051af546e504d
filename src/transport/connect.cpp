#include "transport/connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/evloop.h"
#include "base/fileutil.h"
#include "base/report.h"
#include "config/cfgkeys.h"
#include "transport/child.h"

cinfo* connections[MAX_CONNECTIONS];
int coninprogress = 0;
int dnspid = 0;

namespace {

// Largest single read: big enough that a message body does not cost a wait per
// few bytes.
constexpr size_t READ_CHUNK = 16384;

int g_status = 0;
qu::resolver_fn g_resolver = nullptr;
qu::resolver_list_fn g_resolver_list = nullptr;

class plain : public qu::conn_transport {
 public:
  explicit plain(int sock) : sock_(sock) {}
  long recv(char* buf, size_t len) override {
    ssize_t n = ::recv(sock_, buf, len, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return WANT_READ;
    return n;
  }
  long send(const char* buf, size_t len) override {
    // MSG_NOSIGNAL: a peer that went away is an error to report, not a signal
    // that kills us.
    ssize_t n = ::send(sock_, buf, len, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return WANT_WRITE;
    return n;
  }

 private:
  int sock_;
};

void clear_status() { display_msg(MSG_STAT, nullptr, "%s", ""); }

int timeout_secs() {
  long ms = qu::net_timeout_ms();
  return ms < 0 ? 0 : static_cast<int>(ms / 1000);
}

// Waits for `c`'s transport to be able to go on after it asked for `want`.
int wait_for(int sock, long want) {
  return qu::wait_io(sock, want == qu::conn_transport::WANT_WRITE ? 1 : 0, qu::net_timeout_ms());
}

// A static host entry with one IPv4 address.
struct host_entry {
  hostent he;
  in_addr addr;
  char* addrs[2];
  char* aliases[1];
  char name[CONN_HOST_LEN + 1];

  hostent* set(const char* n, in_addr a) {
    std::snprintf(name, sizeof name, "%s", n);
    addr = a;
    addrs[0] = reinterpret_cast<char*>(&addr);
    addrs[1] = nullptr;
    aliases[0] = nullptr;
    he.h_name = name;
    he.h_aliases = aliases;
    he.h_addrtype = AF_INET;
    he.h_length = 4;
    he.h_addr_list = addrs;
    return &he;
  }
};

// Most addresses of one name tried in turn.
constexpr size_t MAX_ADDRS = 16;
// One address as the look-up child sends it: a family byte (4 or 6) and 16 address bytes.
constexpr size_t ADDR_MSG = 17;

// The look-up child: answers with a count byte (0: unknown) and that many addresses, IPv6
// and IPv4 in the resolver's order, then ends.
[[noreturn]] void lookup_child(int fd, const char* name) {
  signal(SIGPIPE, SIG_IGN);
  unsigned char msg[1 + MAX_ADDRS * ADDR_MSG] = {0};
  size_t n = 0;
  if (g_resolver_list) {
    for (const std::string& t : g_resolver_list(name)) {
      unsigned char* one = msg + 1 + n * ADDR_MSG;
      if (n == MAX_ADDRS) break;
      if (inet_pton(AF_INET, t.c_str(), one + 1) == 1) {
        one[0] = 4;
        ++n;
      } else if (inet_pton(AF_INET6, t.c_str(), one + 1) == 1) {
        one[0] = 6;
        ++n;
      }
    }
  } else if (g_resolver) {
    unsigned a = 0;
    if (g_resolver(name, &a) == 0) {
      msg[1] = 4;
      std::memcpy(msg + 2, &a, 4);
      n = 1;
    }
  } else {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) == 0) {
      for (addrinfo* ai = res; ai && n < MAX_ADDRS; ai = ai->ai_next) {
        unsigned char one[ADDR_MSG] = {0};
        if (ai->ai_family == AF_INET) {
          one[0] = 4;
          std::memcpy(one + 1, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, 4);
        } else if (ai->ai_family == AF_INET6) {
          one[0] = 6;
          std::memcpy(one + 1, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, 16);
        } else {
          continue;
        }
        bool seen = false;
        for (size_t i = 0; i < n && !seen; ++i)
          seen = std::memcmp(msg + 1 + i * ADDR_MSG, one, ADDR_MSG) == 0;
        if (!seen) std::memcpy(msg + 1 + n++ * ADDR_MSG, one, ADDR_MSG);
      }
      freeaddrinfo(res);
    }
  }
  msg[0] = static_cast<unsigned char>(n);
  _exit(qu::write_all(fd, msg, 1 + n * ADDR_MSG) ? 0 : 1);
}

// Results of fill() besides a byte count.
constexpr long FILL_EOF = 0;
constexpr long FILL_READ_ERROR = -1;
constexpr long FILL_ABORT = -2;
constexpr long FILL_TIMEOUT = -3;
constexpr long FILL_WAIT_ERROR = -4;

// The record of `sock`, with the line next_line handed out last dropped unless `settle` is
// false; none after a warning.
cinfo* need_conn(int sock, const char* title, bool settle = true) {
  cinfo* c = get_conn(sock);
  if (!c) {
    errno = 0;
    display_msg(MSG_WARN, title, "not a connection");
    g_status = -1;
  } else if (settle) {
    c->settle();
  }
  return c;
}

// Turns a failed wait (FILL_ABORT, FILL_TIMEOUT, FILL_WAIT_ERROR) into the
// result of the operation: -1 or -2; a time limit is reported.
int wait_failed(cinfo* c, long r, const char* title) {
  c->buf.clear();
  if (r == FILL_TIMEOUT) {
    errno = ETIMEDOUT;
    display_msg(MSG_WARN, title, "%s did not answer within %d seconds", c->host, timeout_secs());
    g_status = -3;
    return -1;
  }
  g_status = r == FILL_ABORT ? -2 : -1;
  return g_status;
}

// Reads more from the connection into c->buf (at most `most` bytes). Returns
// the number of bytes read or one of the FILL_ results; a read error is left
// for the caller to report.
long fill(cinfo* c, size_t most) {
  char chunk[READ_CHUNK];
  if (most > sizeof chunk) most = sizeof chunk;
  for (;;) {
    long n = c->tr->recv(chunk, most);
    if (n > 0) {
      c->buf.append(chunk, static_cast<size_t>(n));
      return n;
    }
    if (n == 0) return FILL_EOF;
    if (n == qu::conn_transport::WANT_READ || n == qu::conn_transport::WANT_WRITE) {
      int r = wait_for(c->sock, n);
      if (r == -2) return FILL_ABORT;
      if (r == -3) return FILL_TIMEOUT;
      if (r < 0) return FILL_WAIT_ERROR;
      continue;
    }
    if (errno == EINTR) continue;
    return FILL_READ_ERROR;
  }
}

// Sends all of `data`, waiting as needed. 0, -1 or -2.
int send_all(cinfo* c, const char* data, size_t len) {
  while (len) {
    long n = c->tr->send(data, len);
    if (n > 0) {
      data += n;
      len -= static_cast<size_t>(n);
      continue;
    }
    if (n == qu::conn_transport::WANT_READ || n == qu::conn_transport::WANT_WRITE) {
      int r = wait_for(c->sock, n);
      if (r == -3) {
        errno = ETIMEDOUT;
        display_msg(MSG_WARN, "send", "%s did not take data within %d seconds", c->host,
                    timeout_secs());
        g_status = -3;
        return -1;
      }
      if (r < 0) return g_status = r;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    display_msg(MSG_WARN, "send", "connection lost");
    c->buf.clear();
    return g_status = -1;
  }
  return 0;
}

}  // namespace

namespace qu {

std::unique_ptr<conn_transport> plain_transport(int sock) { return std::make_unique<plain>(sock); }

int set_conn_transport(int sock, std::unique_ptr<conn_transport> t) {
  cinfo* c = get_conn(sock);
  if (!c || !t) return -1;
  c->tr = std::move(t);
  return 0;
}

conn_transport* get_conn_transport(int sock) {
  cinfo* c = get_conn(sock);
  return c ? c->tr.get() : nullptr;
}

long net_timeout_ms() {
  int s = cfg_int("nettimeout");
  if (s <= 0) return -1;
  return static_cast<long>(s) * 1000;
}

int net_status() { return g_status; }

void set_resolver(resolver_fn fn) { g_resolver = fn; }
void set_resolver_list(resolver_list_fn fn) { g_resolver_list = fn; }

int tls_mode(const char* key) {
  int m = cfg_int(key);
  return m >= TLS_NEVER && m <= TLS_IMPLICIT ? m : TLS_AUTO;
}

bool tls_upgrade_required(int mode, int sock) {
  return mode == TLS_STARTTLS || (mode == TLS_AUTO && !conn_peer_is_loopback(sock));
}

bool address_is_loopback(const sockaddr* sa) {
  if (!sa) return false;
  if (sa->sa_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(sa);
    return (ntohl(a->sin_addr.s_addr) >> 24) == 127;
  }
  if (sa->sa_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(sa);
    if (IN6_IS_ADDR_LOOPBACK(&a->sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a->sin6_addr) && a->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

bool conn_peer_is_loopback(int sock) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(sock, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return false;
  return address_is_loopback(reinterpret_cast<sockaddr*>(&ss));
}

bool conn_encrypted(int sock) {
  cinfo* c = get_conn(sock);
  return c && c->tr && c->tr->encrypted();
}

void tls_not_offered(int sock) {
  cinfo* c = get_conn(sock);
  errno = 0;
  display_msg(MSG_WARN, "TLS", "%s does not offer STARTTLS", c ? c->host : "The server");
}

}  // namespace qu

void init_cinfo() {
  for (cinfo*& c : connections) c = nullptr;
  coninprogress = 0;
  dnspid = 0;
}

cinfo* get_conn(int sock) {
  for (cinfo* c : connections)
    if (c && c->sock == sock) return c;
  return nullptr;
}

cinfo* new_cinfo(int sock, const char* host) {
  if (cinfo* c = get_conn(sock)) return c;
  for (cinfo*& slot : connections) {
    if (slot) continue;
    cinfo* c = new (std::nothrow) cinfo;
    if (!c) {
      display_msg(MSG_FATAL, "connect", "Malloc failed");
      return nullptr;
    }
    c->sock = sock;
    std::snprintf(c->host, sizeof c->host, "%s", host ? host : "");
    c->tr = qu::plain_transport(sock);
    slot = c;
    return c;
  }
  errno = 0;
  display_msg(MSG_WARN, "connect", "Can not have more then %d connections", MAX_CONNECTIONS);
  return nullptr;
}

void del_cinfo(int sock) {
  for (cinfo*& c : connections)
    if (c && c->sock == sock) {
      delete c;
      c = nullptr;
      return;
    }
}

namespace {

// One address of a host: AF_INET (4 bytes used) or AF_INET6.
struct net_addr {
  int family;
  unsigned char bytes[16];
};

// Looks `name` up in a child process: every address it has, IPv6 and IPv4, into *out. 0 (the
// list may be empty: unknown), or -1 after a failure, an Abort (g_status -2) or the time limit
// (-3).
int lookup_all(const char* name, std::vector<net_addr>* out) {
  out->clear();
  g_status = -1;
  if (!name || dnspid) return -1;
  int sv[2];
  // The answer comes over a socket pair made before the fork: only the child
  // can write to it.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    display_msg(MSG_WARN, "async_gethostbyname", "can not get socket");
    return -1;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(sv[0]);
    lookup_child(sv[1], name);
  }
  ::close(sv[1]);
  qu::unique_fd reply(sv[0]);
  if (pid < 0) {
    display_msg(MSG_WARN, "async_gethostbyname", "can not fork");
    return -1;
  }
  dnspid = pid;
  display_msg(MSG_STAT, nullptr, "Resolving %s", name);
  display_msg(MSG_LOG, "connect", "Resolving %s", name);

  unsigned char msg[1 + MAX_ADDRS * ADDR_MSG];
  size_t got = 0, want = 1;
  long long deadline = qu::net_timeout_ms() < 0 ? -1 : qu::monotonic_ms() + qu::net_timeout_ms();
  while (got < want) {
    long left = deadline < 0 ? -1 : static_cast<long>(std::max(0LL, deadline - qu::monotonic_ms()));
    int r = qu::wait_io(reply.get(), 0, left);
    if (r < 0) {
      clear_status();
      ::kill(pid, SIGKILL);
      qu::reap_later(pid);
      dnspid = 0;
      if (r == -2) {
        display_msg(MSG_LOG, "connect", "Resolving %s aborted by user", name);
        g_status = -2;
      } else if (r == -3) {
        errno = ETIMEDOUT;
        display_msg(MSG_WARN, "async_gethostbyname", "Resolving %s took longer than %d seconds",
                    name, timeout_secs());
        g_status = -3;
      }
      return -1;
    }
    ssize_t n = ::read(reply.get(), msg + got, want - got);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
    if (got == 1) want = 1 + std::min<size_t>(msg[0], MAX_ADDRS) * ADDR_MSG;
  }
  dnspid = 0;
  qu::reap_later(pid);
  clear_status();
  if (got == 0 || got != want) {
    display_msg(MSG_WARN, "async_gethostbyname", "error reading from socket");
    return -1;
  }
  for (size_t i = 0; i < msg[0]; ++i) {
    const unsigned char* m = msg + 1 + i * ADDR_MSG;
    if (m[0] != 4 && m[0] != 6) continue;
    net_addr a{m[0] == 4 ? AF_INET : AF_INET6, {}};
    std::memcpy(a.bytes, m + 1, 16);
    out->push_back(a);
  }
  g_status = 0;
  return 0;
}

}  // namespace

struct hostent* async_gethostbyname(const char* name) {
  static host_entry entry;
  std::vector<net_addr> addrs;
  if (lookup_all(name, &addrs) != 0) return nullptr;
  for (const net_addr& a : addrs)
    if (a.family == AF_INET) {
      in_addr v4;
      std::memcpy(&v4.s_addr, a.bytes, 4);
      return entry.set(name, v4);
    }
  g_status = -1;
  return nullptr;
}

struct hostent* gethostbystring(const char* text) {
  static host_entry entry;
  if (!text) return nullptr;
  in_addr a;
  if (inet_aton(text, &a)) {
    g_status = 0;
    return entry.set(text, a);
  }
  return async_gethostbyname(text);
}

namespace {
bool all_digits(const char* s) {
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}
}  // namespace

namespace {

// One connection attempt to `addr` until `until` (-1: no limit). The socket, or -1 with
// g_status set; a failure is a warning for the `last` address, a log line for the others.
int connect_one(const net_addr& addr, int port, const char* host, long long until, bool last) {
  sockaddr_storage ss{};
  socklen_t sslen;
  if (addr.family == AF_INET) {
    auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&sa->sin_addr, addr.bytes, 4);
    sslen = sizeof *sa;
  } else {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&sa->sin6_addr, addr.bytes, 16);
    sslen = sizeof *sa;
  }
  char text[INET6_ADDRSTRLEN] = "";
  inet_ntop(addr.family, addr.bytes, text, sizeof text);
  auto* sa = reinterpret_cast<sockaddr*>(&ss);

  int sock = ::socket(addr.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    if (last)
      display_msg(MSG_WARN, "connect", "Can not open socket");
    else
      display_msg(MSG_LOG, "connect", "Can not open a socket for %s", text);
    g_status = -1;
    return -1;
  }
  if (!new_cinfo(sock, host)) {
    ::close(sock);
    g_status = -1;
    return -1;
  }
  auto fail = [&](int status) {
    clear_status();
    del_cinfo(sock);
    ::close(sock);
    g_status = status;
    return -1;
  };
  // a failure: the warning for the last address, else a log line and on to the next
  auto failed = [&](const char* what) {
    int saved = errno;
    if (last) {
      errno = saved;
      display_msg(MSG_WARN, "connect", what, host);
    } else {
      display_msg(MSG_LOG, "connect", "Connect to %s (%s) failed: %s", host, text,
                  std::strerror(saved));
    }
    return fail(saved == ETIMEDOUT ? -3 : -1);
  };
  int fl = ::fcntl(sock, F_GETFL);
  if (fl < 0) {
    display_msg(MSG_WARN, "connect", "fcntl F_GETFL failed");
    return fail(-1);
  }
  if (::fcntl(sock, F_SETFL, fl | O_NONBLOCK) < 0) {
    display_msg(MSG_WARN, "connect", "fcntl F_SETFL, O_NONBLOCK failed");
    return fail(-1);
  }

  display_msg(MSG_STAT, nullptr, "Connecting to %s", host);
  display_msg(MSG_LOG, "connect", "Connecting to %s", host);
  if (::connect(sock, sa, sslen) != 0) {
    if (errno != EINPROGRESS) return failed("Connect to %s failed");
    coninprogress = 1;
    for (;;) {
      long left = until < 0 ? -1 : static_cast<long>(std::max(0LL, until - qu::monotonic_ms()));
      int r = qu::wait_io(sock, 1, left);
      if (r == -2) {
        coninprogress = 0;
        display_msg(MSG_LOG, "connect", "Connect to %s aborted by user", host);
        return fail(-2);
      }
      if (r == -3) {
        coninprogress = 0;
        errno = ETIMEDOUT;
        return failed("Connect to %s timed out");
      }
      int err = 0;
      socklen_t len = sizeof err;
      if (r == 0 && ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
        // writable without a pending error: connected, unless the wake-up came
        // too early
        if (::connect(sock, sa, sslen) == 0 || errno == EISCONN) break;
        if (errno == EINPROGRESS || errno == EALREADY) continue;
        err = errno;
      }
      coninprogress = 0;
      errno = err;
      return failed("Connect to %s failed");
    }
    coninprogress = 0;
  }
  display_msg(MSG_LOG, "connect", "Connected to %s", host);
  clear_status();
  g_status = 0;
  return sock;
}

}  // namespace

int host_connect(const char* host, const char* service, const char* proto) {
  if (coninprogress) {
    errno = 0;
    display_msg(MSG_WARN, "connect",
                "Can not make new connection during connection attempt in progress");
    return -1;
  }
  if (!host) host = "127.0.0.1";
  if (!service) service = "110";
  if (!proto) proto = "tcp";
  g_status = -1;

  int port = -1;
  if (all_digits(service)) {
    long v = std::strtol(service, nullptr, 10);
    if (std::strlen(service) <= 5 && v <= 65535) port = static_cast<int>(v);
  } else if (servent* se = getservbyname(service, proto)) {
    port = ntohs(static_cast<uint16_t>(se->s_port));
  }
  if (port < 0) {
    errno = 0;
    display_msg(MSG_WARN, "connect", "Unknown service %s/%s", service, proto);
    return -1;
  }

  std::vector<net_addr> addrs;
  net_addr numeric{AF_INET, {}};
  in_addr v4;
  if (inet_aton(host, &v4)) {
    std::memcpy(numeric.bytes, &v4, 4);
    addrs.push_back(numeric);
  } else if (inet_pton(AF_INET6, host, numeric.bytes) == 1) {
    numeric.family = AF_INET6;
    addrs.push_back(numeric);
  } else if (lookup_all(host, &addrs) != 0 || addrs.empty()) {
    // an aborted or timed-out look-up has already said so
    if (g_status == 0 || g_status == -1) {
      errno = 0;
      display_msg(MSG_WARN, "connect", "Unknown host %s", host);
      g_status = -1;
    }
    return -1;
  }

  // Every address in turn within the time limit; each but the last gets its share of what
  // is left, so one that never answers does not take all of it.
  long limit = qu::net_timeout_ms();
  long long deadline = limit < 0 ? -1 : qu::monotonic_ms() + limit;
  for (size_t i = 0; i < addrs.size(); ++i) {
    const bool last = i + 1 == addrs.size();
    long long until = deadline;
    if (deadline >= 0 && !last) {
      long long left = std::max(0LL, deadline - qu::monotonic_ms());
      until = qu::monotonic_ms() + left / static_cast<long long>(addrs.size() - i);
    }
    int sock = connect_one(addrs[i], port, host, until, last);
    if (sock >= 0) return sock;
    if (g_status == -2) return -1;
    if (deadline >= 0 && qu::monotonic_ms() >= deadline) break;
  }
  return -1;
}

void host_disconnect(int* sockp) {
  if (!sockp || *sockp == -1) return;
  if (cinfo* c = get_conn(*sockp)) {
    c->tr->shutdown();
    display_msg(MSG_LOG, "connect", "Disconnected from %s", c->host);
    del_cinfo(*sockp);
  }
  ::close(*sockp);
  *sockp = -1;
}

namespace {

// Hands out the first `n` bytes of c->buf as the line, dropping `skip` more
// (the line end).
char* hand_out(cinfo* c, char* buf, bool alloc, size_t n, size_t skip) {
  char* out = buf;
  if (alloc) {
    out = static_cast<char*>(std::malloc(n + 1));
    if (!out) {
      display_msg(MSG_FATAL, "getline", "malloc failed");
      return nullptr;
    }
  }
  std::memcpy(out, c->buf.data(), n);
  out[n] = '\0';
  c->buf.erase(0, n + skip);
  g_status = 0;
  return out;
}

char* empty_result(char* buf, bool alloc) {
  if (alloc) return static_cast<char*>(std::calloc(1, 1));
  if (buf) buf[0] = '\0';
  return nullptr;
}

}  // namespace

char* getline(char* buf, int maxlen, int sock) {
  cinfo* c = need_conn(sock, "recv: getline");
  if (!c) return nullptr;
  bool alloc = maxlen < 0;
  if (!alloc && !buf) return nullptr;
  size_t limit =
      alloc ? static_cast<size_t>(-static_cast<long>(maxlen)) : static_cast<size_t>(maxlen);
  // No room for even one character: handing out empty pieces would never end.
  if (limit == 0) {
    g_status = -1;
    return nullptr;
  }
  for (;;) {
    size_t lf = c->buf.find('\n');
    size_t content;
    if (lf != std::string::npos) {
      content = lf > 0 && c->buf[lf - 1] == '\r' ? lf - 1 : lf;
      if (content <= limit) return hand_out(c, buf, alloc, content, lf - content + 1);
    } else {
      // a CR at the end may be the first half of the line end: it does not
      // count yet
      content = c->buf.size();
      if (content && c->buf.back() == '\r') --content;
    }
    if (content > limit) {
      display_msg(MSG_LOG, "recv: getline", "string is too long, splitting");
      return hand_out(c, buf, alloc, limit, 0);
    }
    long n = fill(c, READ_CHUNK);
    if (n > 0) continue;
    if (n == FILL_EOF) {
      if (c->buf.empty()) {
        errno = 0;
        display_msg(MSG_WARN, "recv: getline", "connection closed by foreign host");
        g_status = -1;
        return empty_result(buf, false);
      }
      // The peer closed after an unfinished last line: hand that out first, without a CR
      // that was half a line end (`content` already leaves it out and is within the limit).
      return hand_out(c, buf, alloc, content, c->buf.size() - content);
    }
    if (n == FILL_READ_ERROR) {
      display_msg(MSG_WARN, "recv: getline", "connection error");
      c->buf.clear();
      g_status = -1;
      return empty_result(buf, false);
    }
    int r = wait_failed(c, n, "recv: getline");
    return empty_result(buf, alloc && r == -2);
  }
}

namespace qu {

int next_line(int sock, std::string_view* line, size_t max_len) {
  *line = {};
  cinfo* c = need_conn(sock, "recv: getline", false);
  if (!c) return -1;
  // the line handed out last time goes now; it stays in the buffer until a read needs room
  size_t start = c->head;
  c->head = 0;
  size_t searched = start;
  for (;;) {
    const char* data = c->buf.data();
    const void* hit = searched < c->buf.size()
                          ? std::memchr(data + searched, '\n', c->buf.size() - searched)
                          : nullptr;
    if (hit) {
      size_t lf = static_cast<size_t>(static_cast<const char*>(hit) - data);
      size_t end = lf > start && data[lf - 1] == '\r' ? lf - 1 : lf;
      if (end - start <= max_len) {
        *line = std::string_view(data + start, end - start);
        c->head = lf + 1;
        g_status = 0;
        return 1;
      }
    }
    if (c->buf.size() - start > max_len) {
      errno = 0;
      display_msg(MSG_WARN, "recv: getline", "line longer than %zu bytes", max_len);
      c->buf.clear();
      g_status = -1;
      return -1;
    }
    // only the unfinished line is kept in front of what comes next
    if (start) {
      c->buf.erase(0, start);
      searched -= start;
      start = 0;
    }
    searched = c->buf.size();
    long n = fill(c, READ_CHUNK);
    if (n > 0) continue;
    if (n == FILL_EOF) {
      // What came after the last line end is no line: the caller decides what that means.
      errno = 0;
      display_msg(MSG_WARN, "recv: getline", "connection closed by foreign host");
      c->buf.clear();
      g_status = -1;
      return 0;
    }
    if (n == FILL_READ_ERROR) {
      display_msg(MSG_WARN, "recv: getline", "connection error");
      c->buf.clear();
      g_status = -1;
      return -1;
    }
    int r = wait_failed(c, n, "recv: getline");
    return r == -2 ? -2 : (g_status == -3 ? -3 : -1);
  }
}

int get_whole_line(int sock, std::string* line, size_t max_len) {
  std::string_view v;
  int r = next_line(sock, &v, max_len);
  line->assign(v);
  settle_conn(sock);
  return r;
}

void settle_conn(int sock) {
  if (cinfo* c = get_conn(sock)) c->settle();
}

}  // namespace qu

namespace {

// Where a block goes: into the caller's buffer as it came, or into a file with the line ends
// of the local store (a CR LF pair becomes LF; a CR on its own is text and stays). A CR at the
// end of one piece waits for the next piece to say which it is.
struct block_sink {
  char* out;
  size_t pos = 0;
  FILE* file;
  bool held_cr = false;

  bool put(const char* data, size_t n) {
    if (!file) {
      std::memcpy(out + pos, data, n);
      pos += n;
      return true;
    }
    size_t start = 0;
    if (held_cr && n) {
      held_cr = false;
      if (data[0] != '\n' && std::fputc('\r', file) == EOF) return false;
    }
    for (size_t i = 0; i < n; ++i) {
      if (data[i] != '\r') continue;
      if (i + 1 < n ? data[i + 1] != '\n' : false) continue;  // a bare CR: text
      if (i > start && std::fwrite(data + start, 1, i - start, file) != i - start) return false;
      start = i + 1;
      if (i + 1 == n) held_cr = true;
    }
    return n <= start || std::fwrite(data + start, 1, n - start, file) == n - start;
  }
  // The end of the block: a CR held back was the block's last byte.
  bool finish() {
    if (held_cr && file && std::fputc('\r', file) == EOF) return false;
    held_cr = false;
    if (!file) out[pos] = '\0';
    return true;
  }
};

}  // namespace

int getdata(char* buf, long len, int sock, FILE* outfile) {
  if (len == 0) return 0;
  cinfo* c = need_conn(sock, "recv: getdata");
  if (!c) return -1;
  if (len < 0 || (!buf && !outfile)) return g_status = -1;
  size_t want = static_cast<size_t>(len);
  block_sink out{outfile ? nullptr : buf, 0, outfile};
  size_t take = std::min(want, c->buf.size());
  if (take) {
    bool ok = out.put(c->buf.data(), take) && (take < want || out.finish());
    c->buf.erase(0, take);
    if (!ok) {
      if (take == want)
        display_msg(MSG_WARN, "getdata", "Write failed");
      else
        display_msg(MSG_WARN, "recv", "Write failed!");
      return g_status = -1;
    }
  }
  size_t got = take;
  while (got < want) {
    long n = fill(c, want - got);
    if (n > 0) {
      got += c->buf.size();
      bool ok = out.put(c->buf.data(), c->buf.size()) && (got < want || out.finish());
      c->buf.clear();
      if (!ok) {
        display_msg(MSG_WARN, "recv: getdata", "Write failed!");
        return g_status = -1;
      }
      continue;
    }
    if (n == FILL_EOF) {
      errno = 0;
      display_msg(MSG_WARN, "recv: getdata", "connection closed by foreign host");
      return g_status = -1;
    }
    if (n == FILL_READ_ERROR) {
      display_msg(MSG_WARN, "recv: getdata", "connection error");
      return g_status = -1;
    }
    return wait_failed(c, n, "recv: getdata");
  }
  g_status = 0;
  return 0;
}

int putline(const char* line, int sock) {
  cinfo* c = need_conn(sock, "send");
  if (!c) return -1;
  size_t n = line ? std::strlen(line) : 0;
  if (n > static_cast<size_t>(MAX_PUTLINE)) {
    errno = 0;
    display_msg(MSG_WARN, "send", "line too long");
    return g_status = -1;
  }
  std::string out(line ? line : "", n);
  out += "\r\n";
  if (int r = send_all(c, out.data(), out.size()); r < 0) return r;
  g_status = 0;
  return 0;
}

int putdata(const char* data, long len, int sock, FILE* infile) {
  cinfo* c = need_conn(sock, "send");
  if (!c) return -1;
  if (data) {
    if (len > 0)
      if (int r = send_all(c, data, static_cast<size_t>(len)); r < 0) return r;
  } else if (infile) {
    char line[512];
    long sent = 0;
    bool prev_cr = false;
    while (sent < len) {
      int most = static_cast<int>(std::min<long>(510, len - sent)) + 1;
      if (!std::fgets(line, most, infile)) break;
      size_t n = std::strlen(line);
      sent += static_cast<long>(n);
      bool bare_lf = n && line[n - 1] == '\n' && !(n >= 2 ? line[n - 2] == '\r' : prev_cr);
      prev_cr = n && line[n - 1] == '\r';
      if (bare_lf) {
        line[n - 1] = '\r';
        line[n++] = '\n';  // fits: fgets filled at most 510 of the 512 bytes
      }
      if (int r = send_all(c, line, n); r < 0) return r;
    }
    if (std::ferror(infile)) {
      display_msg(MSG_WARN, "send", "Can not read the data to send");
      return g_status = -1;
    }
  }
  if (int r = send_all(c, "\r\n", 2); r < 0) return r;
  g_status = 0;
  return 0;
}

char* getline(char* buf, int maxlen, FILE* stream) {
  return getline(buf, maxlen, stream ? fileno(stream) : -1);
}
int getdata(char* buf, long len, FILE* stream, FILE* outfile) {
  return getdata(buf, len, stream ? fileno(stream) : -1, outfile);
}
int putline(const char* line, FILE* stream) { return putline(line, stream ? fileno(stream) : -1); }
int putdata(const char* data, long len, FILE* stream, FILE* infile) {
  return putdata(data, len, stream ? fileno(stream) : -1, infile);
}
