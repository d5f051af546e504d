// Creating, copying, moving and deleting message files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "base/fileutil.h"
#include "base/report.h"
#include "config/cfgfile.h"
#include "codec/charset.h"
#include "codec/encodings.h"
#include "store/fmail.h"
#include "store/folders.h"
#include "store/fmail_private.h"
#include "store/header.h"
#include "store/sort.h"

namespace {

const char* default_encoding_name() {
  const encoding_rec* e = get_encoding_by_code(def_encoding);
  // Code 0 ("8-bit (None)") is written as the standard token.
  return e && e->enc_code != ENC_NONE ? e->enc_name : "8bit";
}

// The walk stops at the entry with code 255 or at MAX_CHARSETS, so a def_charset outside the table
// falls back to the first entry.
const char* default_charset_name() {
  for (int i = 0; i < MAX_CHARSETS && supp_charsets[i].charset_code != 255; ++i)
    if (i == def_charset) return supp_charsets[i].charset_name.c_str();
  return supp_charsets[0].charset_name.c_str();
}

bool is_local(folder_rec* f) { return f && (f->status & F_TYPE_MASK) == F_MH; }

// Writes a message afresh through its print slot into `path`, which must not exist yet.
bool print_to_new_file(msg_rec* msg, const std::string& path, const char* title,
                       const char* open_fmt, const char* write_fmt) {
  qu::atomic_file out;
  if (!out.open(path)) {
    display_msg(MSG_WARN, title, open_fmt, path.c_str());
    return false;
  }
  // Evaluated in order: a missing print slot or a nonzero result from it skips the commit, and
  // each case is reported as a write failure.
  if (!msg->has_op(&qu::message_ops::print) || msg->print(msg, out.stream(), 0) != 0 ||
      !out.commit()) {
    display_msg(MSG_WARN, title, write_fmt, path.c_str());
    return false;
  }
  return true;
}

// A message whose text is still on the IMAP server is downloaded whole (its file slot does
// that) before a local copy is made of it: nothing is written from the header alone.
bool have_whole_text(msg_rec* msg, const char* title) {
  if (!(msg->flags & M_IMAP) || !(msg->flags & MF_REMOTE_BODY)) return true;
  const char* p = msg->has_op(&qu::message_ops::get_file) ? msg->get_file(msg) : nullptr;
  // A path alone is not enough: the slot must also have cleared MF_REMOTE_BODY, or the text still
  // counts as missing.
  if (p && !(msg->flags & MF_REMOTE_BODY)) return true;
  display_msg(MSG_WARN, title, "Can not download the message from the server");
  return false;
}

// Changes the counters alone. Linking is left to the caller, because a folder that is not opened
// gets the count but no record.
void count_in(folder_rec* f, msg_rec* msg) {
  f->num_msg++;
  if (msg->flags & MF_UNREAD) f->unread_num++;
}

}  // namespace

// Walks the links rather than the records, so the head needs no special case. Returns 1 if the
// message was in its folder's list; otherwise 0, with the counters untouched. The record is not
// freed and keeps its folder pointer.
int unlink_message(msg_rec* msg) {
  if (!msg || !msg->folder) return 0;
  folder_rec* f = msg->folder;
  for (msg_rec** pp = &f->messages; *pp; pp = &(*pp)->next) {
    if (*pp == msg) {
      *pp = msg->next;
      msg->next = nullptr;
      if (f->num_msg > 0) f->num_msg--;
      if ((msg->flags & MF_UNREAD) && f->unread_num > 0) f->unread_num--;
      return 1;
    }
  }
  return 0;
}

namespace {
signature_writer sig_writer = nullptr;
}  // namespace

// Passing null turns signatures off; create_message tests the pointer before each use.
void set_signature_writer(signature_writer fn) { sig_writer = fn; }

