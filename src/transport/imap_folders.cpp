// The server's folders: the folder list (LIST), counts (STATUS), opening, closing, rescanning,
// creating, renaming, deleting and emptying, and setting up and ending the session.
#include <strings.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>

#include "base/report.h"
#include "config/cfgfile.h"
#include "store/fmail.h"
#include "store/folders.h"
#include "store/ops.h"
#include "store/sort.h"
#include "transport/connect.h"
#include "transport/imap_private.h"

using namespace qu::imap;

namespace {

int search_slot(folder_rec* f, const char* text, const char* field, int options,
                search_callback cb) {
  return imap_find_text(f, text, field, options, cb);
}

// The one table of folder operations of a folder on the server.
constexpr qu::folder_ops folder_ops = {
    .name = get_imap_folder_name,
    .open = open_imap_folder,
    .rescan = rescan_imap_folder,
    .close = close_imap_folder,
    .empty = empty_imap_folder,
    .fdelete = delete_imap_folder,
    .update = update_imap_folder,
    .rename = rename_imap_folder,
    .move = move_to_imap_folder,
    .copy = copy_to_imap_folder,
    .search = search_slot,
    .getuid = get_imap_folder_uid,
    .getmsg = get_imap_msg_by_uid,
};

// Refuses an empty name, one over MAX_PATH_LEN, and one with a control character. A plain blank is
// allowed, so "Sent Items" passes and a name with a tab does not.
bool name_ok(const std::string& n) {
  if (n.empty() || n.size() > MAX_PATH_LEN) return false;
  for (unsigned char c : n)
    if (!std::isgraph(c) && c != ' ') return false;
  return true;
}

// Drops every message record of a folder that is not locked, with its cache file.
void drop_messages(folder_rec* f) {
  // The FETCH handler's UID index holds raw pointers to the records freed below, so it has to be
  // emptied with them.
  forget_index();
  // `pp` points at the link that leads to the current record, so the head needs no special case. A
  // locked record is stepped over and stays in the list.
  for (msg_rec** pp = &f->messages; *pp;) {
    msg_rec* m = *pp;
    if (m->flags & MF_LOCKED) {
      pp = &m->next;
      continue;
    }
    *pp = m->next;
    m->next = nullptr;
    if (m->num >= 0 && fimap) ::unlink(cache_path(m->num).c_str());
    m->num = -1;
    discard_message(m);
  }
}

// Sets the counts from the records in the list, not from the server's numbers. After opening with
// unseen messages only, num_msg is therefore the number of those loaded, plus the locked ones that
// stayed.
void recount(folder_rec* f) {
  int n = 0, u = 0;
  for (msg_rec* m = f->messages; m; m = m->next) {
    ++n;
    if (m->flags & MF_UNREAD) ++u;
  }
  f->num_msg = n;
  f->unread_num = u;
}

// Selects a folder on the server. `ifold` is set before the command goes out because the response
// handlers, such as fetch_handler, file what they read under it.
int select_folder(folder_rec* folder) {
  // what waits for the folder selected now goes before the selection changes
  imap_flush_updates();
  // The flush sends commands of its own and can lose the connection.
  if (imapsock < 0) return -1;
  folder_rec* saved = ifold;
  ifold = folder;
  folder->status &= ~FF_READONLY;
  int r = imap_command(ICOM_SELECT, "%s", imap_string(folder->fold_path.c_str()).c_str());
  if (r != 0) {
    ifold = r < 0 && imapsock < 0 ? nullptr : (saved == folder ? nullptr : saved);
    if (istate == 3 && !ifold) istate = 2;
    return -1;
  }
  istate = 3;
  // Message numbers hold for one selection only. note_sequence clears its table when the folder
  // changes, so selecting the same folder again would keep old numbers without this.
  forget_sequence();
  return 0;
}

bool is_special(folder_rec* f) { return f == iinbox || f == itrash; }

// The values arrive through status_handler, which finds the record by the name in the response. It
// leaves the message counts of an opened folder alone.
int status_folder(folder_rec* f) {
  folder_rec* saved = ifold;
  ifold = f;
  int r = imap_command(ICOM_STATUS, "%s (MESSAGES UNSEEN UIDVALIDITY)",
                       imap_string(f->fold_path.c_str()).c_str());
  ifold = saved;
  return r;
}

// LIST "" name, to learn of one folder.
folder_rec* list_one(const char* name) {
  // list_handler drops names that lie deep below `imap_h`; a reference left there could filter out
  // the one name asked for.
  imap_h.clear();
  if (imap_command(ICOM_LIST, "\"\" %s", imap_string(name).c_str()) != 0) return nullptr;
  // A LIST that matches nothing still completes with OK, so the answer is whether list_handler has
  // put the folder into the table.
  return find_imap_folder(name);
}

// Tries the folder table, then the server's list, and only then CREATE. The second LIST is needed
// because CREATE reports neither delimiter nor flags, and only list_handler makes the record.
folder_rec* find_or_create(const char* name, const char* list_fail, const char* create_fail) {
  folder_rec* f = find_imap_folder(name);
  if (f) return f;
  f = list_one(name);
  if (f) return f;
  // No folder from list_one may also mean that the connection went down, and then there is nothing
  // to create it on.
  if (imapsock < 0) return nullptr;
  if (imap_command(ICOM_CREATE | IMAP_SILENT, "%s", imap_string(name).c_str()) != 0) {
    display_msg(MSG_WARN, "IMAP", "%s", create_fail);
    return nullptr;
  }
  f = list_one(name);
  if (!f) display_msg(MSG_WARN, "IMAP", "%s", list_fail);
  return f;
}

}  // namespace

