/*
 * Holds the global folder tables and the functions that find, copy and release records. Messages,
 * addresses and header fields are singly linked chains, so a lookup walks from folder->messages
 * and a release follows `next`. Copies own their records and texts, and copying or discarding a
 * message works down through its header to the address and field chains.
 */
#include "store/records.h"

#include <strings.h>

#include <cstring>

#include <new>

#include "base/report.h"
#include "store/header.h"

folder_rec* mailbox[MAX_FOLDERS];
int folders_num = 0;
folder_rec* hidden_mailbox[MAX_HIDDEN_FOLDERS];
int hidden_folders_num = 0;
folder_rec *inbox, *outbox, *trash, *sentm, *draft, *templ, *ftemp, *fimap;
char mailbox_path[256];
folder_rec* current_folder;
msg_rec* current_message;
int current_index;

// is_short_header_field does not read this table but asks the header code for the field's kind, so
// a change here has to be matched there.
const char* const shorthfields[] = {
    "QUENDAstatus", "Content-Length", "From", "To", "Subject", "X-RDate",
};
const int shorthfields_num = sizeof shorthfields / sizeof shorthfields[0];

bool is_short_header_field(const char* name) {
  return name && qu::is_short_kind(qu::header_field_kind(name));
}

// A matching field in other_fields decides alone: if it holds no '<', the result is null and the
// key text is not tried. The result points into the header's own text, so it lasts no longer than
// that; from a full field it runs on past the '>' to the end of the line.
const char* get_thread_key(msg_rec* msg, int which) {
  if (!msg || !msg->header || which < TK_OWN || which > TK_REFERENCES) return nullptr;
  static const char* const names[] = {"Message-ID", "In-Reply-To", "References"};
  const char* text = nullptr;
  for (field_rec* f = msg->header->other_fields; f && !text; f = f->next)
    if (strcasecmp(f->f_name.c_str(), names[which]) == 0) text = f->f_line.c_str();
  if (text) {
    const char* lt = which == TK_OWN ? strchr(text, '<') : strrchr(text, '<');
    return lt;
  }
  const qu::compact_string& keys = msg->header->thread_keys;
  if (keys.empty()) return nullptr;
  size_t at = 0;
  // Skips one NUL for each key before the wanted one. With "<a>", NUL, "<b>", NUL, "<c>" and
  // TK_REFERENCES, `at` goes 0, 4, 8 and the result is "<c>". A key left out between two NULs
  // shows as a NUL at `at`.
  for (int i = 0; i < which; ++i) {
    at = keys.find('\0', at);
    if (at == std::string::npos) return nullptr;
    ++at;
  }
  if (which == TK_REFERENCES && at < keys.size() && keys[at] == '\0') return nullptr;
  return at < keys.size() && keys[at] != '\0' ? keys.c_str() + at : nullptr;
}

namespace {
template <class S>
void assign_limited(S& dst, const char* src, size_t limit) {
  if (!src) {
    dst.clear();
    return;
  }
  // The limit is tested before the byte is read, so a source without a terminator is fine if it
  // has at least `limit` bytes.
  size_t n = 0;
  while (n < limit && src[n]) ++n;
  dst.assign(src, n);
}
}  // namespace

void set_limited(std::string& dst, const char* src, size_t limit) { assign_limited(dst, src, limit); }
void set_limited(qu::compact_string& dst, const char* src, size_t limit) {
  assign_limited(dst, src, limit);
}

msg_rec* get_msg_by_uid(folder_rec* folder, long uid) {
  if (!folder) return nullptr;
  for (msg_rec* m = folder->messages; m; m = m->next)
    if (m->msg_uid == uid) return m;
  return nullptr;
}

msg_rec* get_msg_by_index(folder_rec* folder, int i) {
  if (!folder || i < 0) return nullptr;
  // An index at or past the end runs the chain out and gives null.
  msg_rec* m = folder->messages;
  while (m && i--) m = m->next;
  return m;
}

// Compares addresses, not uids, so a copy of a listed message gives -1.
int get_msg_index(folder_rec* folder, msg_rec* msg) {
  if (!folder) return -1;
  int i = 0;
  for (msg_rec* m = folder->messages; m; m = m->next, ++i)
    if (m == msg) return i;
  return -1;
}

// The result is never below 1, even for a null or empty folder.
long get_max_uid(folder_rec* folder) {
  long max = 1;
  if (folder)
    for (msg_rec* m = folder->messages; m; m = m->next)
      if (m->msg_uid > max) max = m->msg_uid;
  return max;
}

// The chain may be in any order, so all of it is scanned: with uids 7, 3, 5 and `uid` 3, `best` is
// first 7, then 5.
msg_rec* get_larger_uid(folder_rec* folder, long uid) {
  msg_rec* best = nullptr;
  if (folder)
    for (msg_rec* m = folder->messages; m; m = m->next)
      if (m->msg_uid > uid && (!best || m->msg_uid < best->msg_uid)) best = m;
  return best;
}

// Uids of zero or less are passed over, so they are never returned as a neighbour.
msg_rec* get_smaller_uid(folder_rec* folder, long uid) {
  msg_rec* best = nullptr;
  if (folder)
    for (msg_rec* m = folder->messages; m; m = m->next)
      if (m->msg_uid > 0 && m->msg_uid < uid && (!best || m->msg_uid > best->msg_uid)) best = m;
  return best;
}

