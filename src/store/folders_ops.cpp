// The local folder operations: opening, closing, applying scheduled operations, emptying,
// deleting and renaming folder directories, and the slot table that binds them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/evloop.h"
#include "base/report.h"
#include "store/fmail.h"
#include "store/folders.h"
#include "store/header_cache.h"
#include "store/ops.h"
#include "store/sort.h"

namespace {

struct dir_closer {
  void operator()(DIR* d) const {
    if (d) closedir(d);
  }
};
using dir_ptr = std::unique_ptr<DIR, dir_closer>;

text_matcher the_matcher = nullptr;
send_function the_sender = nullptr;

bool read_by_stamps(const struct stat& st) {
  if (st.st_atim.tv_sec != st.st_mtim.tv_sec) return st.st_atim.tv_sec > st.st_mtim.tv_sec;
  return st.st_atim.tv_nsec > st.st_mtim.tv_nsec;
}

// The message numbers of a folder directory, lowest first.
void list_message_files(DIR* dir, std::vector<long>* nums) {
  while (dirent* e = readdir(dir))
    if (long n = message_file_number(e->d_name)) nums->push_back(n);
  std::sort(nums->begin(), nums->end());
}

int copy_slot(msg_rec* msg, folder_rec* dest) { return copy_to_folder(msg, dest) ? 0 : -1; }

int no_search(folder_rec* folder, const char* text, const char* field, int options,
              search_callback cb) {
  return find_text(folder, text, field, options, cb);
}

constexpr unsigned scheduled = MF_DELETE | MF_MOVE | MF_COPY | MF_SEND;

}  // namespace

void set_text_matcher(text_matcher matcher) { the_matcher = matcher; }
void set_send_function(send_function fn) { the_sender = fn; }

namespace {
constexpr qu::folder_ops local_ops = {
    .name = get_folder_name,
    .open = open_folder,
    .rescan = rescan_folder,
    .close = close_folder,
    .empty = empty_folder,
    .fdelete = delete_folder,
    .update = update_folder,
    .rename = rename_folder,
    .move = move_to_folder,
    .copy = copy_slot,
    .search = no_search,
    .getuid = get_mh_folder_uid,
    .getmsg = get_mh_msg_by_uid,
};
}  // namespace

const qu::folder_ops& qu::local_folder_ops() { return local_ops; }

folder_rec* local_folder(folder_rec* folder) {
  if (!folder) return nullptr;
  qu::bind_ops(folder, local_ops);
  folder->hdelim = '/';
  folder->status |= F_MH;
  return folder;
}

long get_mh_folder_uid(folder_rec* folder) {
  if (!folder) return -1;
  struct stat st;
  if (stat(folder->fold_path.c_str(), &st) != 0) return -1;
  folder->uid = static_cast<long>(st.st_mtime);
  return folder->uid;
}

msg_rec* get_mh_msg_by_uid(folder_rec* folder, long uid) {
  if (!folder) return nullptr;
  if (msg_rec* m = get_msg_by_uid(folder, uid)) return m;
  msg_rec* m = get_message(uid, folder);
  if (!m) return nullptr;
  m->next = folder->messages;
  folder->messages = m;
  folder->status &= ~FF_SORTED;
  return m;
}

