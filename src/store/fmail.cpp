// Reading, mapping, creating and rewriting message files.
#include "store/fmail.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <cctype>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <charconv>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "base/fileutil.h"
#include "base/report.h"
#include "config/cfgfile.h"
#include "store/fmail_private.h"
#include "store/header_cache.h"
#include "store/ops.h"
#include "store/header.h"

namespace {

constexpr long FIRST_MAP = 2048;

constexpr qu::message_ops local_ops = {
    .mdelete = delete_message,
    .print = print_message,
    .print_body = print_message_body,
    .get_text = get_message_text,
    .get_header = get_message_header,
    .free_text = free_message_text,
    .get_file = get_msg_file,
    .update = update_message,
};

// Parses the header of an open message file, mapping its start and growing the mapping only
// while a line does not fit. The cursor the caller had is restored afterwards.
msg_head* parse_file_header(int fd, long size, unsigned flags, const char* path) {
  // Nearly every header fits in the first 4 KB: one read of them costs far less than setting up
  // and tearing down a mapping. A longer header is parsed again from a growing mapping.
  {
    char buf[4096];
    ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    if (n > 0) {
      qu::mm_state saved = qu::mm_save();
      qu::mm_attach(buf, n, n, 0, -1);
      int ended = 0;
      msg_head* h = get_msg_header(-1, flags, &ended);
      qu::mm_detach();
      qu::mm_restore(saved);
      if (h && (ended || n == size)) return h;
      if (h) {
        msg_rec partial;
        partial.header = h;
        discard_message_header(&partial);
      }
    }
  }
  long first = size < FIRST_MAP ? size : FIRST_MAP;
  void* p = ::mmap(nullptr, static_cast<size_t>(first), PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) {
    display_msg(MSG_WARN, "mmap failed on", "%s", path);
    return nullptr;
  }
  qu::mm_state saved = qu::mm_save();
  qu::mm_attach(static_cast<char*>(p), first, size, 0, fd);
  msg_head* h = get_msg_header(fd, flags, nullptr);
  qu::mm_detach();
  qu::mm_restore(saved);
  return h;
}

bool folder_is_readonly(folder_rec* f) { return f && (f->status & FF_READONLY); }

// Whether the header (its first header_len bytes) holds a status line of ours.
bool has_status_line(int fd, unsigned long header_len) {
  std::string text(std::min<unsigned long>(header_len, MAX_MSG_LEN), '\0');
  ssize_t n = ::pread(fd, text.data(), text.size(), 0);
  if (n <= 0) return false;
  text.resize(static_cast<size_t>(n));
  for (size_t at = 0; at < text.size();) {
    if (text.compare(at, 12, "QUENDAstatus") == 0) return true;
    size_t lf = text.find('\n', at);
    if (lf == std::string::npos) break;
    at = lf + 1;
  }
  return false;
}

}  // namespace

namespace qu {

folder_rec* msg_folder(msg_rec* msg) { return msg && msg->folder ? msg->folder : ftemp; }

std::string msg_path(folder_rec* folder, long num) {
  if (!folder || num < 0) return {};
  return folder->fold_path + "/" + std::to_string(num);
}

void read_state_times(bool unread, struct timespec times[2]) {
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[1] = times[0];
  times[unread ? 0 : 1].tv_sec -= 1;
}

bool touch_file(const char* path, bool unread) {
  struct timespec times[2];
  read_state_times(unread, times);
  return ::utimensat(AT_FDCWD, path, times, 0) == 0;
}

// Reads the lines of a header up to its empty line; the offset just past it, or -1.
long header_end(int fd) {
  FILE* fp = ::fdopen(::dup(fd), "r");
  if (!fp) return -1;
  ::fseek(fp, 0, SEEK_SET);
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  long pos = 0;
  while ((n = ::getline(&line, &cap, fp)) > 0) {
    pos += n;
    if ((n == 1 && line[0] == '\n') || (n == 2 && line[0] == '\r' && line[1] == '\n')) break;
  }
  std::free(line);
  std::fclose(fp);
  return pos;
}

}  // namespace qu