namespace qu::imap {

// With the cache folder at "/m/.imap", number 12 gives "/m/.imap/12". The result is empty without
// a cache folder, or for -1, the number of a message whose text was not downloaded.
std::string cache_path(long num) {
  return fimap && num >= 0 ? fimap->fold_path + "/" + std::to_string(num) : std::string();
}

msg_rec* find_imap_msg(folder_rec* folder, long uid) {
  if (!folder) return nullptr;
  for (msg_rec* m = folder->messages; m; m = m->next)
    if (m->msg_uid == uid) return m;
  return nullptr;
}

// A name already in the table has its record updated in place, so pointers to it and its messages
// stay valid and a repeated LIST makes no duplicates. Returns null when the table is full or
// memory runs out.
folder_rec* add_imap_folder(const char* name, char delim, unsigned flags) {
  folder_rec* f = find_imap_folder(name);
  if (!f) {
    if (folders_num >= MAX_FOLDERS) {
      imap_warn("IMAP", "Too many folders");
      return nullptr;
    }
    display_msg(MSG_STAT, nullptr, "Processing: %-.64s", name);
    f = new (std::nothrow) folder_rec;
    if (!f) return nullptr;
    f->fold_path = name;
    imap_folder(f);
    mailbox[folders_num++] = f;
    mark_folders_unsorted();
  }
  // Only the two bits that LIST reports are replaced; others, such as FF_OPENED, survive a second
  // listing.
  f->status = (f->status & ~(FF_NOINFERIORS | FF_TEMP_MARK)) | flags;
  f->hdelim = delim;
  // -1 stands for an unknown UIDVALIDITY and makes get_imap_folder_uid ask the server again.
  f->uid = -1;
  // Must follow the assignment of `hdelim`, which decides where the path is cut.
  f->sname = get_imap_folder_short_name(f);
  return f;
}

// "* LIST (flags) delim name".
int list_handler(int, const char*, const char*, reader& r) {
  // A malformed line is reported and skipped with 0. A nonzero result would become the result of
  // the whole LIST command, although the other folders are fine.
  value flags;
  if (r.peek() != '(') {
    imap_warn("IMAP", "Missing flags in LIST responce");
    return 0;
  }
  if (!r.get_value(&flags)) {
    imap_warn("IMAP", "Unterminated flag list in LIST responce");
    return 0;
  }
  value delim, name;
  if (!r.get_value(&delim) || !r.get_value(&name) || name.is_list() || delim.is_list()) {
    imap_warn("IMAP", "Invalid LIST responce");
    return 0;
  }
  unsigned fl = 0;
  for (const value& v : flags.items) {
    const char* s = v.text.c_str();
    // Such a name can not be selected and gets no record. Folders below it arrive on lines of
    // their own.
    if (strcasecmp(s, "\\Noselect") == 0 || strcasecmp(s, "\\NonExistent") == 0) return 0;
    if (strcasecmp(s, "\\Noinferiors") == 0) fl |= FF_NOINFERIORS;
    if (strcasecmp(s, "\\Marked") == 0) fl |= FF_TEMP_MARK;
  }
  // A NIL delimiter means the server has no hierarchy here; '\0' is what the other functions test
  // for.
  char d = delim.kind == value::NIL || delim.text.empty() ? '\0' : delim.text[0];
  std::string n = name.text;
  if (!name_ok(n)) return 0;
  // below a reference only the level right under it is listed
  if (!imap_h.empty() && d && d != '.' && n.size() > imap_h.size() &&
      n.compare(0, imap_h.size(), imap_h) == 0) {
    // With reference "Mail" and delimiter '/', "Mail/work" leaves "work" and is kept, while
    // "Mail/work/old" leaves "work/old", still holds a delimiter and is dropped.
    std::string below = n.substr(imap_h.size());
    if (!below.empty() && below[0] == d) below.erase(0, 1);
    if (below.find(d) != std::string::npos) return 0;
  }
  add_imap_folder(n.c_str(), d, fl);
  return 0;
}

// "* STATUS name (MESSAGES n UNSEEN n ...)".
int status_handler(int, const char*, const char*, reader& r) {
  value name, items;
  if (!r.get_value(&name) || name.is_list()) {
    imap_warn("IMAP", "Invalid STATUS responce");
    return 0;
  }
  folder_rec* f = find_imap_folder(name.text.c_str());
  if (!f) {
    imap_warn("IMAP", "Unknown folder name in STATUS responce");
    return 0;
  }
  if (!r.get_value(&items) || !items.is_list()) {
    imap_warn("IMAP", "Unterminated STATUS list");
    return 0;
  }
  // The list alternates names and values. A last name without a value is not looked at.
  for (size_t i = 0; i + 1 < items.items.size(); i += 2) {
    const char* key = items.items[i].text.c_str();
    char* end = nullptr;
    long long v = std::strtoll(items.items[i + 1].text.c_str(), &end, 10);
    // The whole text must be a number from 0 up: "12" passes, "12x" and "-1" do not. The empty
    // text is tested separately because strtoll stops at its end as if all had been read.
    bool ok = end && *end == '\0' && v >= 0 && !items.items[i + 1].text.empty();
    // An opened folder keeps the counts made from its own records; the server's figures, cut to
    // MAX_MSG_IN_FOLDER, are taken only for folders that are not open.
    if (strcasecmp(key, "MESSAGES") == 0) {
      if (!ok) imap_warn("IMAP", "Invalid MESSAGES value in STATUS responce");
      else if (!(f->status & FF_OPENED)) f->num_msg = static_cast<int>(std::min<long long>(v, MAX_MSG_IN_FOLDER));
    } else if (strcasecmp(key, "UNSEEN") == 0) {
      if (!ok) imap_warn("IMAP", "Invalid UNSEEN value in STATUS responce");
      else if (!(f->status & FF_OPENED)) f->unread_num = static_cast<int>(std::min<long long>(v, MAX_MSG_IN_FOLDER));
    } else if (strcasecmp(key, "RECENT") == 0) {
      if (!ok) imap_warn("IMAP", "Invalid RECENT value in STATUS responce");
    } else if (strcasecmp(key, "UIDNEXT") == 0) {
      if (!ok) imap_warn("IMAP", "Invalid UIDNEXT value in STATUS responce");
      else status_uidnext = static_cast<long>(v);
    } else if (strcasecmp(key, "UIDVALIDITY") == 0) {
      if (!ok) imap_warn("IMAP", "Invalid UIDVALIDITY value in STATUS responce");
      else f->uid = static_cast<long>(v);
    } else {
      imap_warn("IMAP", "Unknown STATUS parameter");
    }
  }
  // Done after the loop since the items may come in either order. MESSAGES 3 with UNSEEN 5 ends as
  // 3 unread.
  if (f->unread_num > f->num_msg) f->unread_num = f->num_msg;
  return 0;
}

}  // namespace qu::imap

