// Emptying the spool so that a kill at any moment leaves every message whole and once: the
// journal of what a run has filed, and the side file that holds the kept bytes while they are
// moved to the front of the spool.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/digest.h"
#include "base/fileutil.h"
#include "base/report.h"
#include "transport/spool_private.h"

namespace qu {
namespace {

constexpr uint64_t fnv_basis = 14695981039346656037ULL;
constexpr uint64_t fnv_prime = 1099511628211ULL;
constexpr size_t chunk = 1 << 20;

uint64_t fnv(uint64_t h, const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    h ^= static_cast<unsigned char>(p[i]);
    h *= fnv_prime;
  }
  return h;
}

bool pread_all(int fd, char* buf, size_t n, off_t at) {
  while (n) {
    ssize_t r = ::pread(fd, buf, n, at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<size_t>(r);
    at += r;
  }
  return true;
}

bool pwrite_all(int fd, const char* buf, size_t n, off_t at) {
  while (n) {
    ssize_t w = ::pwrite(fd, buf, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    buf += w;
    n -= static_cast<size_t>(w);
    at += w;
  }
  return true;
}

// The digest of `len` bytes of `fd` at `at`; false on a read error.
bool digest_range(int fd, off_t at, off_t len, uint64_t* out) {
  std::vector<char> buf(static_cast<size_t>(len < static_cast<off_t>(chunk) ? len : chunk));
  uint64_t h = fnv_basis;
  while (len > 0) {
    size_t n = static_cast<size_t>(len < static_cast<off_t>(buf.size()) ? len : buf.size());
    if (!pread_all(fd, buf.data(), n, at)) return false;
    h = fnv(h, buf.data(), n);
    at += static_cast<off_t>(n);
    len -= static_cast<off_t>(n);
  }
  *out = h;
  return true;
}

// The last bytes of what the rewrite replaces, behind what it writes: while they are still
// there, the spool was not truncated yet.
void tail_range(off_t kept, off_t size, off_t* at, off_t* len) {
  *at = size - 4096 > kept ? size - 4096 : kept;
  *len = size - *at;
}

std::string boot_id() {
  std::string id;
  if (FILE* fp = std::fopen("/proc/sys/kernel/random/boot_id", "re")) {
    char buf[64] = "";
    if (std::fgets(buf, sizeof buf, fp)) id = buf;
    std::fclose(fp);
  }
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

std::string name_for(const std::string& dir, const spool_id& id, const char* what) {
  char hex[20];
  std::snprintf(hex, sizeof hex, "%016" PRIx64, fnv(fnv_basis, id.path.data(), id.path.size()));
  return dir + "/.spool-" + hex + what;
}

// What the side file says about the rewrite it belongs to.
struct keep_header {
  unsigned long long dev = 0, ino = 0;
  long long size = 0;        // the spool's size when the rewrite began
  long long kept = 0;        // bytes that stay, stored behind the header
  long long tail_at = 0, tail_len = 0;
  uint64_t tail = 0, kept_digest = 0;
  long header_len = 0;
};

constexpr const char* keep_magic = "QUENDA-SPOOL-KEEP 1";

bool read_keep_header(int fd, keep_header* h) {
  char buf[512];
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return false;
  buf[n] = '\0';
  char* nl = std::strchr(buf, '\n');
  if (!nl) return false;
  *nl = '\0';
  char magic[32];
  unsigned long long tail = 0, kd = 0;
  if (std::sscanf(buf, "%31[^ ] %*d %*d %llu %llu %lld %lld %lld %lld %llx %llx", magic, &h->dev,
                  &h->ino, &h->size, &h->kept, &h->tail_at, &h->tail_len, &tail, &kd) != 9)
    return false;
  if (std::strncmp(buf, keep_magic, std::strlen(keep_magic)) != 0) return false;
  h->tail = tail;
  h->kept_digest = kd;
  h->header_len = static_cast<long>(nl - buf) + 1;
  struct stat st;
  return ::fstat(fd, &st) == 0 && st.st_size == h->header_len + h->kept && h->kept >= 0 &&
         h->kept <= h->size;
}

bool sync_dir(const std::string& dir) {
  unique_fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return d && ::fsync(d.get()) == 0;
}

}  // namespace

uint64_t spool_digest(std::string_view bytes) { return digest64(bytes); }

std::string spool_state_file(const std::string& dir, const spool_id& id, bool journal) {
  return name_for(dir, id, journal ? ".journal" : ".keep");
}

// ---- journal --------------------------------------------------------------------------------
//
// The journal is a header line and then one line per step, each written whole by one write
// (several lines may share one):
//   "QUENDA-SPOOL-JOURNAL <version> <boot id> <device> <inode>"
//   "W <offset> <length> <digest> <stored length> <header length> <header digest> <path>"
//       before a message's file, already written whole, gets its name <path> in a folder: the
//       file holds the stored header (its digest) and then the message's body as it came;
//   "P <offset> <length> <digest> <staging path>", later "F" (filed) or "X" (not filed):
//       around the rules' filing of a message from its file in the scratch folder.
// Version 1 journals keep digests by 64-bit FNV-1a of the bytes, version 2 ones digest64.
// Version 3 is version 2, except that a W line's digest covers only the message's bytes
// before its body: the body is compared byte for byte with the file's anyway. A journal left
// by a run of an earlier version goes on in its own digests. A W line is believed only when
// its file is there with those bytes and no later line names the same path, so a kill just
// before or after the name was given, a number foreseen for one file and given to another,
// or a name another program took meanwhile, never counts a message as filed that is not.

namespace {

constexpr const char* journal_magic = "QUENDA-SPOOL-JOURNAL";
constexpr int journal_version = 3;

std::string journal_head(int version, const std::string& boot, const spool_id& id) {
  char head[200];
  std::snprintf(head, sizeof head, "%s %d %s %llu %llu\n", journal_magic, version, boot.c_str(),
                static_cast<unsigned long long>(id.dev), static_cast<unsigned long long>(id.ino));
  return head;
}

bool parse_ll(std::string_view& s, long long* out) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  if (ec != std::errc() || *out < 0) return false;
  s.remove_prefix(static_cast<size_t>(end - s.data()));
  return true;
}

bool parse_hex(std::string_view& s, uint64_t* out) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out, 16);
  if (ec != std::errc()) return false;
  s.remove_prefix(static_cast<size_t>(end - s.data()));
  return true;
}

// The path that ends a line: after exactly one blank, not empty.
bool parse_path(std::string_view s, std::string* out) {
  if (s.size() < 2 || s.front() != ' ') return false;
  *out = std::string(s.substr(1));
  return true;
}

bool read_all(int fd, std::string* out, size_t limit) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
    if (out->size() > limit) return false;
  }
}

}  // namespace

