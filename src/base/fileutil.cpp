/*
 * Writes files so that a reader of the target name sees either the old contents or the complete
 * new ones. atomic_file::open takes a temporary file from make_private_temp in the target's own
 * directory, the caller fills it through stream(), and commit renames it over the target or
 * removes it on failure. commit asks sync_batch::active() whether to sync at once or only to note
 * the directory for a later flush. The active batch is a plain process-wide pointer, changed
 * without a lock.
 */
#include "base/fileutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qu {

void unique_fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int open_read_noatime(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOATIME);
  // O_NOATIME is refused for files of other owners: read them the ordinary way
  if (fd < 0 && errno == EPERM) fd = ::open(path, O_RDONLY | O_CLOEXEC);
  return fd;
}

std::string dir_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool program_exists(const std::string& name) {
  auto runnable = [](const std::string& p) {
    struct stat st;
    // Directories usually carry the execute bit too, so only a regular file counts.
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.empty()) return false;
  if (name.find('/') != std::string::npos) return runnable(name);
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "/usr/bin:/bin";
  // Each round tests one element, the last included, before the loop can end. An empty element
  // stands for the current directory: "/bin::/opt" tries /bin, then ".", then /opt.
  for (size_t b = 0;;) {
    size_t e = path.find(':', b);
    std::string dir = path.substr(b, e == std::string::npos ? std::string::npos : e - b);
    if (runnable((dir.empty() ? std::string(".") : dir) + "/" + name)) return true;
    if (e == std::string::npos) return false;
    b = e + 1;
  }
}

int make_private_temp(const std::string& dir, const std::string& prefix, std::string* path) {
  return make_private_temp(dir, prefix, "", path);
}

int make_private_temp(const std::string& dir, const std::string& prefix, const std::string& suffix,
                      std::string* path) {
  std::string tmpl = dir + "/" + prefix + "XXXXXX" + suffix;
  // mkostemps overwrites the X's in place, so it needs a writable, terminated copy. The suffix
  // length tells it where they end: 4 for ".mai".
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = ::mkostemps(buf.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return -1;
  ::fchmod(fd, 0600);
  if (path) *path = buf.data();
  return fd;
}

bool write_all(int fd, const void* buf, size_t len) {
  const char* p = static_cast<const char*>(buf);
  while (len) {
    ssize_t n = ::write(fd, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

atomic_file::~atomic_file() { discard(); }

bool atomic_file::open(const std::string& target) {
  discard();
  target_ = target;
  std::string base = target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
  // For "/a/inbox" this gives "/a/.inbox.new." and six random characters. Sharing the directory
  // keeps both names together, as rename cannot cross file systems.
  int fd = make_private_temp(dir_of(target), "." + base + ".new.", &temp_);
  if (fd < 0) return false;
  fp_ = ::fdopen(fd, "w");
  if (!fp_) {
    // close and unlink may change errno, so the reason fdopen failed is carried across them.
    int e = errno;
    ::close(fd);
    ::unlink(temp_.c_str());
    temp_.clear();
    errno = e;
    return false;
  }
  return true;
}

bool atomic_file::commit() {
  if (!fp_) {
    errno = EBADF;
    return false;
  }
  sync_batch* batch = sync_batch::active();
  // The data must reach the disk before the rename, or a crash could leave the target name on an
  // incomplete file. With a batch that step is left to flush(), which is why the sources must be
  // kept until then.
  bool ok = !std::ferror(fp_) && std::fflush(fp_) == 0 && (batch || ::fsync(fileno(fp_)) == 0);
  int e = errno;
  // The stream is closed even after an earlier failure, whose errno then takes precedence.
  if (std::fclose(fp_) != 0 && ok) {
    ok = false;
    e = errno;
  }
  fp_ = nullptr;
  if (ok && ::rename(temp_.c_str(), target_.c_str()) != 0) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    ::unlink(temp_.c_str());
    temp_.clear();
    // ferror reports an old write error without setting errno, so EIO stands in for a zero.
    errno = e ? e : EIO;
    return false;
  }
  temp_.clear();
  if (batch) {
    batch->note_dir(dir_of(target_));
    return true;
  }
  // Make the rename itself durable.
  int dfd = ::open(dir_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

namespace {
sync_batch* g_batch = nullptr;
}

// Batches nest through outer_, so they must be destroyed in the reverse order of their creation.
sync_batch::sync_batch() : outer_(g_batch) { g_batch = this; }
sync_batch::~sync_batch() {
  if (!dirs_.empty()) flush();  // what was committed meanwhile is not left unsynced
  g_batch = outer_;
}
sync_batch* sync_batch::active() { return g_batch; }

void sync_batch::note_dir(const std::string& dir) {
  for (const std::string& d : dirs_)
    if (d == dir) return;
  dirs_.push_back(dir);
}

// After a failure the list is kept, extra_dir included, so a later call tries it again.
// Directories are grouped by device: three of them on two file systems cost two syncfs calls.
bool sync_batch::flush(const std::string& extra_dir) {
  if (!extra_dir.empty()) note_dir(extra_dir);
  std::vector<dev_t> done;
  bool ok = true;
  for (const std::string& d : dirs_) {
    int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      ok = false;
      continue;
    }
    struct stat st;
    bool seen = false;
    if (::fstat(fd, &st) == 0)
      for (dev_t dev : done) seen |= dev == st.st_dev;
    if (!seen) {
      // One call writes back every file and directory of that file system.
      if (::syncfs(fd) != 0) ok = false;
      done.push_back(st.st_dev);
    }
    ::close(fd);
  }
  if (ok) dirs_.clear();
  return ok;
}

// A successful commit leaves fp_ null and temp_ empty, so this does nothing afterwards and cannot
// remove the new target.
void atomic_file::discard() {
  if (fp_) {
    std::fclose(fp_);
    fp_ = nullptr;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

}  // namespace qu
