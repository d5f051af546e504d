// FETCH responses: each data item read into a message record of the selected folder, or into
// the message being downloaded. Message texts go into files of the cache folder ".imap".
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "base/fileutil.h"
#include "base/report.h"
#include "store/fmail.h"
#include "store/folders.h"
#include "store/header.h"
#include "transport/imap_private.h"

namespace qu::imap {

std::string fetch_file_path;
bool fetch_file_done = false;

namespace {

std::string envelope_text(const value& v) { return v.kind == value::NIL ? "" : v.text; }

// An address list of ENVELOPE as a chain; entries without a mailbox (group marks) are left out.
addr_rec* read_addresses(const value& list) {
  if (!list.is_list()) return nullptr;
  addr_rec* head = nullptr;
  addr_rec** tail = &head;
  for (const value& a : list.items) {
    if (!a.is_list() || a.items.size() < 4) continue;
    const value& mbox = a.items[2];
    const value& host = a.items[3];
    if (mbox.kind == value::NIL || host.kind == value::NIL) continue;
    addr_rec* r = new (std::nothrow) addr_rec;
    if (!r) break;
    r->addr = mbox.text + "@" + host.text;
    if (a.items[0].kind != value::NIL) r->name = a.items[0].text;
    *tail = r;
    tail = &r->next;
  }
  if (head) {
    int n = 0;
    for (addr_rec* a = head; a; a = a->next) ++n;
    head->num_addr = n;
  }
  return head;
}

void set_addresses(addr_rec** slot, const value& v) {
  discard_address(*slot);
  *slot = read_addresses(v);
}

// "<...>" of a message id text: the first one (`last` false) or the last one; empty if none.
std::string id_key(const std::string& text, bool last) {
  size_t lt = last ? text.rfind('<') : text.find('<');
  if (lt == std::string::npos) return std::string();
  size_t gt = text.find('>', lt);
  return text.substr(lt, gt == std::string::npos ? std::string::npos : gt + 1 - lt);
}

// The envelope into the short header, as local folders keep it for their lists: sending time,
// subject, From and To, and the thread keys (own id and the one replied to, "own\0reply\0").
// The rest comes with the whole message when it is needed.
bool read_envelope(msg_rec* msg, const value& env) {
  if (!env.is_list() || env.items.size() < 10) return false;
  msg_head* h = msg->header;
  const std::string date = envelope_text(env.items[0]);
  if (!date.empty()) h->snt_time = get_date(date.c_str());
  if (h->rcv_time == 0) h->rcv_time = h->snt_time;
  h->subject = envelope_text(env.items[1]);
  set_addresses(&h->from, env.items[2]);
  set_addresses(&h->to, env.items[5]);
  std::string own = id_key(envelope_text(env.items[9]), false);
  std::string reply = id_key(envelope_text(env.items[8]), true);
  h->thread_keys.clear();
  if (!own.empty() || !reply.empty()) {
    h->thread_keys.reserve(own.size() + reply.size() + 2);
    h->thread_keys.append(own).append(1, '\0').append(reply).append(1, '\0');
  }
  return true;
}

bool read_body_type(msg_rec* msg, const value& body) {
  if (!body.is_list() || body.items.empty()) return false;
  std::string type, subtype;
  if (body.items[0].is_list()) {
    type = "MULTIPART";
    for (const value& v : body.items)
      if (!v.is_list()) {
        subtype = v.text;
        break;
      }
  } else {
    if (body.items.size() < 2 || body.items[0].kind == value::NIL) {
      imap_warn("IMAP", "Unknown body MIME type");
      return false;
    }
    type = body.items[0].text;
    subtype = body.items[1].text;
  }
  // as the list tells MIME mail: any type but plain text
  msg->header->mime_type =
      strcasecmp(type.c_str(), "TEXT") != 0 || strcasecmp(subtype.c_str(), "PLAIN") != 0;
  return true;
}

// Unknown flags and keywords are other clients' business: noted in the log once per folder.
void note_unknown_flag(const std::string& flag) {
  static folder_rec* noted = nullptr;
  if (noted == ifold) return;
  noted = ifold;
  display_msg(MSG_LOG, "IMAP", "Ignoring flag %s and other unknown flags in %s", flag.c_str(),
              ifold ? ifold->fold_path.c_str() : "?");
}

bool read_flags(msg_rec* msg, const value& flags) {
  if (!flags.is_list()) {
    imap_warn("IMAP", "Invalid FLAGS list");
    return false;
  }
  unsigned f = MF_UNREAD;
  for (const value& v : flags.items) {
    const char* s = v.text.c_str();
    if (strcasecmp(s, "\\Seen") == 0) f &= ~MF_UNREAD;
    else if (strcasecmp(s, "\\Answered") == 0) f |= MF_ANSWERED;
    else if (strcasecmp(s, "\\Flagged") == 0) f |= MF_MARKED;
    else if (strcasecmp(s, "\\Deleted") == 0) f |= MF_DELETE;
    else if (strcasecmp(s, "\\Recent") == 0) f |= MF_RECENT;
    else if (strcasecmp(s, "\\Draft") == 0) continue;
    else note_unknown_flag(v.text);
  }
  // \Deleted on the server marks a message that goes at the next EXPUNGE: it is shown read
  // and is not scheduled for deletion here.
  unsigned server = f & (MF_UNREAD | MF_ANSWERED | MF_MARKED | MF_DELETE);
  if (f & MF_DELETE) f &= ~(MF_UNREAD | MF_DELETE);
  const unsigned mask = MF_UNREAD | MF_ANSWERED | MF_MARKED | MF_DELETE | MF_RECENT;
  msg->flags = (msg->flags & ~mask) | f;
  if (msg->header) msg->header->flags = (msg->header->flags & ~SERVER_FLAGS) | server;
  return true;
}

// Writes a text literal into a file beside its final name and renames it into place.
int text_to_file(reader& r, const std::string& path, long* size) {
  qu::atomic_file out;
  if (!out.open(path)) {
    display_msg(MSG_WARN, "IMAP", "Can not open %s", path.c_str());
    return -1;
  }
  int got = r.get_string_to_file(out.stream(), size);
  if (got != 1) return got;
  return out.commit() ? 1 : -1;
}

// A whole message (RFC822, BODY[]) for `msg`: into the cache, then its header parsed from it.
int read_whole_text(msg_rec* msg, reader& r) {
  if (!fetch_file_path.empty()) {
    long size = 0;
    int got = text_to_file(r, fetch_file_path, &size);
    fetch_file_done = got == 1;
    return got >= 0 || got == -3 ? 0 : got;
  }
  if (!fimap) {
    r.get_string_to_file(nullptr, nullptr);
    return -1;
  }
  long num = msg->num >= 0 ? msg->num : get_new_name(fimap);
  if (num < 0) {
    display_msg(MSG_WARN, "IMAP", "No space in %s", fimap->fold_path.c_str());
    value skip;
    r.get_value(&skip);
    return -1;
  }
  long size = 0;
  int got = text_to_file(r, cache_path(num), &size);
  if (got != 1) {
    if (got == -3) display_msg(MSG_WARN, "IMAP", "Server responce too long, skipping");
    return got == -3 ? 0 : got;
  }
  msg_rec* parsed = get_message(num, fimap);
  if (!parsed || !parsed->header) {
    if (parsed) discard_message(parsed);
    display_msg(MSG_WARN, "IMAP", "Can not parse message");
    return -1;
  }
  // the parsed header replaces the short one; the server's flags and ours stay
  const unsigned server = msg->header ? msg->header->flags : 0;
  const time_t rcv = msg->header ? msg->header->rcv_time : 0;
  discard_message_header(msg);
  msg->header = parsed->header;
  parsed->header = nullptr;
  msg->header->flags = server;
  if (rcv) msg->header->rcv_time = rcv;
  msg->msg_len = parsed->msg_len;
  discard_message(parsed);
  msg->num = num;
  msg->flags &= ~(MF_REMOTE_BODY | MF_SHORT_HEADER);
  fetch_file_done = true;
  return 0;
}

bool is_item(const std::string& name, const char* want) { return strcasecmp(name.c_str(), want) == 0; }

// The records of the selected folder by UID, for the FETCH responses of one command: built on
// the first look-up of a command, kept up to date by the handler, which is the only one to
// change the folder's list while the command's responses are read.
struct uid_index {
  long serial = -1;
  folder_rec* folder = nullptr;
  std::unordered_map<long, msg_rec*> by_uid;

