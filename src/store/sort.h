// Sorting and threading: a folder's message list by one of six keys, optionally grouped into
// reply threads, and the folder table with the system folders first.
#pragma once

#include <cstddef>

#include "store/records.h"

// Message sort codes: low 4 bits the key, 0x10 ascending, 0x40 threads.
constexpr int SORT_NONE = 0;
constexpr int SORT_SNT_TIME = 1;
constexpr int SORT_RCV_TIME = 2;
constexpr int SORT_SUBJECT = 3;
constexpr int SORT_AUTHOR = 4;
constexpr int SORT_PRIORITY = 5;
constexpr int SORT_SIZE = 6;
constexpr int SORT_KEY_MASK = 0x0F;
constexpr int SORT_ASCENDING = 0x10;
constexpr int SORT_THREADS = 0x40;
// Folder sort codes: 1 name, 2 status word, 3 message count, 4 unread count; 0x10 ascending;
// 0x40 set while the table is in order.
constexpr int FSORT_NAME = 1;
constexpr int FSORT_STATUS = 2;
constexpr int FSORT_COUNT = 3;
constexpr int FSORT_UNREAD = 4;
constexpr int FSORT_SORTED = 0x40;

extern int sort_type;    // key "sort", default 16
extern int folder_sort;  // key "fsort", default 16

void sort_folder(folder_rec* folder);
int compare_msgs(msg_rec* a, msg_rec* b);
void sort_folders();
int compare_folders(folder_rec* a, folder_rec* b);
// Marks the folder table for re-sorting.
inline void mark_folders_unsorted() { folder_sort &= ~FSORT_SORTED; }
// Marks it when it is sorted by message count, or by unread count and `unread` holds.
void mark_folders_unsorted_by_count(bool unread);

// The message-id table of one threading pass.
struct id_entry {
  msg_rec* msg = nullptr;
  const char* key = nullptr;  // the '<' that starts a message id inside a field text
  size_t next = 0;            // next slot of the chain; the table size ends it
};
unsigned hash(const char* id);
void make_entry(id_entry* table, size_t slot, size_t size, const char* id, msg_rec* msg);
msg_rec* find_entry(id_entry* table, size_t slot, size_t size, const char* id);

// Skips one leading "Re:" (any case) and leading blanks, cuts trailing blanks in place.
char* remove_lead_trail_blanks(char* text);
