#include "store/header_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/digest.h"
#include "base/fileutil.h"
#include "config/cfgfile.h"
#include "store/fmail.h"

// The file: a first line naming the form, the payload's length and digest (64-bit words, this
// machine's order: the cache never leaves the machine that wrote it), the folder directory's
// identity and its message numbers when the cache was made, then one entry per message. An entry is its length (32 bits), the message number, the file's identity, the
// record's numbers and its texts (each a 32-bit length and the bytes), then the five address
// chains and the fields, each a count and its records in chain order.
namespace {

constexpr std::string_view kMagic = "QUENDA-HEADER-CACHE 2\n";
constexpr size_t kFrame = kMagic.size() + 16;
constexpr size_t kMaxEntry = 16u << 20;

class writer {
 public:
  explicit writer(std::string* out) : out_(out) {}
  void u8(unsigned v) { out_->push_back(static_cast<char>(v)); }
  void u32(uint32_t v) { out_->append(reinterpret_cast<const char*>(&v), sizeof v); }
  void u64(uint64_t v) { out_->append(reinterpret_cast<const char*>(&v), sizeof v); }
  void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
  void text(std::string_view s) {
    u32(static_cast<uint32_t>(s.size()));
    out_->append(s.data(), s.size());
  }
  void addresses(const addr_rec* a) {
    uint32_t n = 0;
    for (const addr_rec* p = a; p; p = p->next) ++n;
    u32(n);
    for (; a; a = a->next) {
      u32(static_cast<uint32_t>(a->num_addr));
      text(a->addr);
      text(a->name);
      text(a->comment);
    }
  }
  void fields(const field_rec* f) {
    uint32_t n = 0;
    for (const field_rec* p = f; p; p = p->next) ++n;
    u32(n);
    for (; f; f = f->next) {
      u32(static_cast<uint32_t>(f->f_num));
      text(f->f_name);
      text(f->f_line);
    }
  }

 private:
  std::string* out_;
};

// Reads what writer wrote; every read is checked against the end, and a failed one leaves the
// reader failed (all later reads give zero and empty).
class reader {
 public:
  reader(const char* p, size_t n) : p_(p), end_(p + n) {}
  bool ok() const { return ok_; }
  bool at_end() const { return p_ == end_; }
  size_t left() const { return static_cast<size_t>(end_ - p_); }
  template <typename T>
  T get() {
    T v{};
    if (!take(sizeof v)) return v;
    std::memcpy(&v, p_ - sizeof v, sizeof v);
    return v;
  }
  uint32_t u32() { return get<uint32_t>(); }
  uint64_t u64() { return get<uint64_t>(); }
  int64_t i64() { return static_cast<int64_t>(get<uint64_t>()); }
  unsigned u8() { return get<unsigned char>(); }
  std::string_view text() {
    uint32_t n = u32();
    if (!take(n)) return {};
    return {p_ - n, n};
  }
  // A count of items each at least `least` bytes long, which must fit in what is left.
  uint32_t count(size_t least) {
    uint32_t n = u32();
    if (ok_ && n > static_cast<size_t>(end_ - p_) / least) ok_ = false;
    return ok_ ? n : 0;
  }