int open_folder(folder_rec* folder, int mode) {
  if (!folder) return -1;
  int old_num = folder->num_msg, old_unread = folder->unread_num;
  if ((folder->status & FF_OPENED) || folder->messages) folder->close(folder);

  dir_ptr dir(opendir(folder->fold_path.c_str()));
  if (!dir) {
    display_msg(MSG_WARN, "open folder", "Can not read\n%s", folder->fold_path.c_str());
    return -1;
  }
  int dfd = dirfd(dir.get());
  // A large folder is read through its header cache, and the cache made anew when it changed;
  // while the directory is as the cache saw it, its listing is taken from there.
  std::unique_ptr<qu::header_cache> cache;
  struct stat dir_st;
  bool dir_known = (folder->status & F_TYPE_MASK) == F_MH && fstat(dfd, &dir_st) == 0;
  std::vector<long> nums;
  if (dir_known) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    cache = std::make_unique<qu::header_cache>(now);
    if (!cache->load(qu::header_cache_path(folder)) ||
        !cache->listing(qu::identity_of(dir_st), &nums))
      nums.clear();
  }
  if (nums.empty()) list_message_files(dir.get(), &nums);
  if (cache && qu::folder_keeps_cache(folder, nums.size()))
    cache->set_listing(qu::identity_of(dir_st), nums);
  else
    cache.reset();
  folder->num_msg = 0;
  folder->unread_num = 0;

  // Linking at the head reverses the order: walk the numbers from the top so the list runs
  // from the lowest number up.
  size_t take = std::min(nums.size(), static_cast<size_t>(MAX_MSG_IN_FOLDER));
  // Locked messages that survived the closing, by number (usually none).
  std::vector<msg_rec*> survivors;
  for (msg_rec* o = folder->messages; o; o = o->next)
    if (o->flags & MF_LOCKED) survivors.push_back(o);
  int handled = 0;
  qu::progress_gate progress;
  for (size_t i = take; i-- > 0;) {
    long num = nums[i];
    // Mode 1 needs the time stamps first; otherwise reading the message checks the file.
    struct stat st;
    if (mode == 1) {
      char name[24];
      *std::to_chars(name, name + sizeof name - 1, num).ptr = '\0';
      if (fstatat(dfd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    }
    ++handled;
    if (progress.due()) {
      display_msg(MSG_STAT, nullptr, "Rescanning %s/%d", folder->fold_path.c_str(), handled);
      if (abortpressed()) {
        folder->close(folder);
        folder->num_msg = old_num;
        folder->unread_num = old_unread;
        return -1;
      }
    }
    if (mode == 1 && read_by_stamps(st)) {
      ++folder->num_msg;
      continue;
    }
    msg_rec* m = cache ? qu::get_message_cached(dfd, num, folder, *cache)
                       : qu::get_message_at(dfd, num, folder);
    if (!m) continue;
    msg_rec* kept = nullptr;
    for (msg_rec* o : survivors)
      if (o->num == num) {
        kept = o;
        break;
      }
    if (kept) {
      discard_message(m);
      m = kept;
    } else {
      m->next = folder->messages;
      folder->messages = m;
    }
    ++folder->num_msg;
    if (m->flags & MF_UNREAD) ++folder->unread_num;
  }
  folder->status |= FF_OPENED;
  folder->status &= ~FF_SEARCH;
  if (folder->num_msg != old_num) mark_folders_unsorted_by_count(false);
  if (folder->unread_num != old_unread) mark_folders_unsorted_by_count(true);
  note_cached_folder(folder);
  if (cache && mode != 1 && cache->changed() && !(folder->status & FF_READONLY)) {
    std::string path = qu::header_cache_path(folder);
    if (!cache->save(path)) display_msg(MSG_WARN, "cache", "Can not write to %s", path.c_str());
  }
  sort_folder(folder);
  return 0;
}

void close_folder(folder_rec* folder) {
  if (!folder) return;
  folder->status &= ~(FF_SORTED | FF_OPENED | FF_SEARCH);
  if (!folder->messages) return;
  folder->update(folder);
  msg_rec** link = &folder->messages;
  while (msg_rec* m = *link) {
    if (m->flags & MF_LOCKED) {
      link = &m->next;
      continue;
    }
    *link = m->next;
    if (current_message == m) current_message = nullptr;
    discard_message(m);
  }
}

int update_folder(folder_rec* folder) {
  if (!folder) return -1;
  int n = 0;
  int result = 0;
  msg_rec* next;
  qu::progress_gate progress;
  for (msg_rec* m = folder->messages; m; m = next) {
    next = m->next;
    if ((m->flags & MF_LOCKED) && !(m->flags & MF_COPY)) {
      // the move is dropped: the message stays where it is and must say so
      if (m->flags & MF_MOVE) m->folder = folder;
      m->flags &= ~(MF_DELETE | MF_MOVE | MF_SEND);
      continue;
    }
    ++n;
    // Each status line below is shown only when the gate let the event loop run for this one.
    bool due = (m->flags & scheduled) && progress.due();
    if (due && abortpressed()) {
      result = -1;
      break;
    }
    if (m->flags & MF_DELETE) {
      // a delete wins over a pending move or copy; the record must name its own folder again
      if (m->flags & (MF_MOVE | MF_COPY)) m->folder = folder;
      m->flags &= ~(MF_MOVE | MF_COPY);
      if (due) display_msg(MSG_STAT, nullptr, "Deleting %d", n);
      m->mdelete(m);
    } else if (m->flags & MF_MOVE) {
      folder_rec* dest = m->folder;
      m->folder = folder;
      m->flags &= ~MF_MOVE;
      if (dest && dest != folder) {
        if (due) display_msg(MSG_STAT, nullptr, "Moving %d", n);
        if (m->update(m) != 0) {
          display_msg(MSG_WARN, "update folder", "Failed to update message");
          result = -1;
          break;
        }
        if (dest->move(m, dest) != 0) {
          display_msg(MSG_WARN, "update folder", "Failed to move message");
          result = -1;
          break;
        }
      } else {
        m->update(m);
      }
    } else if (m->flags & MF_COPY) {
      folder_rec* dest = m->folder;
      m->folder = folder;
      if (!dest) {
        m->flags &= ~MF_COPY;
        continue;
      }
      if (due) display_msg(MSG_STAT, nullptr, "Copying %d", n);
      if (m->update(m) != 0) {
        display_msg(MSG_WARN, "update folder", "Failed to update message");
        result = -1;
        break;
      }
      dest->copy(m, dest);
      m->flags &= ~MF_COPY;
    } else if (m->flags & MF_SEND) {
      // Without a delivery route the message stays scheduled; nothing is lost.
      if (!the_sender) continue;
      m->flags &= ~MF_SEND;
      // A send that failed is tried again only when a new request clears the mark first.
      if (m->flags & MF_SEND_FAILED) continue;
      if (due) display_msg(MSG_STAT, nullptr, "Sending %d", n);
      if (m->update(m) != 0) {
        display_msg(MSG_WARN, "update folder", "Failed to update message");
        result = -1;
        break;
      }
      // A failed send leaves the message here, marked; the record may be gone after a success.
      if (the_sender(m) != 0) {
        m->flags |= MF_SEND_FAILED;
        m->update(m);
      }
    } else {
      m->update(m);
    }
  }
  display_msg(MSG_STAT, nullptr, "%s", "");
  return result;
}

int empty_folder(folder_rec* folder) {
  if (!folder) return -1;
  bool was_open = folder->status & FF_OPENED;
  // What was scheduled goes first. A move that failed or was stopped by Abort leaves its message
  // here, and removing it with the rest would lose it.
  if (folder->messages && folder->update(folder) != 0) return -1;
  if (was_open || folder->messages) folder->close(folder);
  if (folder->messages) {
    // locked messages keep their files
    if (was_open) folder->open(folder, 0);
    return -1;
  }
  int result = 0;
  {
    dir_ptr dir(opendir(folder->fold_path.c_str()));
    if (!dir) {
      display_msg(MSG_WARN, "empty folder", "Can not read\n%s", folder->fold_path.c_str());
      return -1;
    }
    int dfd = dirfd(dir.get());
    qu::progress_gate progress;
    while (dirent* e = readdir(dir.get())) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      struct stat st;
      if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
      bool due = progress.due();
      if (due) display_msg(MSG_STAT, nullptr, "Deleting %s", e->d_name);
      if (due && abortpressed()) {
        result = -1;
        break;
      }
      if (unlinkat(dfd, e->d_name, 0) != 0) {
        display_msg(MSG_WARN, "Failed to delete", "%s/%s", folder->fold_path.c_str(), e->d_name);
        result = -1;
        break;
      }
    }
  }
  if (result == 0) {
    folder->num_msg = 0;
    folder->unread_num = 0;
  } else {
    folder->rescan(folder);  // stopped half way: count what is left
  }
  if (was_open) folder->open(folder, 0);
  mark_folders_unsorted();
  return result;
}

