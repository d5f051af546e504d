// The folder tables: names and paths, creating and finding folders, counting their messages,
// building the tables at start-up.
#include "store/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/report.h"
#include "config/cfgfile.h"
#include "store/sort.h"

namespace {

// Used as the deleter of dir_ptr, so a directory is closed on each way out of a function, early
// error returns included.
struct dir_closer {
  void operator()(DIR* d) const {
    if (d) closedir(d);
  }
};
using dir_ptr = std::unique_ptr<DIR, dir_closer>;

bool printable_nonblank(unsigned char c) { return c > 0x20 && c < 0x7f; }

// While the tables are built at start-up the short names wait until every folder is known:
// each one depends on all the others.
bool short_names_deferred = false;
std::string uncounted_path;  // open_all_folders leaves this folder's count to its opening
// Holds back update_short_names for as long as an object of this type lives. Each update compares
// every folder with all the others, so running it after each creation would repeat that work for
// names that are not final yet. finish() does the one update early; the destructor covers the
// early returns and does nothing if finish() has already run.
struct defer_short_names {
  defer_short_names() { short_names_deferred = true; }
  ~defer_short_names() { finish(); }
  void finish() {
    if (!short_names_deferred) return;
    short_names_deferred = false;
    update_short_names();
  }
};

// Unread by the time-stamp convention: modified no earlier than last accessed.
bool stat_unread(const struct stat& st) {
  // Whole seconds decide first and nanoseconds only break a tie. Equal stamps count as unread:
  // modified 100.5 and accessed 100.5 is unread, modified 99.5 and accessed 100.5 is read.
  if (st.st_mtim.tv_sec != st.st_atim.tv_sec) return st.st_mtim.tv_sec > st.st_atim.tv_sec;
  return st.st_mtim.tv_nsec >= st.st_atim.tv_nsec;
}

}  // namespace

// Turns a file name into a message number, with 0 for anything that is not one: an empty name, a
// name with a non-digit in it, or "0" itself. Callers can therefore use the result directly as a
// test.
long message_file_number(const char* name) {
  long n = 0;
  int len = 0;
  for (; name[len]; ++len) {
    // The fifth character already rejects the name, so n stays at 9999 or below and cannot
    // overflow: "2047" gives 2047, "20470" gives 0.
    if (len >= 4 || name[len] < '0' || name[len] > '9') return 0;
    n = n * 10 + (name[len] - '0');
  }
  return len ? n : 0;
}

// ---- names and paths ----------------------------------------------------------------------------

const char* get_folder_name(folder_rec* folder) {
  // The result points into fold_path or to a constant, so it is valid only while the record lives
  // and its path is unchanged. A path without a slash, or ending in one, is returned whole.
  if (!folder) return "noname";
  const std::string& p = folder->fold_path;
  auto slash = p.rfind('/');
  if (slash == std::string::npos || slash + 1 == p.size()) return p.c_str();
  return p.c_str() + slash + 1;
}

const char* dir_path(const char* path) {
  // One buffer serves all calls: the next call overwrites the text returned by this one, so copy
  // it if it must last.
  static std::string buf;
  if (!path) return ".";
  const char* slash = strrchr(path, '/');
  if (!slash) return ".";
  buf.assign(path, static_cast<size_t>(slash - path));
  return buf.c_str();
}

