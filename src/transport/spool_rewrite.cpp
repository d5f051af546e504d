// Emptying the spool so that a kill at any moment leaves every message whole and once: the
// journal of what a run has filed, and the side file that holds the kept bytes while they are
// moved to the front of the spool.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

uint64_t spool_digest(const std::string& bytes) { return fnv(fnv_basis, bytes.data(), bytes.size()); }

std::string spool_state_file(const std::string& dir, const spool_id& id, bool journal) {
  return name_for(dir, id, journal ? ".journal" : ".keep");
}

// ---- journal --------------------------------------------------------------------------------

spool_journal::~spool_journal() {
  if (fd_ >= 0) ::close(fd_);
}

void spool_journal::open(const std::string& dir, const spool_id& id) {
  path_ = spool_state_file(dir, id, true);
  pending_ = path_ + ".pending";
  seen_.clear();
  std::string boot = boot_id();
  char head[160];
  std::snprintf(head, sizeof head, "QUENDA-SPOOL-JOURNAL 1 %s %llu %llu\n", boot.c_str(),
                static_cast<unsigned long long>(id.dev), static_cast<unsigned long long>(id.ino));
  std::string text;
  {
    unique_fd in(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    char buf[65536];
    ssize_t n;
    while (in && (n = ::read(in.get(), buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  }
  // Only a journal of this spool file written since the machine started counts: after a crash
  // of the system, filed messages may not have reached the disk although the journal did.
  if (!boot.empty() && text.compare(0, std::strlen(head), head) == 0) {
    struct open_entry {
      long long start = -1, len = 0;
      unsigned long long digest = 0;
      std::string staging;
    } last;
    size_t p = std::strlen(head);
    for (size_t nl; (nl = text.find('\n', p)) != std::string::npos; p = nl + 1) {
      std::string line = text.substr(p, nl - p);
      if (line.size() > 2 && line[0] == 'P' && line[1] == ' ') {
        open_entry e;
        int used = 0;
        if (std::sscanf(line.c_str() + 2, "%lld %lld %llx %n", &e.start, &e.len, &e.digest,
                        &used) >= 3 && used > 0) {
          e.staging = line.substr(2 + static_cast<size_t>(used));
          last = e;
        } else {
          last = open_entry{};
        }
      } else if (line == "F" && last.start >= 0) {
        seen_[static_cast<off_t>(last.start)] = {static_cast<off_t>(last.len), last.digest};
        last = open_entry{};
      } else {
        last = open_entry{};
      }
    }
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ >= 0) {
      if (p != text.size()) put("\n");  // a torn last line ends here
      if (last.start >= 0) {
        // Killed while that message was being filed: its file tells.
        struct stat pend, st;
        bool was_filed = ::lstat(pending_.c_str(), &pend) == 0 && pend.st_nlink >= 2 &&
                         !(::lstat(last.staging.c_str(), &st) == 0 && st.st_ino == pend.st_ino &&
                           st.st_dev == pend.st_dev);
        if (was_filed)
          seen_[static_cast<off_t>(last.start)] = {static_cast<off_t>(last.len), last.digest};
        put(was_filed ? "F\n" : "X\n");
      }
      ::unlink(pending_.c_str());
      return;
    }
  }
  seen_.clear();
  ::unlink(path_.c_str());
  ::unlink(pending_.c_str());
  if (boot.empty()) return;  // we could not tell a restart of the machine: no journal
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
               0600);
  if (fd_ >= 0 && !write_all(fd_, head, std::strlen(head))) clear();
}

bool spool_journal::filed_before(off_t start, off_t len, uint64_t digest) const {
  auto it = seen_.find(start);
  return it != seen_.end() && it->second.first == len && it->second.second == digest;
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

void spool_journal::begin(off_t start, off_t len, uint64_t digest, const std::string& staging) {
  if (fd_ < 0) return;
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
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  seen_.clear();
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
  std::vector<char> buf(chunk);
  uint64_t kd = fnv_basis;
  // The header has a fixed width so that it can be written before the digest is known.
  const long header_len = 200;
  bool ok = ::ftruncate(out.get(), header_len) == 0;
  off_t at = header_len;
  for (const spool_piece& p : pieces) {
    for (off_t done = 0; ok && done < p.len;) {
      size_t n = static_cast<size_t>(p.len - done < static_cast<off_t>(chunk) ? p.len - done : chunk);
      ok = pread_all(p.fd, buf.data(), n, p.at + done) && pwrite_all(out.get(), buf.data(), n, at);
      kd = fnv(kd, buf.data(), n);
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
    size_t n = static_cast<size_t>(kept - done < static_cast<off_t>(chunk) ? kept - done : chunk);
    if (!pread_all(out.get(), buf.data(), n, header_len + done) ||
        !pwrite_all(spool_fd, buf.data(), n, done))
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