msg_rec* local_message(msg_rec* msg) {
  if (!msg) return nullptr;
  qu::bind_ops(msg, local_ops);
  msg->msg_uid = 0;
  msg->flags |= M_MH;
  return msg;
}

const qu::message_ops& qu::local_message_ops() { return local_ops; }

const char* get_msg_file(msg_rec* msg) {
  static std::string path;
  if (!msg || msg->num < 0) return nullptr;
  folder_rec* f = qu::msg_folder(msg);
  if (!f) return nullptr;
  path = qu::msg_path(f, msg->num);
  return path.c_str();
}

bool msg_too_big(msg_rec* msg) {
  if (!msg || msg->msg_len <= static_cast<unsigned long>(MAX_MSG_LEN)) return false;
  const char* path = msg->has_op(&qu::message_ops::get_file) ? msg->get_file(msg) : nullptr;
  display_msg(MSG_WARN, "Message is too big", "len(%s) > %d Kb", path ? path : "?",
              static_cast<int>(MAX_MSG_LEN / 1024));
  return true;
}

void touch_message(msg_rec* msg) {
  const char* path = get_msg_file(msg);
  if (!path) return;
  qu::touch_file(path, (msg->flags & MF_UNREAD) != 0);
}

namespace {

// A fresh record of message `num` of a local folder, `len` bytes long, with no header yet.
msg_rec* new_local_message(folder_rec* folder, long num, unsigned long len) {
  msg_rec* msg = new (std::nothrow) msg_rec;
  if (!msg) {
    display_msg(MSG_WARN, "malloc", "malloc failed");
    return nullptr;
  }
  local_message(msg);
  msg->flags = M_MH | ((folder->status & FF_SHORT_HEADERS) ? MF_SHORT_HEADER : 0);
  msg->msg_len = len;
  msg->num = num;
  msg->msg_uid = num;
  msg->folder = folder;
  return msg;
}

}  // namespace

msg_rec* get_message(long num, folder_rec* folder) { return qu::get_message_at(-1, num, folder); }

namespace {

// The read state lives in the time stamps; the status header is the authority. A message
// written by another MH-style tool has no status header: its time stamps tell (a read-only
// view shows the header as it is). False, with nothing changed, when the answer needs the
// file's text and there is no open file (fd < 0).
bool settle_read_state(msg_rec* msg, const struct stat& st, int fd) {
  folder_rec* folder = msg->folder;
  bool read_by_times = st.st_atim.tv_sec != st.st_mtim.tv_sec
                           ? st.st_atim.tv_sec > st.st_mtim.tv_sec
                           : st.st_atim.tv_nsec > st.st_mtim.tv_nsec;
  // An unread mark kept from an earlier reading may have come from the times alone: a file
  // read since (by another program: only its access time moved) is read now, and a read-only
  // folder goes by the header only. Whether the status header says unread is in the file's text.
  if (fd < 0 && (msg->flags & MF_UNREAD) && (read_by_times || folder_is_readonly(folder)))
    return false;
  if (!read_by_times && !(msg->flags & MF_UNREAD) && !folder_is_readonly(folder)) {
    if (fd < 0) return false;
    if (!has_status_line(fd, msg->header->header_len)) {
      msg->flags |= MF_UNREAD;
      msg->header->flags |= MF_UNREAD;
    }
  }
  bool read_by_flags = !(msg->flags & MF_UNREAD);
  if (read_by_times != read_by_flags && !folder_is_readonly(folder)) touch_message(msg);
  return true;
}

}  // namespace

