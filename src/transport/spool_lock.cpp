// Locking a mailbox file against the delivery agent: the dot-lock "<file>.lock", then the
// kernel locks (fcntl and flock) on the open file, as delivery agents take them.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/evloop.h"
#include "base/fileutil.h"
#include "base/report.h"
#include "transport/spool.h"
#include "transport/spool_private.h"

char lockname[256];
int locked = 0;

namespace qu {
namespace {

dev_t g_lock_dev = 0;
ino_t g_lock_ino = 0;

struct lock_snapshot {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{}, ctime{};
  off_t size = 0;
  bool spool_exists = false;
  off_t spool_size = 0;
  timespec spool_mtime{}, spool_ctime{};
};

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same(const lock_snapshot& a, const lock_snapshot& b) {
  return a.dev == b.dev && a.ino == b.ino && same_time(a.mtime, b.mtime) &&
         same_time(a.ctime, b.ctime) && a.size == b.size && a.spool_exists == b.spool_exists &&
         a.spool_size == b.spool_size && same_time(a.spool_mtime, b.spool_mtime) &&
         same_time(a.spool_ctime, b.spool_ctime);
}

lock_snapshot snapshot(const struct stat& ls, const char* spool) {
  lock_snapshot s;
  s.dev = ls.st_dev;
  s.ino = ls.st_ino;
  s.mtime = ls.st_mtim;
  s.ctime = ls.st_ctim;
  s.size = ls.st_size;
  struct stat ss;
  if (::stat(spool, &ss) == 0) {
    s.spool_exists = true;
    s.spool_size = ss.st_size;
    s.spool_mtime = ss.st_mtim;
    s.spool_ctime = ss.st_ctim;
  }
  return s;
}

// "<pid> <host>\n", what our dot-lock holds, so that a later run can tell a lock left behind by
// a process of ours that died.
std::string lock_text() {
  char host[256] = "";
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  host[sizeof host - 1] = '\0';
  return std::to_string(::getpid()) + " " + host + "\n";
}

// True when the lock file names this host and a process that no longer exists.
bool left_by_dead_process(const char* lock) {
  int fd = ::open(lock, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  char buf[300];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  char* end = nullptr;
  long pid = std::strtol(buf, &end, 10);
  if (pid <= 0 || end == buf || *end != ' ') return false;
  std::string host(end + 1);
  while (!host.empty() && (host.back() == '\n' || host.back() == '\r')) host.pop_back();
  char mine[256] = "";
  if (::gethostname(mine, sizeof mine - 1) != 0 || host.empty() || host != mine) return false;
  if (pid == ::getpid()) return true;  // an earlier process that had our number
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes the lock file when it is still the one we looked at.
bool remove_lock(const char* lock, const struct stat& seen) {
  struct stat again;
  return ::lstat(lock, &again) == 0 && again.st_ino == seen.st_ino &&
         again.st_dev == seen.st_dev && ::unlink(lock) == 0;
}

}  // namespace

std::string resolve_spool_path(const char* path) {
  // The delivery agent locks the real file: a lock beside a symbolic link would keep nobody out.
  if (char* real = ::realpath(path, nullptr)) {
    std::string r = real;
    std::free(real);
    return r;
  }
  return path;
}

spool_lock_timing& lock_timing() {
  static spool_lock_timing t;
  return t;
}

int wait_ms_abortable(int ms) {
  // Small slices so that the windows stay serviced and Abort is seen while we wait.
  long long end = monotonic_ms() + ms;
  for (;;) {
    if (abortpressed()) return -2;
    long long left = end - monotonic_ms();
    if (left <= 0) return 0;
    long slice = left > 100 ? 100 : static_cast<long>(left);
    timespec ts{slice / 1000, (slice % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
  }
}

int lockmbox_opt(const char* path, bool may_break) {
  if (!path) return -1;
  if (locked) return 0;
  const std::string real = resolve_spool_path(path);
  if (std::snprintf(lockname, sizeof lockname, "%s.lock", real.c_str()) >=
      static_cast<int>(sizeof lockname)) {
    lockname[0] = '\0';
    return -1;
  }

  const spool_lock_timing& t = lock_timing();
  const long long start = monotonic_ms();
  long long give_up = start + t.import_wait_ms;
  int failures = 0;
  bool have_snap = false, said_waiting = false;
  lock_snapshot seen;
  const std::string text = lock_text();

  for (;;) {
    // The lock is written under a private name and linked into place, so that it is never
    // seen without the text that tells whose it is.
    std::string tmp;
    int fd = make_private_temp(dir_of(lockname), std::string(lockname).substr(dir_of(lockname).size() + 1) + ".", &tmp);
    if (fd >= 0) {
      ::fchmod(fd, 0644);
      bool written = write_all(fd, text.data(), text.size());
      struct stat st;
      bool have = ::fstat(fd, &st) == 0;
      ::close(fd);
      int lr = written && have ? ::link(tmp.c_str(), lockname) : -1;
      int e = errno;
      ::unlink(tmp.c_str());
      if (lr == 0) {
        g_lock_dev = st.st_dev;
        g_lock_ino = st.st_ino;
        locked = 1;
        if (said_waiting) display_msg(MSG_STAT, nullptr, "%s", "");
        return 0;
      }
      errno = written && have ? e : EIO;
      if (errno == EPERM || errno == EXDEV || errno == EMLINK) {
        // A file system without hard links: make the lock directly.
        fd = ::open(lockname, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
          if (::fstat(fd, &st) == 0) {
            g_lock_dev = st.st_dev;
            g_lock_ino = st.st_ino;
          }
          ssize_t w = ::write(fd, text.data(), text.size());
          (void)w;
          ::close(fd);
          locked = 1;
          return 0;
        }
      }
    }
    // A spool directory in which we may not create files is read under the kernel locks only.
    if (errno == EACCES || errno == EPERM || errno == EROFS) return 0;

    struct stat ls;
    if (errno != EEXIST || ::lstat(lockname, &ls) != 0) {
      if (++failures >= 7) return -1;
    } else {
      failures = 0;
      if (!S_ISREG(ls.st_mode)) {
        // A directory or other odd thing is nobody's lock file we may remove, and nothing
        // will ever take it away: give up after the time a lock may live.
        long long limit = may_break ? t.odd_lock_wait_ms : t.import_wait_ms;
        if (monotonic_ms() - start >= limit) {
          display_msg(MSG_WARN, "inc", "Lock %s is not a file, giving up", lockname);
          return -3;
        }
      } else if (left_by_dead_process(lockname)) {
        // Ours, from a run that ended without removing it: it holds nobody out.
        if (remove_lock(lockname, ls))
          display_msg(MSG_LOG, "inc", "Removed lock %s of a process that no longer runs",
                      lockname);
        continue;
      } else if (may_break) {
        lock_snapshot now = snapshot(ls, path);
        bool old = std::time(nullptr) - ls.st_mtime >= t.stale_seconds;
        if (have_snap && same(seen, now) && old) {
          // Nobody touched the lock or the spool while we waited: its holder is gone.
          if (remove_lock(lockname, ls))
            display_msg(MSG_LOG, "inc", "Removed stale lock %s", lockname);
          have_snap = false;
          continue;
        }
        if (!have_snap || !same(seen, now)) {
          seen = now;
          have_snap = true;
        }
      } else if (monotonic_ms() >= give_up) {
        return -1;
      }
    }
    if (!said_waiting) {
      display_msg(MSG_STAT, nullptr, "Waiting for lock %s", lockname);
      said_waiting = true;
    }
    if (wait_ms_abortable(t.retry_ms) == -2) return -2;
  }
}

int kernel_lock(int fd, bool exclusive) {
  // fcntl and flock are separate locks on Linux; delivery agents take one or the other.
  struct flock fl {};
  fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  long long give_up = monotonic_ms() + lock_timing().kernel_wait_ms;
  bool have_fcntl = false, said_waiting = false;
  for (;;) {
    if (!have_fcntl) {
      if (::fcntl(fd, F_SETLK, &fl) == 0)
        have_fcntl = true;
      else if (errno != EACCES && errno != EAGAIN && errno != EINTR)
        return -1;
    }
    if (have_fcntl) {
      if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return 0;
      if (errno != EWOULDBLOCK && errno != EINTR) return -1;
    }
    if (monotonic_ms() >= give_up) {
      errno = EAGAIN;
      return -1;
    }
    if (!said_waiting) {
      display_msg(MSG_STAT, nullptr, "Waiting for lock on the spool");
      said_waiting = true;
    }
    timespec ts{0, 20 * 1000000L};
    nanosleep(&ts, nullptr);
    if (abortpressed()) return -2;
  }
}

}  // namespace qu

int lockmbox(const char* path) { return qu::lockmbox_opt(path, true) == 0 ? 0 : -1; }

void unlockmbox() {
  if (locked) {
    // Remove it only while it is still the file we made: if it was broken and taken by
    // someone else meanwhile, it is theirs now.
    struct stat st;
    if (::lstat(lockname, &st) == 0 && st.st_dev == qu::g_lock_dev &&
        st.st_ino == qu::g_lock_ino)
      ::unlink(lockname);
  }
  locked = 0;
}