// Links the record into the folder first, then fills the header and writes the file, so a failure
// after linking has to undo the linking too. A null folder means ftemp. The result stays in the
// folder's list, at its head.
msg_rec* create_message(folder_rec* folder) {
  if (!folder) folder = ftemp;
  if (!folder) return nullptr;
  if (folder->num_msg >= MAX_MSG_IN_FOLDER) {
    display_msg(MSG_WARN, "Folder is full", "%s", folder->sname.c_str());
    return nullptr;
  }
  long num = get_new_name(folder);
  if (num < 0) {
    display_msg(MSG_WARN, "Can not choose file name for a new message in", "%s",
                folder->sname.c_str());
    return nullptr;
  }
  msg_rec* msg = new (std::nothrow) msg_rec;
  msg_head* h = msg ? new (std::nothrow) msg_head : nullptr;
  if (!h) {
    // Covers both failures: if msg itself is null, the delete does nothing.
    delete msg;
    display_msg(MSG_WARN, "malloc", "malloc failed");
    return nullptr;
  }
  local_message(msg);
  msg->header = h;
  msg->num = num;
  msg->msg_uid = num;
  msg->flags = MF_NEW | M_MH;
  msg->folder = folder;
  const char* from = b_getcfg_str(nullptr, "from", "");
  if (from && *from) {
    h->from = get_address(from, ADDR_SINGLE);
    if (b_getcfg_int(nullptr, "smtpbcc", 0)) h->bcc = get_address(from, ADDR_SINGLE);
  }
  msg->next = folder->messages;
  folder->messages = msg;
  folder->num_msg++;

  if (cfg_exist("organization"))
    add_field(msg, "Organization", b_getcfg_str(nullptr, "organization", ""));
  // TODO: "X-Face" with the user's face once the faces code exists.
  add_field(msg, "Content-Transfer-Encoding", default_encoding_name());
  char ctype[128];
  std::snprintf(ctype, sizeof ctype, "%s/%s; charset=%s", "text", "plain", default_charset_name());
  add_field(msg, "Content-Type", ctype);
  add_field(msg, "MIME-Version", "1.0");
  time_t now = time(nullptr);
  h->snt_time = h->rcv_time = now;
  add_field(msg, "Date", get_arpa_date(now));

  std::string path = qu::msg_path(folder, num);
  // Takes the record out of the list before discarding it, so the folder keeps no pointer to it.
  // It does not remove the file; exits after the open do that themselves.
  auto fail = [&](const char* title, const char* fmt) {
    display_msg(MSG_WARN, title, fmt, path.c_str());
    unlink_message(msg);
    discard_message(msg);
    return nullptr;
  };
  // O_EXCL makes the open fail if the name was taken after get_new_name chose it, instead of
  // overwriting that file. Mode 0600 keeps the message private to its owner.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("update", "Can not open file %s");
  FILE* fp = ::fdopen(fd, "w");
  if (!fp) {
    ::close(fd);
    ::unlink(path.c_str());
    return fail("update", "Can not open file %s");
  }
  int r = print_message_header(msg, fp);
  // Taken between header and signature, so it is the header's length: with 300 bytes of header and
  // 40 of signature, header_len is 300 and msg_len 340.
  long hl = std::ftell(fp);
  if (r == 0 && sig_writer) sig_writer(msg, fp);
  // Flushed before fstat, which would otherwise miss the bytes still in the stdio buffer.
  if (std::fflush(fp) != 0) r = -1;
  struct stat st;
  // The result is kept for later so that fclose runs either way.
  bool have_len = ::fstat(fileno(fp), &st) == 0;
  if (std::fclose(fp) != 0) r = -1;
  if (r != 0 || hl < 0) {
    ::unlink(path.c_str());
    return fail("update", "Can not open file %s");
  }
  if (!have_len) {
    ::unlink(path.c_str());
    return fail("Can not determine file length", "%s");
  }
  h->header_len = static_cast<unsigned long>(hl);
  msg->msg_len = static_cast<unsigned long>(st.st_size);
  touch_message(msg);
  return msg;
}

