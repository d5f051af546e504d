#include "filter/filing.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "base/fileutil.h"
#include "filter/rules.h"
#include "store/fmail.h"
#include "store/header.h"
#include "store/records.h"

namespace {

// Fields that belong to this program alone: a sender must not set our flags or receive time.
bool own_field(const field_rec* f) {
  return strncasecmp(f->f_name.c_str(), "QUENDAstatus", 12) == 0 ||
         strcasecmp(f->f_name.c_str(), "X-RDate") == 0;
}

void forget_status(msg_rec* msg) {
  // The status header was already taken into the flags while reading; forget it.
  msg->flags &= ~MF_PERSISTENT_MASK;
  msg->header->flags = 0;
  msg->header->rcv_time = 0;
}

void drop_own_fields(msg_rec* msg) {
  field_rec* f = msg->header->other_fields;
  while (f) {
    field_rec* next = f->next;
    if (own_field(f)) delete_field(msg, f);
    f = next;
  }
  forget_status(msg);
}

// What find_field(msg, name) gives for the message's first field of that name.
bool named(const field_rec* f, const char* name, size_t len) {
  return f->f_name.size() >= len && (f->f_name[0] | 0x20) == (name[0] | 0x20) &&
         strcasecmp(f->f_name.c_str(), name) == 0;
}

// The fields of a new message the chain looks at, found in one pass over its whole header;
// our own fields are dropped on the way.
struct new_fields {
  field_rec* status = nullptr;
  field_rec* date = nullptr;
  received_fields received;
};

new_fields sort_out_fields(msg_rec* msg) {
  new_fields found;
  field_rec** link = &msg->header->other_fields;
  while (field_rec* f = *link) {
    const char c = static_cast<char>(f->f_name.empty() ? 0 : f->f_name[0] | 0x20);
    if ((c == 'q' || c == 'x') && own_field(f)) {
      *link = f->next;
      delete f;
      continue;
    }
    auto first = [f](field_rec*& slot, const char* name, size_t len) {
      if (!slot && named(f, name, len)) slot = f;
    };
    switch (c) {
      case 'a': first(found.received.apparently_to, "Apparently-To", 13); break;
      case 'c': first(found.received.content_type, "Content-Type", 12); break;
      case 'd': first(found.date, "Date", 4); break;
      case 'p': first(found.received.priority, "Priority", 8); break;
      case 's': first(found.status, "Status", 6); break;
      case 'x': first(found.received.x_priority, "X-PRIORITY", 10); break;
      default: break;
    }
    link = &f->next;
  }
  forget_status(msg);
  return found;
}

// Writes the changed header into the message's own file in place, so that filing it only has
// to rename the file instead of copying it again. The file is the scratch copy of a message
// whose source is still kept, so rewriting it in place risks nothing. False: leave it to the
// move (MF_MODIFIED).
bool store_header_in_place(msg_rec* msg) {
  const char* p = msg->has_op(&qu::message_ops::get_file) ? msg->get_file(msg) : nullptr;
  if (!p || msg->msg_len < msg->header->header_len) return false;
  qu::unique_fd fd(::open(p, O_RDWR | O_CLOEXEC));
  if (!fd) return false;
  const off_t from = static_cast<off_t>(msg->header->header_len);
  std::string body(msg->msg_len - msg->header->header_len, '\0');
  size_t got = 0;
  while (got < body.size()) {
    ssize_t n = ::pread(fd.get(), body.data() + got, body.size() - got, from + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  std::string header;
  if (print_message_header(msg, header) != 0) return false;
  const size_t len = header.size();
  iovec iov[2] = {{header.data(), len}, {body.data(), body.size()}};
  size_t total = len + body.size();
  ssize_t w = ::pwritev(fd.get(), iov, 2, 0);
  if (w != static_cast<ssize_t>(total)) return false;  // a short write falls back to the move
  if (total < msg->msg_len && ::ftruncate(fd.get(), static_cast<off_t>(total)) != 0) return false;
  msg->header->header_len = len;
  msg->header->flags = msg->flags & MF_PERSISTENT_MASK;
  msg->msg_len = total;
  return true;
}

}  // namespace

void prepare_new_message(msg_rec* msg, unsigned source_flags) {
  if (ftemp && msg->folder != ftemp) {
    msg->folder = ftemp;
    msg->next = ftemp->messages;
    ftemp->messages = msg;
  } else if (ftemp && msg->folder == ftemp) {
    bool linked = false;
    for (msg_rec* m = ftemp->messages; m; m = m->next) linked |= m == msg;
    if (!linked) {
      msg->next = ftemp->messages;
      ftemp->messages = msg;
    }
  }

  // A look-up in a short header may read the whole header: there, one field at a time.
  const bool short_header = (msg->flags & MF_SHORT_HEADER) != 0;
  field_rec* date_field = nullptr;
  if (short_header) {
    drop_own_fields(msg);
    msg->flags |= source_flags & MF_PERSISTENT_MASK;
    set_flags_by_status(msg);
    convert_fields(msg);
  } else {
    new_fields found = sort_out_fields(msg);
    msg->flags |= source_flags & MF_PERSISTENT_MASK;
    set_flags_by_status(msg, found.status);
    convert_fields(msg, found.received);
    date_field = found.date;
  }
  msg->flags |= MF_RECENT;

  time_t now = std::time(nullptr);
  // Many messages come in the same second: its date text is made once.
  static time_t dated = -1;
  static std::string date;
  if (now != dated) {
    date = get_arpa_date(now);
    dated = now;
  }
  add_field(msg, "X-RDate", date.c_str());
  msg->header->rcv_time = now;
  // An unreadable date counts as the arrival, as it does when the stored file is read again.
  if (short_header) date_field = find_field(msg, "Date");
  if (!date_field || msg->header->snt_time == 0) msg->header->snt_time = now;
  // TODO: look up the sender's face here (update_faces) once X-Face pictures exist.
}

int deliver_new_message(msg_rec* msg, int* notify_count) {
  int r = apply_rule(msg, 0);
  if (r == 0 && notify_count) ++*notify_count;
  return r;
}

folder_rec* new_message_folder(msg_rec* msg, rule_rec** rule) {
  return qu::plain_filing_folder(msg, rule);
}

int new_message_filed(msg_rec* msg, folder_rec* folder, long num, rule_rec* rule, int* notify_count) {
  int r = qu::plain_filing_done(msg, rule);
  qu::settle_new_message(msg, folder, num);
  if (r == 0 && notify_count) ++*notify_count;
  return r;
}

int file_new_message(msg_rec* msg, int* notify_count, unsigned source_flags) {
  if (!msg) return -1;
  if (!msg->header) {
    discard_message(msg);
    return -1;
  }
  prepare_new_message(msg, source_flags);
  if (!store_header_in_place(msg)) msg->flags |= MF_MODIFIED;
  return deliver_new_message(msg, notify_count);
}
