// Sorting a folder's messages (with reply threads) and the folder table.
#include "store/sort.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "base/report.h"
#include "store/address.h"

// Orders a folder's linked message list and the folder table according to packed sort codes. For
// messages, the list is copied into a vector, parent links are rebuilt through a temporary hash
// table of message ids when threading is on, the vector is sorted, and the next pointers are
// rewritten. The comparator follows those parent links, so threading has to run before sorting.
// Folder sorting works directly on the shared mailbox array and records its result as a bit in
// folder_sort.
int sort_type = 16;
// 16 is 0x10: ascending with key 0, so sort_folders returns at once and the table keeps its order.
int folder_sort = 16;

namespace {

// Comparing instead of subtracting avoids overflow, and wrap-around for unsigned sizes.
template <typename T>
int sign_of(T a, T b) {
  return (a > b) - (a < b);
}

// A folder's own code wins; -1 in it means the global sort_type applies.
int code_of(folder_rec* f) {
  if (f && f->sort != -1) return f->sort;
  return sort_type;
}

// The subject as threading compares it.
std::string thread_subject(msg_rec* m) {
  std::string s = m->header ? m->header->subject.str() : std::string();
  std::vector<char> buf(s.begin(), s.end());
  buf.push_back('\0');
  return remove_lead_trail_blanks(buf.data());
}

int compare_bytes(const std::string& a, const std::string& b) {
  // byte by byte, as unsigned characters
  int r = memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (r) return r < 0 ? -1 : 1;
  // With a common prefix the shorter string comes first: "Re" sorts before "Rex".
  return sign_of(a.size(), b.size());
}

// The key comparison of two messages under one sort code, without the thread structure.
int compare_keys(msg_rec* a, msg_rec* b, int code) {
  msg_head* ha = a->header;
  msg_head* hb = b->header;
  int r = 0;
  switch (code & SORT_KEY_MASK) {
    case SORT_SNT_TIME:
      r = sign_of(ha->snt_time, hb->snt_time);
      break;
    case SORT_RCV_TIME:
      r = sign_of(ha->rcv_time, hb->rcv_time);
      break;
    case SORT_SUBJECT:
      // A missing subject ranks below any present one, so such messages come first when ascending
      // and last when descending.
      if (ha->subject.empty() || hb->subject.empty())
        r = sign_of(!ha->subject.empty(), !hb->subject.empty());
      else
        r = compare_bytes(ha->subject, hb->subject);
      break;
    case SORT_AUTHOR:
      if (!ha->from || !hb->from) {
        r = sign_of(ha->from != nullptr, hb->from != nullptr);
      } else {
        // the short form may live in a shared buffer: copy the first before the second
        std::string sa = get_short_addr_line(ha->from);
        std::string sb = get_short_addr_line(hb->from);
        r = compare_bytes(sa, sb);
      }
      break;
    case SORT_PRIORITY:
      r = sign_of(a->flags, b->flags);
      break;
    case SORT_SIZE:
      r = sign_of(a->msg_len, b->msg_len);
      break;
    default:
      return 0;
  }
  return (code & SORT_ASCENDING) ? r : -r;
}

// Threads are never deeper than a folder is long; the bound only guards against a damaged chain.
constexpr int max_depth = 4096;

int depth_of(msg_rec* m) {
  int d = 0;
  for (msg_rec* p = m->ref; p && d < max_depth; p = p->ref) ++d;
  return d;
}

// Full comparison. `total` breaks ties between different records (by address) so that the
// order handed to std::sort is a strict weak order even when keys are equal.
int compare_with(msg_rec* a, msg_rec* b, int code, bool total) {
  if (a == b || !a || !b || !a->header || !b->header) return 0;
  if (code & SORT_THREADS) {
    int da = depth_of(a), db = depth_of(b);
    msg_rec* x = a;
    msg_rec* y = b;
    while (da > db) x = x->ref, --da;
    while (db > da) y = y->ref, --db;
    // These two results bypass the sort direction, so a parent precedes its replies even in
    // descending order.
    if (x == b) return 1;   // b is an ancestor of a
    if (y == a) return -1;  // a is an ancestor of b
    while (x->ref != y->ref) x = x->ref, y = y->ref;
    // x and y are the roots of two threads, or siblings below their deepest common ancestor
    a = x;
    b = y;
  }
  int r = compare_keys(a, b, code);
  if (r == 0 && total) r = std::less<msg_rec*>()(a, b) ? -1 : 1;
  return r;
}

// The closing '>' is counted, so "<a@b>" has length 5 and cannot match a longer id that merely
// starts the same way.
size_t id_length(const char* id) {
  const char* gt = strchr(id, '>');
  return gt ? static_cast<size_t>(gt - id) + 1 : strlen(id);
}

void thread_messages(std::vector<msg_rec*>& msgs) {
  size_t n = msgs.size();
  size_t pow2 = 1;
  while (pow2 * 2 <= n) pow2 *= 2;
  size_t size = 2 * pow2;  // between n + 1 and 2n slots
  std::vector<id_entry> table;
  try {
    table.resize(size);
  } catch (const std::bad_alloc&) {
    display_msg(MSG_FATAL, "sort", "Malloc failed");
    return;
  }
  // Slot 0 is a valid link target, so the table size serves as the end mark instead.
  for (id_entry& e : table) e.next = size;
  // All ids are entered before any parent is looked up, because a reply may stand ahead of its
  // parent in the list.
  for (msg_rec* m : msgs) {
    m->ref = nullptr;
    m->ref_level = 0;
    const char* lt = get_thread_key(m, TK_OWN);
    if (lt) make_entry(table.data(), hash(lt) % size, size, lt, m);
  }
  for (msg_rec* m : msgs) {
    msg_rec* parent = nullptr;
    for (int which : {TK_REPLY_TO, TK_REFERENCES}) {
      const char* lt = get_thread_key(m, which);
      if (!lt) continue;
      parent = find_entry(table.data(), hash(lt) % size, size, lt);
      if (parent) break;
    }
    if (!parent || parent == m) continue;
    // A reply whose subject was changed starts its own thread; "Re: Lunch" and "Lunch" still
    // match.
    if (thread_subject(parent) != thread_subject(m)) continue;
    bool cycle = false;
    // If A and B name each other as parent, the first one handled gets its link; for the second,
    // this walk reaches the message itself and the link is refused. Without that, walks along ref
    // would loop.
    for (msg_rec* p = parent; p; p = p->ref)
      if (p == m) {
        cycle = true;
        break;
      }
    if (cycle) continue;
    m->ref = parent;
    m->flags |= MF_THREADED;
  }
  // Levels wait until every link is set, since a parent may itself be linked after its reply.
  for (msg_rec* m : msgs) m->ref_level = depth_of(m);
}

}  // namespace

