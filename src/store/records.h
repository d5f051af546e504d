// The mail store's records: folders, messages, parsed headers, header fields and addresses,
// their flag words, the global folder tables and the small lookup, copy and release functions.
#pragma once

#include <cstdio>
#include <ctime>
#include <new>
#include <string>

#include "base/compact_string.h"

struct folder_rec;
struct msg_rec;
struct mime_part;  // MIME structure of a message (mime/)

// ---- message flags (msg_rec::flags); the low 16 bits are persistent -----------------------------
constexpr unsigned MF_SIGNATURE = 0x00000001;
constexpr unsigned MF_UNREAD = 0x00000002;
constexpr unsigned MF_SEND = 0x00000004;
constexpr unsigned MF_MARKED = 0x00000008;
constexpr unsigned MF_URGENT = 0x00000010;
constexpr unsigned MF_CONFIRM_DELIVERY = 0x00000020;
constexpr unsigned MF_CONFIRM_READ = 0x00000040;
constexpr unsigned MF_TEMPORARY = 0x00000080;
constexpr unsigned MF_REMOTE_BODY = 0x00000100;
constexpr unsigned MF_ANSWERED = 0x00000200;
constexpr unsigned MF_FORWARDED = 0x00000400;
constexpr unsigned MF_PGP_SIGNED = 0x00000800;
constexpr unsigned MF_PGP_ENCRYPTED = 0x00001000;
constexpr unsigned MF_SEND_FAILED = 0x00002000;
constexpr unsigned MF_PERSISTENT_MASK = 0x0000FFFF;
constexpr unsigned M_MH = 0x00010000;
constexpr unsigned M_IMAP = 0x00020000;
constexpr unsigned M_NEWS = 0x00040000;
constexpr unsigned MF_LOCKED = 0x00100000;
constexpr unsigned MF_DELETE = 0x00200000;
constexpr unsigned MF_MOVE = 0x00400000;
constexpr unsigned MF_COPY = 0x00800000;
constexpr unsigned MF_MODIFIED = 0x01000000;
constexpr unsigned MF_THREADED = 0x02000000;
constexpr unsigned MF_RECENT = 0x04000000;
constexpr unsigned MF_DELETE_PERMANENT = 0x08000000;
constexpr unsigned MF_SEARCH_MARK = 0x10000000;
constexpr unsigned MF_NEW = 0x20000000;
constexpr unsigned MF_SHORT_HEADER = 0x40000000;
constexpr unsigned MF_RULE_REQUEST = 0x80000000;

// ---- folder type and flags (folder_rec::status); the low 16 bits are saved ---------------------
constexpr unsigned F_MH = 0x00000001;
constexpr unsigned F_IMAP = 0x00000002;
constexpr unsigned F_TYPE_MASK = 0x0000000F;
constexpr unsigned FF_MARKED = 0x00000010;
constexpr unsigned FF_NO_UNREAD_COUNT = 0x00000020;
constexpr unsigned FF_CACHED = 0x00000040;
constexpr unsigned FF_NOTRASH = 0x00000080;
constexpr unsigned FF_SAVED_MASK = 0x0000FFFF;
constexpr unsigned FF_SYSTEM = 0x00010000;
constexpr unsigned FF_SORTED = 0x00020000;
constexpr unsigned FF_OPENED = 0x00040000;
constexpr unsigned FF_SEARCH = 0x00080000;
constexpr unsigned FF_READONLY = 0x00100000;
constexpr unsigned FF_NOINFERIORS = 0x00200000;
constexpr unsigned FF_HIDDEN = 0x00400000;
constexpr unsigned FF_TRASH = 0x00800000;
constexpr unsigned FF_RESCAN = 0x01000000;
constexpr unsigned FF_SHORT_HEADERS = 0x02000000;
constexpr unsigned FF_TEMP_MARK = 0x04000000;

// Limits the records enforce.
constexpr size_t MAX_PATH_LEN = 255;       // fold_path: 256 bytes with the terminator
constexpr size_t MAX_FIELD_NAME_LEN = 31;  // f_name: 32 bytes with the terminator
constexpr int MAX_FOLDERS = 127;
constexpr int MAX_HIDDEN_FOLDERS = 8;

