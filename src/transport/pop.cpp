// The POP3 session and retrieval.
#include "transport/pop.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/evloop.h"
#include "base/fileutil.h"
#include "base/report.h"
#include "config/cfgfile.h"
#include "config/cfgkeys.h"
#include "config/secrets.h"
#include "filter/filing.h"
#include "store/fmail.h"
#include "store/folders.h"
#include "store/header.h"
#include "store/records.h"
#include "transport/connect.h"
#include "transport/login.h"
#include "transport/pop_private.h"

// Runs a POP3 session over one connection and turns the server's messages into files of the
// scratch folder, which the filing code then takes over. Commands pass through exchange, which
// leaves the status line in g_response, and multi-line answers are then read with multiline until
// their closing dot. A failed read or write sets g_broken, and from then on no QUIT is sent.
// pop_init must succeed before the other commands, and pop_end or pop_close must follow before the
// next pop_init. UIDs, lengths and deletion marks of the session are shared through g_cache, which
// is filled on first need and emptied at close.
int popsock = -1;
int nouidl = 0;
int num_msgs = 0;

namespace {

constexpr size_t POP_STATUS_MAX = 65536;  // longest status line accepted
constexpr int POP_CMD_LEN = 512;

// Pointers handed out by get_popmsg_by_uidl, get_popmsg_uidl and cache_by_num point into this
// vector, so they end with the session: pop_close and pop_init clear it. An entry with an empty
// uid stands for a message whose UID could not be used.
std::vector<uidl_entry> g_cache;
bool g_cache_loaded = false;
bool g_broken = false;  // the connection failed: no QUIT
// Holds the last status line only; multiline reads into the caller's string, so a pointer returned
// by exchange survives the reading of its multi-line answer but not the next command.
std::string g_response;

// The monotonic clock keeps the transfer rate in get_pop_msg right when the system time is set
// during a download.
long long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool starts_nocase(const char* s, const char* prefix) {
  return strncasecmp(s, prefix, std::strlen(prefix)) == 0;
}

// Reads a status line of the session; false (the connection is broken) when none came.
bool read_status() {
  int r = qu::get_whole_line(popsock, &g_response, POP_STATUS_MAX);
  if (r != 1) {
    g_broken = true;
    return false;
  }
  return true;
}

// Sends `line` (logged as `shown`), reads the answer; the answer when it begins with "+".
const char* exchange(const char* line, const char* shown, bool secret, bool quiet_err) {
  if (popsock < 0) return nullptr;
  display_msg(MSG_LOG, "pop", "-> %-.127s", shown);
  int w = secret ? qu::login_send_secret(popsock, line) : putline(line, popsock);
  if (w != 0) {
    g_broken = true;
    return nullptr;
  }
  if (!read_status()) return nullptr;
  display_msg(MSG_LOG, "pop", "<- %-.127s", g_response.c_str());
  if (!g_response.empty() && g_response[0] == '+') return g_response.c_str();
  if (!quiet_err && starts_nocase(g_response.c_str(), "-ERR")) {
    const char* t = g_response.c_str() + 4;
    while (*t == ' ') ++t;
    display_msg(MSG_WARN, "pop", "%-.127s", t);
  }
  return nullptr;
}

// popmaxmsg counts in units of 1024 bytes and can only lower the built-in maximum: 100 gives
// 102400, 5000 would give 5120000 and is cut to 3072000, and a negative value means the maximum
// itself. Zero gives a limit of 0, which any message of known length reaches.
long effective_limit() {
  int kb = cfg_int("popmaxmsg");
  if (kb < 0) return static_cast<long>(POP_MAX_MSG);
  long lim = static_cast<long>(kb) * 1024;
  return lim < static_cast<long>(POP_MAX_MSG) ? lim : static_cast<long>(POP_MAX_MSG);
}

// Only a refusal by a working server sets nouidl, which stops further attempts in this session. A
// lost connection must not count as one, or callers would tell the user that the server has no
// UIDL.
void load_cache() {
  if (g_cache_loaded || nouidl || popsock < 0) return;
  if (!pop_command("UIDL")) {
    if (!g_broken) nouidl = 1;
    return;
  }
  g_cache_loaded = true;
  std::string line;
  int r;
  while ((r = multiline(&line)) == 1) {
    uidl_entry e;
    if (!qu::pop_parse_uidl(line, &e.num, &e.uid)) {
      // A UID this program cannot keep (too long, or not a UID at all): the message has none.
      int n = 0;
      if (std::sscanf(line.c_str(), "%d", &n) != 1 || n <= 0) continue;
      display_msg(MSG_LOG, "pop", "UID of message %d is not usable, it is not recorded", n);
      // The entry is kept with an empty UID because get_popmsg_len also stores lengths here by
      // message number. Lines without a positive number have nothing to be found by and are
      // dropped.
      e.num = n;
      e.uid.clear();
    }
    g_cache.push_back(std::move(e));
  }
  // A listing that broke off is thrown away whole, since a partial one would make messages look
  // absent from the server.
  if (r < 0) {
    g_cache.clear();
    g_cache_loaded = false;
  }
}

uidl_entry* cache_by_num(int num) {
  for (uidl_entry& e : g_cache)
    if (e.num == num) return &e;
  return nullptr;
}

void remove_file(const std::string& p) { ::unlink(p.c_str()); }

// Ends the session being opened: QUIT unless the connection is broken.
void quit_opening() {
  if (popsock >= 0 && !g_broken) pop_command("QUIT");
  pop_close();
}

// Upgrades the session with STLS when the server lists it in CAPA. 0, or -1 with the connection
// ended (never a plain session after a refused or failed upgrade).
int pop_stls() {
  // A server that refuses CAPA ends up here as "not offered", the same as one that answers without
  // STLS. The match needs the whole word: "STLS" or "STLS " followed by more counts, "STLSX" does
  // not.
  bool offered = false;
  if (exchange("CAPA", "CAPA", false, true)) {
    std::string line;
    int r;
    while ((r = multiline(&line)) == 1)
      if (strncasecmp(line.c_str(), "STLS", 4) == 0 && (line.size() == 4 || line[4] == ' '))
        offered = true;
    if (r < 0) {
      pop_close();
      return -1;
    }
  }
  if (g_broken) {
    pop_close();
    return -1;
  }
  if (!offered) {
    qu::tls_not_offered(popsock);
    quit_opening();
    return -1;
  }
  if (!exchange("STLS", "STLS", false, true)) {
    if (!g_broken) {
      errno = 0;
      display_msg(MSG_WARN, "TLS", "%s refused STLS: %-.127s", get_conn(popsock)->host,
                  g_response.c_str());
    }
    quit_opening();
    return -1;
  }
  // After a failed handshake the two ends no longer agree on plain or encrypted text, so the
  // connection is dropped without a QUIT.
  if (qu::conn_start_tls(popsock) != 0) {
    pop_close();
    return -1;
  }
  return 0;
}

}  // namespace

