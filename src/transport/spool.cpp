// Incorporating an mbox file: every message is written once, straight into its folder where
// the rules need no file to decide (named in groups, after their journal lines), else into the
// scratch folder, from where the filing chain moves it; afterwards the spool keeps only what was
// not filed.
#include "transport/spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "filter/filing.h"
#include "base/digest.h"
#include "base/evloop.h"
#include "base/fileutil.h"
#include "base/report.h"
#include "config/cfgfile.h"
#include "store/fmail.h"
#include "store/folders.h"
#include "store/mbox_quote.h"
#include "store/new_file.h"
#include "store/records.h"
#include "transport/mbox_reader.h"
#include "transport/spool_private.h"

namespace {

struct dot_lock_guard {
  ~dot_lock_guard() { unlockmbox(); }
};

using byte_range = std::pair<off_t, off_t>;

// Empties the spool through the descriptor we still hold locked, keeping the ranges that were
// not filed and whatever was appended after `read_size`, in a way that a kill at any moment
// can be completed by the next run.
bool empty_spool(int fd, const std::vector<byte_range>& keep, off_t read_size,
                 const std::string& state_dir, const qu::spool_id& id, qu::spool_journal* journal) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  if (st.st_size < read_size) return true;  // someone else rewrote it meanwhile: leave it be
  std::vector<qu::spool_piece> pieces;
  for (auto [from, to] : keep) pieces.push_back({fd, from, to - from});
  if (st.st_size > read_size) pieces.push_back({fd, read_size, st.st_size - read_size});
  return qu::rewrite_spool(fd, state_dir, id, pieces, st.st_size, journal) == 0;
}

// Where the journal and the side file live: beside the configuration file, or in the mail
// directory when there is none.
std::string state_dir() {
  const char* cfg = cfg_file_name();
  if (cfg && *cfg) return qu::dir_of(cfg);
  return mailbox_path[0] ? std::string(mailbox_path) : qu::dir_of(ftemp->fold_path);
}

// What filing a file in place would have recorded: the new header and length.
void took_stored_form(msg_rec* msg, size_t head_len, size_t body_len) {
  msg->header->header_len = head_len;
  msg->header->flags = msg->flags & MF_PERSISTENT_MASK;
  msg->msg_len = head_len + body_len;
}

void write_failed(const std::string& path, int e) {
  if (e == ENOSPC || e == EDQUOT)
    display_msg(MSG_WARN, "inc", "DISK FULL!");
  else
    display_msg(MSG_WARN, "inc", "Can not write to %s", path.c_str());
}

// Writes the message's file once, in its final form (the record's header, then the body as it
// came), under a private name beside the staging name, and renames it into place there. The
// sync comes with the run's batch, before the spool forgets the message.
bool write_final_file(const std::string& path, msg_rec* msg, std::string_view text,
                      std::string& header) {
  const std::string dir = qu::dir_of(path);
  header.clear();
  if (print_message_header(msg, header) != 0) {
    display_msg(MSG_WARN, "inc", "Can not write to %s", path.c_str());
    return false;
  }
  const size_t body_at = std::min<size_t>(msg->header->header_len, text.size());
  std::string tmp;
  qu::unique_fd fd(qu::make_private_temp(dir, ".new.", &tmp));
  if (!fd) {
    display_msg(MSG_WARN, "inc", "Can not open file %s", path.c_str());
    return false;
  }
  bool ok = qu::write_all(fd.get(), header.data(), header.size()) &&
            qu::write_all(fd.get(), text.data() + body_at, text.size() - body_at);
  int e = errno;
  if (ok && ::close(fd.release()) != 0) {
    ok = false;
    e = errno;
  }
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    write_failed(path, e);
    errno = e;
    return false;
  }
  if (qu::sync_batch* batch = qu::sync_batch::active()) batch->note_dir(dir);
  took_stored_form(msg, header.size(), text.size() - body_at);
  return true;
}