// The records of messages, their headers, fields and addresses are many in an open folder:
// they take their memory from qu::small_alloc and hold their texts as qu::compact_string.
#define QU_SMALL_RECORD(T)                                                               \
  static void* operator new(size_t n) { return qu::small_alloc(n); }                  \
  static void* operator new(size_t n, const std::nothrow_t&) noexcept {               \
    return qu::small_alloc_nothrow(n);                                                \
  }                                                                                   \
  static void operator delete(void* p, size_t n) noexcept { qu::small_free(p, n); }

// One parsed address. Texts are owned; an empty name or comment means "none".
struct addr_rec {
  int num_addr = 0;  // in the first record of a chain built by get_address: the count parsed
  qu::compact_string addr;     // local part, '@' and domain
  qu::compact_string name;     // display name
  qu::compact_string comment;  // text of a parenthesised comment
  addr_rec* next = nullptr;
  QU_SMALL_RECORD(addr_rec)
};

// One header field.
struct field_rec {
  int f_num = 0;
  qu::compact_string f_name;  // without the colon, at most MAX_FIELD_NAME_LEN characters
  qu::compact_string f_line;  // the body, continuation lines joined
  field_rec* next = nullptr;
  QU_SMALL_RECORD(field_rec)
};

// A parsed header. An empty subject means "none".
struct msg_head {
  unsigned long header_len = 0;  // including the empty line; the body starts here
  addr_rec* from = nullptr;
  addr_rec* to = nullptr;
  addr_rec* sender = nullptr;
  addr_rec* cc = nullptr;
  addr_rec* bcc = nullptr;
  qu::compact_string subject;
  time_t snt_time = 0;
  time_t rcv_time = 0;
  unsigned flags = 0;  // the 16 persistent bits from the status header
  // Read with the short header set (MF_SHORT_HEADER): whether a Content-Type names anything but
  // plain text, and the thread keys, each "<...>" kept once in one text: the message's own id,
  // the last id of In-Reply-To and the last of References (left out when it is the same one),
  // separated by NUL bytes. The fields themselves are not kept; see get_thread_key.
  bool mime_type = false;
  qu::compact_string thread_keys;
  field_rec* other_fields = nullptr;
  QU_SMALL_RECORD(msg_head)
};

// A byte range of a message file (as held at the start of a mime_part); null = whole file.
struct msg_range {
  long start = 0;
  long end = 0;
};

using search_callback = int (*)(folder_rec* folder, long uid);

namespace qu {
// The operations of one kind of message (see store/ops.h).
struct message_ops {
  int (*mdelete)(msg_rec*);
  int (*print)(msg_rec*, FILE*, int);
  int (*print_body)(msg_rec*, FILE*);
  int (*get_text)(msg_rec*, const msg_range*, long);
  int (*get_header)(msg_rec*);
  void (*free_text)(msg_rec*);
  const char* (*get_file)(msg_rec*);
  int (*update)(msg_rec*);
};
}  // namespace qu

struct msg_rec {
  unsigned long msg_len = 0;
  msg_head* header = nullptr;
  char* msg_body = nullptr;  // mapped text while loaded
  unsigned long msg_body_len = 0;
  long num = -1;
  unsigned flags = 0;
  long msg_uid = 0;
  folder_rec* folder = nullptr;  // destination folder while MF_MOVE or MF_COPY is set
  msg_rec* next = nullptr;
  msg_rec* ref = nullptr;
  mime_part* mime = nullptr;
  int ref_level = 0;
  int orig_type = 0;
  msg_rec* orig_msg = nullptr;

  // operations: the table of the message's kind (local, IMAP, ...), set by qu::bind_ops; each
  // is called as msg->name(msg, ...). has_op tells whether the table has one.
  const qu::message_ops* ops = nullptr;
  int mdelete(msg_rec* msg) const { return ops->mdelete(msg); }
  int print(msg_rec* msg, FILE* fp, int send) const { return ops->print(msg, fp, send); }
  int print_body(msg_rec* msg, FILE* fp) const { return ops->print_body(msg, fp); }
  int get_text(msg_rec* msg, const msg_range* range, long maximum) const {
    return ops->get_text(msg, range, maximum);
  }
  int get_header(msg_rec* msg) const { return ops->get_header(msg); }
  void free_text(msg_rec* msg) const { ops->free_text(msg); }
  const char* get_file(msg_rec* msg) const { return ops->get_file(msg); }
  int update(msg_rec* msg) const { return ops->update(msg); }
  template <class F>
  bool has_op(F qu::message_ops::*slot) const {
    return ops && ops->*slot;
  }
  QU_SMALL_RECORD(msg_rec)
};