namespace qu {
std::vector<uidl_entry>& pop_cache() { return g_cache; }
}  // namespace qu

// The command is formatted into a fixed buffer, and one of 512 characters or more is not sent at
// all, because a truncated command could mean something else. Null then looks like a refusal,
// though g_response still holds the answer to an earlier command.
const char* pop_command(const char* format, ...) {
  char buf[POP_CMD_LEN];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0 || n >= static_cast<int>(sizeof buf)) return nullptr;
  bool pass = starts_nocase(buf, "pass ");
  const char* r = exchange(buf, pass ? "PASS *******" : buf, pass, starts_nocase(buf, "UIDL"));
  if (pass) qu::wipe_bytes(buf, sizeof buf);
  return r;
}

// Call it until it returns 0 or -1. Lines left unread would be taken for the status of the next
// command. The server doubles a leading dot in the text, so "..x" becomes ".x" here, and only a
// line that is exactly "." ends the answer.
int multiline(std::string* line) {
  if (popsock < 0) return -1;
  int r = qu::get_whole_line(popsock, line);
  if (r != 1) {
    g_broken = true;
    return -1;
  }
  if (*line == ".") return 0;
  if (!line->empty() && (*line)[0] == '.') line->erase(0, 1);
  return 1;
}

// g_broken and nouidl are left as they are, so a caller can still ask why the session failed;
// pop_init resets both.
void pop_close() {
  if (popsock >= 0) host_disconnect(&popsock);
  popsock = -1;
  g_cache.clear();
  g_cache_loaded = false;
}