// An index out of range falls back to the first folder, which is null while the table is empty.
folder_rec* get_folder_by_index(int i) {
  if (i >= 0 && i < folders_num) return mailbox[i];
  return mailbox[0];
}

// 0 stands for the first folder as well as for a null or unlisted one.
int get_folder_index(folder_rec* folder) {
  if (!folder) return 0;
  for (int i = 0; i < folders_num; ++i)
    if (mailbox[i] == folder) return i;
  return 0;
}

// Copies a single record; `next` stays null for the callers to link.
addr_rec* copy_address(addr_rec* addr) {
  if (!addr) return nullptr;
  addr_rec* a = new (std::nothrow) addr_rec;
  if (!a) {
    display_msg(MSG_WARN, "malloc", "malloc failed in copy address");
    return nullptr;
  }
  a->num_addr = addr->num_addr;
  a->addr = addr->addr;
  a->name = addr->name;
  a->comment = addr->comment;
  return a;
}

addr_rec* copy_address_list(addr_rec* addr) {
  addr_rec* head = nullptr;
  // `tail` points at the link to fill next, which keeps the order without a special case for the
  // first record.
  addr_rec** tail = &head;
  for (; addr; addr = addr->next) {
    addr_rec* a = copy_address(addr);
    // When memory runs out, the part copied so far is returned.
    if (!a) break;
    *tail = a;
    tail = &a->next;
  }
  return head;
}

// Each copy is put in front, so A, B, C becomes C, B, A. The num_addr of the source's first record
// thus ends up in the last one.
addr_rec* copy_address_chain(addr_rec* addr) {
  addr_rec* head = nullptr;
  for (; addr; addr = addr->next) {
    addr_rec* a = copy_address(addr);
    if (!a) break;
    a->next = head;
    head = a;
  }
  return head;
}

field_rec* copy_field(field_rec* field) {
  if (!field) return nullptr;
  field_rec* f = new field_rec;
  f->f_name = field->f_name;
  f->f_line = field->f_line;
  return f;
}

field_rec* copy_field_chain(field_rec* field) {
  field_rec* head = nullptr;
  for (; field; field = field->next) {
    // Needs no null check: copy_field gives null only for a null source.
    field_rec* f = copy_field(field);
    f->next = head;
    head = f;
  }
  return head;
}

void discard_address(addr_rec* addr) {
  while (addr) {
    // The link is read before the record that holds it is freed.
    addr_rec* next = addr->next;
    delete addr;
    addr = next;
  }
}

void discard_field_chain(field_rec* field) {
  while (field) {
    field_rec* next = field->next;
    delete field;
    field = next;
  }
}

// The address and field chains come out reversed, so a copy of a copy has the source's order
// again.
msg_head* copy_message_header(msg_head* header) {
  if (!header) return nullptr;
  msg_head* h = new (std::nothrow) msg_head;
  if (!h) {
    display_msg(MSG_WARN, "copy", "Malloc failed");
    return nullptr;
  }
  h->header_len = header->header_len;
  h->from = copy_address_chain(header->from);
  h->to = copy_address_chain(header->to);
  h->sender = copy_address_chain(header->sender);
  h->cc = copy_address_chain(header->cc);
  h->bcc = copy_address_chain(header->bcc);
  h->subject = header->subject;
  h->snt_time = header->snt_time;
  h->rcv_time = header->rcv_time;
  h->flags = header->flags;
  h->mime_type = header->mime_type;
  h->thread_keys = header->thread_keys;
  h->other_fields = copy_field_chain(header->other_fields);
  return h;
}

msg_rec* copy_msg(msg_rec* msg) {
  if (!msg) return nullptr;
  // The memberwise copy shares the source's pointers. The header is then copied in depth and the
  // body, MIME and link pointers are cleared, so that discarding one message does not release what
  // the other owns. Flags, uid, folder and `ops` stay as in the source.
  msg_rec* m = new (std::nothrow) msg_rec(*msg);
  if (!m) {
    display_msg(MSG_WARN, "copy", "Malloc failed");
    return nullptr;
  }
  m->header = copy_message_header(msg->header);
  m->msg_body = nullptr;
  m->msg_body_len = 0;
  m->next = nullptr;
  m->ref = nullptr;
  m->mime = nullptr;
  m->orig_type = 0;
  m->orig_msg = nullptr;
  return m;
}

void discard_message_header(msg_rec* msg) {
  if (!msg || !msg->header) return;
  msg_head* h = msg->header;
  discard_address(h->from);
  discard_address(h->to);
  discard_address(h->sender);
  discard_address(h->cc);
  discard_address(h->bcc);
  discard_field_chain(h->other_fields);
  delete h;
  // Cleared so that a second call finds nothing to free.
  msg->header = nullptr;
}

// Does not take the message out of its folder's chain; the caller must unlink it first, or the
// chain keeps a dangling pointer.
void discard_message(msg_rec* msg) {
  if (!msg) return;
  // The body goes first, while the record and its header are still whole for free_text.
  if (msg->msg_body) {
    if (msg->has_op(&qu::message_ops::free_text))
      msg->free_text(msg);
    else
      msg->msg_body = nullptr;
  }
  discard_message_header(msg);
  if (msg->mime) {
    discard_mime(msg->mime);
    msg->mime = nullptr;
  }
  delete msg;
}