journal_text read_journal_text(const std::string& text, const std::string& boot, const spool_id& id) {
  journal_text j;
  if (boot.empty()) return j;
  size_t p = 0;
  for (int v : {1, 2, 3}) {
    std::string head = journal_head(v, boot, id);
    if (text.compare(0, head.size(), head) == 0) {
      j.version = v;
      p = head.size();
    }
  }
  if (!j.version) return j;
  journal_text::staged last;  // the P line that no F or X closed yet
  std::unordered_map<std::string, off_t> last_named;  // by path: whose W line named it last
  for (size_t nl; (nl = text.find('\n', p)) != std::string::npos; p = nl + 1) {
    std::string_view line(text.data() + p, nl - p);
    long long start = 0, len = 0;
    uint64_t digest = 0;
    auto numbers = [&](std::string_view& rest) {
      return parse_ll(rest, &start) && parse_ll(rest, &len) && parse_hex(rest, &digest);
    };
    const char kind = line.size() > 2 && line[1] == ' ' ? line[0] : '\0';
    std::string_view rest = line.size() > 2 ? line.substr(2) : std::string_view();
    if (kind == 'W') {
      journal_text::direct_file w;
      long long stored = 0, head = 0;
      if (numbers(rest) && parse_ll(rest, &stored) && parse_ll(rest, &head) &&
          parse_hex(rest, &w.head_digest) && head <= stored && parse_path(rest, &w.path)) {
        w.len = static_cast<off_t>(len);
        w.digest = digest;
        w.stored_len = static_cast<size_t>(stored);
        w.head_len = static_cast<size_t>(head);
        last_named[w.path] = static_cast<off_t>(start);
        j.direct[static_cast<off_t>(start)] = std::move(w);  // a later name replaces an earlier
      }
      last = {};
    } else if (kind == 'P') {
      last = {};
      if (numbers(rest) && parse_path(rest, &last.staging)) {
        last.start = static_cast<off_t>(start);
        last.len = static_cast<off_t>(len);
        last.digest = digest;
      } else {
        last = {};
      }
    } else if (line == "F" && last.start >= 0) {
      j.filed[last.start] = {last.len, last.digest};
      last = {};
    } else {
      last = {};
    }
  }
  j.torn = p != text.size();
  j.open = last;
  // A path named again for another message was not this one's to take.
  for (auto it = j.direct.begin(); it != j.direct.end();) {
    auto owner = last_named.find(it->second.path);
    if (owner != last_named.end() && owner->second != it->first)
      it = j.direct.erase(it);
    else
      ++it;
  }
  return j;
}