// A POP3 server carries out the session's DELE commands only on QUIT, so leaving through pop_close
// alone keeps those messages on the server.
void pop_end() {
  if (popsock >= 0 && !g_broken) pop_command("QUIT");
  pop_close();
  close_uidfile();
}

// The order follows the protocol: implicit TLS has to be up before the greeting can be read, while
// STLS is possible only after the greeting and must come before USER, so that name and password
// travel encrypted. Failures after the connect close the socket again; otherwise the next call
// would report "POP busy".
int pop_init() {
  if (popsock != -1) {
    display_msg(MSG_WARN, "pop", "POP busy");
    return -1;
  }
  nouidl = 0;
  g_broken = false;
  g_cache.clear();
  g_cache_loaded = false;
  std::string host = cfg_str("pophost");
  std::string port = cfg_str("poport");
  int s = host_connect(host.c_str(), port.c_str(), nullptr);
  if (s < 0) return -1;
  popsock = s;
  int tls = qu::tls_mode("poptls");
  if (tls == qu::TLS_IMPLICIT && qu::conn_start_tls(popsock) != 0) {
    pop_close();
    return -1;
  }
  // The greeting is not logged.
  if (!read_status() || g_response.empty() || g_response[0] != '+') {
    display_msg(MSG_WARN, "pop", "Invalid response from pop server");
    pop_close();
    return -1;
  }
  if (tls != qu::TLS_IMPLICIT && qu::tls_upgrade_required(tls, popsock) && pop_stls() != 0)
    return -1;

  qu::login_account la;
  la.acc = {"pop", cfg_str("popuser"), host, port};
  la.title = "POP account";
  la.label = "POP account on";
  la.keep = cfg_int("popstorpwd") != 0;
  la.timed = supress_errors != 0;
  la.sock = popsock;
  // A second round happens only when the server answered PASS with "-ERR". A lost connection,
  // another kind of answer or a refused USER says nothing about the password, so those end the
  // login without calling login_refused.
  for (int attempt = 0; attempt < 2; ++attempt) {
    qu::secret_text pw;
    if (qu::login_password(&la, &pw) != 0) break;
    if (la.acc.user != cfg_str("popuser")) b_putcfg_str(nullptr, "popuser", la.acc.user.c_str());
    std::string user = la.acc.user.substr(0, 31);
    if (!pop_command("USER %s", user.c_str())) break;
    qu::secret_text line;
    {
      std::string l = "PASS ";
      // Reserving the full length, 5 for "PASS " plus the password, keeps the append from moving
      // the string; a move would leave a copy in freed memory that wipe_string cannot reach.
      l.reserve(5 + pw.size());
      l += pw.c_str();
      line.assign(l.c_str());
      qu::wipe_string(&l);
    }
    pw.clear();
    if (exchange(line.c_str(), "PASS *******", true, false)) {
      qu::secret_text keep;
      // pw was cleared before sending, so the accepted password is taken back from the command
      // line, behind the 5 characters of "PASS ".
      keep.assign(line.c_str() + 5);
      qu::login_accepted(la, keep);
      return 0;
    }
    if (g_broken || !starts_nocase(g_response.c_str(), "-ERR")) break;
    qu::login_refused(la);
    la.again = true;
  }
  pop_close();
  return -1;
}

