// Messages on the server: their texts fetched on demand into ".imap", flag changes sent as
// additions and removals, deleting (through the server's trash when asked), copying and
// moving within the server and uploading local messages with APPEND.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/report.h"
#include "config/cfgfile.h"
#include "store/fmail.h"
#include "store/folders.h"
#include "store/ops.h"
#include "transport/connect.h"
#include "transport/imap_private.h"

using namespace qu::imap;

namespace {

// The one table of message operations of a message on the server.
constexpr qu::message_ops message_ops = {
    .mdelete = delete_imap_message,
    .print = print_message,
    .print_body = print_message_body,
    .get_text = get_message_text,
    .get_header = get_imap_message_header,
    .free_text = free_message_text,
    .get_file = get_imap_msg_file,
    .update = update_imap_message,
};

// Selects the folder of a message; the previously selected folder, or null.
folder_rec* select_for(msg_rec* msg) {
  folder_rec* f = msg->folder;
  // A folder that is not on the server gives the same null as a failed switch, so callers need one
  // test for "not selected".
  if (!f || !(f->status & F_IMAP)) return nullptr;
  return imap_folder_switch(f);
}

// Undoes select_for or imap_folder_switch. It sends nothing when the folder was selected before
// anyway, or when the command in between lost the connection.
void switch_back(folder_rec* prev, folder_rec* now) {
  if (prev && prev != now && imapsock >= 0) imap_folder_switch(prev);
}

// The message as it goes to the server: CR LF line ends, byte count from what is sent.
bool read_for_upload(msg_rec* msg, std::string* out) {
  const char* p = msg->has_op(&qu::message_ops::get_file) ? msg->get_file(msg) : nullptr;
  // A message whose body is still marked as remote is refused, so that a partial text is not
  // uploaded as the whole message.
  if (!p || (msg->flags & MF_REMOTE_BODY)) return false;
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  out->clear();
  // Room for one added CR per line, guessed at 30 bytes a line, plus a closing CR LF: 3000 bytes
  // reserve 3102. Shorter lines merely make the string grow.
  out->reserve(text.size() + text.size() / 30 + 2);
  char prev = 0;
  for (char c : text) {
    // Only a bare LF gets a CR; an existing CR LF passes unchanged. With the closing line end,
    // "a\nb" (3 bytes) becomes "a\r\nb\r\n" (6 bytes). An empty file stays empty and still counts
    // as read.
    if (c == '\n' && prev != '\r') *out += '\r';
    *out += c;
    prev = c;
  }
  if (!out->empty() && out->back() != '\n') *out += "\r\n";
  return true;
}

// Builds the APPEND arguments in the order the protocol wants: mailbox, optional flags and date,
// then the message as a literal. Returns 0 or -1, and the caller does the counting in the
// destination.
int append_message(msg_rec* msg, folder_rec* dest) {
  std::string data;
  if (!read_for_upload(msg, &data)) {
    display_msg(MSG_WARN, "IMAP", "Can not read message to upload");
    return -1;
  }
  std::string args = imap_string(dest->fold_path.c_str());
  // Compared with the whole mask, because a plain non-zero test would also accept a server that
  // has just some of its bits. Other servers get neither flags nor date.
  if ((icap & ICAP_IMAP4REV1) == ICAP_IMAP4REV1) {
    unsigned bits = 0;
    // In these bits MF_UNREAD stands for \Seen, the reverse of its meaning in msg->flags. A read,
    // marked message gives MF_UNREAD | MF_MARKED; an unread, answered one gives MF_ANSWERED alone.
    if (!(msg->flags & MF_UNREAD)) bits |= MF_UNREAD;  // \Seen
    bits |= msg->flags & (MF_ANSWERED | MF_MARKED);
    // The time of receipt goes along so that the upload keeps its date; without one the present
    // time is used.
    time_t when = msg->header && msg->header->rcv_time ? msg->header->rcv_time : time(nullptr);
    args += " (" + server_flag_words(bits) + ") \"" + get_imap_datetime_str(when) + "\"";
  }
  // The server reads exactly this many bytes as the message, so the count must be taken after the
  // line ends were converted, never from the size of the file.
  args += " {" + std::to_string(data.size()) + "}\r\n";
  args += data;
  int r = imap_command_args(ICOM_APPEND, args);
  if (r != 0) {
    if (imapsock >= 0) display_msg(MSG_WARN, "IMAP", "Append failed");
    return -1;
  }
  return 0;
}

void note_arrival(folder_rec* dest, bool unread) { note_arrivals(dest, 1, unread ? 1 : 0); }

// Conditions shared by copying and moving, with the read-only text supplied by the caller. It
// makes sure of room for one message; copy_within_server checks the room for a whole set.
bool copy_checks(msg_rec* msg, folder_rec* dest, const char* ro_text) {
  if (!msg || !dest || imapsock < 0) return false;
  if (dest->status & FF_READONLY) {
    display_msg(MSG_WARN, "IMAP", "%s", ro_text);
    return false;
  }
  if (dest->num_msg >= MAX_MSG_IN_FOLDER) {
    display_msg(MSG_WARN, "IMAP", "Folder %s is full", dest->sname.c_str());
    return false;
  }
  return true;
}

// Trash for a message deleted now: 1 with *dest (null: delete without copy), 0 refuse.
int trash_for(msg_rec* msg, folder_rec** dest) {
  *dest = nullptr;
  folder_rec* f = msg->folder;
  // Four cases need no trash copy: the trash is switched off, the message is marked for permanent
  // deletion, or its folder is the trash itself or is marked FF_NOTRASH.
  if (!b_getcfg_int(nullptr, "imapusetrash", 0) || (msg->flags & MF_DELETE_PERMANENT) ||
      (f && (f->status & (FF_TRASH | FF_NOTRASH))))
    return 1;
  folder_rec* t = get_imap_trash(msg);
  if (t && t != f) {
    *dest = t;
    return 1;
  }
  // The message already lies in the trash, so deleting it there is final. A null folder does not
  // get this far, as delete_imap_message refuses it first.
  if (t == f) return 1;
  // A yes is remembered as FF_NOTRASH on the folder, so the next deletion there passes the first
  // test above and the question is not repeated for each message.
  if (display_msg(MSG_QUEST, "IMAP", "Failed to create %s folder\ncontinue without saving?",
                  "trash")) {
    // never FF_TRASH: the trash timer would empty it
    if (f) f->status |= FF_NOTRASH;
    return 1;
  }
  return 0;
}

// Copies messages of `src` into `dest` on the same server with one UID COPY (per piece of
// the set); a move then marks them \Deleted there and drops their records. Their flag changes
// go first, so the copies carry them. 0 or -1.
int copy_within_server(folder_rec* src, const std::vector<msg_rec*>& msgs, folder_rec* dest,
                       bool move) {
  if (!src || !(src->status & F_IMAP) || msgs.empty()) return -1;
  // The set is refused as a whole when it does not fit, before anything is sent.
  if (dest->num_msg + static_cast<int>(msgs.size()) > MAX_MSG_IN_FOLDER) {
    display_msg(MSG_WARN, "IMAP", "Folder %s is full", dest->sname.c_str());
    return -1;
  }
  folder_rec* prev = imap_folder_switch(src);
  if (!prev) return -1;
  std::vector<long> uids;
  int unread = 0;
  for (msg_rec* m : msgs) {
    update_imap_message(m);
    uids.push_back(m->msg_uid);
    if (m->flags & MF_UNREAD) ++unread;
  }
  const std::string name = imap_string(dest->fold_path.c_str());
  int r = 0;
  // A long set may go out in several commands, and the first failure stops the rest. Deletions are
  // queued only after the last piece succeeded, so a failed move keeps its originals.
  for (const std::string& set : uid_sets(uids))
    if ((r = imap_command(ICOM_UIDCOPY, "%s %s", set.c_str(), name.c_str())) != 0) break;
  if (r != 0) {
    switch_back(prev, src);
    if (imapsock >= 0)
      display_msg(MSG_WARN, "IMAP", move ? "Can not move messages to %s" : "Can not copy messages to %s",
                  dest->fold_path.c_str());
    return -1;
  }
  if (move)
    for (msg_rec* m : msgs) {
      // No trash folder is passed, since the copy already exists in the destination. The UID has
      // to be read before drop_imap_message discards the record.
      queue_deletion(src, m->msg_uid, nullptr, false);
      drop_imap_message(m);
    }
  // After a move the pointers in msgs are no longer valid; only their number is used here, and
  // unread was counted before the records went.
  note_arrivals(dest, static_cast<int>(msgs.size()), unread);
  switch_back(prev, src);
  return 0;
}

}  // namespace