const char* name_path(const char* path) {
  if (!path) return ".";
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Gives the last part of the path, or more of the path when another local folder in the visible
// table has the same last part. The result is in a static buffer that the next call overwrites.
const char* get_folder_short_name(folder_rec* folder) {
  static std::string buf;
  if (!folder) return "noname";
  const std::string& p = folder->fold_path;
  auto slash = p.rfind('/');
  if (slash == std::string::npos || slash + 1 == p.size()) {
    buf = p;
    return buf.c_str();
  }
  std::string last = p.substr(slash + 1);
  if (folder->status & F_MH) {
    for (int i = 0; i < folders_num; ++i) {
      folder_rec* o = mailbox[i];
      if (!o || o == folder || !(o->status & F_MH)) continue;
      if (strcmp(name_path(o->fold_path.c_str()), last.c_str()) != 0) continue;
      // When both paths are longer than 31 characters only the last 32 characters are kept: for a
      // path of 40 characters the copy starts at index 8. If either path is shorter, the whole
      // path of this folder is used.
      if (p.size() > 31 && o->fold_path.size() > 31)
        buf = p.substr(p.size() - 32);
      else
        buf = p;
      return buf.c_str();
    }
  }
  buf = last;
  return buf.c_str();
}

// Recomputes all local folders and not just a new one, because adding a folder can make the last
// part of an older folder's path ambiguous.
void update_short_names() {
  for (int i = 0; i < folders_num; ++i)
    if (mailbox[i] && (mailbox[i]->status & F_MH)) mailbox[i]->sname = get_folder_short_name(mailbox[i]);
  for (int i = 0; i < hidden_folders_num; ++i)
    if (hidden_mailbox[i] && (hidden_mailbox[i]->status & F_MH))
      hidden_mailbox[i]->sname = get_folder_short_name(hidden_mailbox[i]);
}

const char* get_folder_full_name(folder_rec* folder) {
  static std::string buf;
  if (!folder) return "noname";
  const char* n = folder->name ? folder->name(folder) : get_folder_name(folder);
  // The "#imap/" prefix is the one get_folder_by_name takes off again, so such a name leads back
  // to the IMAP lookup and not to a local folder.
  if (folder->status & F_IMAP)
    buf = std::string("#imap/") + n;
  else
    buf = n;
  return buf.c_str();
}

// Returns null for a usable name, else a message that serves as the display_msg format. Only the
// first message has a %s; create_mh_folder passes the name along in either case.
const char* check_folder_name(const char* name) {
  size_t len = strlen(name);
  // "." and ".." name the directory itself and its parent, never a folder of its own.
  if (len == 0 || len > MAX_FOLDER_NAME || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
    return "Invalid folder name %s";
  if (strchr(name, '/')) return "folder name can not contain /";
  for (size_t i = 0; i < len; ++i)
    if (!printable_nonblank(static_cast<unsigned char>(name[i])))
      return "Invalid character in folder name";
  return nullptr;
}

// ---- lookups ------------------------------------------------------------------------------------

folder_rec* get_mh_folder_by_path(const char* path) {
  if (!path) return nullptr;
  for (int i = 0; i < folders_num; ++i)
    if (mailbox[i] && (mailbox[i]->status & F_MH) && mailbox[i]->fold_path == path) return mailbox[i];
  for (int i = 0; i < hidden_folders_num; ++i)
    if (hidden_mailbox[i] && (hidden_mailbox[i]->status & F_MH) && hidden_mailbox[i]->fold_path == path)
      return hidden_mailbox[i];
  return nullptr;
}

// Matches only the last part of the path. If several folders share it, the first in the visible
// table wins, and hidden folders are tried last.
folder_rec* get_mh_folder_by_name(const char* name) {
  if (!name) return nullptr;
  size_t len = strlen(name);
  if (len == 0 || len > MAX_FOLDER_NAME) return nullptr;
  for (int i = 0; i < folders_num; ++i)
    if (mailbox[i] && (mailbox[i]->status & F_MH) && strcmp(get_folder_name(mailbox[i]), name) == 0)
      return mailbox[i];
  for (int i = 0; i < hidden_folders_num; ++i)
    if (hidden_mailbox[i] && (hidden_mailbox[i]->status & F_MH) &&
        strcmp(get_folder_name(hidden_mailbox[i]), name) == 0)
      return hidden_mailbox[i];
  return nullptr;
}

static folder_rec* get_imap_folder_by_name(const char* name) {
  for (int i = 0; i < folders_num; ++i)
    if (mailbox[i] && (mailbox[i]->status & F_IMAP) && mailbox[i]->fold_path == name) return mailbox[i];
  for (int i = 0; i < hidden_folders_num; ++i)
    if (hidden_mailbox[i] && (hidden_mailbox[i]->status & F_IMAP) && hidden_mailbox[i]->fold_path == name)
      return hidden_mailbox[i];
  return nullptr;
}

// Accepts three forms. "inbox" has no slash and is looked up as a local name; "#mh/inbox" and
// "#imap/a/b" are split at the first slash, so the rest may itself contain slashes; anything else,
// such as "/home/u/Mail/inbox", is taken as a full path.
folder_rec* get_folder_by_name(const char* name) {
  if (!name || !*name || strlen(name) > 255) return nullptr;
  const char* slash = strchr(name, '/');
  if (!slash) return get_mh_folder_by_name(name);
  size_t kind_len = static_cast<size_t>(slash - name);
  // The longest known kind, "#imap", has 5 characters, so a longer first part goes straight to the
  // path lookup. An absolute path has an empty first part and falls through as well.
  if (kind_len <= 7) {
    std::string kind(name, kind_len);
    if (kind == "#mh") return get_mh_folder_by_name(slash + 1);
    if (kind == "#imap") return get_imap_folder_by_name(slash + 1);
  }
  return get_mh_folder_by_path(name);
}

// ---- counting -----------------------------------------------------------------------------------

static bool counts_toward_total(folder_rec* f) {
  // Folders marked FF_NO_UNREAD_COUNT are left out of the total, yet get_unread_msg still searches
  // them; only the trash is skipped by both.
  return f && !(f->status & FF_TRASH) && !(f->status & FF_NO_UNREAD_COUNT);
}

int get_total_unread() {
  int total = 0;
  for (int i = 0; i < folders_num; ++i)
    if (counts_toward_total(mailbox[i])) total += mailbox[i]->unread_num;
  return total;
}

// Finds the first unread message in table order, opening folders as needed. A folder opened here
// stays open when it holds the result, because the returned record is in that folder's list.
msg_rec* get_unread_msg() {
  for (int i = 0; i < folders_num; ++i) {
    folder_rec* f = mailbox[i];
    if (!f || (f->status & FF_TRASH) || f->unread_num == 0) continue;
    bool opened_here = false;
    if (!(f->status & FF_OPENED)) {
      // A folder that cannot be opened ends the whole search; the folders after it are not tried.
      if (f->open(f, 1) == -1) return nullptr;
      opened_here = true;
    }
    for (msg_rec* m = f->messages; m; m = m->next)
      if (m->flags & MF_UNREAD) return m;
    // Reached when the count promised unread messages but the list has none. Only a folder opened
    // by this search is closed again; one that was already open is left as it was.
    if (opened_here) f->close(f);
  }
  return nullptr;
}

// Counts messages from the directory and the time stamps alone, without reading any message file.
// The record's counts are replaced only after the loop, so a failure to open the directory leaves
// the old ones.
int rescan_folder(folder_rec* folder) {
  if (!folder || !mailbox_path[0]) return -1;
  dir_ptr dir(opendir(folder->fold_path.c_str()));
  if (!dir) {
    display_msg(MSG_WARN, "rescan folder", "Can not read from\n%s", folder->fold_path.c_str());
    return -1;
  }
  // This descriptor belongs to the DIR object and is closed with it; it must not be closed
  // separately.
  int dfd = dirfd(dir.get());
  int num = 0, unread = 0;
  while (dirent* e = readdir(dir.get())) {
    if (!message_file_number(e->d_name)) continue;
    // The entry type, where the file system supplies it, saves a stat for directories and the
    // like. Links and unknown types go on to fstatat, which follows links, so a link to a regular
    // file counts as a message.
    if (e->d_type != DT_UNKNOWN && e->d_type != DT_REG && e->d_type != DT_LNK) continue;
    struct stat st;
    if (fstatat(dfd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    ++num;
    if (stat_unread(st)) ++unread;
    if (num >= MAX_MSG_IN_FOLDER) break;
  }
  folder->num_msg = num;
  folder->unread_num = unread;
  note_cached_folder(folder);
  return 0;
}

void note_cached_folder(folder_rec* folder) {
  // The limit itself does not qualify: with the default, 512 messages leave the folder as it is
  // and 513 mark it. The result of mkdir is ignored, since the directory normally exists after the
  // first time.
  if (folder->num_msg > b_getcfg_int(nullptr, "mincache", 512)) {
    folder->status |= FF_CACHED;
    std::string cache = folder->fold_path + "/.cache";
    mkdir(cache.c_str(), 0700);
  }
}

// Returns a number with no file at the moment of the check and reserves nothing: until the caller
// creates the file, another call can return the same number. -1 means no number was found.
long get_new_name(folder_rec* folder) {
  if (!folder) return -1;
  auto taken = [&](long n) {
    std::string p = folder->fold_path + "/" + std::to_string(n);
    struct stat st;
    // lstat does not follow links, so a dangling link also counts as taken.
    return lstat(p.c_str(), &st) == 0;
  };
  // Filing many messages in a row (a retrieval) asks again and again: the number after the one
  // handed out last is the likely answer, so try it before probing from the bottom.
  static std::string hint_path;
  static long hint = 0;
  auto remember = [&](long n) {
    hint_path = folder->fold_path;
    hint = n;
    return n;
  };
  // The hint holds for one folder at a time, so a request for a different folder goes through the
  // probing below. With hint below 2047, hint + 1 stays within the folder limit.
  if (hint_path == folder->fold_path && hint > 0 && hint < MAX_MSG_IN_FOLDER &&
      !taken(hint + 1))
    return remember(hint + 1);
  // Probe every tenth number, then the top one, so that every number up to the folder limit can
  // be handed out; fill the gap below the first free probe from its bottom.
  long prev = 0;
  // The probes are 1, 11, 21 and so on up to 2041; 2051 would pass the limit, so the last is 2047.
  // With files 1 to 14 present, 1 and 11 are taken and 21 is free, so 12 to 20 are tried in turn
  // and 15 is returned.
  for (long p = 1;; p = (p + 10 <= MAX_MSG_IN_FOLDER) ? p + 10 : MAX_MSG_IN_FOLDER) {
    if (!taken(p)) {
      for (long n = prev + 1; n < p; ++n)
        if (!taken(n)) return remember(n);
      return remember(p);
    }
    if (p == MAX_MSG_IN_FOLDER) break;
    prev = p;
  }
  return -1;
}

bool folder_is_full(folder_rec* folder) { return folder && folder->num_msg >= MAX_MSG_IN_FOLDER; }

// ---- creating -----------------------------------------------------------------------------------

static folder_rec* new_folder_record(const std::string& path) {
  folder_rec* f = new (std::nothrow) folder_rec;
  if (!f) {
    display_msg(MSG_FATAL, nullptr, "Can not allocate memory");
    return nullptr;
  }
  f->fold_path = path;
  f->status = 0;
  local_folder(f);
  return f;
}

// Makes or adopts the directory and enters a record for it in the visible or hidden table. The
// name, duplicate and table-limit checks all come before the disk is touched, so a refused request
// leaves no directory behind. The table owns the returned record.
folder_rec* create_mh_folder(const char* directory, const char* name) {
  if (!name) return nullptr;
  if (const char* bad = check_folder_name(name)) {
    display_msg(MSG_WARN, "create folder", bad, name);
    return nullptr;
  }
  std::string path = std::string(directory ? directory : mailbox_path) + "/" + name;
  if (path.size() > MAX_PATH_LEN) {
    display_msg(MSG_WARN, "create folder", "Invalid folder name %s", name);
    return nullptr;
  }
  if (get_mh_folder_by_path(path.c_str())) {
    display_msg(MSG_WARN, "create folder", "Folder already exists\n%s", path.c_str());
    return nullptr;
  }
  bool hidden = name[0] == '.';
  if (hidden && hidden_folders_num >= MAX_HIDDEN_FOLDERS) {
    display_msg(MSG_WARN, "create folder", "Can not have more then %d hidden folders",
                MAX_HIDDEN_FOLDERS);
    return nullptr;
  }
  if (!hidden && folders_num >= MAX_FOLDERS) {
    display_msg(MSG_WARN, "create folder", "Can not have more then %d folders", MAX_FOLDERS);
    return nullptr;
  }

  bool existing = false;
  struct stat st;
  // stat follows links, so a link to a directory is adopted like a directory.
  if (stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      display_msg(MSG_WARN, "create folder", "Error accessing\n%s", path.c_str());
      return nullptr;
    }
    if (mkdir(path.c_str(), 0700) != 0) {
      display_msg(MSG_WARN, "create folder", "Error creating\n%s", path.c_str());
      return nullptr;
    }
  } else if (S_ISDIR(st.st_mode)) {
    existing = true;
  } else {
    if (!display_msg(MSG_QUEST, "create folder", "%s is not a directory, save it?", path.c_str()))
      return nullptr;
    std::string bak = path + ".bak";
    // A missing .bak file is the normal case and passes silently. Any other failure is only
    // reported here; the rename below decides whether to go on.
    if (unlink(bak.c_str()) != 0 && errno != ENOENT)
      display_msg(MSG_WARN, "unlink", "delete %s before moving", bak.c_str());
    if (rename(path.c_str(), bak.c_str()) != 0) {
      display_msg(MSG_WARN, "open folder", "Cannot rename %s", path.c_str());
      return nullptr;
    }
    display_msg(MSG_MSG, path.c_str(), "was saved to %s", bak.c_str());
    if (mkdir(path.c_str(), 0700) != 0) {
      display_msg(MSG_WARN, "create folder", "Error creating\n%s", path.c_str());
      return nullptr;
    }
  }

  folder_rec* f = new_folder_record(path);
  if (!f) return nullptr;
  // Only an adopted directory needs counting, as a new one is empty. On failure the record is in
  // no table yet, so it can simply be deleted.
  if (existing && path != uncounted_path && f->rescan(f) != 0) {
    display_msg(MSG_WARN, "create folder", "Can not rescan folder\n%s", path.c_str());
    delete f;
    return nullptr;
  }
  if (hidden) {
    // The flag is added, not assigned, because the rescan above may already have set FF_CACHED.
    f->status |= FF_HIDDEN;
    hidden_mailbox[hidden_folders_num++] = f;
  } else {
    mailbox[folders_num++] = f;
  }
  f->descr.clear();
  f->sort = -1;
  f->color = -1;
  f->uid = -1;
  if (!short_names_deferred) update_short_names();
  mark_folders_unsorted();
  return f;
}

// ---- start-up and shutdown ----------------------------------------------------------------------

int discard_folder(folder_rec* folder) {
  if (!folder) return 0;
  if (folder->close) folder->close(folder);
  if (folder->messages) return 1;  // locked messages still refer to it
  delete folder;
  return 0;
}

void close_all_folders() {
  // Scheduled moves and copies go first, while every folder they may go to still exists.
  for (folder_rec** table : {mailbox, hidden_mailbox}) {
    int count = table == mailbox ? folders_num : hidden_folders_num;
    for (int i = 0; i < count; ++i)
      if (table[i] && table[i]->messages && table[i]->update) table[i]->update(table[i]);
  }
  for (int i = 0; i < folders_num; ++i) {
    if (discard_folder(mailbox[i]) == 0) mailbox[i] = nullptr;
  }
  for (int i = 0; i < hidden_folders_num; ++i) {
    if (discard_folder(hidden_mailbox[i]) == 0) hidden_mailbox[i] = nullptr;
  }
  // The counts drop to 0 only after both loops, which need them. The named folder pointers are
  // cleared too, since they refer to the records just discarded.
  folders_num = 0;
  hidden_folders_num = 0;
  inbox = outbox = trash = sentm = draft = templ = ftemp = fimap = nullptr;
  current_folder = nullptr;
  current_message = nullptr;
  current_index = 0;
}

// Rebuilds the tables from scratch: system folders first, then the other directories in name
// order. opened_next is a bare folder name whose count is skipped here. Returns -1 on failure,
// possibly with some folders already in the tables.
int open_all_folders(const char* maildir, const char* opened_next) {
  close_all_folders();
  // rescan_folder refuses to work while this is empty, so it is filled in only once the directory
  // is known to be readable.
  mailbox_path[0] = '\0';
  defer_short_names names_at_the_end;

  std::string dir;
  if (maildir && *maildir) {
    dir = maildir;
  } else {
    const char* home = getenv("HOME");
    dir = std::string(home ? home : "") + "/Mail";
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // Leaves room for a slash and the longest folder name, so that paths built below stay within the
  // limit create_mh_folder checks.
  if (dir.size() > MAX_PATH_LEN - MAX_FOLDER_NAME - 1) {
    display_msg(MSG_WARN, "init", "Can not read from %s", dir.c_str());
    return -1;
  }
  {
    dir_ptr d(opendir(dir.c_str()));
    if (!d) {
      // Creates only the last directory of the path. If the directory exists but cannot be read,
      // mkdir fails too and start-up ends here.
      if (mkdir(dir.c_str(), 0700) != 0) {
        display_msg(MSG_WARN, "init", "mkdir failed");
        return -1;
      }
      display_msg(MSG_MSG, "init", "Created %s", dir.c_str());
      d.reset(opendir(dir.c_str()));
      if (!d) {
        display_msg(MSG_WARN, "init", "Can not read from %s", dir.c_str());
        return -1;
      }
    }
  }
  snprintf(mailbox_path, sizeof mailbox_path, "%s", dir.c_str());
  // Clears uncounted_path on every way out, so that folders created later are counted again.
  struct forget_uncounted {
    ~forget_uncounted() { uncounted_path.clear(); }
  } forget;
  if (opened_next && *opened_next) uncounted_path = dir + "/" + opened_next;

  struct sys_folder {
    const char* name;
    folder_rec** var;
    unsigned flags;
  };
  const sys_folder sys[] = {
      {"inbox", &inbox, FF_SYSTEM | FF_NOINFERIORS | FF_SHORT_HEADERS},
      {"outbox", &outbox, FF_SYSTEM | FF_NOINFERIORS},
      {"trash", &trash, FF_SYSTEM | FF_TRASH},
      {"sent_mail", &sentm, FF_SYSTEM | FF_NOINFERIORS},
      {"draft", &draft, FF_SYSTEM | FF_NOINFERIORS},
      {"template", &templ, FF_SYSTEM | FF_NOINFERIORS},
      {".ftemp", &ftemp, FF_SYSTEM | FF_NOINFERIORS | FF_HIDDEN},
  };
  // Created before the directory is scanned, so the system folders get their table places even
  // when there are more directories than MAX_FOLDERS.
  for (const sys_folder& s : sys) {
    folder_rec* f = get_mh_folder_by_name(s.name);
    if (!f) f = create_mh_folder(nullptr, s.name);
    if (!f) {
      display_msg(MSG_WARN, "INIT", "Can not open folder %s", s.name);
      return -1;
    }
    *s.var = f;
  }
  // Messages without a folder of their own are assigned to ftemp, so start-up does not go on
  // without it.
  if (ftemp->open(ftemp, 0) != 0) {
    display_msg(MSG_WARN, "INIT", "Can not open folder %s", ".ftemp");
    return -1;
  }

  dir_ptr d(opendir(mailbox_path));
  if (!d) {
    display_msg(MSG_WARN, "init", "Can not read from %s", mailbox_path);
    return -1;
  }
  int dfd = dirfd(d.get());
  std::vector<std::string> found;
  while (dirent* e = readdir(d.get())) {
    size_t len = strlen(e->d_name);
    // Names of one character and names starting with a dot are not picked up, which also leaves
    // out ".", ".." and .ftemp.
    if (len < 2 || len > MAX_FOLDER_NAME || e->d_name[0] == '.') continue;
    bool ok = true;
    for (size_t i = 0; i < len && ok; ++i)
      ok = printable_nonblank(static_cast<unsigned char>(e->d_name[i]));
    if (!ok) continue;
    if (e->d_type != DT_UNKNOWN && e->d_type != DT_DIR && e->d_type != DT_LNK) continue;
    struct stat st;
    if (fstatat(dfd, e->d_name, &st, 0) != 0 || !S_ISDIR(st.st_mode)) continue;
    found.emplace_back(e->d_name);
  }
  // Directory order is arbitrary; a fixed order makes the table (and which folders fit) stable.
  std::sort(found.begin(), found.end());
  for (const std::string& name : found) {
    // Stopping here avoids a "Can not have more" warning from create_mh_folder for each directory
    // that no longer fits.
    if (folders_num >= MAX_FOLDERS) break;
    std::string path = std::string(mailbox_path) + "/" + name;
    // The scan also finds the system folders entered above; without this test each would raise the
    // "already exists" warning.
    if (get_mh_folder_by_path(path.c_str())) continue;
    if (folder_rec* f = create_mh_folder(nullptr, name.c_str())) f->status |= FF_SHORT_HEADERS;
  }
  for (const sys_folder& s : sys) (*s.var)->status |= s.flags;
  // Done explicitly so that the short names are complete before the folders are sorted, not only
  // when the function returns.
  names_at_the_end.finish();
  sort_folders();
  return 0;
}