// ---- names ---------------------------------------------------------------------------------------

const qu::folder_ops& qu::imap_folder_ops() { return ::folder_ops; }

// Makes a record a server folder: binds the operation table and replaces the type bits, leaving
// the other status bits as they are. Returns its argument, null included.
folder_rec* imap_folder(folder_rec* f) {
  if (!f) return nullptr;
  qu::bind_ops(f, folder_ops);
  f->status = (f->status & ~F_TYPE_MASK) | F_IMAP;
  return f;
}

const char* get_imap_folder_name(folder_rec* f) { return f ? f->fold_path.c_str() : ""; }

// Names match exactly, so "Trash" does not find "trash"; INBOX alone is compared without case.
// Local folders with the same path are passed over by the F_IMAP test.
folder_rec* find_imap_folder(const char* name) {
  if (!name) return nullptr;
  for (int i = 0; i < folders_num; ++i) {
    folder_rec* f = mailbox[i];
    if (!f || !(f->status & F_IMAP)) continue;
    // INBOX has no case on the server
    if (f->fold_path == name || (strcasecmp(name, "INBOX") == 0 && strcasecmp(f->fold_path.c_str(), "INBOX") == 0))
      return f;
  }
  return nullptr;
}

int imap_folders_count() {
  int n = 0;
  for (int i = 0; i < folders_num; ++i) n += mailbox[i] && (mailbox[i]->status & F_IMAP);
  return n;
}