// The writers of the folders that messages were written straight into during one run.
class direct_writers {
 public:
  qu::folder_file_writer& of(folder_rec* f) {
    for (auto& w : writers_)
      if (w->folder() == f) return *w;
    writers_.push_back(std::make_unique<qu::folder_file_writer>(f));
    return *writers_.back();
  }
  // The rules filed a message themselves, perhaps into one of these folders.
  void others_filed() {
    for (auto& w : writers_) w->others_filed();
  }

 private:
  std::vector<std::unique_ptr<qu::folder_file_writer>> writers_;
};

// A message written straight into its folder whose file waits for its number.
struct waiting_file {
  msg_rec* msg = nullptr;
  folder_rec* dest = nullptr;
  rule_rec* rule = nullptr;
  qu::staged_file file;
  off_t start = 0, end = 0;
  uint64_t digest = 0, head_digest = 0;
  size_t stored_len = 0, head_len = 0;
};

// How many files at most wait for their numbers: their journal lines go in one write.
constexpr size_t files_per_journal_write = 64;

}  // namespace

int inc_mail(const char* path, int truncate, int* notify_count) {
  // The lock state is one per process: a second run started from the event loop meanwhile
  // (an import during a retrieval) must not share or release the first one's lock.
  static bool running = false;
  if (running) return -1;
  struct running_scope {
    running_scope() { running = true; }
    ~running_scope() { running = false; }
  } in_progress;

  std::string spool = path && *path ? path : qu::default_spool_path();
  const char* sp = spool.c_str();

  // The system spool may have a stale lock broken; a user's own file never.
  int lr = qu::lockmbox_opt(sp, truncate != 0);
  if (lr == -2 || lr == -3) return -1;
  if (lr < 0) {
    display_msg(MSG_WARN, "inc", "Lock exists on\n%s", sp);
    return -1;
  }
  dot_lock_guard dot_lock;

  qu::unique_fd fd(::open(sp, (truncate ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) {
    if (truncate && (errno == EACCES || errno == EPERM || errno == EROFS) &&
        ::access(sp, R_OK) == 0) {
      // Filing what we cannot remove would bring the same mail again on every retrieval.
      display_msg(MSG_WARN, "Can not truncate spool file", "%s", sp);
      return -1;
    }
    return 0;  // no spool file means no mail
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    display_msg(MSG_WARN, "inc", "Corrupted spool file %s", sp);
    return -1;
  }
  int kr = qu::kernel_lock(fd.get(), truncate != 0);
  if (kr == -2) return -1;
  if (kr != 0) {
    display_msg(MSG_WARN, "inc", "Can not lock spool\nfile %s", sp);
    return -1;
  }
  qu::spool_id id{st.st_dev, st.st_ino, qu::resolve_spool_path(sp)};
  std::string state;
  qu::spool_journal journal;
  if (truncate && ftemp) {
    // A run killed while it emptied the spool is completed first.
    state = state_dir();
    if (qu::finish_spool_rewrite(fd.get(), state, id) != 0) return -1;
  }
  // Sizes are taken under the locks: anything beyond this arrived while we worked.
  if (::fstat(fd.get(), &st) != 0) return -1;
  if (st.st_size == 0) return 0;
  const off_t read_size = st.st_size;

  qu::mbox_reader reader(fd.get(), read_size);
  qu::mbox_message m;
  int r = reader.next(m);
  if (r == -2) {
    display_msg(MSG_WARN, "inc", "Corrupted spool file %s", sp);
    return -1;
  }
  if (r < 0) {
    display_msg(MSG_WARN, "inc", "Error reading file\n%s", sp);
    return -1;
  }
  if (r == 0) return 0;

  long num = ftemp ? get_new_name(ftemp) : -1;
  if (num < 0) {
    display_msg(MSG_WARN, "inc", "No space in %s", ".ftemp");
    return -1;
  }
  const std::string staging = ftemp->fold_path + "/" + std::to_string(num);
  if (truncate) journal.open(state, id);

  std::vector<byte_range> keep;  // parts of the file that stay: messages not filed
  int filed = 0, not_filed = 0, counter = 0, filed_before = 0;
  bool consumed_any = false, run_failed = false;
  const int saved_supress = supress_errors;
  // Filed messages are made durable all at once, before the spool forgets them.
  qu::sync_batch durable;
  auto not_filed_one = [&](off_t start, off_t end) {
    keep.emplace_back(start, end);
    // One box is enough; the failures of the following messages go to the log only.
    if (++not_filed == 1 && !supress_errors) supress_errors = 1;
  };

  qu::progress_gate progress;
  direct_writers writers;
  std::vector<waiting_file> waiting;
  waiting.reserve(files_per_journal_write);
  // Gives the waiting files their numbers, after one write of their journal lines. False when
  // one could not be written: that message and all after it stay in the spool. Whatever else
  // the run does with the spool or a folder comes after this, so that the parts kept stay in
  // the spool's order and no other file takes a number announced for one of these.
  auto name_waiting = [&]() {
    if (waiting.empty()) return true;
    if (truncate) journal.write_held();
    bool ok = true;
    for (waiting_file& w : waiting) {
      long put = -1;
      if (ok) {
        put = writers.of(w.dest).name(&w.file, true, [&](long n) {
          if (truncate)
            journal.writing(w.start, w.end - w.start, w.digest, w.dest->fold_path, n,
                            w.stored_len, w.head_len, w.head_digest);
          return true;
        });
      }
      if (put >= 0) {
        new_message_filed(w.msg, w.dest, put, w.rule, notify_count);
        ++filed;
        consumed_any = true;
        continue;
      }
      if (ok && put == -2) {
        // Another program took the folder's last numbers meanwhile.
        display_msg(MSG_WARN, "inc", "No space in %s", w.dest->fold_path.c_str());
        not_filed_one(w.start, w.end);
      } else if (ok) {
        write_failed(w.dest->fold_path, errno);
        keep.emplace_back(w.start, read_size);
        run_failed = true;
        ok = false;
      }
      unlink_message(w.msg);
      discard_message(w.msg);
    }
    waiting.clear();
    return ok;
  };
  std::string header;    // the stored header of the message being filed (its room is kept)
  std::string unquoted;  // an imported message with its quoted "From " lines given back
  for (; r == 1; r = reader.next(m)) {
    if (m.text.empty()) {  // a separator with nothing behind it
      consumed_any = true;
      continue;
    }
    if (truncate && journal.filed_before(m.start, m.end - m.start, m.text)) {
      // Filed by a run that was killed before it could empty the spool.
      ++filed_before;
      consumed_any = true;
      continue;
    }
    // An imported file gets back the lines that its writer quoted (">From "); the system
    // spool is taken as the delivery agent wrote it, and a body its "Content-Length"
    // delimited was not quoted.
    std::string_view text = m.text;
    if (!truncate && !m.by_length && text.find(">From ") != std::string_view::npos) {
      unquoted.assign(text);
      qu::mbox_unquote_lines(&unquoted);
      text = unquoted;
    }
    msg_rec* msg = get_message_from_text(text, num, ftemp);
    if (!msg) {
      if (!name_waiting()) break;
      display_msg(MSG_WARN, "inc", "Corrupted message in spool file");
      not_filed_one(m.start, m.end);
      continue;
    }
    ++counter;
    bool due = progress.due();
    if (due)
      display_msg(MSG_STAT, nullptr, "Retrieving %d (%-.64s)", counter,
                  msg->header && !msg->header->subject.empty() ? msg->header->subject.c_str()
                                                               : "* No Subject *");
    if (due && !name_waiting()) {
      discard_message(msg);
      break;
    }
    if (due && abortpressed()) {
      discard_message(msg);
      keep.emplace_back(m.start, read_size);
      run_failed = true;
      break;
    }
    // The message is written once, with its final header: straight into its folder when the
    // rules need no file to decide, else into the scratch folder, from where filing renames it.
    prepare_new_message(msg, 0);
    rule_rec* rule = nullptr;
    if (folder_rec* dest = new_message_folder(msg, &rule)) {
      const size_t body_at = std::min<size_t>(msg->header->header_len, text.size());
      int staged = -1;
      int e = EIO;
      header.clear();
      if (print_message_header(msg, header) == 0) {
        const size_t body_len = text.size() - body_at;
        iovec pieces[2] = {{const_cast<char*>(header.data()), header.size()},
                           {const_cast<char*>(text.data()) + body_at, body_len}};
        waiting_file w;
        staged = writers.of(dest).stage(pieces, 2, !(msg->flags & MF_UNREAD), &w.file);
        e = errno;
        if (staged == 0) {
          w.msg = msg;
          w.dest = dest;
          w.rule = rule;
          w.start = m.start;
          w.end = m.end;
          w.stored_len = header.size() + body_len;
          w.head_len = header.size();
          if (truncate) {
            w.digest = journal.written_digest(text, body_at);
            w.head_digest = qu::digest64(header);
            journal.writing(w.start, w.end - w.start, w.digest, dest->fold_path,
                            w.file.number(), w.stored_len, w.head_len, w.head_digest, true);
          }
          took_stored_form(msg, header.size(), body_len);
          waiting.push_back(std::move(w));
          if (waiting.size() == files_per_journal_write && !name_waiting()) break;
          continue;
        }
      }
      if (!name_waiting()) {
        unlink_message(msg);
        discard_message(msg);
        break;
      }
      if (staged == -1) {
        write_failed(dest->fold_path, e);
        unlink_message(msg);
        discard_message(msg);
        keep.emplace_back(m.start, read_size);
        run_failed = true;
        break;
      }
      // No number left to hand out in order: filing finds one, or says the folder is full.
    }
    if (!name_waiting()) {
      unlink_message(msg);  // out of the scratch folder's list, where preparing put it
      discard_message(msg);
      break;
    }
    if (!write_final_file(staging, msg, text, header)) {
      unlink_message(msg);
      discard_message(msg);
      keep.emplace_back(m.start, read_size);
      run_failed = true;
      break;
    }
    if (truncate) journal.begin(m.start, m.end - m.start, journal.digest(m.text), staging);
    const int delivered = deliver_new_message(msg, notify_count);
    writers.others_filed();
    if (delivered < 0) {
      if (truncate) journal.not_filed();
      not_filed_one(m.start, m.end);
      ::unlink(staging.c_str());
    } else {
      if (truncate) journal.filed();
      ++filed;  // filing renamed the staging file away
      consumed_any = true;
    }
  }
  const bool all_named = name_waiting();
  supress_errors = saved_supress;
  ::unlink(staging.c_str());
  if (r == -1) {
    display_msg(MSG_WARN, "inc", "Error reading file\n%s", sp);
    // The message being read when it failed, and the rest (unless kept already).
    if (all_named) keep.emplace_back(m.start, read_size);
    run_failed = true;
  }

  const std::string maildir = mailbox_path[0] ? mailbox_path : qu::dir_of(ftemp->fold_path);
  // Files a killed run named before its own sync may not be on disk yet either.
  if ((filed > 0 || filed_before > 0) && !durable.flush(maildir)) {
    // Not known to be safe on disk: the spool keeps everything (at worst mail comes twice).
    journal.clear();
    display_msg(MSG_WARN, "inc", "Can not write to %s", maildir.c_str());
    return -1;
  }
  if (not_filed > 0)
    display_msg(MSG_WARN, "inc", "%d message%s could not be filed\nand stay%s in %s", not_filed,
                not_filed == 1 ? "" : "s", not_filed == 1 ? "s" : "", sp);
  if (filed_before > 0)
    display_msg(MSG_LOG, "inc", "%d message%s filed before an interruption left %s",
                filed_before, filed_before == 1 ? "" : "s", sp);
  if (truncate && consumed_any && !empty_spool(fd.get(), keep, read_size, state, id, &journal))
    display_msg(MSG_WARN, "Can not truncate spool file", "%s", sp);
  // Closing the descriptor gives up the kernel locks; the dot-lock goes last.
  fd.reset();
  return run_failed ? -1 : filed;
}