// Removes what a folder directory holds: message files and other plain files, and the header
// cache. A directory of any other name may be another tool's subfolder and is left alone, which
// makes the delete fail.
static int remove_folder_contents(const std::string& path) {
  dir_ptr dir(opendir(path.c_str()));
  if (!dir) return -1;
  int dfd = dirfd(dir.get());
  while (dirent* e = readdir(dir.get())) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (S_ISDIR(st.st_mode)) {
      if (strcmp(e->d_name, ".cache") != 0) {
        display_msg(MSG_WARN, "delete", "Can not delete %s/%s", path.c_str(), e->d_name);
        return -1;
      }
      if (remove_folder_contents(path + "/.cache") != 0) return -1;
      if (unlinkat(dfd, e->d_name, AT_REMOVEDIR) != 0) return -1;
    } else if (unlinkat(dfd, e->d_name, 0) != 0) {
      display_msg(MSG_WARN, "delete", "Can not delete %s/%s", path.c_str(), e->d_name);
      return -1;
    }
  }
  return 0;
}

int delete_folder(folder_rec* folder) {
  if (!folder) return -1;
  if (folder->status & FF_SYSTEM) {
    display_msg(MSG_WARN, "delete", "%s is a system folder , you can not delete it",
                folder->name(folder));
    return -1;
  }
  // An emptying stopped by Abort or by a failed removal leaves what is left to the user
  if (folder->empty(folder) != 0 || folder->messages) {
    display_msg(MSG_WARN, "delete", "Can not delete all messages in folder %s", folder->name(folder));
    return -1;
  }
  if (remove_folder_contents(folder->fold_path) != 0) return -1;
  if (rmdir(folder->fold_path.c_str()) != 0) return -1;
  // A move or copy still scheduled into this folder would go to a record that is about to be
  // freed: such messages stay where they are.
  auto keep_scheduled_home = [folder](folder_rec** table, int count) {
    for (int i = 0; i < count; ++i) {
      folder_rec* f = table[i];
      if (!f || f == folder) continue;
      for (msg_rec* m = f->messages; m; m = m->next)
        if ((m->flags & (MF_MOVE | MF_COPY)) && m->folder == folder) {
          m->folder = f;
          m->flags &= ~(MF_MOVE | MF_COPY);
        }
    }
  };
  keep_scheduled_home(mailbox, folders_num);
  keep_scheduled_home(hidden_mailbox, hidden_folders_num);
  mark_folders_unsorted();
  for (int i = 0; i < folders_num; ++i)
    if (mailbox[i] == folder) {
      std::copy(mailbox + i + 1, mailbox + folders_num, mailbox + i);
      mailbox[--folders_num] = nullptr;
      break;
    }
  for (int i = 0; i < hidden_folders_num; ++i)
    if (hidden_mailbox[i] == folder) {
      std::copy(hidden_mailbox + i + 1, hidden_mailbox + hidden_folders_num, hidden_mailbox + i);
      hidden_mailbox[--hidden_folders_num] = nullptr;
      break;
    }
  if (current_folder == folder) {
    current_folder = nullptr;
    current_message = nullptr;
    current_index = 0;
  }
  discard_folder(folder);
  update_short_names();
  return 0;
}