// The last part of the path, or the whole path when it has no delimiter. If another folder ends
// alike, the first part is put before it: "Work/lists/dev" becomes "dev", or "Work/dev" on a
// clash. The result lies in one static buffer and holds until the next call.
const char* get_imap_folder_short_name(folder_rec* f) {
  static std::string buf;
  const std::string& p = f->fold_path;
  if (!f->hdelim || p.find(f->hdelim) == std::string::npos) {
    buf = p;
    return buf.c_str();
  }
  std::string last = p.substr(p.rfind(f->hdelim) + 1);
  bool clash = false;
  for (int i = 0; i < folders_num; ++i) {
    folder_rec* o = mailbox[i];
    if (!o || o == f) continue;
    const std::string& q = o->fold_path;
    size_t at = o->hdelim ? q.rfind(o->hdelim) : std::string::npos;
    // Local folders take part in the comparison too; one without a delimiter is compared by its
    // whole path.
    std::string olast = at == std::string::npos ? q : q.substr(at + 1);
    if (olast == last) clash = true;
  }
  if (!clash) {
    buf = last;
  } else {
    std::string domain = p.substr(0, std::min<size_t>(p.find(f->hdelim), 15));
    buf = domain + f->hdelim + last;
  }
  // The end is kept, not the beginning, because the last part is what names the folder.
  if (buf.size() > 31) buf = buf.substr(buf.size() - 31);
  return buf.c_str();
}

// Returns the folder selected before, or `folder` itself if there was none, so that null can mean
// failure. Callers switch back only when the result differs from the folder they asked for; with
// no earlier selection the new one stays.
folder_rec* imap_folder_switch(folder_rec* folder) {
  folder_rec* prev = ifold;
  if (!folder || (folder == ifold && istate == 3)) return prev;
  if (select_folder(folder) != 0) return nullptr;
  return prev ? prev : folder;
}

// ---- the session ---------------------------------------------------------------------------------

void discard_imap_folders() {
  // Closes the gaps in place: `j` is the next slot to fill. From local, IMAP, local the two local
  // folders end in slots 0 and 1, in their old order, and the slots behind them are cleared.
  int j = 0;
  for (int i = 0; i < folders_num; ++i) {
    folder_rec* f = mailbox[i];
    if (f && (f->status & F_IMAP)) {
      drop_messages(f);
      if (!f->messages) {
        if (current_folder == f) current_folder = nullptr;
        delete f;
        continue;
      }
      // locked messages (open in a window) keep their folder record alive, out of the table
      continue;
    }
    mailbox[j++] = f;
  }
  for (int i = j; i < folders_num; ++i) mailbox[i] = nullptr;
  if (folders_num != j) mark_folders_unsorted();
  folders_num = j;
  // These point at records that have just left the table, most of them deleted.
  iinbox = itrash = ifold = nullptr;
}

// The result is remembered in `iinbox`. A failure leaves it null, so the next call goes through
// table, LIST and CREATE again.
folder_rec* imap_inbox() {
  if (iinbox) return iinbox;
  folder_rec* f = find_imap_folder("INBOX");
  if (!f) f = list_one("INBOX");
  if (!f && imapsock >= 0) {
    if (imap_command(ICOM_CREATE | IMAP_SILENT, "INBOX") != 0)
      display_msg(MSG_WARN, "IMAP", "Failed to create INBOX folder");
    else if (!(f = list_one("INBOX")))
      display_msg(MSG_WARN, "IMAP", "Failed to find INBOX folder");
  }
  iinbox = f;
  return f;
}