 private:
  bool take(size_t n) {
    if (!ok_ || static_cast<size_t>(end_ - p_) < n) {
      ok_ = false;
      return false;
    }
    p_ += n;
    return true;
  }
  const char* p_;
  const char* end_;
  bool ok_ = true;
};

struct entry_head {
  long num = 0;
  qu::file_identity id;
  unsigned msg_flags = 0;
};

qu::file_identity read_identity(reader& r) {
  qu::file_identity id;
  id.dev = r.u64();
  id.ino = r.u64();
  id.size = r.u64();
  id.mtime_sec = r.i64();
  id.mtime_nsec = r.i64();
  id.ctime_sec = r.i64();
  id.ctime_nsec = r.i64();
  return id;
}

void write_identity(writer& w, const qu::file_identity& id) {
  w.u64(id.dev);
  w.u64(id.ino);
  w.u64(id.size);
  w.i64(id.mtime_sec);
  w.i64(id.mtime_nsec);
  w.i64(id.ctime_sec);
  w.i64(id.ctime_nsec);
}

entry_head read_head(reader& r) {
  entry_head h;
  h.num = static_cast<long>(r.i64());
  h.id = read_identity(r);
  h.msg_flags = r.u32();
  return h;
}

// Whether something changed less than a moment before `now` (see header_cache's constructor).
bool changed_just_now(const qu::file_identity& id, const struct timespec& now) {
  int64_t margin_ns = id.ctime_nsec == 0 ? 1000000000 : 50000000;
  int64_t age_ns = (static_cast<int64_t>(now.tv_sec) - id.ctime_sec) * 1000000000 +
                   (static_cast<int64_t>(now.tv_nsec) - id.ctime_nsec);
  return age_ns < margin_ns;
}

constexpr size_t kLeastAddress = 4 + 3 * 4;
constexpr size_t kLeastField = 4 + 2 * 4;

// Reads the record part of an entry into a header; false when the bytes are not a whole record.
bool read_record(reader& r, msg_head* h) {
  unsigned long header_len = r.u64();
  time_t snt = static_cast<time_t>(r.i64()), rcv = static_cast<time_t>(r.i64());
  unsigned flags = r.u32();
  bool mime = r.u8() != 0;
  std::string_view subject = r.text(), keys = r.text();
  if (h) {
    h->header_len = header_len;
    h->snt_time = snt;
    h->rcv_time = rcv;
    h->flags = flags;
    h->mime_type = mime;
    if (!subject.empty()) h->subject.assign(subject.data(), subject.size());
    if (!keys.empty()) h->thread_keys.assign(keys.data(), keys.size());
  }
  addr_rec** chains[5] = {};
  if (h) {
    chains[0] = &h->from;
    chains[1] = &h->to;
    chains[2] = &h->sender;
    chains[3] = &h->cc;
    chains[4] = &h->bcc;
  }
  for (auto* chain : chains) {
    uint32_t n = r.count(kLeastAddress);
    addr_rec** link = chain;
    for (uint32_t i = 0; i < n && r.ok(); ++i) {
      int num = static_cast<int>(r.u32());
      std::string_view addr = r.text(), name = r.text(), comment = r.text();
      if (!link || !r.ok()) continue;
      auto* a = new (std::nothrow) addr_rec;
      if (!a) return false;
      a->num_addr = num;
      if (!addr.empty()) a->addr.assign(addr.data(), addr.size());
      if (!name.empty()) a->name.assign(name.data(), name.size());
      if (!comment.empty()) a->comment.assign(comment.data(), comment.size());
      *link = a;
      link = &a->next;
    }
  }
  uint32_t n = r.count(kLeastField);
  field_rec** link = h ? &h->other_fields : nullptr;
  for (uint32_t i = 0; i < n && r.ok(); ++i) {
    int num = static_cast<int>(r.u32());
    std::string_view name = r.text(), line = r.text();
    if (!link || !r.ok()) continue;
    auto* f = new (std::nothrow) field_rec;
    if (!f) return false;
    f->f_num = num;
    if (!name.empty()) f->f_name.assign(name.data(), name.size());
    if (!line.empty()) f->f_line.assign(line.data(), line.size());
    *link = f;
    link = &f->next;
  }
  return r.ok();
}


// A run killed while writing a cache leaves its private copy behind: copies (names beginning
// with `prefix`) not changed for a minute are removed. A younger one may be another run's.
void remove_stale_copies(const std::string& dir, const std::string& prefix, struct timespec now) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_mtim.tv_sec < now.tv_sec - 60)
      ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace

namespace qu {

file_identity identity_of(const struct stat& st) {
  file_identity id;
  id.dev = static_cast<uint64_t>(st.st_dev);
  id.ino = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
  id.mtime_sec = st.st_mtim.tv_sec;
  id.mtime_nsec = st.st_mtim.tv_nsec;
  id.ctime_sec = st.st_ctim.tv_sec;
  id.ctime_nsec = st.st_ctim.tv_nsec;
  return id;
}

bool folder_keeps_cache(const folder_rec* folder, size_t count) {
  if (!folder || (folder->status & F_TYPE_MASK) != F_MH) return false;
  return (folder->status & FF_CACHED) ||
         count > static_cast<size_t>(std::max(0, b_getcfg_int(nullptr, "mincache", 512)));
}

std::string header_cache_path(const folder_rec* folder) {
  return folder->fold_path + "/.cache/headers";
}

header_cache::header_cache(struct timespec now) : now_(now) {}

header_cache::~header_cache() { release(); }

void header_cache::release() {
  if (map_) ::munmap(map_, in_size_);
  map_ = nullptr;
  owned_.clear();
  in_ = nullptr;
  in_size_ = 0;
  index_.clear();
  dir_ = {};
  nums_.clear();
  kept_ = 0;
}

bool header_cache::take(std::string bytes) {
  release();
  owned_ = std::move(bytes);
  if (take_bytes(owned_.data(), owned_.size())) return true;
  owned_.clear();
  return false;
}

bool header_cache::load(const std::string& path) {
  release();
  unique_fd fd(open_read_noatime(path.c_str()));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size < static_cast<off_t>(kFrame))
    return false;
  // The cache is only ever replaced by renaming a new one onto it, never rewritten in place, so
  // a mapping of it stays whole.
  size_t size = static_cast<size_t>(st.st_size);
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (p == MAP_FAILED) return false;
  map_ = p;
  in_size_ = size;
  if (take_bytes(static_cast<const char*>(p), size)) return true;
  release();
  return false;
}

bool header_cache::take_bytes(const char* data, size_t size) {
  std::string_view bytes(data, size);
  if (size < kFrame || bytes.substr(0, kMagic.size()) != kMagic) return false;
  uint64_t len = 0, sum = 0;
  std::memcpy(&len, data + kMagic.size(), sizeof len);
  std::memcpy(&sum, data + kMagic.size() + 8, sizeof sum);
  std::string_view payload = bytes.substr(kFrame);
  if (len != payload.size() || digest64(payload) != sum) return false;
  reader listing(payload.data(), payload.size());
  file_identity dir = read_identity(listing);
  std::vector<long> nums(listing.count(8));
  for (long& n : nums) n = static_cast<long>(listing.i64());
  if (!listing.ok()) return false;
  for (size_t i = 0; i < nums.size(); ++i)
    if (nums[i] <= 0 || (i && nums[i] <= nums[i - 1])) return false;
  std::vector<entry> index;
  for (size_t at = size - listing.left(); at < size;) {
    reader r(data + at, size - at);
    uint32_t n = r.u32();
    if (!r.ok() || n > kMaxEntry || n > size - at - 4) return false;
    reader body(data + at + 4, n);
    entry_head h = read_head(body);
    if (!body.ok() || h.num <= 0) return false;  // the record is read (and checked) on restore
    index.push_back({h.num, at + 4, n});
    at += 4 + static_cast<size_t>(n);
  }
  std::sort(index.begin(), index.end(),
            [](const entry& a, const entry& b) { return a.num < b.num; });
  for (size_t i = 1; i < index.size(); ++i)
    if (index[i].num == index[i - 1].num) return false;
  in_ = data;
  in_size_ = size;
  index_ = std::move(index);
  dir_ = dir;
  nums_ = std::move(nums);
  return true;
}

bool header_cache::listing(const file_identity& dir, std::vector<long>* nums) const {
  if (dir_.ino == 0 || !(dir_ == dir)) return false;
  *nums = nums_;
  return true;
}

void header_cache::set_listing(const file_identity& dir, const std::vector<long>& nums) {
  next_dir_ = changed_just_now(dir, now_) ? file_identity{} : dir;
  next_nums_ = nums;
  listing_changed_ = !(next_dir_ == dir_) || next_nums_ != nums_;
}

const header_cache::entry* header_cache::find(long num) const {
  // A folder is read from its highest number down: the entry before the last one found is the
  // likely one.
  if (hint_ < index_.size() && index_[hint_].num == num) return &index_[hint_];
  if (hint_ > 0 && hint_ <= index_.size() && index_[hint_ - 1].num == num) return &index_[--hint_];
  auto it = std::lower_bound(index_.begin(), index_.end(), num,
                             [](const entry& e, long n) { return e.num < n; });
  if (it == index_.end() || it->num != num) return nullptr;
  hint_ = static_cast<size_t>(it - index_.begin());
  return &*it;
}