// Returns 0 on success and 1 on failure. `status` may be null; when given, its permission bits are
// put on the copy.
int fastcopy(const char* from, const char* to, const struct stat* status) {
  if (!from || !to) return 1;
  qu::unique_fd in(qu::open_read_noatime(from));
  if (!in) {
    display_msg(MSG_WARN, "fastcopy", "%s", from);
    return 1;
  }
  qu::atomic_file out;
  if (!out.open(to)) {
    display_msg(MSG_WARN, "fastcopy", "%s", to);
    return 1;
  }
  // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes
  // 0644.
  if (status) ::fchmod(fileno(out.stream()), status->st_mode & 07777);
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    // A read interrupted by a signal has transferred nothing, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      display_msg(MSG_WARN, "fastcopy", "%s", from);
      return 1;
    }
    if (n == 0) break;
    if (std::fwrite(buf, 1, static_cast<size_t>(n), out.stream()) != static_cast<size_t>(n)) {
      display_msg(MSG_WARN, "fastcopy", "%s", to);
      return 1;
    }
  }
  if (!out.commit()) {
    display_msg(MSG_WARN, "fastcopy", "%s", to);
    return 1;
  }
  return 0;
}

int do_move(const char* from, const char* to) {
  if (!from || !to) return 1;
  // rename replaces an existing target in one step, so nothing is removed beforehand
  if (::rename(from, to) == 0) return 0;
  // Only a target on another file system is worth a copy; any other rename error would not be
  // cured by one.
  if (errno != EXDEV) {
    display_msg(MSG_WARN, "move", "rename %s to %s", from, to);
    return 1;
  }
  struct stat st;
  if (::stat(from, &st) != 0 || !S_ISREG(st.st_mode)) {
    display_msg(MSG_WARN, "move: not a regular file", "%s", from);
    return 1;
  }
  struct stat had;
  // lstat rather than stat, so that a dangling link at the target also counts as something that
  // was there.
  const bool target_existed = ::lstat(to, &had) == 0;
  if (fastcopy(from, to, &st) != 0) return 1;
  if (::unlink(from) != 0) {
    // Saved because the unlink and the message below may change errno; the caller gets the reason
    // the source could not be removed.
    int e = errno;
    // The source stays, so a copy made here would be the same mail a second time. A target that
    // was there before has been replaced already and is kept.
    if (!target_existed) ::unlink(to);
    display_msg(MSG_WARN, "move", "%s: remove", from);
    errno = e;
    return 1;
  }
  return 0;
}

// Returns null on failure, the new record when one was linked into `folder`, and otherwise `msg`
// itself as a mere sign of success. A caller must therefore compare the result with `msg` before
// treating it as the copy. MF_COPY is cleared at once, whatever the outcome.
msg_rec* copy_to_folder(msg_rec* msg, folder_rec* folder) {
  if (!msg || !folder) return nullptr;
  msg->flags &= ~MF_COPY;
  if (folder->num_msg >= MAX_MSG_IN_FOLDER) {
    display_msg(MSG_WARN, "copy", "Folder %s is full", folder->sname.c_str());
    return nullptr;
  }
  if (!have_whole_text(msg, "copy")) return nullptr;
  long num = get_new_name(folder);
  if (num < 0) {
    display_msg(MSG_WARN, "copy", "Can not create new message in %s", folder->sname.c_str());
    return nullptr;
  }
  std::string target = qu::msg_path(folder, num);
  // Changes held in memory are not in the file yet, so a modified message is printed from its
  // record; an unmodified one is copied byte for byte.
  if (msg->flags & MF_MODIFIED) {
    if (msg->header) msg->header->flags = msg->flags & MF_PERSISTENT_MASK;
    if (!print_to_new_file(msg, target, "copy", "Can not open\n%s", "Can not write to\n%s"))
      return nullptr;
  } else {
    if (msg->has_op(&qu::message_ops::update) && msg->update(msg) != 0) {
      display_msg(MSG_WARN, "copy", "Can not update message");
      return nullptr;
    }
    const char* src = msg->has_op(&qu::message_ops::get_file) ? msg->get_file(msg) : nullptr;
    if (!src) {
      display_msg(MSG_WARN, "copy", "Can not get message");
      return nullptr;
    }
    std::string source = src;
    struct stat st;
    if (::stat(source.c_str(), &st) != 0) {
      display_msg(MSG_WARN, "copy", "Can not access\n%s", source.c_str());
      return nullptr;
    }
    if (fastcopy(source.c_str(), target.c_str(), &st) != 0) {
      display_msg(MSG_WARN, "copy", "Can not copy\nfrom %s to\n%s", source.c_str(), target.c_str());
      return nullptr;
    }
  }
  // The file's time stamps hold the read state, so the new file is given the state of the
  // original.
  qu::touch_file(target.c_str(), (msg->flags & MF_UNREAD) != 0);
  count_in(folder, msg);
  mark_folders_unsorted_by_count((msg->flags & MF_UNREAD) != 0);

  // A separate record is needed when the folder's list is loaded or the original is locked.
  // Otherwise the file and the counts are enough.
  if ((folder->status & FF_OPENED) || (msg->flags & MF_LOCKED)) {
    msg_rec* copy = get_message(num, folder);
    if (copy) {
      const unsigned type_bits = M_MH | M_IMAP | M_NEWS;
      // What is scheduled for the original (a send above all) is not done again to its copy.
      const unsigned scheduled = MF_SEND | MF_DELETE | MF_MOVE | MF_COPY;
      // The copy is a local file whatever the original was, so the type bits are replaced: M_IMAP
      // set on the original becomes M_MH here.
      copy->flags = (msg->flags & ~(MF_LOCKED | type_bits | scheduled)) | M_MH;
      copy->next = folder->messages;
      folder->messages = copy;
      folder->status &= ~FF_SORTED;
      return copy;
    }
  }
  return msg;
}

