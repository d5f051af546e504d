// RAII helpers for descriptors and for replacing files safely.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qu {

// An owned file descriptor, closed on destruction.
class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  unique_fd(unique_fd&& o) noexcept : fd_(o.release()) {}
  unique_fd& operator=(unique_fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~unique_fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A new file written beside `target` under a private, unpredictable name (mkstemp, mode 0600),
// which replaces `target` only on commit(): written data is flushed and synced, then renamed
// over the target. Without a successful commit the temporary file is removed and the target is
// left exactly as it was.
class atomic_file {
 public:
  atomic_file() = default;
  atomic_file(const atomic_file&) = delete;
  atomic_file& operator=(const atomic_file&) = delete;
  ~atomic_file();
  // Creates the temporary file. Returns false (errno set) on failure.
  bool open(const std::string& target);
  FILE* stream() const { return fp_; }
  const std::string& temp_path() const { return temp_; }
  const std::string& target() const { return target_; }
  // Returns false with errno set if any write, the flush, the sync, the close or the rename
  // failed; the target is then untouched.
  bool commit();
  // Removes the temporary file now.
  void discard();

 private:
  FILE* fp_ = nullptr;
  std::string temp_;
  std::string target_;
};

// Many files written in a row whose sources are kept until they are all safe (incorporating a
// spool): while a sync_batch exists, atomic_file::commit renames into place without syncing
// each file, and flush() makes them all durable with one sync of each file system involved.
// Until flush() has succeeded the caller must not remove the sources.
class sync_batch {
 public:
  sync_batch();
  ~sync_batch();
  sync_batch(const sync_batch&) = delete;
  sync_batch& operator=(const sync_batch&) = delete;
  // Syncs the file systems of every directory committed into since the batch began (and of
  // `extra_dir` when given). False when a sync failed.
  bool flush(const std::string& extra_dir = "");
  // The innermost active batch, or null.
  static sync_batch* active();
  void note_dir(const std::string& dir);

 private:
  std::vector<std::string> dirs_;
  sync_batch* outer_;
};

// Creates a file exclusively in `dir` with a private, unpredictable name built from `prefix`
// (mode 0600). Returns the open descriptor and stores the path, or -1.
int make_private_temp(const std::string& dir, const std::string& prefix, std::string* path);
// The same with a fixed ending after the random part (".mai", an extension a viewer needs).
int make_private_temp(const std::string& dir, const std::string& prefix, const std::string& suffix,
                      std::string* path);

// Writes all of buf to fd, retrying on EINTR and short writes; false on error.
bool write_all(int fd, const void* buf, size_t len);

// Opens a file for reading without changing its access time where the system allows it. Message
// files keep their read state in their time stamps, and a plain read under "relatime" would
// mark every unread message read. Returns the descriptor or -1.
int open_read_noatime(const char* path);

// Directory part of a path ("." when it has none).
std::string dir_of(const std::string& path);

// Whether a program of that name can be run: a name with a slash as it is, else found in the
// directories of PATH ("/usr/bin:/bin" without one), as execvp looks for it.
bool program_exists(const std::string& name);

}  // namespace qu