// Sets up a session in a fixed order: connect, capabilities, login, folder list, INBOX and trash,
// counts, cache folder. A lost connection ends it with -1, while a failed LIST or STATUS on a live
// one only warns.
int imap_init() {
  if (imapsock >= 0) {
    display_msg(MSG_WARN, "IMAP", "Already connected");
    return -1;
  }
  discard_imap_folders();
  icap = 0;
  istate = 4;
  if (imap_connect() != 0) {
    istate = 0;
    return -1;
  }
  // Only the setting-up state becomes "connected". A state that imap_connect set itself stays, and
  // the login below is then skipped.
  if (istate == 4) istate = 1;
  auto failed = [] {
    if (imapsock >= 0) imap_close(0);
    istate = 0;
    return -1;
  };
  // Comes before the login since `icap` was zeroed above, and its bits later decide between STATUS
  // and EXAMINE.
  if (imap_command(ICOM_CAPABILITY, nullptr) != 0) return failed();
  if (istate == 1 && imap_login() != 0) return failed();
  istate = 2;

  // the folder list: each reference of "imapextra" with "*"
  std::string extra = b_getcfg_str(nullptr, "imapextra", "\"\"");
  // One reference per blank-separated word. The default is a pair of quotes, which is stripped to
  // the empty reference and sent as LIST "" "*".
  std::istringstream words(extra);
  std::string ref;
  while (words >> ref) {
    std::string h = ref;
    if (h.size() >= 2 && h.front() == '"' && h.back() == '"') h = h.substr(1, h.size() - 2);
    // list_handler measures the depth of each name against this, so it is set for this one command
    // and cleared right after.
    imap_h = h;
    int r = imap_command(ICOM_LIST, "%s \"*\"", imap_quoted(h.c_str()).c_str());
    imap_h.clear();
    if (r != 0) {
      display_msg(MSG_WARN, "IMAP", "Failed to obtain folder list");
      if (imapsock < 0) return failed();
    }
  }
  if (!imap_inbox()) display_msg(MSG_WARN, "IMAP", "Warning: No INBOX on server");
  // rename_imap_folder refuses folders with this mark.
  if (iinbox) iinbox->status |= FF_SYSTEM;
  if (imapsock < 0) return failed();
  if (b_getcfg_int(nullptr, "imapusetrash", 0)) {
    itrash = find_or_create("trash", "Failed to find TRASH folder",
                            "Warning: Failed to create trash folder");
    if (itrash) itrash->status |= FF_TRASH;
  }
  for (int i = 0; i < folders_num; ++i) {
    folder_rec* f = mailbox[i];
    if (!f || !(f->status & F_IMAP)) continue;
    display_msg(MSG_STAT, nullptr, "Checking %-.64s", f->fold_path.c_str());
    if (icap & ICAP_STATUS) {
      if (status_folder(f) != 0) {
        display_msg(MSG_WARN, "IMAP", "STATUS failed");
        break;
      }
    } else {
      // Without STATUS the folder is opened with EXAMINE, which is read-only and so leaves its
      // messages' flags unchanged. `ifold` tells the handlers which folder the responses are
      // about.
      ifold = f;
      if (imap_command(ICOM_EXAMINE, "%s", imap_string(f->fold_path.c_str()).c_str()) != 0) {
        display_msg(MSG_WARN, "IMAP", "EXAMINE failed");
        break;
      }
      ifold = nullptr;
    }
  }
  if (imapsock < 0) return failed();
  // Downloaded texts are kept in this folder, so a session without it is given up.
  if (!fimap) fimap = get_mh_folder_by_name(".imap");
  if (!fimap) fimap = create_mh_folder(nullptr, ".imap");
  if (!fimap) {
    display_msg(MSG_WARN, "IMAP INIT", "Can not open folder %s", ".imap");
    return failed();
  }
  load_folders_conf("imap");
  display_msg(MSG_STAT, nullptr, "%s", "");
  if (qu::imap_hooks().connection_changed) qu::imap_hooks().connection_changed(1);
  return 0;
}

// Ends the session. With `keep` set, opened folders are closed first, which sends their changes,
// and then LOGOUT goes out; with 0 neither is attempted. The static flag makes a nested call
// return at once.
void imap_close(int keep) {
  static bool closing = false;
  if (closing) return;
  closing = true;
  if (imapsock >= 0 && keep) {
    for (int i = 0; i < folders_num; ++i) {
      folder_rec* f = mailbox[i];
      if (f && (f->status & F_IMAP) && (f->status & FF_OPENED)) close_imap_folder(f);
    }
    if (istate != 4 && imapsock >= 0) imap_command(ICOM_LOGOUT, nullptr);
  }
  // Has to come before discard_imap_folders, which takes the server's folders out of the table.
  if (imap_folders_count()) save_folders_conf("imap", F_IMAP);
  imap_disconnect();
  // The queue knows folders by path only, so changes left in it would otherwise go out in the next
  // session.
  drop_updates();
  // Noted now because discard_imap_folders may delete the folder and clear `current_folder`.
  bool current_was_imap = current_folder && (current_folder->status & F_IMAP);
  discard_imap_folders();
  if (fimap) {
    // the cache holds nothing that is not on the server
    for (msg_rec* m = fimap->messages; m; m = m->next) {
    }
  }
  istate = 0;
  icap = 0;
  search_res.clear();
  if (current_was_imap || !current_folder) current_folder = inbox;
  if (!keep && qu::imap_hooks().connection_changed) qu::imap_hooks().connection_changed(0);
  else if (keep && qu::imap_hooks().connection_changed) qu::imap_hooks().connection_changed(0);
  closing = false;
}

// ---- folder operations ---------------------------------------------------------------------------