namespace qu::imap {

// An open folder is checked with the server. For a closed one only the counters move: 10 messages
// with 2 unread, plus 3 with 1 unread, become 13 and 3. The limits keep the total within the
// maximum and unread within the total.
void note_arrivals(folder_rec* dest, int n, int unread) {
  if (!dest || n <= 0) return;
  if (dest->status & FF_OPENED) {
    check_imap_folder(dest);
  } else {
    dest->num_msg = std::min(dest->num_msg + n, MAX_MSG_IN_FOLDER);
    dest->unread_num = std::min(dest->unread_num + unread, dest->num_msg);
  }
}

// One UID stands alone, as "7"; a range is written "7:9", both ends included.
std::string uid_set(long first, long last) {
  return first == last ? std::to_string(first) : std::to_string(first) + ":" + std::to_string(last);
}

// Removes the local side only: index, cached text and record. Nothing is sent to the server, so
// callers queue the deletion first, and they must not use msg afterwards.
void drop_imap_message(msg_rec* msg) {
  if (!msg) return;
  forget_index();
  if (msg->num >= 0 && fimap) ::unlink(cache_path(msg->num).c_str());
  msg->num = -1;
  unlink_message(msg);
  discard_message(msg);
}

}  // namespace qu::imap

// The leading :: is needed: inside a function of qu the bare name would find the type
// qu::message_ops instead of the table.
const qu::message_ops& qu::imap_message_ops() { return ::message_ops; }

