// Address books: small text files in the configuration directory holding plain addresses and
// aliases (a name standing for a list of addresses). One book is in memory at a time; the
// default book ".quendabook" is where aliases are looked up and where addresses of incoming mail
// are collected. The window that edits books builds on the functions below.
#pragma once

#include <string>

#include "store/records.h"

constexpr int MAX_BOOK_NAME = 15;   // letters and digits
constexpr int MAX_ALIAS_NAME = 16;  // imported alias names are cut to this

// One entry: a single address (type 0) or an alias with its members (type 1).
struct abook_entry {
  addr_rec* addr = nullptr;  // the entry's addresses, in order; owned
  abook_entry* next = nullptr;
  std::string descr;  // the alias name; empty for a plain address entry
  int type = 0;       // 1 alias, 0 single address
};

// The loaded book.
struct addr_book {
  abook_entry* entries = nullptr;
  std::string name;  // "default" for the default book
};

// The loaded book, null when none is.
extern addr_book* book;
// 1 while the loaded book has changes not saved yet. (The configuration's own flag is `changed`.)
extern int book_changed;
// The entry selected in the address book window; the first entry after loading.
extern abook_entry* cur_entry;
// 1 while the address book window is open.
extern int abook_ready;

// Loads book `name` (null or "default": the default book) in place of the loaded one, offering
// to save unsaved changes first. A missing file is created empty. Returns 0 or -1.
int load_book(const char* name);
// Writes the loaded book beside its file and renames it into place. Returns 0 (also with no
// book loaded) or -1, leaving the old file as it was.
int save_book();
// Frees the loaded book; book and cur_entry become null.
void free_book();
// Rewrites an old-format default book (one address per line) as entries. Returns 0 or -1.
int convert_book();
// Adds an entry holding a copy of the chain `addr` at the head of the loaded book (loading the
// default book when none is). A single address already in the book is not added: silently with
// `ask` 0, else after a question. Returns the new entry or null. The caller sets book_changed.
abook_entry* add_book(addr_rec* addr, int ask);
// Collects the From, To, Cc and Bcc addresses of `msg` into the default book (those already
// there are skipped); a null `msg` saves the default book.
void add_msg_addr(msg_rec* msg);
// The first entry with an address equal to addr's address part (any case), or null.
abook_entry* find_addr(addr_rec* addr);
// The members of alias `name` (any case) in the default book, loaded first when needed; null
// when there is no such alias. The chain belongs to the book.
addr_rec* find_alias(const char* name);
// The n-th entry, 1-based; null out of range. And the 1-based place of an entry, or -1.
abook_entry* get_entry_by_idx(int n);
int get_entry_idx(abook_entry* entry);
// Orders the entries by alias name, or the first address for plain entries, ignoring case.
void sort_book();
// Expands aliases in an address list typed by the user: every address with neither a name nor
// a comment and no '@' that names an alias of the default book is replaced by the alias's
// members, in order (members are not expanded again). Returns the chain (it may be the same).
addr_rec* expand_aliases(addr_rec* list);
// Import aliases into the loaded book from a ".mailrc" file or a "pine" address book. A null
// path lets the user choose the file. Return 0, or -1 when nothing could be read.
int mailrc_import_aliases(const char* path);
int pine_import_aliases(const char* path);

namespace qu {
// The file the user picks for an import (title, prompt, starting directory, pattern, default
// name), or an empty string when cancelled. The windows install the file selector.
using abook_file_asker = std::string (*)(const char* title, const char* prompt, const char* dir,
                                         const char* pattern, const char* deflt);
void set_abook_file_asker(abook_file_asker ask);
// The path of a book's file: ".quendabook" for the default book, else ".quendabook.<name>".
std::string book_path(const std::string& name);
}  // namespace qu