msg_rec* header_cache::restore(long num, const file_identity& id, folder_rec* folder) {
  const entry* e = find(num);
  if (!e || !folder) return nullptr;
  reader r(in_ + e->at, e->len);
  entry_head h = read_head(r);
  unsigned short_mode = (folder->status & FF_SHORT_HEADERS) ? MF_SHORT_HEADER : 0;
  if (!(h.id == id) || (h.msg_flags & MF_SHORT_HEADER) != short_mode) return nullptr;
  msg_rec* msg = new (std::nothrow) msg_rec;
  msg_head* head = msg ? new (std::nothrow) msg_head : nullptr;
  if (!head) {
    delete msg;
    return nullptr;
  }
  local_message(msg);
  msg->flags = h.msg_flags;
  msg->msg_len = static_cast<unsigned long>(id.size);
  msg->num = num;
  msg->msg_uid = num;
  msg->folder = folder;
  msg->header = head;
  if (!read_record(r, head) || !r.at_end()) {
    discard_message(msg);
    return nullptr;
  }
  return msg;
}

void header_cache::keep(long num) {
  const entry* e = find(num);
  if (!e) return;
  out_.push_back({true, e->at - 4, e->len + 4});  // with its length word
  ++kept_;
}

void header_cache::add(const msg_rec* msg, const file_identity& id) {
  added_ = true;
  if (!msg || !msg->header || msg->num <= 0) return;
  // A file changed in the same tick of the file system's clock as a later change would carry
  // the same change time: only files older than a moment are kept (a second where the file
  // system keeps whole seconds only).
  if (changed_just_now(id, now_)) return;
  std::string body;
  writer w(&body);
  w.i64(msg->num);
  write_identity(w, id);
  w.u32(msg->flags);
  const msg_head* h = msg->header;
  w.u64(h->header_len);
  w.i64(static_cast<int64_t>(h->snt_time));
  w.i64(static_cast<int64_t>(h->rcv_time));
  w.u32(h->flags);
  w.u8(h->mime_type ? 1 : 0);
  w.text(h->subject);
  w.text(h->thread_keys);
  for (const addr_rec* chain : {h->from, h->to, h->sender, h->cc, h->bcc}) w.addresses(chain);
  w.fields(h->other_fields);
  if (body.size() > kMaxEntry) return;
  size_t at = added_bytes_.size();
  writer(&added_bytes_).u32(static_cast<uint32_t>(body.size()));
  added_bytes_ += body;
  out_.push_back({false, at, added_bytes_.size() - at});
}

std::string header_cache::file_bytes() const {
  size_t total = 0;
  for (const piece& p : out_) total += p.len;
  std::string payload;
  payload.reserve(total + 64 + 8 * next_nums_.size());
  writer w(&payload);
  write_identity(w, next_dir_);
  w.u32(static_cast<uint32_t>(next_nums_.size()));
  for (long n : next_nums_) w.i64(n);
  for (const piece& p : out_)
    payload.append((p.taken ? in_ : added_bytes_.data()) + p.at, p.len);
  return framed(payload);
}

std::string header_cache::framed(std::string_view payload) {
  std::string out(kMagic);
  uint64_t len = payload.size(), sum = digest64(payload);
  out.append(reinterpret_cast<const char*>(&len), sizeof len);
  out.append(reinterpret_cast<const char*>(&sum), sizeof sum);
  out += payload;
  return out;
}

std::vector<std::pair<long, file_identity>> header_cache::contents() const {
  std::vector<std::pair<long, file_identity>> r;
  for (const entry& e : index_) {
    reader rd(in_ + e.at, e.len);
    r.emplace_back(e.num, read_head(rd).id);
  }
  return r;
}

bool header_cache::save(const std::string& path) const {
  std::string bytes = file_bytes();
  size_t slash = path.rfind('/');
  if (slash != std::string::npos) {
    std::string dir = path.substr(0, slash);
    ::mkdir(dir.c_str(), 0700);  // gone meanwhile
    remove_stale_copies(dir, path.substr(slash + 1) + ".", now_);
  }
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return false;
  bool ok = write_all(fd, bytes.data(), bytes.size());
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

}  // namespace qu