int get_popmsg_num() {
  const char* r = pop_command("STAT");
  if (!r) return -1;
  int count = 0;
  if (!qu::pop_parse_stat(r, &count, nullptr)) {
    display_msg(MSG_WARN, "pop", "STAT failed");
    return -1;
  }
  return count;
}

const uidl_entry* get_popmsg_by_uidl(const char* uid) {
  // An empty UID must not be searched for: it would match the first entry whose UID was unusable
  // and so name the wrong message.
  if (!uid || !*uid) return nullptr;
  load_cache();
  for (const uidl_entry& e : g_cache)
    if (e.uid == uid) return &e;
  return nullptr;
}

const uidl_entry* get_popmsg_uidl(int num) {
  load_cache();
  return cache_by_num(num);
}

// With a UID cache, one LIST fetches all lengths and later calls answer from the entries; without
// one, each call asks for a single message. Unknown is -2, which pop_inc treats as "not over the
// limit", leaving the size check to get_pop_msg.
long get_popmsg_len(int num) {
  if (uidl_entry* e = cache_by_num(num); e && (e->flags & UIDL_LEN_KNOWN))
    return static_cast<long>(e->len);
  load_cache();
  if (g_cache.empty()) {
    const char* r = pop_command("LIST %d", num);
    int n = 0;
    unsigned long len = 0;
    // For "+OK 2 4711" the text from the first blank on, " 2 4711", is parsed, and the number must
    // be the one asked for.
    if (!r || !qu::pop_parse_list(std::string_view(r).substr(std::strcspn(r, " ")), &n, &len) ||
        n != num) {
      display_msg(MSG_WARN, "pop", "Can not determine message length!");
      return -2;
    }
    return static_cast<long>(len);
  }
  if (!pop_command("LIST")) {
    display_msg(MSG_WARN, "pop", "Can not determine message length!");
    return -2;
  }
  std::string line;
  int r;
  // UIDL and LIST normally come in the same order, so after a match at index 0 the next line is
  // found at index 1 on the first comparison. Without this, a big mailbox would cost a search from
  // the start for each line.
  size_t at = 0;
  while ((r = multiline(&line)) == 1) {
    int n = 0;
    unsigned long len = 0;
    if (!qu::pop_parse_list(line, &n, &len) || len == 0) continue;
    // Search onward from the last match, then from the start.
    size_t found = g_cache.size();
    for (size_t i = at; i < g_cache.size() && found == g_cache.size(); ++i)
      if (g_cache[i].num == n) found = i;
    for (size_t i = 0; i < at && found == g_cache.size(); ++i)
      if (g_cache[i].num == n) found = i;
    if (found == g_cache.size()) continue;
    g_cache[found].len = len;
    g_cache[found].flags |= UIDL_LEN_KNOWN;
    at = found + 1;
  }
  if (r < 0) {
    display_msg(MSG_WARN, "pop", "Can not determine message length!");
    return -2;
  }
  uidl_entry* e = cache_by_num(num);
  if (!e || !(e->flags & UIDL_LEN_KNOWN)) {
    display_msg(MSG_WARN, "pop", "Can not determine message length (%d)!", num);
    return -2;
  }
  return static_cast<long>(e->len);
}

// Failures count as unread, so in doubt a message is fetched again rather than missed. pop_inc
// checks g_broken right after, because 0 can also mean that the connection is gone.
int if_popmsg_retr(int num, int xtnd) {
  const char* r = xtnd ? pop_command("XTND XLST Status %d", num) : pop_command("TOP %d 0", num);
  if (!r) {
    display_msg(MSG_WARN, "pop", "Can not determine message status");
    return 0;
  }
  std::vector<std::string> lines;
  std::string line;
  int m;
  while ((m = multiline(&line)) == 1) {
    if (xtnd) {
      // "<number> Status: RO": the field follows the message number.
      size_t p = 0;
      while (p < line.size() && line[p] >= '0' && line[p] <= '9') ++p;
      while (p < line.size() && line[p] == ' ') ++p;
      line.erase(0, p);
    }
    // Lines beyond 10000 are read but not stored: memory stays bounded and the answer is still
    // consumed up to its closing dot.
    if (lines.size() < 10000) lines.push_back(line);
  }
  if (m < 0) return 0;
  return qu::pop_status_read(lines) ? 1 : 0;
}