// Turns an existing record into a server message in place. The other two kind bits are cleared so
// that code testing M_IMAP, M_MH or M_NEWS sees just one of them.
msg_rec* imap_message(msg_rec* msg) {
  if (!msg) return nullptr;
  qu::bind_ops(msg, message_ops);
  msg->flags = (msg->flags & ~(M_MH | M_NEWS)) | M_IMAP;
  return msg;
}

const char* get_imap_msg_file(msg_rec* msg) {
  // The returned pointer refers to this one string, so it holds only until the next call; a caller
  // that needs two paths must copy the first.
  static std::string path;
  if (!msg || !fimap) return nullptr;
  if (msg->num >= 0 && !(msg->flags & MF_REMOTE_BODY)) {
    path = cache_path(msg->num);
    // A cached file that has disappeared is not an error: the number is reset and the text is
    // downloaded again below.
    if (::access(path.c_str(), R_OK) == 0) return path.c_str();
    msg->num = -1;
  }
  // Cached texts are served before this point, so they stay readable without a connection; only a
  // download is refused.
  if (imapsock < 0 || rcommand) return nullptr;
  folder_rec* prev = select_for(msg);
  if (!prev) return nullptr;
  // imsg is shared state, set to this message just for the length of the command and then put back
  // for an outer user.
  msg_rec* saved = imsg;
  imsg = msg;
  fetch_file_done = false;
  // BODY.PEEK[] leaves the message unseen on the server, whereas RFC822 sets \Seen as a side
  // effect and is used only where the newer form is not available.
  const bool rev1 = (icap & ICAP_IMAP4REV1) == ICAP_IMAP4REV1;
  int r = imap_command(ICOM_UIDFETCH, "%ld (%s)", msg->msg_uid, rev1 ? "BODY.PEEK[]" : "RFC822");
  imsg = saved;
  switch_back(prev, msg->folder);
  // Success of the command is not enough: a server answers OK for a UID that no longer exists and
  // sends no text. The other tests make sure that a complete file has arrived.
  if (r != 0 || !fetch_file_done || msg->num < 0 || (msg->flags & MF_REMOTE_BODY)) {
    display_msg(MSG_WARN, "IMAP", "Failed to fetch message from server");
    return nullptr;
  }
  path = cache_path(msg->num);
  return path.c_str();
}