msg_rec* qu::get_message_at(int dir_fd, long num, folder_rec* folder, header_cache* cache) {
  if (!folder) folder = ftemp;
  if (!folder || num < 0) return nullptr;
  // Opened by name in the folder's open directory, the file costs no walk of its whole path;
  // the path itself is made only for a message to the user.
  std::string path;
  int raw;
  if (dir_fd >= 0) {
    char name[24];
    auto r = std::to_chars(name, name + sizeof name - 1, num);
    *r.ptr = '\0';
    raw = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOATIME);
    if (raw < 0 && errno == EPERM) raw = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC);
  } else {
    path = qu::msg_path(folder, num);
    raw = qu::open_read_noatime(path.c_str());
  }
  qu::unique_fd fd(raw);
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0) {
    if (path.empty()) path = qu::msg_path(folder, num);
    display_msg(MSG_WARN, "Can not stat message", "Maybe it's locked. %s", path.c_str());
    return nullptr;
  }
  if (!S_ISREG(st.st_mode) || st.st_size == 0) return nullptr;

  msg_rec* msg = new_local_message(folder, num, static_cast<unsigned long>(st.st_size));
  if (!msg) return nullptr;

  if (path.empty() && st.st_size > 4096) path = qu::msg_path(folder, num);  // for a warning
  msg->header = parse_file_header(fd.get(), st.st_size, msg->flags, path.c_str());
  if (!msg->header) {
    delete msg;
    return nullptr;
  }
  // A send scheduled in the file is not carried out: only a request made in this run sends mail
  // (a status from an earlier run or from outside must not make the next folder update send).
  // The next status write drops it from the file.
  msg->flags |= msg->header->flags & ~MF_SEND;
  settle_read_state(msg, st, fd.get());
  // As settled: a file whose times were set just now has a new identity and is read again.
  if (cache) cache->add(msg, identity_of(st));
  return msg;
}

msg_rec* qu::get_message_cached(int dir_fd, long num, folder_rec* folder, header_cache& cache) {
  if (dir_fd >= 0 && folder && num > 0 && cache.has(num)) {
    char name[24];
    *std::to_chars(name, name + sizeof name - 1, num).ptr = '\0';
    struct stat st;
    if (::fstatat(dir_fd, name, &st, 0) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      if (msg_rec* msg = cache.restore(num, identity_of(st), folder)) {
        if (settle_read_state(msg, st, -1)) {
          cache.keep(num);
          return msg;
        }
        discard_message(msg);
      }
    }
  }
  return get_message_at(dir_fd, num, folder, &cache);
}

msg_rec* get_message_from_text(std::string_view text, long num, folder_rec* folder) {
  if (!folder) folder = ftemp;
  if (!folder || num < 0 || text.empty()) return nullptr;
  msg_rec* msg = new_local_message(folder, num, static_cast<unsigned long>(text.size()));
  if (!msg) return nullptr;
  {
    // The parser reads through the mapping state; the text stands in for a mapped file.
    qu::mm_state saved = qu::mm_save();
    long n = static_cast<long>(text.size());
    qu::mm_attach(const_cast<char*>(text.data()), n, n, 0, -1);
    int ended = 0;
    msg->header = get_msg_header(-1, msg->flags, &ended);
    qu::mm_detach();
    qu::mm_restore(saved);
  }
  if (!msg->header) {
    delete msg;
    return nullptr;
  }
  msg->flags |= msg->header->flags & ~MF_SEND;  // as get_message: a scheduled send is dropped
  return msg;
}

int get_message_header(msg_rec* msg) {
  if (!msg || !(msg->flags & MF_SHORT_HEADER)) return 0;
  msg->flags &= ~MF_MODIFIED;
  // The flags in memory stay the authority: a status change not yet written is written by the
  // next update. (Writing it first could need the full header again, and so this function.)
  const unsigned persistent = msg->flags & MF_PERSISTENT_MASK;
  const char* p = msg->has_op(&qu::message_ops::get_file) ? msg->get_file(msg) : nullptr;
  if (!p) return -1;
  std::string path = p;
  qu::unique_fd fd(qu::open_read_noatime(path.c_str()));
  if (!fd) {
    display_msg(MSG_WARN, "Can not open message file", "%s", path.c_str());
    return -1;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    display_msg(MSG_WARN, "Can not stat message file", "%s", path.c_str());
    return -1;
  }
  if (st.st_size == 0) return -1;
  msg_head* h =
      parse_file_header(fd.get(), st.st_size, 0, path.c_str());
  if (!h) return -1;
  // What the file holds was settled when it was first read (a file without our status line
  // counts by its time stamps); the new parse knows only the status line.
  if (msg->header)
    h->flags = (h->flags & ~MF_PERSISTENT_MASK) | (msg->header->flags & MF_PERSISTENT_MASK);
  discard_message_header(msg);
  msg->header = h;
  msg->flags = (msg->flags & ~(MF_PERSISTENT_MASK | MF_SHORT_HEADER)) | persistent;
  return 0;
}