// The scratch file is created before the command is sent, so a local problem costs no transfer.
// After that, the error returns remove the file, and a number is returned only when the answer was
// complete and the file was written and closed without error.
int get_pop_msg(int num, int mode, long* size, const std::string& extra_header, bool any_size) {
  if (size) *size = -1;
  long fnum = ftemp ? get_new_name(ftemp) : -1;
  if (fnum < 0) {
    display_msg(MSG_WARN, "pop", "No space in %s", ".ftemp");
    return -1;
  }
  std::string path = ftemp->fold_path + "/" + std::to_string(fnum);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  FILE* fp = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
  if (!fp) {
    if (fd >= 0) ::close(fd);
    display_msg(MSG_WARN, "pop", "Can not open file %s", path.c_str());
    return -1;
  }
  long long started = now_ms();
  const char* r = mode == 0   ? pop_command("RETR %d", num)
                  : mode == 1 ? pop_command("TOP %d 0", num)
                              : pop_command("TOP %d 999999", num);
  if (!r) {
    if (mode == 1)
      display_msg(MSG_WARN, "pop", "Failed to retrieve header of message %d from server", num);
    else
      display_msg(MSG_WARN, "pop", "Failed to retrieve message %d from server", num);
    std::fclose(fp);
    remove_file(path);
    return -1;
  }
  long stated = qu::pop_stated_size(r);
  if (size) *size = stated;

  std::string line;
  int m;
  if (mode != 1 && !any_size && stated >= static_cast<long>(POP_MAX_MSG)) {
    // The whole body is read and discarded, since POP3 has no way to cancel an answer; only then
    // can the caller send TOP for the same message on this session.
    while ((m = multiline(&line)) == 1) {
    }
    std::fclose(fp);
    remove_file(path);
    return m == 0 ? -3 : -1;
  }

  bool in_header = true, skipping = false, write_failed = false;
  unsigned long got = 0, next_report = 0;
  // Runs once, just before the empty line is written, so the added fields become the last of the
  // header. In header-only mode the stated size goes in as Content-Length.
  auto end_header = [&]() {
    std::string extra = extra_header;
    if (mode == 1 && stated > 0) extra += "Content-Length: " + std::to_string(stated) + "\n";
    if (!extra.empty() && std::fputs(extra.c_str(), fp) == EOF) write_failed = true;
    in_header = false;
  };
  while ((m = multiline(&line)) == 1) {
    // The 2 stands for the line end that multiline took off, which keeps the count comparable with
    // the server's stated size.
    got += line.size() + 2;
    if (in_header) {
      if (line.empty() || line == "\r") {
        end_header();
      } else if (skipping && (line[0] == ' ' || line[0] == '\t')) {
        continue;
      } else {
        // The sender's own "X-UIDL" is not the server's: only the server's is kept.
        skipping = qu::pop_field_is(line, "X-UIDL");
        if (skipping) continue;
      }
    }
    // A write error is only noted. Reading goes on to the closing dot, so that the QUIT which
    // follows gets its own answer.
    if (std::fwrite(line.data(), 1, line.size(), fp) != line.size() || std::fputc('\n', fp) == EOF)
      write_failed = true;
    if (mode != 1 && stated > 8192 && got >= next_report) {
      // Reports come about every twentieth of the stated size: for 100000 bytes, some 5000 bytes
      // apart. The first comes at once because next_report starts at 0.
      next_report = got + static_cast<unsigned long>(stated) / 20;
      long long el = now_ms() - started;
      if (el < 1) el = 1;
      double rate = static_cast<double>(got) / (static_cast<double>(el) / 1000.0) / 1024.0;
      display_msg(MSG_STAT, nullptr, "POP: retrieving message %d of %d (%d %% - %.2f kb/sec)", num,
                  num_msgs, static_cast<int>(static_cast<double>(got) * 100.0 / stated), rate);
    }
  }
  // The answer ended without an empty line, so the fields are added here; with extra_header given,
  // the missing separator is written too.
  if (m == 0 && in_header) {
    end_header();
    if (!extra_header.empty() && std::fputc('\n', fp) == EOF) write_failed = true;
  }
  int e = errno;
  if (std::fflush(fp) != 0) write_failed = true, e = errno;
  if (std::fclose(fp) != 0 && !write_failed) write_failed = true, e = errno;
  if (m < 0) {
    display_msg(MSG_WARN, "pop", "Error when retrieving message from server");
    remove_file(path);
    return -1;
  }
  if (write_failed) {
    if (e == ENOSPC || e == EDQUOT)
      display_msg(MSG_WARN, "pop", "DISK FULL!");
    else
      display_msg(MSG_WARN, "pop", "Error writing %s", path.c_str());
    remove_file(path);
    return -1;
  }
  return static_cast<int>(fnum);
}

