#include "store/new_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/fileutil.h"
#include "store/fmail.h"
#include "store/fmail_private.h"
#include "store/records.h"

namespace qu {

new_file_way new_file_first_way = new_file_way::unnamed;

namespace {

// The name of message `num`, ended by a zero.
struct number_name {
  explicit number_name(long num) { *std::to_chars(text, text + sizeof text - 1, num).ptr = '\0'; }
  char text[24];
};

bool write_pieces(int fd, const iovec* pieces, int count) {
  iovec few[4];
  std::vector<iovec> many;
  iovec* left = few;
  if (count > 4) {
    many.assign(pieces, pieces + count);
    left = many.data();
  } else {
    std::copy(pieces, pieces + count, few);
  }
  const size_t total = static_cast<size_t>(count);
  size_t at = 0;
  while (at < total) {
    ssize_t n = ::writev(fd, left + at, static_cast<int>(total - at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    auto done = static_cast<size_t>(n);
    while (at < total && done >= left[at].iov_len) done -= left[at++].iov_len;
    if (at < total) {
      left[at].iov_base = static_cast<char*>(left[at].iov_base) + done;
      left[at].iov_len -= done;
    }
  }
  return true;
}

// The read state goes into the times as touch_message puts it there. A file is read when it
// was seen after its last change. A new file's access and change times are made equal, and only
// a read moves the first on, so a file that nobody could open yet (no name) says "unread" by
// itself; a read one, or one that had a name meanwhile, gets its times set.
bool set_times(int fd, bool read, bool had_name) {
  if (!read && !had_name) return true;
  struct timespec times[2];
  read_state_times(!read, times);
  return ::futimens(fd, times) == 0;
}

// Files are made 0600, as every other message file; the mode at open is cut by the umask.
bool umask_keeps_owner_bits() {
  static const bool keeps = [] {
    mode_t m = ::umask(077);
    ::umask(m);
    return (m & 0600) == 0;
  }();
  return keeps;
}

bool finish_file(int fd, const iovec* pieces, int count, bool read, bool had_name) {
  return (umask_keeps_owner_bits() || ::fchmod(fd, 0600) == 0) && write_pieces(fd, pieces, count) &&
         set_times(fd, read, had_name);
}

}  // namespace

staged_file& staged_file::operator=(staged_file&& o) noexcept {
  if (this != &o) {
    drop();
    number_ = o.number_;
    fd_ = std::exchange(o.fd_, -1);
    private_ = std::move(o.private_);
    o.private_.clear();
    read_ = o.read_;
  }
  return *this;
}

void staged_file::drop() {
  if (fd_ >= 0) ::close(fd_);  // an unnamed file goes with its last descriptor
  fd_ = -1;
  if (!private_.empty()) ::unlink(private_.c_str());
  private_.clear();
}

folder_file_writer::folder_file_writer(folder_rec* folder)
    : folder_(folder), way_(new_file_first_way) {}

folder_file_writer::~folder_file_writer() {
  if (dir_ >= 0) ::close(dir_);
}

bool folder_file_writer::open_dir() {
  if (dir_ >= 0) return true;
  if (!folder_) return false;
  dir_ = ::open(folder_->fold_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_ < 0) return false;
  // One read of the directory; from then on the numbers are counted here, and a number that
  // another program takes meanwhile is found by the link that fails.
  int dup = ::fcntl(dir_, F_DUPFD_CLOEXEC, 0);
  DIR* d = dup >= 0 ? ::fdopendir(dup) : nullptr;
  if (!d) {
    if (dup >= 0) ::close(dup);
    ::close(dir_);
    dir_ = -1;
    return false;
  }
  long highest = 0;
  while (dirent* e = ::readdir(d)) {
    long n = 0;
    const char* p = e->d_name;
    auto [end, ec] = std::from_chars(p, p + std::strlen(p), n);
    if (ec == std::errc() && *end == '\0' && *p != '0' && n > highest) highest = n;
  }
  ::closedir(d);
  next_ = highest + 1;
  high_ = highest;
  return true;
}

long folder_file_writer::write(const iovec* pieces, int count, bool read,
                               function_ref<bool(long)> before_number) {
  staged_file file;
  int r = stage(pieces, count, read, &file);
  return r < 0 ? r : name(&file, false, before_number);
}

int folder_file_writer::stage(const iovec* pieces, int count, bool read, staged_file* file) {
  file->drop();
  if (!open_dir()) return -1;
  if (look_again_) {
    struct stat st;
    while (next_ <= MAX_MSG_IN_FOLDER &&
           ::fstatat(dir_, number_name(next_).text, &st, AT_SYMLINK_NOFOLLOW) == 0)
      ++next_;
  }
  if (next_ > MAX_MSG_IN_FOLDER) return -2;
  file->read_ = read;
  if (way_ != new_file_way::private_name) {
    // Open for reading too: should it turn out that it cannot be named, it is copied.
    int fd = ::openat(dir_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
    if (fd < 0) {
      way_ = new_file_way::private_name;  // not offered here: from now on by name
    } else {
      file->fd_ = fd;
      if (!finish_file(fd, pieces, count, read, false)) {
        int e = errno;
        file->drop();
        errno = e;
        return -1;
      }
    }
  }
  if (way_ == new_file_way::private_name) {
    unique_fd fd(make_private_temp(folder_->fold_path, ".new.", &file->private_));
    if (!fd) return -1;
    if (!finish_file(fd.get(), pieces, count, read, true) || ::close(fd.release()) != 0) {
      int e = errno;
      file->drop();
      errno = e;
      return -1;
    }
  }
  file->number_ = next_++;
  return 0;
}

// Where an unnamed file cannot be linked (no /proc), its bytes go to a private name.
bool folder_file_writer::to_private(staged_file* file) {
  std::string tmp;
  unique_fd out(make_private_temp(folder_->fold_path, ".new.", &tmp));
  if (!out) return false;
  bool ok = true;
  char buf[65536];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(file->fd_, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!write_all(out.get(), buf, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
    at += n;
  }
  ok = ok && set_times(out.get(), file->read_, true) && ::close(out.release()) == 0;
  if (!ok) {
    int e = errno;
    ::unlink(tmp.c_str());
    errno = e;
    return false;
  }
  ::close(file->fd_);
  file->fd_ = -1;
  file->private_ = std::move(tmp);
  return true;
}

int folder_file_writer::link_as(staged_file* file, long num) {
  number_name name(num);
  // Staged unnamed before an earlier file of its group found that there is no /proc.
  if (file->fd_ >= 0 && way_ == new_file_way::private_name && !to_private(file)) return -1;
  if (file->fd_ >= 0) {
    // By the descriptor where we may (it needs a privilege), else through /proc.
    int lr = -1;
    if (way_ == new_file_way::unnamed) {
      lr = ::linkat(file->fd_, "", dir_, name.text, AT_EMPTY_PATH);
      if (lr != 0 && (errno == ENOENT || errno == EPERM)) way_ = new_file_way::unnamed_by_proc;
    }
    if (way_ == new_file_way::unnamed_by_proc) {
      char proc[40] = "/proc/self/fd/";
      *std::to_chars(proc + 14, proc + sizeof proc - 1, file->fd_).ptr = '\0';
      lr = ::linkat(AT_FDCWD, proc, dir_, name.text, AT_SYMLINK_FOLLOW);
      const int e = errno;
      if (lr != 0 && e == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
        // No /proc: this file, and those after it, go by a private name.
        way_ = new_file_way::private_name;
        if (!to_private(file)) return -1;
        return link_as(file, num);
      }
      errno = e;
    }
    if (lr == 0) {
      int fd = std::exchange(file->fd_, -1);
      return ::close(fd) == 0 ? 0 : -1;
    }
    return errno == EEXIST ? 1 : -1;
  }
  const std::string base = file->private_.substr(file->private_.rfind('/') + 1);
  if (::renameat2(dir_, base.c_str(), dir_, name.text, RENAME_NOREPLACE) == 0) {
    file->private_.clear();
    return 0;
  }
  if (errno == EINVAL || errno == ENOSYS) {
    // No rename that refuses to replace here: a second name, then the private one goes.
    if (::linkat(dir_, base.c_str(), dir_, name.text, 0) == 0) {
      ::unlinkat(dir_, base.c_str(), 0);
      file->private_.clear();
      return 0;
    }
  }
  return errno == EEXIST ? 1 : -1;
}

long folder_file_writer::name(staged_file* file, bool announced,
                              function_ref<bool(long)> before_number) {
  auto fail = [&](long r) {
    int e = errno;
    file->drop();
    errno = e;
    return r;
  };
  if (file->fd_ < 0 && file->private_.empty()) {
    errno = EINVAL;
    return -1;
  }
  long n = file->number_;
  if (n <= high_) {
    // A number from the foreseen one on was offered or given since it was announced.
    n = high_ + 1;
    announced = false;
  }
  for (;; ++n, announced = false) {
    if (n > MAX_MSG_IN_FOLDER) return fail(-2);
    if (!announced) {
      if (!before_number(n)) {
        errno = ECANCELED;
        return fail(-1);
      }
      high_ = n;
    }
    int r = link_as(file, n);
    if (r < 0) return fail(-1);
    if (r == 0) break;
  }
  if (n > high_) high_ = n;
  if (n >= next_) next_ = n + 1;
  if (sync_batch* batch = sync_batch::active()) batch->note_dir(folder_->fold_path);
  return n;
}

}  // namespace qu