void mark_folders_unsorted_by_count(bool unread) {
  int key = folder_sort & SORT_KEY_MASK;
  if (key == FSORT_COUNT || (key == FSORT_UNREAD && unread)) mark_folders_unsorted();
}

// Stops at '>' so that text following the id in a field does not alter the value. Each step adds a
// byte and then xors in the sum rotated right by 8: "a" (0x61) gives 0x61000061.
unsigned hash(const char* id) {
  uint32_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(id); *p && *p != '>'; ++p) {
    h += *p;
    h ^= (h << 24) | (h >> 8);
  }
  return h;
}

void make_entry(id_entry* table, size_t slot, size_t size, const char* id, msg_rec* msg) {
  if (!table[slot].msg) {
    table[slot].msg = msg;
    table[slot].key = id;
    return;
  }
  // Probing wraps round: with 8 slots and slot 7 taken, slot 0 is tried next.
  size_t free_slot = slot;
  do {
    free_slot = (free_slot + 1) % size;
  } while (table[free_slot].msg && free_slot != slot);
  if (free_slot == slot) return;  // full: cannot happen with more slots than messages
  table[free_slot].msg = msg;
  table[free_slot].key = id;
  // Appending at the chain's end means that of two messages with the same id, the one entered
  // first is found.
  size_t s = slot;
  while (table[s].next != size) s = table[s].next;
  table[s].next = free_slot;
}