namespace {

// Ends a retrieval: QUIT unless the connection broke.
int finish(int result) {
  pop_end();
  return result;
}

}  // namespace

// Each message passes the same steps: skip checks, size check, fetch to scratch, filing, flush to
// disk, then UID record or DELE. With pop2 set, the skip and size checks are left out and the UID
// list is not loaded. A lost connection or a failed fetch, filing or flush ends the run, while a
// message that is merely unsuitable is passed over.
int pop_inc(int* notify_count) {
  const int pop2 = cfg_int("pop2");
  const int checkretr = cfg_int("popcheckretr");
  const int getstat = cfg_int("popgetstat");
  const int maxact = cfg_int("popmaxact");
  const int del = cfg_int("popdelete");
  const int dmark = cfg_int("popdmark");
  const long limit = effective_limit();
  if (!ftemp) return -1;
  if (pop_init() != 0) return -1;
  int count = get_popmsg_num();
  if (count < 0) return finish(-1);
  num_msgs = count;
  if (count == 0) return finish(0);

  const std::string maildir = mailbox_path[0] ? mailbox_path : qu::dir_of(ftemp->fold_path);
  qu::sync_batch durable;
  int filed = 0;
  // Message numbers stay fixed for the whole session, even after DELE, so counting up to the first
  // STAT result is valid.
  for (int num = 1; num <= count; ++num) {
    if (abortpressed()) break;
    bool header_only = false;
    int uid_seen = -1;  // the UID file's answer, when it was asked
    if (!pop2) {
      if ((checkretr == 1 || checkretr == 3) && if_popmsg_retr(num, getstat)) continue;
      if (g_broken) return finish(-1);
      if (checkretr == 2 || checkretr == 3) {
        uid_seen = if_popmsg_uid_cached(num);
        if (uid_seen == 1) continue;
      }
      long len = get_popmsg_len(num);
      if (g_broken) return finish(-1);
      // With popmaxmsg 100, a message of 102400 bytes is already too big. A positive popmaxact
      // skips it; otherwise only its header is fetched, which needs a UID, as that is the sole
      // link to the body later.
      if (len >= 0 && len >= limit) {
        if (maxact > 0) continue;
        if (nouidl) {
          display_msg(MSG_WARN, "Can not retrieve message header, skipping",
                      "Your POP server does not support UIDL command\nIt will be impossible to "
                      "match header and message left on the server later");
          continue;
        }
        header_only = true;
      }
    }
    const uidl_entry* ent = cache_by_num(num);
    std::string uid = ent ? ent->uid : "";
    if (header_only && uid.empty()) {
      display_msg(MSG_WARN, "pop", "Message %d has no usable UID, skipped", num);
      continue;
    }
    long size = -1;
    int fnum;
    if (header_only) {
      display_msg(MSG_STAT, nullptr, "POP: retrieving header of message %d of %d", num, count);
      fnum = get_pop_msg(num, 1, &size, "X-UIDL: " + uid + "\n");
    } else {
      display_msg(MSG_STAT, nullptr, "POP: retrieving message %d of %d", num, count);
      fnum = get_pop_msg(num, dmark ? 2 : 0, &size);
      if (fnum == -3) {
        // Too big to fetch whole: the header only where the body can be matched later.
        if (!pop2 && maxact <= 0 && !nouidl && !uid.empty()) {
          header_only = true;
          fnum = get_pop_msg(num, 1, &size, "X-UIDL: " + uid + "\n");
        } else {
          display_msg(MSG_WARN, "pop", "Message is too big (%ld), can not retrieve it", size);
          continue;
        }
      }
    }
    if (fnum < 0) return finish(-1);
    std::string staging = ftemp->fold_path + "/" + std::to_string(fnum);
    msg_rec* msg = get_message(fnum, ftemp);
    if (!msg) {
      remove_file(staging);
      return finish(-1);
    }
    if (file_new_message(msg, notify_count, header_only ? MF_REMOTE_BODY : 0) < 0) {
      remove_file(staging);
      return finish(-1);
    }
    ++filed;
    // Nothing is recorded or deleted for a message before its file is on disk.
    if (!durable.flush(maildir)) {
      display_msg(MSG_WARN, "pop", "Can not write to %s", maildir.c_str());
      return finish(-1);
    }
    // Recorded only when the UID file was asked and said "not seen", and only for a message that
    // stays on the server. An answer of -1, or no question at all, adds nothing.
    if (uid_seen == 0 && (!del || header_only) && !uid.empty()) append_uidfile(uid.c_str());
    if (del && !header_only) {
      if (pop_command("DELE %d", num)) {
        if (uidl_entry* e = cache_by_num(num)) e->flags |= UIDL_DELETED;
      }
      if (g_broken) return finish(filed ? filed : -1);
    }
  }
  return finish(filed);
}

