// Locking a mailbox file against the delivery agent: the dot-lock "<file>.lock", then the
// kernel locks (fcntl and flock) on the open file, as delivery agents take them.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/evloop.h"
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

}  // namespace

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
  if (std::snprintf(lockname, sizeof lockname, "%s.lock", path) >=
      static_cast<int>(sizeof lockname)) {
    lockname[0] = '\0';
    return -1;
  }

  const spool_lock_timing& t = lock_timing();
  long long give_up = monotonic_ms() + t.import_wait_ms;
  int failures = 0;
  bool have_snap = false;
  lock_snapshot seen;

  for (;;) {
    int fd = ::open(lockname, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0);
    if (fd >= 0) {
      struct stat st;
      if (::fstat(fd, &st) == 0) {
        g_lock_dev = st.st_dev;
        g_lock_ino = st.st_ino;
      }
      ::close(fd);
      locked = 1;
      return 0;
    }
    // A spool directory in which we may not create files is read under the kernel locks only.
    if (errno == EACCES || errno == EPERM || errno == EROFS) return 0;

    struct stat ls;
    if (errno != EEXIST || ::lstat(lockname, &ls) != 0) {
      if (++failures >= 7) return -1;
    } else {
      failures = 0;
      if (may_break) {
        lock_snapshot now = snapshot(ls, path);
        bool old = std::time(nullptr) - ls.st_mtime >= t.stale_seconds;
        if (have_snap && same(seen, now) && old && S_ISREG(ls.st_mode)) {
          // Nobody touched the lock or the spool while we waited: its holder is gone.
          struct stat again;
          if (::lstat(lockname, &again) == 0 && again.st_ino == ls.st_ino &&
              again.st_dev == ls.st_dev && ::unlink(lockname) == 0)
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
  bool have_fcntl = false;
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