// A chain can contain entries that hashed to other slots, so each key is compared in full.
msg_rec* find_entry(id_entry* table, size_t slot, size_t size, const char* id) {
  size_t len = id_length(id);
  for (size_t s = slot; s != size && table[s].msg; s = table[s].next)
    if (strncmp(table[s].key, id, len) == 0) return table[s].msg;
  return nullptr;
}

// The result points into the caller's writable buffer. Only one prefix goes: "Re: Re: x " becomes
// "Re: x".
char* remove_lead_trail_blanks(char* text) {
  if (strncasecmp(text, "Re:", 3) == 0) text += 3;
  while (*text == ' ') ++text;
  size_t len = strlen(text);
  while (len && text[len - 1] == ' ') text[--len] = '\0';
  return text;
}

int compare_msgs(msg_rec* a, msg_rec* b) {
  if (!a || !b) return 0;
  return compare_with(a, b, code_of(a->folder), false);
}

void sort_folder(folder_rec* folder) {
  if (!folder) return;
  int code = code_of(folder);
  if (!folder->messages) {
    folder->status |= FF_SORTED;
    return;
  }
  // Without a key the list stays as it is, even if the threads bit is set, and the folder is not
  // marked sorted.
  if ((code & SORT_KEY_MASK) == SORT_NONE) return;
  std::vector<msg_rec*> msgs;
  try {
    for (msg_rec* m = folder->messages; m; m = m->next) msgs.push_back(m);
  } catch (const std::bad_alloc&) {
    display_msg(MSG_WARN, "sort", "Failed to allocate memory");
    return;
  }
  for (msg_rec* m : msgs) m->flags &= ~MF_THREADED;
  if (code & SORT_THREADS) thread_messages(msgs);
  std::sort(msgs.begin(), msgs.end(),
            [code](msg_rec* a, msg_rec* b) { return compare_with(a, b, code, true) < 0; });
  for (size_t i = 0; i + 1 < msgs.size(); ++i) msgs[i]->next = msgs[i + 1];
  // The new last message may still point at its old successor, which would make the list circular.
  msgs.back()->next = nullptr;
  folder->messages = msgs.front();
  folder->status |= FF_SORTED;
}

int compare_folders(folder_rec* a, folder_rec* b) {
  if (!a || !b || a == b) return 0;
  int r = 0;
  switch (folder_sort & SORT_KEY_MASK) {
    case FSORT_NAME: {
      std::string na = a->name ? a->name(a) : a->fold_path;
      std::string nb = b->name ? b->name(b) : b->fold_path;
      r = compare_bytes(na, nb);
      break;
    }
    case FSORT_STATUS:
      r = sign_of(a->status, b->status);
      break;
    case FSORT_COUNT:
      r = sign_of(a->num_msg, b->num_msg);
      break;
    case FSORT_UNREAD:
      r = sign_of(a->unread_num, b->unread_num);
      break;
    default:
      return 0;
  }
  return (folder_sort & SORT_ASCENDING) ? r : -r;
}

void sort_folders() {
  if ((folder_sort & SORT_KEY_MASK) == 0) return;
  // Only the unbroken run of system folders at the front is kept in place.
  int start = 0;
  while (start < folders_num && mailbox[start] && (mailbox[start]->status & FF_SYSTEM)) ++start;
  // A stable sort keeps folders with equal keys in their present table order.
  std::stable_sort(mailbox + start, mailbox + folders_num,
                   [](folder_rec* a, folder_rec* b) { return compare_folders(a, b) < 0; });
  folder_sort |= FSORT_SORTED;
}