// Finds the message again by the X-UIDL field stored with its header, since message numbers differ
// between sessions. The body is fetched to scratch first, and the local header is kept rather than
// the server's.
int pop_getfull_msg(msg_rec* msg) {
  if (!msg || !(msg->flags & MF_REMOTE_BODY)) return -1;
  field_rec* f = find_field(msg, "X-UIDL");
  if (!f || f->f_line.empty()) {
    display_msg(MSG_WARN, "pop", "Message does not have %s identifier", "X-UIDL");
    return -1;
  }
  std::string uid = f->f_line;
  while (!uid.empty() && (uid.back() == ' ' || uid.back() == '\r')) uid.pop_back();
  if (pop_init() != 0) return -1;
  const uidl_entry* e = get_popmsg_by_uidl(uid.c_str());
  if (!e) {
    if (nouidl)
      display_msg(MSG_WARN, "pop",
                  "You can not use thise feature\nsince your POP server does not support UIDL "
                  "command");
    else
      display_msg(MSG_WARN, "pop", "Failed to find message");
    return finish(-1);
  }
  if (e->num == 0) {
    display_msg(MSG_WARN, "pop", "Can not find message, probably it's no longer on the server");
    return finish(-1);
  }
  int num = e->num;
  long size = -1;
  int fnum = get_pop_msg(num, 0, &size, "", true);
  if (fnum < 0) return finish(-1);
  std::string fetched = ftemp->fold_path + "/" + std::to_string(fnum);

  // The local file is written anew (header with the body flag cleared, then the body) beside
  // the old one and renamed into place; the server copy is deleted only after that.
  const char* local = get_msg_file(msg);
  FILE* in = std::fopen(fetched.c_str(), "re");
  if (!in) {
    display_msg(MSG_WARN, "pop", "Can not open retrieved message");
    remove_file(fetched);
    return finish(-1);
  }
  if (!local) {
    std::fclose(in);
    remove_file(fetched);
    display_msg(MSG_WARN, "pop", "Can not open message %s", "");
    return finish(-1);
  }
  std::string local_path = local;
  const unsigned old_flags = msg->flags;
  if (field_rec* cl = find_field(msg, "Content-Length")) delete_field(msg, cl);
  // The flag is cleared before the header is printed, so that the new file no longer says the body
  // is remote. The failure path below puts both flag fields back.
  msg->flags &= ~MF_REMOTE_BODY;
  msg->header->flags = msg->flags & MF_PERSISTENT_MASK;
  qu::atomic_file out;
  bool ok = out.open(local_path);
  long hlen = -1;
  if (ok) {
    ok = print_message_header(msg, out.stream()) == 0;
    hlen = std::ftell(out.stream());
    char* line = nullptr;
    size_t cap = 0;
    ssize_t n;
    bool body = false;
    // The fetched header is skipped up to and including its empty line; the local header printed
    // above takes its place. Lines after that are copied unchanged.
    while (ok && (n = ::getline(&line, &cap, in)) > 0) {
      if (!body) {
        if (line[0] == '\n' || line[0] == '\r') body = true;
        continue;
      }
      if (std::fwrite(line, 1, static_cast<size_t>(n), out.stream()) != static_cast<size_t>(n))
        ok = false;
    }
    std::free(line);
  }
  std::fclose(in);
  long total = ok ? std::ftell(out.stream()) : -1;
  if (!ok || total < 0 || !out.commit()) {
    msg->flags = old_flags;
    msg->header->flags = old_flags & MF_PERSISTENT_MASK;
    display_msg(MSG_WARN, "pop", "Can not open message %s", local_path.c_str());
    remove_file(fetched);
    return finish(-1);
  }
  // The sizes are taken over only after the commit, when the new file is in place: a header of 600
  // bytes and a body of 5000 give header_len 600 and msg_len 5600.
  msg->header->header_len = static_cast<unsigned long>(hlen);
  msg->msg_len = static_cast<unsigned long>(total);
  if (msg->has_op(&qu::message_ops::free_text)) msg->free_text(msg);
  remove_file(fetched);
  if (cfg_int("popdelete")) pop_command("DELE %d", num);
  return finish(0);
}