  void prepare() {
    if (serial == command_serial && folder == ifold) return;
    serial = command_serial;
    folder = ifold;
    by_uid.clear();
    for (msg_rec* m = ifold->messages; m; m = m->next) by_uid[m->msg_uid] = m;
  }
  msg_rec* find(long uid) const {
    auto it = by_uid.find(uid);
    return it == by_uid.end() ? nullptr : it->second;
  }
};
uid_index g_index;

// The UIDs of the selected folder by message number (the first at 0), as far as FETCH
// responses told them; a FETCH without its UID (another client's flag change) is placed by it.
folder_rec* g_seq_folder = nullptr;
std::vector<long> g_seq_uids;

void note_sequence(long seq, long uid) {
  if (g_seq_folder != ifold) {
    g_seq_folder = ifold;
    g_seq_uids.clear();
  }
  if (seq > MAX_MSG_IN_FOLDER * 4L) return;
  if (g_seq_uids.size() < static_cast<size_t>(seq)) g_seq_uids.resize(static_cast<size_t>(seq), 0);
  g_seq_uids[static_cast<size_t>(seq - 1)] = uid;
}

long uid_of_sequence(long seq) {
  if (g_seq_folder != ifold || seq < 1 || static_cast<size_t>(seq) > g_seq_uids.size()) return 0;
  return g_seq_uids[static_cast<size_t>(seq - 1)];
}

}  // namespace

long command_serial = 0;

void forget_index() {
  g_index.serial = -1;
  g_index.folder = nullptr;
  g_index.by_uid.clear();
}

void forget_sequence() {
  g_seq_folder = nullptr;
  g_seq_uids.clear();
}

// "* n EXPUNGE": the records were dropped by whoever asked; the numbers after it move down.
int expunge_handler(int, const char*, const char* second, reader&) {
  long seq = std::strtol(second, nullptr, 10);
  if (g_seq_folder == ifold && seq >= 1 && static_cast<size_t>(seq) <= g_seq_uids.size())
    g_seq_uids.erase(g_seq_uids.begin() + (seq - 1));
  return 0;
}

// "* n FETCH (item value ...)".
int fetch_handler(int command, const char*, const char* second, reader& r) {
  std::string word;
  if (!r.get_atom(&word) || !is_item(word, "FETCH")) return 0;
  if (!ifold) {
    const int c = command & 0x1f;
    if (c != ICOM_FETCH && c != ICOM_UIDFETCH) return 0;  // unsolicited, about no folder of ours
    imap_warn("IMAP", "No folder to fetch into");
    return -1;
  }
  long seq = std::strtol(second, nullptr, 10);
  if (seq < 1) {
    imap_warn("IMAP", "Invalid message number in FETCH responce");
    return -1;
  }
  if (!r.expect('(')) {
    imap_warn("IMAP - PARSE", "Missing parenthized list");
    return -1;
  }
  if (seq % 100 == 0) display_msg(MSG_STAT, nullptr, "Fetching %ld", seq);

  msg_rec* target = imsg;
  std::unique_ptr<msg_rec, void (*)(msg_rec*)> fresh(nullptr, discard_message);
  if (!target) {
    msg_rec* m = new (std::nothrow) msg_rec;
    msg_head* h = m ? new (std::nothrow) msg_head : nullptr;
    if (!h) {
      delete m;
      return -1;
    }
    m->header = h;
    imap_message(m);
    m->flags = M_IMAP | MF_UNREAD | MF_REMOTE_BODY | MF_SHORT_HEADER;
    m->folder = ifold;
    m->num = -1;
    fresh.reset(m);
    target = m;
  }
  // while the record is filled in, field look-ups must not ask for the full header
  const unsigned short_header = target->flags & MF_SHORT_HEADER;
  target->flags &= ~MF_SHORT_HEADER;
  struct restore_short {
    msg_rec* m;
    unsigned bit;
    ~restore_short() {
      if (!(m->flags & MF_REMOTE_BODY) && m->num >= 0) return;  // the whole text came
      m->flags |= bit;
    }
  } restore{target, short_header};
  bool have_envelope = false, have_flags = false, have_uid = false;
  unsigned seen_flags = 0, seen_server = 0;
  for (;;) {
    char c = r.peek();
    if (c == ')') {
      r.expect(')');
      break;
    }
    if (c == '\0') {
      imap_warn("IMAP - PARSE", "Unterminated parenthized list");
      return -1;
    }
    std::string name;
    if (!r.get_atom(&name)) {
      imap_warn("IMAP - PARSE", "%s", r.error().c_str());
      return -1;
    }
    const char* n = name.c_str();
    if (is_item(name, "RFC822") || is_item(name, "BODY[]") || is_item(name, "BODY.PEEK[]")) {
      int got = read_whole_text(target, r);
      if (got < 0) {
        if (r.status() < 0) return -1;
        imap_warn("IMAP", "Failed to fetch message part");
      }
      continue;
    }
    if (is_item(name, "RFC822.HEADER") || is_item(name, "RFC822.TEXT") ||
        strncasecmp(n, "BODY[", 5) == 0) {
      // parts are not kept on their own: the whole text is fetched when it is needed
      r.get_string_to_file(nullptr, nullptr);
      if (r.status() < 0) return -1;
      continue;
    }
    value v;
    if (!r.get_value(&v)) {
      if (r.status() < 0) return -1;
      imap_warn("IMAP", "Can not get value of %s", n);
      return -1;
    }
    if (is_item(name, "UID")) {
      char* end = nullptr;
      long uid = std::strtol(v.text.c_str(), &end, 10);
      if (v.kind != value::ATOM || !end || *end || uid <= 0) {
        imap_warn("IMAP", "Invalid UID");
        return -1;
      }
      target->msg_uid = uid;
      have_uid = true;
    } else if (is_item(name, "FLAGS")) {
      if (read_flags(target, v)) {
        have_flags = true;
        seen_flags = target->flags;
        seen_server = target->header ? target->header->flags & SERVER_FLAGS : 0;
      }
    } else if (is_item(name, "INTERNALDATE")) {
      time_t t = get_imap_date(v.text.c_str());
      if (t && target->header) target->header->rcv_time = t;
    } else if (is_item(name, "RFC822.SIZE")) {
      char* end = nullptr;
      long size = std::strtol(v.text.c_str(), &end, 10);
      if (v.kind != value::ATOM || !end || *end || size < 0) {
        imap_warn("IMAP", "Invalid message size");
      } else {
        if (size >= MAX_MSG_LEN) imap_warn("IMAP", "Message size is too big (%s)", v.text.c_str());
        if (target->flags & MF_REMOTE_BODY) target->msg_len = static_cast<unsigned long>(size);
      }
    } else if (is_item(name, "ENVELOPE")) {
      if (!target->header || !read_envelope(target, v)) imap_warn("IMAP", "Failed to fetch message part");
      else have_envelope = true;
    } else if (is_item(name, "BODY") || is_item(name, "BODYSTRUCTURE")) {
      if (target->header) read_body_type(target, v);
    } else {
      imap_warn("IMAP", "Unknown message part name in FETCH responce");
    }
  }
  if (!fresh) return 0;  // the data went into imsg

  msg_rec* m = fresh.get();
  if (have_uid) {
    note_sequence(seq, m->msg_uid);
  } else {
    // an unsolicited change names the message by its number only
    m->msg_uid = uid_of_sequence(seq);
    if (m->msg_uid <= 0 || have_envelope) return 0;
  }
  g_index.prepare();
  msg_rec* old = g_index.find(m->msg_uid);
  if (old && !have_envelope) {
    // a flag update (STORE, or another client's change)
    if (have_flags && !(old->flags & MF_LOCKED)) {
      bool was_unread = old->flags & MF_UNREAD;
      const unsigned mask = MF_UNREAD | MF_ANSWERED | MF_MARKED | MF_RECENT;
      old->flags = (old->flags & ~mask) | (seen_flags & mask);
      if (old->header) old->header->flags = (old->header->flags & ~SERVER_FLAGS) | seen_server;
      bool now_unread = old->flags & MF_UNREAD;
      if (was_unread && !now_unread && ifold->unread_num > 0) ifold->unread_num--;
      if (!was_unread && now_unread) ifold->unread_num++;
    }
    return 0;
  }
  if (!have_envelope) return 0;
  if (old) {
    if (old->flags & MF_LOCKED) return 0;
    // the new data replaces the old record; a text downloaded already stays
    m->num = old->num;
    if (old->num >= 0) m->flags &= ~(MF_REMOTE_BODY | MF_SHORT_HEADER);
    m->flags |= old->flags & (MF_DELETE | MF_MOVE | MF_COPY);
    if (old->flags & (MF_MOVE | MF_COPY)) m->folder = old->folder;
    for (msg_rec** pp = &ifold->messages; *pp; pp = &(*pp)->next)
      if (*pp == old) {
        *pp = m;
        m->next = old->next;
        break;
      }
    old->next = nullptr;
    old->num = -1;  // the file now belongs to the new record
    discard_message(old);
    g_index.by_uid[m->msg_uid] = m;
    fresh.release();
    ifold->status &= ~FF_SORTED;
    return 0;
  }
  if (g_index.by_uid.size() >= static_cast<size_t>(MAX_MSG_IN_FOLDER)) {
    static folder_rec* warned = nullptr;
    if (warned != ifold) imap_warn("IMAP", "Too many messages in folder");
    warned = ifold;
    return 0;
  }
  m->next = ifold->messages;
  ifold->messages = m;
  g_index.by_uid[m->msg_uid] = m;
  ifold->status &= ~FF_SORTED;
  fresh.release();
  return 0;
}

}  // namespace qu::imap