spool_journal::~spool_journal() {
  if (fd_ >= 0) ::close(fd_);
}

void spool_journal::open(const std::string& dir, const spool_id& id) {
  path_ = spool_state_file(dir, id, true);
  pending_ = path_ + ".pending";
  held_.clear();
  seen_.clear();
  written_.clear();
  version_ = journal_version;
  const std::string boot = boot_id();
  std::string text;
  {
    unique_fd in(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in && !read_all(in.get(), &text, size_t{1} << 30)) text.clear();
  }
  // Only a journal of this spool file written since the machine started counts: after a crash
  // of the system, filed messages may not have reached the disk although the journal did.
  journal_text j = read_journal_text(text, boot, id);
  if (j.version) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    // A torn last line goes: ended by a line feed, a piece of it (a path cut short) would be
    // believed by the run after the next.
    if (fd_ >= 0 && j.torn && ::ftruncate(fd_, static_cast<off_t>(text.rfind('\n') + 1)) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    if (fd_ >= 0) {
      version_ = j.version;  // it goes on in its own digests
      seen_ = std::move(j.filed);
      written_ = std::move(j.direct);
      if (j.open.start >= 0) {
        // Killed while that message was being filed: its file tells.
        struct stat pend, st;
        bool was_filed = ::lstat(pending_.c_str(), &pend) == 0 && pend.st_nlink >= 2 &&
                         !(::lstat(j.open.staging.c_str(), &st) == 0 && st.st_ino == pend.st_ino &&
                           st.st_dev == pend.st_dev);
        if (was_filed) seen_[j.open.start] = {j.open.len, j.open.digest};
        put(was_filed ? "F\n" : "X\n");
      }
      ::unlink(pending_.c_str());
      return;
    }
  }
  seen_.clear();
  written_.clear();
  ::unlink(path_.c_str());
  ::unlink(pending_.c_str());
  if (boot.empty()) return;  // we could not tell a restart of the machine: no journal
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
               0600);
  std::string head = journal_head(version_, boot, id);
  if (fd_ >= 0 && !write_all(fd_, head.data(), head.size())) clear();
}

uint64_t spool_journal::digest(std::string_view bytes) const {
  return version_ == 1 ? fnv(fnv_basis, bytes.data(), bytes.size()) : spool_digest(bytes);
}

uint64_t spool_journal::written_digest(std::string_view text, size_t body_at) const {
  return version_ >= 3 ? spool_digest(text.substr(0, body_at)) : digest(text);
}