// Returns 0 when moved and -1 otherwise. After success `msg` may no longer exist: it is discarded
// if the target folder is not opened, and an IMAP record is handed to its own delete. Callers must
// not use the pointer again without knowing which case applied.
int move_to_folder(msg_rec* msg, folder_rec* folder) {
  if (!msg || !is_local(folder)) return -1;
  msg->flags &= ~MF_MOVE;
  if (msg->flags & MF_LOCKED) return -1;
  // Moving to the same folder keeps number and file; the message is just updated and touched.
  if (msg->folder == folder) {
    if (msg->has_op(&qu::message_ops::update)) msg->update(msg);
    touch_message(msg);
    return 0;
  }
  // A full folder and a failed choice of name both end as -1 and share one warning.
  long num = folder->num_msg >= MAX_MSG_IN_FOLDER ? -1 : get_new_name(folder);
  if (num < 0) {
    display_msg(MSG_WARN, "move", "Folder %s is full", folder->sname.c_str());
    return -1;
  }
  if (!have_whole_text(msg, "move")) return -1;
  msg->flags &= ~MF_TEMPORARY;
  std::string target = qu::msg_path(folder, num);
  // Fetched while folder and num still name the old place; both change further down.
  const char* src = msg->has_op(&qu::message_ops::get_file) ? msg->get_file(msg) : nullptr;
  std::string source = src ? src : "";

  if (msg->flags & MF_MODIFIED) {
    if (msg->header) msg->header->flags = msg->flags & MF_PERSISTENT_MASK;
    if (!print_to_new_file(msg, target, "move", "Can not open %s",
                           "Can not write to message file\n%s"))
      return -1;
    // the old file goes only once the new one is in place; where it cannot go, the new one
    // would be the same mail a second time
    if (!source.empty() && ::unlink(source.c_str()) != 0 && errno != ENOENT) {
      ::unlink(target.c_str());
      display_msg(MSG_WARN, "move", "%s: remove", source.c_str());
      return -1;
    }
  } else {
    if (msg->has_op(&qu::message_ops::update) && msg->update(msg) != 0) {
      display_msg(MSG_WARN, "move", "Can not update message");
      return -1;
    }
    if (source.empty() || do_move(source.c_str(), target.c_str()) != 0) {
      display_msg(MSG_WARN, "move", "Can not move message");
      return -1;
    }
  }

  if (msg->flags & M_IMAP) {
    // The IMAP record goes through its own delete; a local copy of it goes on.
    msg_rec* copy = copy_msg(msg);
    // Set after copy_msg, so the copy does not inherit the order to delete.
    msg->flags |= MF_DELETE | MF_DELETE_PERMANENT;
    if (msg->has_op(&qu::message_ops::mdelete)) msg->mdelete(msg);
    if (!copy) return -1;
    local_message(copy);
    copy->flags &= ~(MF_REMOTE_BODY | MF_SHORT_HEADER | M_IMAP);
    // From here `msg` is the copy, and the remaining steps are the same for both kinds.
    msg = copy;
  } else {
    // Must come before msg->folder changes, since unlink_message finds the list, and the counters
    // to lower, through it.
    unlink_message(msg);
  }
  if (msg->has_op(&qu::message_ops::free_text)) msg->free_text(msg);
  msg->folder = folder;
  msg->num = num;
  msg->msg_uid = num;
  touch_message(msg);
  count_in(folder, msg);
  if (folder->status & FF_OPENED) {
    msg->next = folder->messages;
    folder->messages = msg;
    // The new file already holds the changes, so nothing is left to write.
    msg->flags &= ~MF_MODIFIED;
    update_message_length(msg);
  } else {
    // The folder's list is not loaded, so the record is not kept; `msg` must not be used below
    // this point.
    discard_message(msg);
  }
  folder->status &= ~FF_SORTED;
  mark_folders_unsorted_by_count(true);
  return 0;
}