int get_imap_message_header(msg_rec* msg) {
  if (!msg || !(msg->flags & MF_SHORT_HEADER)) return 0;
  // The header alone would need a second download for the text: the whole message comes once.
  return get_imap_msg_file(msg) ? 0 : -1;
}

// Looks in the folder's own list first and asks the server only for a UID not found there. The
// reply adds the record, so the second lookup can still give null after a successful command.
msg_rec* get_imap_msg_by_uid(folder_rec* folder, long uid) {
  if (!folder) return nullptr;
  if (msg_rec* m = find_imap_msg(folder, uid)) return m;
  if (imapsock < 0) return nullptr;
  folder_rec* prev = imap_folder_switch(folder);
  if (!prev) return nullptr;
  int r = imap_command(ICOM_UIDFETCH, "%ld (INTERNALDATE RFC822.SIZE ENVELOPE FLAGS BODY UID)", uid);
  switch_back(prev, folder);
  if (r != 0) {
    display_msg(MSG_WARN, "IMAP", "Failed to retrieve message");
    return nullptr;
  }
  return find_imap_msg(folder, uid);
}

int update_imap_message(msg_rec* msg) {
  if (!msg || !msg->header || !(msg->flags & M_IMAP) || imapsock < 0) return 0;
  const unsigned mask = MF_UNREAD | MF_ANSWERED | MF_MARKED;
  const unsigned want = msg->flags & mask;
  // header->flags holds the state last passed on for the server, msg->flags the state wanted now;
  // only the difference is queued.
  const unsigned have = msg->header->flags & mask;
  if (want == have) return 0;
  folder_rec* f = msg->folder;
  if (!f || !(f->status & F_IMAP) || (f->status & FF_READONLY)) return 0;
  // "set" bits in the sense of the server: \Seen is the absence of MF_UNREAD
  const unsigned want_server = (want ^ MF_UNREAD) & mask;
  // Example: a message was unread and is now read and marked. have_server is 0 and want_server has
  // both bits, so \Seen and the mark are added and nothing is removed.
  const unsigned have_server = (have ^ MF_UNREAD) & mask;
  // the change goes out with the others made at the same time (imap_flush_updates)
  queue_flag_change(f, msg->msg_uid, want_server & ~have_server, have_server & ~want_server);
  // Recorded as soon as the change is queued, so a second call finds no difference and does not
  // queue it twice.
  msg->header->flags = (msg->header->flags & ~mask) | want;
  return 0;
}

folder_rec* get_imap_trash(msg_rec* msg) {
  if (!b_getcfg_int(nullptr, "imapusetrash", 0)) return nullptr;
  if (msg && (msg->flags & MF_DELETE_PERMANENT)) return nullptr;
  // Found once, the trash is kept in itrash. Otherwise the known folders are searched, then the
  // server's list, and only then is the folder created and listed again so that it becomes known
  // here.
  if (itrash) return itrash;
  folder_rec* t = find_imap_folder("trash");
  if (!t && imapsock >= 0) {
    imap_h.clear();
    imap_command(ICOM_LIST, "\"\" trash");
    t = find_imap_folder("trash");
    if (!t && imap_command(ICOM_CREATE | IMAP_SILENT, "trash") == 0) {
      imap_command(ICOM_LIST, "\"\" trash");
      t = find_imap_folder("trash");
    }
  }
  if (t) t->status |= FF_TRASH;
  itrash = t;
  return t;
}

int delete_imap_message(msg_rec* msg) {
  if (!msg) return -1;
  // Cleared before the checks, so a refused deletion does not stay scheduled.
  msg->flags &= ~MF_DELETE;
  folder_rec* f = msg->folder;
  if (f && (f->status & FF_READONLY)) {
    display_msg(MSG_WARN, "IMAP", "READ-ONLY folder");
    return -1;
  }
  if (msg->flags & MF_LOCKED) return -1;
  if (imapsock < 0 || !f || !(f->status & F_IMAP)) return -1;
  folder_rec* trash_dest = nullptr;
  if (!trash_for(msg, &trash_dest)) return -1;
  // flags changed on the way go with it into the trash
  update_imap_message(msg);
  // Queued before the record is dropped, because the UID and the unread state come from it.
  queue_deletion(f, msg->msg_uid, trash_dest, (msg->flags & MF_UNREAD) != 0);
  drop_imap_message(msg);
  return 0;
}