int get_message_text(msg_rec* msg, const msg_range* range, long maximum) {
  if (!msg) return -1;
  if (msg->msg_body || msg->msg_len == 0) return 0;
  if (msg->has_op(&qu::message_ops::get_header)) msg->get_header(msg);
  const char* p = msg->has_op(&qu::message_ops::get_file) ? msg->get_file(msg) : nullptr;
  if (!p) return -1;
  std::string path = p;
  qu::unique_fd fd(qu::open_read_noatime(path.c_str()));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0) {
    display_msg(MSG_WARN, "get_message_text", "Can not open %s", path.c_str());
    return -1;
  }
  long size = st.st_size;
  long start = 0, end = size;
  if (range) {
    if (range->start == range->end) return 0;
    if (range->start > range->end || range->start > static_cast<long>(msg->msg_len) ||
        range->start < 0)
      return -1;
    long page = ::sysconf(_SC_PAGESIZE);
    start = range->start / page * page;
    end = range->end < size ? range->end : size;
  }
  if (end <= start) return 0;  // the file shrank under us: nothing to map
  long len = end - start;
  if (maximum > 0 && maximum <= len) len = maximum;
  void* m = ::mmap(nullptr, static_cast<size_t>(len), PROT_READ, MAP_PRIVATE, fd.get(), start);
  if (m == MAP_FAILED) {
    display_msg(MSG_WARN, "get_message_text", "mmap failed");
    return -1;
  }
  msg->msg_body = static_cast<char*>(m);
  msg->msg_body_len = static_cast<unsigned long>(len);
  qu::mm_attach(msg->msg_body, len, len, start, -1);
  return 0;
}

void free_message_text(msg_rec* msg) {
  if (!msg || !msg->msg_body) return;
  if (mmsg == msg->msg_body) qu::mm_detach();
  ::munmap(msg->msg_body, msg->msg_body_len);
  msg->msg_body = nullptr;
  msg->msg_body_len = 0;
}

int update_message(msg_rec* msg) {
  if (!msg || !msg->header) return -1;
  if (!(msg->flags & MF_MODIFIED)) {
    update_message_status(msg);
    return 0;
  }
  const char* p = get_msg_file(msg);
  if (!p) return -1;
  std::string path = p;
  // the full header first, so that a short one does not lose its other fields
  if ((msg->flags & MF_SHORT_HEADER) && msg->has_op(&qu::message_ops::get_header)) {
    unsigned keep = msg->flags & MF_PERSISTENT_MASK;
    msg->get_header(msg);
    msg->flags = (msg->flags & ~MF_PERSISTENT_MASK) | keep;
  }
  msg->flags &= ~MF_MODIFIED;
  // A failed write leaves the change pending, so that the next update still writes it.
  const unsigned old_header_flags = msg->header->flags;
  auto failed = [&](const char* fmt) {
    display_msg(MSG_WARN, "update", fmt, path.c_str());
    msg->flags |= MF_MODIFIED;
    msg->header->flags = old_header_flags;
    return -1;
  };
  msg->header->flags = msg->flags & MF_PERSISTENT_MASK;
  if (msg->has_op(&qu::message_ops::free_text)) msg->free_text(msg);

  qu::atomic_file out;
  if (!out.open(path)) return failed("Can not open file %s");
  FILE* fp = out.stream();
  if (print_message_header(msg, fp) != 0) return failed("Can not update message");
  long new_hlen = std::ftell(fp);
  if (new_hlen < 0 || !msg->has_op(&qu::message_ops::print_body) || msg->print_body(msg, fp) != 0)
    return failed("Can not update message");
  long total = std::ftell(fp);
  if (total < 0 || !out.commit()) return failed("Can not update message");
  msg->header->header_len = static_cast<unsigned long>(new_hlen);
  msg->msg_len = static_cast<unsigned long>(total);
  touch_message(msg);
  return 0;
}

