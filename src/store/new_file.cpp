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
  return true;
}

long folder_file_writer::write(const iovec* pieces, int count, bool read,
                               function_ref<bool(long)> before_number) {
  if (!open_dir()) return -1;
  if (next_ > MAX_MSG_IN_FOLDER) return -2;
  long num = next_;
  int r = 1;
  if (way_ != new_file_way::private_name) {
    r = write_unnamed(pieces, count, read, before_number, &num);
    if (r > 0) way_ = new_file_way::private_name;  // not offered here: from now on by name
  }
  if (r > 0) r = write_private(pieces, count, read, before_number, &num);
  if (r < 0) return r;
  next_ = num + 1;
  if (sync_batch* batch = sync_batch::active()) batch->note_dir(folder_->fold_path);
  return num;
}

// 0: filed as *num; -1, -2: as write(); 1: this way is not offered here, nothing was done.
int folder_file_writer::write_unnamed(const iovec* pieces, int count, bool read,
                                      function_ref<bool(long)> before, long* num) {
  unique_fd fd(::openat(dir_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (!fd) return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? 1 : -1;
  if (!finish_file(fd.get(), pieces, count, read, false)) return -1;
  char proc[40] = "";  // made when first needed
  for (long n = *num;; ++n) {
    if (n > MAX_MSG_IN_FOLDER) return -2;
    if (!before(n)) {
      errno = ECANCELED;
      return -1;
    }
    number_name name(n);
    // By the descriptor where we may (it needs a privilege), else through /proc.
    int lr = -1;
    if (way_ == new_file_way::unnamed) {
      lr = ::linkat(fd.get(), "", dir_, name.text, AT_EMPTY_PATH);
      if (lr != 0 && (errno == ENOENT || errno == EPERM)) way_ = new_file_way::unnamed_by_proc;
    }
    if (way_ == new_file_way::unnamed_by_proc) {
      if (!*proc) {
        constexpr char prefix[] = "/proc/self/fd/";
        std::memcpy(proc, prefix, sizeof prefix - 1);
        *std::to_chars(proc + sizeof prefix - 1, proc + sizeof proc - 1, fd.get()).ptr = '\0';
      }
      lr = ::linkat(AT_FDCWD, proc, dir_, name.text, AT_SYMLINK_FOLLOW);
      // No /proc: the file cannot be named, it is written again by the other way.
      const int e = errno;
      if (lr != 0 && e == ENOENT && ::access("/proc/self/fd", F_OK) != 0) return 1;
      errno = e;
    }
    if (lr == 0) {
      *num = n;
      return ::close(fd.release()) == 0 ? 0 : -1;
    }
    if (errno != EEXIST) return -1;
  }
}

int folder_file_writer::write_private(const iovec* pieces, int count, bool read,
                                      function_ref<bool(long)> before, long* num) {
  std::string tmp;
  unique_fd fd(make_private_temp(folder_->fold_path, ".new.", &tmp));
  if (!fd) return -1;
  const std::string base = tmp.substr(tmp.rfind('/') + 1);
  auto fail = [&](int r) {
    int e = errno;
    ::unlinkat(dir_, base.c_str(), 0);
    errno = e;
    return r;
  };
  if (!finish_file(fd.get(), pieces, count, read, true) || ::close(fd.release()) != 0) return fail(-1);
  for (long n = *num;; ++n) {
    if (n > MAX_MSG_IN_FOLDER) return fail(-2);
    if (!before(n)) {
      errno = ECANCELED;
      return fail(-1);
    }
    number_name name(n);
    if (::renameat2(dir_, base.c_str(), dir_, name.text, RENAME_NOREPLACE) == 0) {
      *num = n;
      return 0;
    }
    if (errno == EINVAL || errno == ENOSYS) {
      // No rename that refuses to replace here: a second name, then the private one goes.
      if (::linkat(dir_, base.c_str(), dir_, name.text, 0) == 0) {
        ::unlinkat(dir_, base.c_str(), 0);
        *num = n;
        return 0;
      }
    }
    if (errno != EEXIST) return fail(-1);
  }
}

}  // namespace qu