struct folder_rec {
  std::string fold_path;  // at most MAX_PATH_LEN characters
  std::string sname;
  std::string descr;
  int num_msg = 0;
  int unread_num = 0;
  char hdelim = '/';
  msg_rec* messages = nullptr;
  int sort = -1;
  int color = -1;
  unsigned status = 0;
  long uid = -1;

  // operations
  const char* (*name)(folder_rec* folder) = nullptr;
  int (*open)(folder_rec* folder, int mode) = nullptr;
  int (*rescan)(folder_rec* folder) = nullptr;
  void (*close)(folder_rec* folder) = nullptr;
  int (*empty)(folder_rec* folder) = nullptr;
  int (*fdelete)(folder_rec* folder) = nullptr;
  int (*update)(folder_rec* folder) = nullptr;
  int (*rename)(folder_rec* folder, const char* new_name) = nullptr;
  int (*move)(msg_rec* msg, folder_rec* dest) = nullptr;
  int (*copy)(msg_rec* msg, folder_rec* dest) = nullptr;
  int (*search)(folder_rec* folder, const char* text, const char* field, int options,
                search_callback cb) = nullptr;
  long (*getuid)(folder_rec* folder) = nullptr;
  msg_rec* (*getmsg)(folder_rec* folder, long uid) = nullptr;
};

// ---- global tables -------------------------------------------------------------------------------
extern folder_rec* mailbox[MAX_FOLDERS];
extern int folders_num;
extern folder_rec* hidden_mailbox[MAX_HIDDEN_FOLDERS];
extern int hidden_folders_num;
// `templ` is the "template" folder (`template` is a C++ keyword).
extern folder_rec *inbox, *outbox, *trash, *sentm, *draft, *templ, *ftemp, *fimap;
extern char mailbox_path[256];
extern folder_rec* current_folder;
extern msg_rec* current_message;
extern int current_index;

// Which thread key: the message's own Message-ID, the last id of In-Reply-To, of References.
constexpr int TK_OWN = 0;
constexpr int TK_REPLY_TO = 1;
constexpr int TK_REFERENCES = 2;
// The key from the fields of a full header or from the short header's key text; null if none.
const char* get_thread_key(msg_rec* msg, int which);

// Field names kept in memory for a message read with MF_SHORT_HEADER (compared without case);
// a look-up of any other name loads the full header first.
extern const char* const shorthfields[];
extern const int shorthfields_num;
bool is_short_header_field(const char* name);

// ---- lookups ------------------------------------------------------------------------------------
msg_rec* get_msg_by_uid(folder_rec* folder, long uid);
msg_rec* get_msg_by_index(folder_rec* folder, int i);
int get_msg_index(folder_rec* folder, msg_rec* msg);
long get_max_uid(folder_rec* folder);
msg_rec* get_larger_uid(folder_rec* folder, long uid);
msg_rec* get_smaller_uid(folder_rec* folder, long uid);
folder_rec* get_folder_by_index(int i);
int get_folder_index(folder_rec* folder);

// ---- copy and release ---------------------------------------------------------------------------
msg_rec* copy_msg(msg_rec* msg);
msg_head* copy_message_header(msg_head* header);
addr_rec* copy_address(addr_rec* addr);
addr_rec* copy_address_chain(addr_rec* addr);  // reversed: the source's last record comes first
addr_rec* copy_address_list(addr_rec* addr);   // in the source's order
field_rec* copy_field(field_rec* field);
field_rec* copy_field_chain(field_rec* field);  // reversed, like copy_address_chain
void discard_address(addr_rec* addr);           // the record and every following one
void discard_field_chain(field_rec* field);
void discard_message_header(msg_rec* msg);
void discard_message(msg_rec* msg);
// Releases a MIME structure (defined with the MIME code).
void discard_mime(mime_part* part);

// Sets a text member from outside input, cut to a limit (the fixed sizes of the records).
void set_limited(std::string& dst, const char* src, size_t limit);
void set_limited(qu::compact_string& dst, const char* src, size_t limit);