// Bookkeeping for a message whose file is already in `folder` under `num`; no file is written or
// moved here. As in move_to_folder, the record survives only if the folder is opened.
void qu::settle_new_message(msg_rec* msg, folder_rec* folder, long num) {
  unlink_message(msg);  // out of the list it was prepared in
  msg->flags &= ~(MF_TEMPORARY | MF_MODIFIED | MF_MOVE);
  msg->folder = folder;
  msg->num = num;
  msg->msg_uid = num;
  count_in(folder, msg);
  if (folder->status & FF_OPENED) {
    msg->next = folder->messages;
    folder->messages = msg;
  } else {
    discard_message(msg);
  }
  folder->status &= ~FF_SORTED;
  mark_folders_unsorted_by_count(true);
}

namespace {
qu::remote_delete_fn g_remote_deleter = nullptr;
}  // namespace

namespace qu {
// Returns the previous function so that a caller can put it back; null means that no remote
// deletion takes place.
remote_delete_fn set_remote_body_deleter(remote_delete_fn fn) {
  remote_delete_fn old = g_remote_deleter;
  g_remote_deleter = fn;
  return old;
}
remote_delete_fn remote_body_deleter() { return g_remote_deleter; }
}  // namespace qu

// Either moves the message to the trash or removes its file and record for good. Returns 0 on
// success and -1 on failure or for a locked message. MF_DELETE is cleared first, so a failed
// attempt does not stay scheduled. After a permanent deletion the pointer is dead.
int delete_message(msg_rec* msg) {
  if (!msg) return -1;
  msg->flags &= ~MF_DELETE;
  if (msg->flags & MF_LOCKED) return -1;
  if (msg->flags & MF_REMOTE_BODY) {
    // Answering no spares the server's copy and nothing else: the deletion below goes on either
    // way.
    if (display_msg(MSG_QUEST, "delete", "Delete message from server?")) {
      if (qu::remote_body_deleter()) qu::remote_body_deleter()(msg);
    }
  }
  folder_rec* f = qu::msg_folder(msg);
  // Deleting inside a folder marked FF_TRASH or FF_NOTRASH is final, since there is no further
  // place to move the message to.
  bool permanent =
      (msg->flags & MF_DELETE_PERMANENT) || (f && (f->status & (FF_TRASH | FF_NOTRASH)));
  if (!permanent) {
    if (!trash) {
      display_msg(MSG_WARN, "delete", "There is no trash folder to move the message to");
      return -1;
    }
    // The trash folder's own move slot has precedence over the local move, and its result is
    // passed on unchanged.
    return trash->move ? trash->move(msg, trash) : move_to_folder(msg, trash);
  }
  const char* p = get_msg_file(msg);
  // A file already gone counts as removed. Any other error leaves the record in the list, so the
  // list still matches the disk.
  if (p && ::unlink(p) != 0 && errno != ENOENT) {
    display_msg(MSG_WARN, "delete", "Can not remove file %s", p);
    return -1;
  }
  // Reads the flags, so it has to run before the record is discarded; likewise the record leaves
  // the list before it goes.
  mark_folders_unsorted_by_count((msg->flags & MF_UNREAD) != 0);
  unlink_message(msg);
  discard_message(msg);
  return 0;
}