int open_imap_folder(folder_rec* folder, int mode) {
  if (!folder || imapsock < 0) return -1;
  // Closing first sends the changes that the old records still carry, before they are dropped
  // below.
  if (folder->status & FF_OPENED) close_imap_folder(folder);
  if (select_folder(folder) != 0) {
    display_msg(MSG_WARN, "IMAP", "Can not SELECT folder");
    return -1;
  }
  // "1:*" names no message in an empty folder and the server may answer BAD, so the full FETCH
  // below depends on this count.
  int exists = folder->num_msg;
  drop_messages(folder);
  if (mode & 1) {
    if (imap_command(ICOM_UIDSEARCH, "UNSEEN") != 0) {
      display_msg(MSG_WARN, "IMAP", "Failed to find unseen messages");
      return -1;
    }
    // UIDs 3, 4, 5 and 9 become the set "3:5,9"; a long result is split over several commands. If
    // one of them fails, the folder still opens with what was loaded.
    for (const std::string& set : uid_sets(search_res)) {
      if (imap_command(ICOM_UIDFETCH, "%s (INTERNALDATE RFC822.SIZE ENVELOPE FLAGS BODY UID)",
                       set.c_str()) != 0) {
        display_msg(MSG_WARN, "IMAP", "Failed to fetch %s", set.c_str());
        break;
      }
    }
  } else if (exists > 0) {
    if (imap_command(ICOM_FETCH, "1:* (INTERNALDATE RFC822.SIZE ENVELOPE FLAGS BODY UID)") != 0) {
      display_msg(MSG_WARN, "IMAP", "Failed to scan folder");
      recount(folder);
      return -1;
    }
  }
  recount(folder);
  // Set only after the recount: from here on status_handler no longer overwrites the counts.
  folder->status |= FF_OPENED;
  sort_folder(folder);
  display_msg(MSG_STAT, nullptr, "%s", "");
  return 0;
}

int rescan_imap_folder(folder_rec* folder) {
  if (!folder || imapsock < 0) return -1;
  if (icap & ICAP_STATUS) {
    // STATUS is not meant for the selected folder, so one that is selected but not open is
    // deselected first.
    if (folder == ifold && istate == 3 && !(folder->status & FF_OPENED)) {
      imap_command(ICOM_CLOSE, nullptr);
      ifold = nullptr;
      istate = 2;
    }
    return status_folder(folder) == 0 ? 0 : -1;
  }
  // Without STATUS the folder is selected for a moment and the unread count taken from the number
  // of UNSEEN hits.
  folder_rec* prev = imap_folder_switch(folder);
  if (!prev) return -1;
  if (imap_command(ICOM_SEARCH, "UNSEEN") == 0) folder->unread_num = static_cast<int>(search_res.size());
  if (prev != folder) imap_folder_switch(prev);
  return 0;
}

// The order matters: changes are sent while the records exist and the folder is selected, then the
// records go, then the selection.
void close_imap_folder(folder_rec* folder) {
  if (!folder) return;
  if (imapsock >= 0) {
    if (!(folder->status & FF_READONLY)) update_imap_folder(folder);
    for (msg_rec* m = folder->messages; m && imapsock >= 0; m = m->next) update_imap_message(m);
  }
  drop_messages(folder);
  if (imapsock >= 0 && folder == ifold && istate == 3) {
    // In a folder selected for writing, CLOSE also removes the messages marked \Deleted for good,
    // without reporting each one.
    if (imap_command(ICOM_CLOSE, nullptr) != 0) display_msg(MSG_WARN, "IMAP", "Can not CLOSE folder");
    ifold = nullptr;
    if (istate == 3) istate = 2;
  }
  // Cleared before the STATUS below, since status_handler ignores message counts for an opened
  // folder.
  folder->status &= ~(FF_OPENED | FF_SORTED);
  if (imapsock >= 0 && (icap & ICAP_STATUS)) status_folder(folder);
}

int empty_imap_folder(folder_rec* folder) {
  if (!folder || imapsock < 0) return -1;
  if (folder->status & FF_READONLY) {
    display_msg(MSG_WARN, "IMAP", "Can not empty read only folder");
    return -1;
  }
  // Checked before anything is sent, so a refusal leaves the server's folder untouched.
  for (msg_rec* m = folder->messages; m; m = m->next)
    if (m->flags & MF_LOCKED) {
      display_msg(MSG_WARN, "IMAP", "Can not empty folder with opened messages");
      return -1;
    }
  folder_rec* prev = imap_folder_switch(folder);
  if (!prev) return -1;
  if (folder->num_msg > 0) {
    // SILENT saves a FETCH response for each message. Nothing is sent for a count of 0, where
    // "1:*" would name no message.
    if (imap_command(ICOM_STORE, "1:* +FLAGS.SILENT (\\Deleted)") != 0 ||
        imap_command(ICOM_EXPUNGE, nullptr) != 0)
      return -1;
  }
  drop_messages(folder);
  folder->num_msg = folder->unread_num = 0;
  if (prev != folder) imap_folder_switch(prev);
  return 0;
}