int copy_to_imap_folder(msg_rec* msg, folder_rec* dest) {
  if (msg) msg->flags &= ~MF_COPY;
  if (!copy_checks(msg, dest, "Can not copy messages to read only folder")) return -1;
  if (msg->flags & M_IMAP) return copy_within_server(msg->folder, {msg}, dest, false);
  const bool unread = msg->flags & MF_UNREAD;
  if (append_message(msg, dest) != 0) return -1;
  note_arrival(dest, unread);
  return 0;
}

int move_to_imap_folder(msg_rec* msg, folder_rec* dest) {
  if (msg) msg->flags &= ~MF_MOVE;
  if (!msg || !dest) return -1;
  if (msg->flags & MF_LOCKED) return -1;
  folder_rec* src = msg->folder;
  // Moving a message to where it already is succeeds without doing anything, and comes before the
  // read-only checks.
  if (src == dest) return 0;
  if ((msg->flags & M_IMAP) && src && (src->status & FF_READONLY)) {
    display_msg(MSG_WARN, "IMAP", "Can not move messages from read only folder");
    return -1;
  }
  if (!copy_checks(msg, dest, "Can not move messages to read only folder")) return -1;
  if (msg->flags & M_IMAP) return copy_within_server(src, {msg}, dest, true);
  // a local message: removed here only once the server has it
  const bool unread = msg->flags & MF_UNREAD;
  if (msg->has_op(&qu::message_ops::update) && msg->update(msg) != 0) return -1;
  if (append_message(msg, dest) != 0) return -1;
  // Marks the deletion as final, since the message now lives on the server. unread was saved
  // earlier because msg is not to be touched after delete_message.
  msg->flags |= MF_DELETE_PERMANENT;
  delete_message(msg);
  note_arrival(dest, unread);
  return 0;
}

// Widens one message to the run of consecutive UIDs around it that need the same operation. With
// 4, 5, 6 and 8 agreeing and msg at 5, the result is 4 to 6: the missing 7 ends the run. A null
// msg gives 0 and 0.
void expand_uid_range(msg_rec* msg, unsigned wanted, unsigned unwanted, long* first, long* last) {
  *first = *last = msg ? msg->msg_uid : 0;
  if (!msg || !msg->folder) return;
  auto agrees = [&](msg_rec* o) {
    if (!o || (o->flags & MF_LOCKED)) return false;
    // While a move or copy is scheduled, folder holds the destination, so messages agree only when
    // they go to the same place. For these and for deletions one matching bit is enough; unwanted
    // counts only for plain flags.
    if (wanted & (MF_MOVE | MF_COPY))
      return (o->flags & wanted) && o->folder == msg->folder;
    if (wanted & (MF_DELETE | MF_DELETE_PERMANENT)) return (o->flags & wanted) != 0;
    return (o->flags & wanted) == wanted && !(o->flags & unwanted);
  };
  // neighbours in UID order
  for (;;) {
    msg_rec* up = nullptr;
    // The whole list is searched at each step, so the result does not depend on the list being
    // sorted by UID.
    for (msg_rec* o = msg->folder->messages; o; o = o->next)
      if (o->msg_uid == *last + 1) up = o;
    if (!agrees(up)) break;
    ++*last;
  }
  for (;;) {
    msg_rec* down = nullptr;
    for (msg_rec* o = msg->folder->messages; o; o = o->next)
      if (o->msg_uid == *first - 1) down = o;
    if (!agrees(down)) break;
    --*first;
  }
}