bool spool_journal::filed_before(off_t start, off_t len, std::string_view text) const {
  auto it = seen_.find(start);
  if (it != seen_.end() && it->second.first == len && it->second.second == digest(text)) return true;
  auto w = written_.find(start);
  if (w == written_.end() || w->second.len != len) return false;
  // Filed straight into a folder when the file is there, with the header we wrote and then
  // this message's body.
  const journal_text::direct_file& e = w->second;
  const size_t body = e.stored_len - e.head_len;
  if (body > text.size() || written_digest(text, text.size() - body) != e.digest) return false;
  unique_fd fd(::open(e.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<size_t>(st.st_size) != e.stored_len)
    return false;
  std::string file;
  if (!read_all(fd.get(), &file, e.stored_len) || file.size() != e.stored_len) return false;
  return digest64(file.data(), e.head_len) == e.head_digest &&
         file.compare(e.head_len, body, text, text.size() - body, body) == 0;
}

bool spool_journal::put(const std::string& line) {
  if (fd_ < 0) return false;
  // One write per line, so that a kill leaves whole lines; a failed write stops the journal
  // (at worst a later run files a message again).
  if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

void spool_journal::writing(off_t start, off_t len, uint64_t digest, std::string_view dir,
                            long num, size_t stored_len, size_t head_len, uint64_t head_digest,
                            bool hold) {
  if (fd_ < 0 || dir.find('\n') != std::string_view::npos) return;
  // One line per message: made by hand, it costs less than the formatted print.
  std::string& line = held_;
  line += "W ";
  auto number = [&](unsigned long long v) {
    char b[24];
    line.append(b, std::to_chars(b, b + sizeof b, v).ptr);
    line += ' ';
  };
  auto hex16 = [&](uint64_t v) {
    static const char digits[] = "0123456789abcdef";
    char b[17];
    for (int i = 15; i >= 0; --i, v >>= 4) b[i] = digits[v & 0xF];
    b[16] = ' ';
    line.append(b, sizeof b);
  };
  number(static_cast<unsigned long long>(start));
  number(static_cast<unsigned long long>(len));
  hex16(digest);
  number(stored_len);
  number(head_len);
  hex16(head_digest);
  line += dir;
  line += '/';
  char b[24];
  line.append(b, std::to_chars(b, b + sizeof b, num).ptr);
  line += '\n';
  if (!hold) write_held();
}

void spool_journal::write_held() {
  if (!held_.empty()) put(held_);
  held_.clear();
}

void spool_journal::begin(off_t start, off_t len, uint64_t digest, const std::string& staging) {
  write_held();
  if (fd_ < 0 || staging.find('\n') != std::string::npos) return;
  // Without the second name the outcome of a kill could not be told: then no record at all,
  // and such a message may come twice but is never lost.
  ::unlink(pending_.c_str());
  if (::link(staging.c_str(), pending_.c_str()) != 0) return;
  char line[80];
  std::snprintf(line, sizeof line, "P %lld %lld %016" PRIx64 " ", static_cast<long long>(start),
                static_cast<long long>(len), digest);
  put(line + staging + "\n");
}

void spool_journal::filed() {
  put("F\n");
  ::unlink(pending_.c_str());
}

void spool_journal::not_filed() {
  put("X\n");
  ::unlink(pending_.c_str());
}

void spool_journal::clear() {
  held_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  seen_.clear();
  written_.clear();
  if (!path_.empty()) ::unlink(path_.c_str());
  if (!pending_.empty()) ::unlink(pending_.c_str());
}

// ---- rewriting ------------------------------------------------------------------------------

int rewrite_spool(int spool_fd, const std::string& dir, const spool_id& id,
                  const std::vector<spool_piece>& pieces, off_t size, spool_journal* journal) {
  off_t kept = 0;
  for (const spool_piece& p : pieces) kept += p.len;
  const std::string keep_path = spool_state_file(dir, id, false);

  // 1. The kept bytes go to the side file, which is on disk before the spool is touched.
  off_t tail_at, tail_len;
  tail_range(kept, size, &tail_at, &tail_len);
  uint64_t tail = 0;
  if (!digest_range(spool_fd, tail_at, tail_len, &tail)) return -1;
  std::string tmp;
  unique_fd out(make_private_temp(dir, ".spool-keep.", &tmp));
  if (!out) return -1;
  // Room for what is kept, up to a chunk; left as it comes (most runs keep nothing).
  const size_t room = kept < static_cast<off_t>(chunk) ? static_cast<size_t>(kept) + 1 : chunk;
  std::unique_ptr<char[]> room_buf(new char[room]);
  char* const buf = room_buf.get();
  uint64_t kd = fnv_basis;
  // The header has a fixed width so that it can be written before the digest is known.
  const long header_len = 200;
  bool ok = ::ftruncate(out.get(), header_len) == 0;
  off_t at = header_len;
  for (const spool_piece& p : pieces) {
    for (off_t done = 0; ok && done < p.len;) {
      size_t n = static_cast<size_t>(p.len - done < static_cast<off_t>(room) ? p.len - done : room);
      ok = pread_all(p.fd, buf, n, p.at + done) && pwrite_all(out.get(), buf, n, at);
      kd = fnv(kd, buf, n);
      done += static_cast<off_t>(n);
      at += static_cast<off_t>(n);
    }
  }
  if (ok) {
    char head[header_len + 1];
    int n = std::snprintf(head, sizeof head, "%s %d %llu %llu %lld %lld %lld %lld %016" PRIx64
                          " %016" PRIx64,
                          keep_magic, static_cast<int>(::getpid()),
                          static_cast<unsigned long long>(id.dev),
                          static_cast<unsigned long long>(id.ino), static_cast<long long>(size),
                          static_cast<long long>(kept), static_cast<long long>(tail_at),
                          static_cast<long long>(tail_len), tail, kd);
    ok = n > 0 && n < header_len;
    if (ok) {
      std::memset(head + n, ' ', static_cast<size_t>(header_len - 1 - n));
      head[header_len - 1] = '\n';
      ok = pwrite_all(out.get(), head, header_len, 0);
    }
  }
  ok = ok && ::fsync(out.get()) == 0 && ::rename(tmp.c_str(), keep_path.c_str()) == 0 &&
       sync_dir(dir);
  if (!ok) {
    int e = errno;
    ::unlink(tmp.c_str());
    errno = e;
    return -1;
  }

  // 2. From here on the side file tells the truth about the spool; the journal's offsets end.
  if (journal) journal->clear();
  ::unlink(spool_state_file(dir, id, true).c_str());

  // 3. The move in place, then the side file goes.
  at = 0;
  for (off_t done = 0; done < kept;) {
    size_t n = static_cast<size_t>(kept - done < static_cast<off_t>(room) ? kept - done : room);
    if (!pread_all(out.get(), buf, n, header_len + done) || !pwrite_all(spool_fd, buf, n, done))
      return -1;
    done += static_cast<off_t>(n);
  }
  if (::ftruncate(spool_fd, kept) != 0 || ::fsync(spool_fd) != 0) return -1;
  ::unlink(keep_path.c_str());
  return 0;
}

int finish_spool_rewrite(int spool_fd, const std::string& dir, const spool_id& id) {
  const std::string keep_path = spool_state_file(dir, id, false);
  unique_fd keep(::open(keep_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!keep) return 0;
  keep_header h;
  uint64_t kd = 0;
  if (!read_keep_header(keep.get(), &h) ||
      !digest_range(keep.get(), h.header_len, h.kept, &kd) || kd != h.kept_digest) {
    // Never complete, so the spool was never touched.
    display_msg(MSG_LOG, "inc", "Removed the unfinished side file %s", keep_path.c_str());
    ::unlink(keep_path.c_str());
    return 0;
  }
  if (h.dev != static_cast<unsigned long long>(id.dev) ||
      h.ino != static_cast<unsigned long long>(id.ino)) {
    // The spool was replaced by another file since: the side file belongs to no file any more.
    display_msg(MSG_LOG, "inc", "Removed the side file %s of a spool file that is gone",
                keep_path.c_str());
    ::unlink(keep_path.c_str());
    ::unlink(spool_state_file(dir, id, true).c_str());
    return 0;
  }
  struct stat st;
  if (::fstat(spool_fd, &st) != 0) return -1;
  const off_t now = st.st_size;
  uint64_t tail = 0;
  bool untruncated = now >= h.size && digest_range(spool_fd, h.tail_at, h.tail_len, &tail) &&
                     tail == h.tail;
  if (untruncated) {
    // The move was cut short: what stays is the side file, then whatever arrived after it.
    std::vector<spool_piece> pieces = {{keep.get(), h.header_len, h.kept},
                                       {spool_fd, h.size, now - h.size}};
    if (rewrite_spool(spool_fd, dir, id, pieces, now, nullptr) != 0) {
      display_msg(MSG_WARN, "inc", "Can not finish emptying %s;\nits mail is kept in %s",
                  id.path.c_str(), keep_path.c_str());
      return -1;
    }
    display_msg(MSG_LOG, "inc", "Finished emptying %s after an interruption", id.path.c_str());
    return 0;
  }
  uint64_t front = 0;
  if (now >= h.kept && digest_range(spool_fd, 0, h.kept, &front) && front == h.kept_digest) {
    // The move was done and only the side file was left.
    ::unlink(keep_path.c_str());
    ::unlink(spool_state_file(dir, id, true).c_str());
    return 0;
  }
  display_msg(MSG_WARN, "inc", "Spool file %s was changed while it was emptied;\nits mail is kept in %s",
              id.path.c_str(), keep_path.c_str());
  return -1;
}

}  // namespace qu