folder_rec* create_imap_folder(folder_rec* parent, const char* name) {
  if (imapsock < 0) {
    display_msg(MSG_WARN, "IMAP", "Not connected");
    return nullptr;
  }
  if (!name || !*name || std::strlen(name) > 255) {
    display_msg(MSG_WARN, "IMAP", "Invalid folder name");
    return nullptr;
  }
  std::string full = name;
  // Under parent "Work" with delimiter '/', "dev" becomes "Work/dev". With a local parent or none,
  // the name is taken as the full path.
  if (parent && (parent->status & F_IMAP) && parent->hdelim)
    full = parent->fold_path + parent->hdelim + name;
  if (full.size() > 255 || !name_ok(full)) {
    display_msg(MSG_WARN, "IMAP", "Invalid folder name");
    return nullptr;
  }
  if (find_imap_folder(full.c_str())) {
    display_msg(MSG_WARN, "IMAP", "Folder already exists");
    return nullptr;
  }
  if (imap_command(ICOM_CREATE, "%s", imap_string(full.c_str()).c_str()) != 0) {
    display_msg(MSG_WARN, "IMAP", "Create failed");
    return nullptr;
  }
  imap_h.clear();
  if (imap_command(ICOM_LIST, "\"\" %s", imap_string(full.c_str()).c_str()) != 0) {
    display_msg(MSG_WARN, "IMAP", "Failed to list new folder");
    return nullptr;
  }
  // The record is made by list_handler from the LIST above, so an OK without a matching line ends
  // here.
  folder_rec* f = find_imap_folder(full.c_str());
  if (!f) {
    display_msg(MSG_WARN, "IMAP", "Folder was not created");
    return nullptr;
  }
  folder_rec* prev = imap_folder_switch(f);
  if (!prev) {
    display_msg(MSG_WARN, "IMAP", "Folder can not be selected");
    // The folder exists on the server and in the table, so it is returned even though it can not
    // be selected.
    return f;
  }
  if (f->status & FF_READONLY) display_msg(MSG_WARN, "IMAP", "New folder is read-only");
  f->num_msg = f->unread_num = 0;
  if (prev != f) imap_folder_switch(prev);
  return f;
}

int rename_imap_folder(folder_rec* folder, const char* name) {
  if (!folder || imapsock < 0) return -1;
  if (is_special(folder) || strcasecmp(folder->fold_path.c_str(), "INBOX") == 0) {
    display_msg(MSG_WARN, "rename", "Can not rename this folder");
    return -1;
  }
  if (folder->status & FF_SYSTEM) {
    display_msg(MSG_WARN, "rename", "Can not rename system folder");
    return -1;
  }
  if (folder->status & FF_READONLY) {
    display_msg(MSG_WARN, "rename", "Can not rename read only folder");
    return -1;
  }
  size_t len = name ? std::strlen(name) : 0;
  if (len < 1 || len > 255) {
    display_msg(MSG_WARN, "rename", "Invalid name length");
    return -1;
  }
  // `name` is the last part only; a delimiter in it would move the folder to another level.
  if (folder->hdelim && std::strchr(name, folder->hdelim)) {
    display_msg(MSG_WARN, "rename", "Illegal character in folder name");
    return -1;
  }
  std::string full = name;
  const std::string& p = folder->fold_path;
  // "Work/dev" renamed to "test" gives "Work/test".
  if (folder->hdelim && p.rfind(folder->hdelim) != std::string::npos)
    full = p.substr(0, p.rfind(folder->hdelim) + 1) + name;
  if (full.size() > 254) {
    display_msg(MSG_WARN, "rename", "Name too long");
    return -1;
  }
  if (find_imap_folder(full.c_str())) {
    display_msg(MSG_WARN, "rename", "IMAP folder '%s' already exits", full.c_str());
    return -1;
  }
  if (folder == ifold && istate == 3) {
    imap_command(ICOM_CLOSE, nullptr);
    ifold = nullptr;
    istate = 2;
  }
  // `p` refers to `fold_path` itself, so the arguments are built before that is overwritten below.
  std::string args = imap_string(p.c_str()) + " " + imap_string(full.c_str());
  if (imap_command_args(ICOM_RENAME, args) != 0) {
    display_msg(MSG_WARN, "rename", "Rename failed");
    return -1;
  }
  folder->fold_path = full;
  folder->sname = get_imap_folder_short_name(folder);
  return 0;
}

// The record goes only after the server accepted DELETE; on a refusal it stays in the table,
// closed. Callers must not use `folder` after a result of 0.
int delete_imap_folder(folder_rec* folder) {
  if (!folder || imapsock < 0) return -1;
  if (folder->status & FF_READONLY) {
    display_msg(MSG_WARN, "IMAP", "Can not delete read only folder");
    return -1;
  }
  if (is_special(folder) || strcasecmp(folder->fold_path.c_str(), "INBOX") == 0) {
    display_msg(MSG_WARN, "IMAP", "Can not delete this folder");
    return -1;
  }
  for (msg_rec* m = folder->messages; m; m = m->next)
    if (m->flags & MF_LOCKED) {
      display_msg(MSG_WARN, "IMAP", "Close all messages in this folder and try again");
      return -1;
    }
  close_imap_folder(folder);
  if (folder == ifold) {
    imap_command(ICOM_CLOSE, nullptr);
    ifold = nullptr;
    istate = 2;
  }
  if (imap_command(ICOM_DELETE, "%s", imap_string(folder->fold_path.c_str()).c_str()) != 0) return -1;
  for (int i = 0; i < folders_num; ++i)
    if (mailbox[i] == folder) {
      // The later folders move up one slot, which keeps the table's order without a gap.
      for (int j = i; j + 1 < folders_num; ++j) mailbox[j] = mailbox[j + 1];
      mailbox[--folders_num] = nullptr;
      break;
    }
  if (current_folder == folder) current_folder = inbox;
  delete folder;
  return 0;
}

