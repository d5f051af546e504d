// Changes to many messages go out together: flag changes, copies to the trash and deletion
// marks wait in a queue per folder and leave as one UID STORE or UID COPY per kind of change,
// with the UIDs as a set ("3:7,9,12:15"). The queue goes out before any other command (so the
// server sees the changes in the order they were made), at the end of a folder update, and at
// the next turn of the event loop.
#include <algorithm>
#include <cstring>

#include "base/busy.h"
#include "base/evloop.h"
#include "base/report.h"
#include "store/folders.h"
#include "transport/imap_private.h"

namespace qu::imap {

namespace {

// Longest UID set text in one command; longer sets go in several commands.
constexpr size_t MAX_SET_TEXT = 4000;

struct flag_change {
  unsigned add, remove;  // server flag bits (MF_UNREAD standing for \Seen)
  std::vector<long> uids;
};

struct trash_copy {
  std::string dest;
  std::vector<long> uids;
  int unread = 0;
};

struct folder_queue {
  std::string folder;
  std::vector<flag_change> flags;
  std::vector<trash_copy> copies;
  std::vector<long> deleted;
};

std::vector<folder_queue> g_queue;
bool g_flushing = false;
long g_timer = 0;

folder_queue& queue_of(folder_rec* f) {
  for (folder_queue& q : g_queue)
    if (q.folder == f->fold_path) return q;
  g_queue.push_back(folder_queue{f->fold_path, {}, {}, {}});
  return g_queue.back();
}

void flush_fired(long, void*) {
  g_timer = 0;
  if (engine_busy() || busy) {
    g_timer = qu::evloop().add_timer(200, flush_fired, nullptr);
    return;
  }
  imap_flush_updates();
}

void arm() {
  if (!g_timer) g_timer = qu::evloop().add_timer(0, flush_fired, nullptr);
}

// One command per piece of the set; false when one failed.
template <typename F>
bool for_sets(std::vector<long> uids, F send) {
  bool ok = true;
  for (const std::string& set : uid_sets(std::move(uids)))
    if (send(set) != 0) ok = false;
  return ok;
}

int store(const std::string& set, char how, unsigned bits) {
  return imap_command(ICOM_UIDSTORE, "%s %cFLAGS.SILENT (%s)", set.c_str(), how,
                      server_flag_words(bits).c_str());
}

// Sends what waits for one folder; false when something failed.
bool flush_folder(folder_queue& q) {
  folder_rec* f = find_imap_folder(q.folder.c_str());
  if (!f) return true;  // gone from the server's list: nothing left to change
  if (!imap_folder_switch(f)) {
    display_msg(MSG_WARN, "IMAP", "Can not select %s", q.folder.c_str());
    return false;
  }
  bool ok = true;
  for (flag_change& c : q.flags) {
    if (c.add && !for_sets(c.uids, [&](const std::string& s) { return store(s, '+', c.add); }))
      ok = false;
    if (c.remove &&
        !for_sets(c.uids, [&](const std::string& s) { return store(s, '-', c.remove); }))
      ok = false;
  }
  // a message whose copy did not reach the trash is not marked for removal
  std::vector<long> not_copied;
  for (trash_copy& c : q.copies) {
    folder_rec* dest = find_imap_folder(c.dest.c_str());
    std::string name = imap_string(c.dest.c_str());
    bool copied = dest && for_sets(c.uids, [&](const std::string& s) {
                    return imap_command(ICOM_UIDCOPY, "%s %s", s.c_str(), name.c_str());
                  });
    if (!copied) {
      display_msg(MSG_WARN, "IMAP", "Can not copy messages to %s", c.dest.c_str());
      not_copied.insert(not_copied.end(), c.uids.begin(), c.uids.end());
      ok = false;
      continue;
    }
    note_arrivals(dest, static_cast<int>(c.uids.size()), c.unread);
    if (imapsock < 0) return false;
    if (ifold != f && !imap_folder_switch(f)) return false;
  }
  std::vector<long> gone;
  for (long u : q.deleted)
    if (std::find(not_copied.begin(), not_copied.end(), u) == not_copied.end()) gone.push_back(u);
  if (!gone.empty() &&
      !for_sets(gone, [](const std::string& s) { return store(s, '+', MF_DELETE); }))
    ok = false;
  return ok;
}

}  // namespace

std::string server_flag_words(unsigned bits) {
  std::string r;
  auto add = [&r](const char* f) {
    if (!r.empty()) r += ' ';
    r += f;
  };
  if (bits & MF_UNREAD) add("\\Seen");
  if (bits & MF_ANSWERED) add("\\Answered");
  if (bits & MF_MARKED) add("\\Flagged");
  if (bits & MF_DELETE) add("\\Deleted");
  return r;
}

std::vector<std::string> uid_sets(std::vector<long> uids) {
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  std::vector<std::string> sets;
  std::string cur;
  for (size_t i = 0; i < uids.size();) {
    size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
    std::string run = uid_set(uids[i], uids[j]);
    if (!cur.empty() && cur.size() + 1 + run.size() > MAX_SET_TEXT) {
      sets.push_back(std::move(cur));
      cur.clear();
    }
    if (!cur.empty()) cur += ',';
    cur += run;
    i = j + 1;
  }
  if (!cur.empty()) sets.push_back(std::move(cur));
  return sets;
}

void queue_flag_change(folder_rec* folder, long uid, unsigned add, unsigned remove) {
  if (!folder || (!add && !remove)) return;
  folder_queue& q = queue_of(folder);
  auto it = std::find_if(q.flags.begin(), q.flags.end(),
                         [&](const flag_change& c) { return c.add == add && c.remove == remove; });
  if (it == q.flags.end()) {
    q.flags.push_back(flag_change{add, remove, {}});
    it = q.flags.end() - 1;
  }
  it->uids.push_back(uid);
  arm();
}

void queue_deletion(folder_rec* folder, long uid, folder_rec* trash, bool unread) {
  if (!folder) return;
  folder_queue& q = queue_of(folder);
  if (trash) {
    auto it = std::find_if(q.copies.begin(), q.copies.end(),
                           [&](const trash_copy& c) { return c.dest == trash->fold_path; });
    if (it == q.copies.end()) {
      q.copies.push_back(trash_copy{trash->fold_path, {}, 0});
      it = q.copies.end() - 1;
    }
    it->uids.push_back(uid);
    if (unread) it->unread++;
  }
  q.deleted.push_back(uid);
  arm();
}

bool updates_waiting(folder_rec* folder) {
  for (const folder_queue& q : g_queue)
    if (!folder || q.folder == folder->fold_path) return true;
  return false;
}

void drop_updates() {
  g_queue.clear();
  if (g_timer) qu::evloop().remove_timer(g_timer);
  g_timer = 0;
}

}  // namespace qu::imap

using namespace qu::imap;

int imap_flush_updates() {
  if (g_flushing || g_queue.empty()) return 0;
  // only in a logged-in session, never from inside another command
  if (imapsock < 0 || rcommand || (istate != 2 && istate != 3)) return 0;
  g_flushing = true;
  if (g_timer) qu::evloop().remove_timer(g_timer);
  g_timer = 0;
  folder_rec* before = istate == 3 ? ifold : nullptr;
  std::vector<folder_queue> queue;
  queue.swap(g_queue);
  bool ok = true;
  for (folder_queue& q : queue) {
    if (imapsock < 0) break;
    if (!flush_folder(q)) ok = false;
  }
  // the selection the caller had
  if (imapsock >= 0 && ifold != before) {
    if (before) {
      imap_folder_switch(before);
    } else if (istate == 3) {
      imap_command(ICOM_CLOSE, nullptr);
      ifold = nullptr;
      istate = 2;
    }
  }
  g_flushing = false;
  return ok && imapsock >= 0 ? 0 : -1;
}