// Works inside a session that is already open, or opens one and then ends it itself. In a borrowed
// session the deletion becomes final only when the owner ends it with QUIT.
int pop_delmsg_by_uidl(msg_rec* msg) {
  if (!msg) return -1;
  field_rec* f = find_field(msg, "X-UIDL");
  if (!f || f->f_line.empty()) return -1;
  std::string uid = f->f_line;
  while (!uid.empty() && (uid.back() == ' ' || uid.back() == '\r')) uid.pop_back();
  bool opened = false;
  if (popsock < 0) {
    if (pop_init() != 0) return -1;
    opened = true;
  }
  const uidl_entry* ce = get_popmsg_by_uidl(uid.c_str());
  if (!ce) {
    if (nouidl)
      display_msg(MSG_WARN, "pop",
                  "You can not use this feature\nsince your POP server does not support UIDL "
                  "command");
    if (opened) pop_end();
    return -1;
  }
  uidl_entry* e = cache_by_num(ce->num);
  if (!e || e->num == 0) {
    if (opened) pop_end();
    return -1;
  }
  int rc = 0;
  // A message already marked in this session counts as success without a second DELE, which the
  // server would refuse.
  if (!(e->flags & UIDL_DELETED)) {
    display_msg(MSG_STAT, nullptr, "POP: deleting message %d", e->num);
    if (pop_command("DELE %d", e->num))
      e->flags |= UIDL_DELETED;
    else
      rc = -1;
  }
  if (opened) pop_end();
  if (rc == 0) msg->flags &= ~MF_REMOTE_BODY;
  return rc;
}