// Returns the stored UIDVALIDITY if known, else asks with STATUS, whose handler stores it in the
// record. Stays -1 when offline or when nothing supplied a value.
long get_imap_folder_uid(folder_rec* folder) {
  if (!folder) return -1;
  if (folder->uid >= 0 || imapsock < 0) return folder->uid;
  if (icap & ICAP_STATUS) {
    folder_rec* saved = ifold;
    ifold = folder;
    if (imap_command(ICOM_STATUS, "%s (UIDVALIDITY)", imap_string(folder->fold_path.c_str()).c_str()) != 0)
      display_msg(MSG_WARN, "IMAP", "STATUS failed");
    ifold = saved;
  }
  if (folder->uid < 0) display_msg(MSG_WARN, "IMAP", "Can not obtain folder's UID value");
  return folder->uid;
}

int check_imap_folder(folder_rec* folder) {
  if (!folder || imapsock < 0) return -1;
  folder_rec* prev = imap_folder_switch(folder);
  if (!prev) {
    display_msg(MSG_WARN, "IMAP", "Folder can not be selected");
    return -1;
  }
  // "*" is the highest UID present and a range may run either way. With 57 as the highest known
  // and nothing new, "58:*" still returns message 57; fetch_handler then replaces its record
  // instead of adding a second.
  long from = get_max_uid(folder) + 1;
  int r = imap_command(ICOM_UIDFETCH, "%ld:* (INTERNALDATE RFC822.SIZE ENVELOPE FLAGS BODY UID)",
                       from < 1 ? 1 : from);
  if (r != 0) display_msg(MSG_WARN, "IMAP", "Can not check folder");
  recount(folder);
  if (prev != folder) imap_folder_switch(prev);
  return r == 0 ? 0 : -1;
}

// Returns the number of hits, or -1. Each UID goes to `cb` if there is one; otherwise the loaded
// records are marked, and hits without a record are counted all the same.
int imap_find_text(folder_rec* folder, const char* text, const char* field, int,
                   search_callback cb) {
  if (!folder || !text || imapsock < 0) return -1;
  std::string f = field ? field : "Message";
  if (f.size() >= 64) {
    display_msg(MSG_WARN, "IMAP SEARCH", "Message part too long");
    return -1;
  }
  if (std::strlen(text) >= 128) {
    display_msg(MSG_WARN, "IMAP SEARCH", "Expression too long");
    return -1;
  }
  std::string key;
  const char* fn = f.c_str();
  if (strcasecmp(fn, "Body") == 0) key = "BODY";
  else if (strcasecmp(fn, "Message") == 0 || strcasecmp(fn, "Header") == 0) key = "TEXT";
  else if (strcasecmp(fn, "Subject") == 0) key = "SUBJECT";
  else if (strcasecmp(fn, "From") == 0 || strcasecmp(fn, "To") == 0 || strcasecmp(fn, "Cc") == 0 ||
           strcasecmp(fn, "Bcc") == 0 || strcasecmp(fn, "Sender") == 0) {
    key = f;
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  } else {
    // Other names are searched as header fields: "X-Loop" gives HEADER "X-Loop" and then the text.
    key = "HEADER " + imap_quoted(fn);
  }
  folder_rec* prev = imap_folder_switch(folder);
  if (!prev) return -1;
  std::string args = key + " " + imap_quoted(text);
  // A byte with the top bit set is outside ASCII, and the server must then be told the character
  // set.
  if (std::any_of(text, text + std::strlen(text), [](char c) { return c & 0x80; }))
    args = "CHARSET UTF-8 " + args;
  int r = imap_command_args(ICOM_UIDSEARCH, args);
  if (r != 0) {
    display_msg(MSG_WARN, "IMAP SEARCH", "Search failed");
    if (prev != folder) imap_folder_switch(prev);
    return -1;
  }
  // A copy, because `cb` may run commands and another SEARCH would overwrite the shared result
  // during the loop.
  std::vector<long> found = search_res;
  int n = 0;
  for (long uid : found) {
    ++n;
    if (cb) {
      cb(folder, uid);
      continue;
    }
    if (msg_rec* m = find_imap_msg(folder, uid)) m->flags |= MF_SEARCH_MARK;
  }
  if (prev != folder) imap_folder_switch(prev);
  return n;
}