namespace {

// Where the status line of the file lies when it is in exactly the program's own form and the
// only one: the offset of its four digits, else -1.
long own_status_digits(int fd) {
  FILE* fp = ::fdopen(::dup(fd), "r");
  if (!fp) return -1;
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  long pos = 0, digits = -1;
  int status_lines = 0;
  static const char name[] = "QUENDAstatus";
  const size_t nl = sizeof name - 1;
  while ((n = ::getline(&line, &cap, fp)) > 0) {
    std::string_view l(line, static_cast<size_t>(n));
    if (l == "\n" || l == "\r\n") break;
    if (l.size() >= nl && strncasecmp(line, name, nl) == 0) {
      ++status_lines;
      std::string_view rest = l.substr(nl);
      bool own = l.substr(0, nl) == name && rest.size() >= 6 && rest.substr(0, 2) == ": ";
      if (own) {
        for (size_t i = 2; i < 6; ++i)
          if (!std::isxdigit(static_cast<unsigned char>(rest[i]))) own = false;
        std::string_view end = rest.substr(6);
        if (end != "" && end != "\n" && end != "\r\n") own = false;
      }
      if (own && status_lines == 1) digits = pos + static_cast<long>(nl) + 2;
    }
    pos += n;
  }
  std::free(line);
  std::fclose(fp);
  return status_lines == 1 ? digits : -1;
}

}  // namespace

void update_message_status(msg_rec* msg) {
  if (!msg || !msg->header) return;
  if ((msg->flags & MF_PERSISTENT_MASK) == (msg->header->flags & MF_PERSISTENT_MASK)) return;
  const char* p = get_msg_file(msg);
  if (!p) return;
  std::string path = p;
  long at = -1;
  {
    qu::unique_fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) {
      display_msg(MSG_WARN, "update", "Can not open file %s", path.c_str());
      return;
    }
    at = own_status_digits(fd.get());
    if (at >= 0) {
      char digits[8];
      std::snprintf(digits, sizeof digits, "%04X", msg->flags & MF_PERSISTENT_MASK);
      if (::pwrite(fd.get(), digits, 4, at) != 4) {
        display_msg(MSG_WARN, "update", "Can not update message");
        return;
      }
    }
  }
  if (at < 0) {
    // no status line in the program's form: rewrite the whole file
    msg->flags |= MF_MODIFIED;
    update_message(msg);
    return;
  }
  msg->header->flags = msg->flags & MF_PERSISTENT_MASK;
  touch_message(msg);
}

void update_message_length(msg_rec* msg) {
  const char* p = msg ? get_msg_file(msg) : nullptr;
  if (!p || !msg->header) return;
  qu::unique_fd fd(qu::open_read_noatime(p));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0) return;
  long hl = qu::header_end(fd.get());
  if (hl >= 0) msg->header->header_len = static_cast<unsigned long>(hl);
  msg->msg_len = static_cast<unsigned long>(st.st_size);
}