int rename_folder(folder_rec* folder, const char* name) {
  if (!folder || !name) return -1;
  if (folder->status & FF_SYSTEM) {
    display_msg(MSG_WARN, "rename", "%s is a system folder , you can not rename it",
                folder->name(folder));
    return -1;
  }
  const char* bad = check_folder_name(name);
  // a folder stays in its table: regular names stay regular, hidden ones hidden
  if (!bad && ((name[0] == '.') != ((folder->status & FF_HIDDEN) != 0))) bad = "Invalid folder name %s";
  if (bad) {
    display_msg(MSG_WARN, "rename folder", bad, name);
    return -1;
  }
  if (get_mh_folder_by_name(name)) {
    display_msg(MSG_WARN, "rename folder", "MH folder with name %s already exists", name);
    return -1;
  }
  std::string path = std::string(dir_path(folder->fold_path.c_str())) + "/" + name;
  if (path.size() > MAX_PATH_LEN) {
    display_msg(MSG_WARN, "rename folder", "Invalid folder name %s", name);
    return -1;
  }
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      if (rmdir(path.c_str()) != 0) {
        display_msg(MSG_WARN, "rename folder", "Can not delete directory %s", path.c_str());
        return -1;
      }
    } else {
      if (!display_msg(MSG_QUEST, "rename folder", "file %s exists, delete?", path.c_str())) return -1;
      if (unlink(path.c_str()) != 0) {
        display_msg(MSG_WARN, "rename folder", "Can not delete %s", path.c_str());
        return -1;
      }
    }
  }
  if (rename(folder->fold_path.c_str(), path.c_str()) != 0) {
    display_msg(MSG_WARN, "rename folder", "Failed to rename directory");
    return -1;
  }
  folder->fold_path = path;
  update_short_names();
  mark_folders_unsorted();
  return 0;
}

int find_text(folder_rec* folder, const char* text, const char* field, int options,
              search_callback cb) {
  if (!folder || !text || !*text || (field && strlen(field) > 31)) return -1;
  // The matching is the filtering rules' own; without it there is nothing to search with.
  if (!the_matcher) return -1;
  std::string pattern(text, strnlen(text, 63));
  const char* part = field ? field : "Header";
  bool opened_here = false;
  if (!(folder->status & FF_OPENED)) {
    if (folder->open(folder, 0) != 0) return -1;
    opened_here = true;
  }
  if (!folder->messages) {
    if (opened_here) folder->close(folder);
    return 0;
  }
  int total = 0, done = 0, found = 0;
  for (msg_rec* m = folder->messages; m; m = m->next) ++total;
  qu::progress_gate progress;
  for (msg_rec* m = folder->messages; m; m = m->next) {
    if (progress.due()) {
      if (abortpressed()) {
        if (opened_here) folder->close(folder);
        return -1;
      }
      display_msg(MSG_STAT, nullptr, "Searching in %s: %d%%", folder->name(folder),
                  done * 100 / total);
    }
    ++done;
    if (the_matcher(m, pattern.c_str(), part, options & 1)) {
      m->flags |= MF_SEARCH_MARK;
      ++found;
      if (cb) cb(folder, m->msg_uid);
    } else {
      m->flags &= ~MF_SEARCH_MARK;
    }
  }
  if (opened_here)
    folder->close(folder);
  else if (found)
    folder->update(folder);
  return found;
}