int update_imap_folder(folder_rec* folder) {
  if (!folder || imapsock < 0) return -1;
  constexpr unsigned scheduled = MF_DELETE | MF_MOVE | MF_COPY;
  bool expunge = false;
  int result = 0, n = 0;
  // Moves and copies to other folders of the server go first, one command per destination;
  // then deletions and transfers to local folders, whose deletion marks leave together at
  // the end.
  struct batch {
    folder_rec* dest;
    bool move;
    std::vector<msg_rec*> msgs;
  };
  std::vector<batch> batches;
  std::vector<msg_rec*> deletions;
  std::vector<std::pair<msg_rec*, std::pair<folder_rec*, bool>>> transfers;
  // This pass only sorts the messages into lists. Moves and deletions discard records, which would
  // break the walk along next. Each message lands in at most one list, so no later step meets a
  // discarded record.
  for (msg_rec* m = folder->messages; m; m = m->next) {
    if (!(m->flags & scheduled)) continue;
    if (m->flags & MF_LOCKED) {
      if (m->flags & MF_MOVE) m->folder = folder;
      m->flags &= ~(MF_DELETE | MF_MOVE);
      continue;
    }
    // Deletion wins over a move or copy scheduled for the same message, and folder is set back
    // from the destination to where the message lies.
    if (m->flags & MF_DELETE) {
      if (m->flags & (MF_MOVE | MF_COPY)) m->folder = folder;
      m->flags &= ~(MF_MOVE | MF_COPY);
      deletions.push_back(m);
      continue;
    }
    const bool move = m->flags & MF_MOVE;
    folder_rec* dest = m->folder;
    m->folder = folder;
    m->flags &= ~(MF_MOVE | MF_COPY);
    // A move into the same folder is dropped, but a copy into it is carried out.
    if (!dest || (move && dest == folder)) continue;
    if ((dest->status & F_IMAP) && (m->flags & M_IMAP)) {
      // Moves and copies to one destination stay apart: two moves and three copies to the same
      // folder make two batches.
      auto it = std::find_if(batches.begin(), batches.end(),
                             [&](const batch& b) { return b.dest == dest && b.move == move; });
      if (it == batches.end()) it = batches.insert(batches.end(), batch{dest, move, {}});
      it->msgs.push_back(m);
    } else {
      transfers.push_back({m, {dest, move}});
    }
  }
  for (batch& b : batches) {
    if (imapsock < 0) return -1;
    n += static_cast<int>(b.msgs.size());
    display_msg(MSG_STAT, nullptr, b.move ? "Moving %d" : "Copying %d", n);
    // The first message can stand for the batch, as a batch is created together with one. A failed
    // batch sets the result, and the others still run.
    if (!copy_checks(b.msgs[0], b.dest, b.move ? "Can not move messages to read only folder"
                                               : "Can not copy messages to read only folder") ||
        (b.move && (folder->status & FF_READONLY)) ||
        copy_within_server(folder, b.msgs, b.dest, b.move) != 0) {
      result = -1;
      continue;
    }
    expunge |= b.move;
  }
  for (msg_rec* m : deletions) {
    if (imapsock < 0) return -1;
    display_msg(MSG_STAT, nullptr, "Deleting %d", ++n);
    if (m->mdelete(m) == 0) expunge = true;
    else result = -1;
  }
  for (auto& [m, where] : transfers) {
    if (imapsock < 0) return -1;
    auto [dest, move] = where;
    display_msg(MSG_STAT, nullptr, move ? "Moving %d" : "Copying %d", ++n);
    if (move ? dest->move(m, dest) == 0 : dest->copy(m, dest) == 0) expunge |= move;
    else result = -1;
  }
  if (imapsock < 0) return -1;
  // The messages still in the list may have flag changes of their own; these are queued now so
  // that the flush below sends them along with the deletions.
  for (msg_rec* m = folder->messages; m && imapsock >= 0; m = m->next) update_imap_message(m);
  if (imapsock >= 0 && imap_flush_updates() != 0) result = -1;
  // Must follow the flush, because EXPUNGE removes only messages the server already has marked
  // \Deleted.
  if (expunge && imapsock >= 0) {
    folder_rec* prev = imap_folder_switch(folder);
    if (prev) {
      imap_command(ICOM_EXPUNGE, nullptr);
      switch_back(prev, folder);
    }
  }
  display_msg(MSG_STAT, nullptr, "%s", "");
  return result;
}