namespace {

// Writes the header and then `body` (a writer of the new body) beside the message file and
// renames it into place.
template <class Body>
int rewrite_with_body(msg_rec* msg, Body body) {
  const char* p = get_msg_file(msg);
  if (!p || !msg->header) return -1;
  std::string path = p;
  if (msg->has_op(&qu::message_ops::free_text)) msg->free_text(msg);
  qu::atomic_file out;
  if (!out.open(path)) {
    display_msg(MSG_WARN, "update", "Can not open file %s", path.c_str());
    return -1;
  }
  msg->header->flags = msg->flags & MF_PERSISTENT_MASK;
  if (print_message_header(msg, out.stream()) != 0) {
    display_msg(MSG_WARN, "update", "Can not update message");
    return -1;
  }
  long hl = std::ftell(out.stream());
  if (!body(out.stream())) return -1;
  long total = std::ftell(out.stream());
  if (hl < 0 || total < 0 || !out.commit()) {
    display_msg(MSG_WARN, "update", "Can not update message");
    return -1;
  }
  msg->header->header_len = static_cast<unsigned long>(hl);
  msg->msg_len = static_cast<unsigned long>(total);
  msg->flags &= ~MF_MODIFIED;
  touch_message(msg);
  return 0;
}

}  // namespace

int set_message_text(msg_rec* msg, const char* path) {
  if (!msg || !path) return -1;
  FILE* src = std::fopen(path, "r");
  if (!src) {
    display_msg(MSG_WARN, "Can not open file", "%s", path);
    return -1;
  }
  int r = rewrite_with_body(msg, [&](FILE* out) {
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, src)) > 0)
      if (std::fwrite(buf, 1, n, out) != n) break;
    if (std::ferror(src) || std::ferror(out)) {
      display_msg(MSG_WARN, "update", "Can not update message");
      return false;
    }
    return true;
  });
  std::fclose(src);
  return r;
}

int update_message_text(msg_rec* msg, const char* text) {
  if (!msg || !text) return -1;
  return rewrite_with_body(msg, [&](FILE* out) {
    size_t n = std::strlen(text);
    if (std::fwrite(text, 1, n, out) != n) {
      display_msg(MSG_WARN, "update", "Can not update message");
      return false;
    }
    return true;
  });
}

long calc_msg_len(msg_rec* msg) {
  const char* p = msg && msg->has_op(&qu::message_ops::get_file) ? msg->get_file(msg) : nullptr;
  if (!p) return -1;
  FILE* fp = std::fopen(p, "r");
  if (!fp) return -1;
  long len = 0;
  int c, prev = 0;
  while ((c = std::getc(fp)) != EOF) {
    if (c == '\n' && prev != '\r') ++len;
    ++len;
    prev = c;
  }
  bool bad = std::ferror(fp);
  std::fclose(fp);
  return bad ? -1 : len;
}

void set_flags_by_status(msg_rec* msg) {
  if (msg) set_flags_by_status(msg, find_field(msg, "Status"));
}

void set_flags_by_status(msg_rec* msg, field_rec* f) {
  if (!msg) return;
  msg->flags |= MF_UNREAD;
  if (!f) return;
  for (size_t i = 0; i < f->f_line.size(); ++i) {
    char c = f->f_line[i];
    if (c == 'R')
      msg->flags &= ~MF_UNREAD;
    else if (c == 'U')
      msg->flags |= MF_UNREAD;
    else if (c == 'O' && i == 0)
      msg->flags |= MF_UNREAD;
  }
  delete_field(msg, f);
}

void set_status_by_flags(msg_rec* msg) {
  if (!msg) return;
  while (field_rec* f = find_field(msg, "Status")) delete_field(msg, f);
  add_field(msg, "Status", (msg->flags & MF_UNREAD) ? "O" : "RO");
}

const char* get_temp_file(const char* prefix) { return get_temp_file(prefix, ""); }

const char* get_temp_file(const char* prefix, const char* suffix) {
  static std::string path;
  const char* dir = std::getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  std::string name = std::string("quenda") + (prefix && *prefix ? prefix : "mail");
  for (char& c : name)
    if (c == '/') c = '_';
  std::string ending = suffix ? suffix : "";
  for (char& c : ending)
    if (c == '/') c = '_';
  int fd = qu::make_private_temp(dir, name, ending, &path);
  if (fd < 0) {
    display_msg(MSG_WARN, "temp file", "Can not create a temporary file in %s", dir);
    return nullptr;
  }
  ::close(fd);
  return path.c_str();
}
