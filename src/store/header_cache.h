// A large folder's header cache: the records of its messages as they were last read from their
// files, in one file "headers" inside the folder's ".cache" directory. Opening the folder then
// costs one look at each message file's status (is it still the file the record was made from?)
// instead of opening and parsing it. The cache is derived data: a missing, foreign, damaged or
// stale one only means the messages are parsed again.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/records.h"

namespace qu {

// What tells a message file from any other, and from itself before a change: any write, a new
// status, new time stamps or a file put in its place gives a new change time or inode.
struct file_identity {
  uint64_t dev = 0, ino = 0, size = 0;
  int64_t mtime_sec = 0, mtime_nsec = 0, ctime_sec = 0, ctime_nsec = 0;
  bool operator==(const file_identity&) const = default;
};
file_identity identity_of(const struct stat& st);

// Whether a folder of `count` messages keeps a header cache ("mincache", default 512).
bool folder_keeps_cache(const folder_rec* folder, size_t count);
// The cache file of a folder: "<folder>/.cache/headers".
std::string header_cache_path(const folder_rec* folder);

class header_cache {
 public:
  // `now` is the time the folder's reading started: a file (or the directory's listing)
  // changed less than a moment before it is not kept, since a change in the same tick of the
  // file system's clock would not show.
  explicit header_cache(struct timespec now);
  ~header_cache();
  header_cache(const header_cache&) = delete;
  header_cache& operator=(const header_cache&) = delete;

  // Takes the bytes of a cache file. False (and an empty cache) for anything that is not a
  // whole, undamaged cache of this form.
  bool take(std::string bytes);
  // Maps the cache file; false when there is none or it is not usable.
  bool load(const std::string& path);

  // The record of message `num`, made as when its file was read, if the file is still that one
  // and was read the way the folder reads now (short or full header); otherwise null.
  msg_rec* restore(long num, const file_identity& id, folder_rec* folder);
  // Whether the cache taken has an entry for message `num`.
  bool has(long num) const { return find(num) != nullptr; }
  // The restored record of `num` goes into the next cache file as it was.
  void keep(long num);
  // A record just made from its file goes into the next cache file.
  void add(const msg_rec* msg, const file_identity& id);

  // The message numbers the folder directory held when the cache taken was made, if the
  // directory is still as it was then (no name added, removed or renamed since).
  bool listing(const file_identity& dir, std::vector<long>* nums) const;
  // The directory and its message numbers (lowest first) as read now, for the next cache.
  void set_listing(const file_identity& dir, const std::vector<long>& nums);

  size_t entries() const { return index_.size(); }
  // The numbers and file identities the cache taken holds, lowest number first.
  std::vector<std::pair<long, file_identity>> contents() const;
  // Whether the next cache file would differ from the one taken.
  bool changed() const { return added_ || kept_ != index_.size() || listing_changed_; }
  // Writes the next cache file beside the old one and renames it into place. False on failure.
  bool save(const std::string& path) const;
  // The bytes save would write (for tests and the fuzz target).
  std::string file_bytes() const;
  // A cache file of the given payload (the listing, then each entry's length word and bytes).
  static std::string framed(std::string_view payload);

 private:
  struct entry {
    long num;
    size_t at, len;  // the entry's bytes in the cache taken
  };
  const entry* find(long num) const;
  bool take_bytes(const char* data, size_t size);
  void release();

  struct timespec now_;
  const char* in_ = nullptr;  // the cache taken: owned_, or a mapping of the file
  size_t in_size_ = 0;
  std::string owned_;
  void* map_ = nullptr;
  std::vector<entry> index_;  // by number
  mutable size_t hint_ = 0;   // where find found the last one
  file_identity dir_;          // the listing of the cache taken
  std::vector<long> nums_;
  file_identity next_dir_;     // and of the next one
  std::vector<long> next_nums_;
  bool listing_changed_ = false;
  // The next cache: entries of the one taken, and entries made now (in added_), in order.
  struct piece {
    bool taken;
    size_t at, len;
  };
  std::vector<piece> out_;
  std::string added_bytes_;
  size_t kept_ = 0;
  bool added_ = false;
};

}  // namespace qu
