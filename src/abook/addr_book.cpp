// Address book files, look-ups, collection of addresses and alias imports.
#include "abook/addr_book.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "config/identity.h"
#include "base/fileutil.h"
#include "base/report.h"
#include "store/header.h"

addr_book* book = nullptr;
int book_changed = 0;
abook_entry* cur_entry = nullptr;
int abook_ready = 0;

namespace {

// Null until a window installs one; choose_file then answers with an empty name, which the imports
// treat as a cancelled choice.
qu::abook_file_asker file_asker = nullptr;

bool is_default_name(const std::string& name) { return name.empty() || name == "default"; }

// Frees the entry together with its address chain. It does not unlink anything, so a caller
// walking the list must fetch next beforehand.
void discard_entry(abook_entry* e) {
  discard_address(e->addr);
  delete e;
}

std::string trim(std::string s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// A display name as written: quoted when it holds a character that would end or split it. A
// name is kept as read, escapes included; a quote or a final backslash that is not escaped gets
// its backslash, so what is written reads back the same.
std::string book_name(const std::string& name) {
  if (name.find_first_of("<>()[]:;@,\\\"'\t") == std::string::npos) return name;
  std::string q = "\"";
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // A backslash and the character after it are copied as a pair. Escaping them again would add a
    // backslash on every save, while a bare quote, as in Al "Bo" Day, becomes \" inside the outer
    // quotes.
    if (c == '\\' && i + 1 < name.size()) {
      q += c;
      q += name[++i];
    } else if (c == '\\' || c == '"') {
      q += '\\';
      q += c;
    } else {
      q += c;
    }
  }
  return q + "\"";
}

// An address part the book can hold: no blanks, control characters or the characters that
// delimit names, comments and lists.
bool plausible(const addr_rec* a) {
  if (a->addr.empty()) return false;
  // The bytes are unsigned so that those above 0x7f do not compare as negative and fail the blank
  // test. That test also stops NUL before strchr, which would otherwise match the set's own
  // terminator.
  for (unsigned char c : a->addr)
    if (c <= ' ' || c == 0x7f || std::strchr("<>(),;\"\\", c)) return false;
  return true;
}

// The address line of the book file: full form with name and comment.
std::string book_addr_line(const addr_rec* a) {
  if (!a->name.empty() && !a->comment.empty())
    return book_name(a->name) + " <" + a->addr + "> (" + a->comment + ")";
  if (!a->name.empty()) return book_name(a->name) + " <" + a->addr + ">";
  if (!a->comment.empty()) return "(" + a->comment + ") <" + a->addr + ">";
  return a->addr;
}

// One address from a line, or null when it does not parse as one.
addr_rec* parse_single(const std::string& text) {
  // The caller owns the returned record. Implausible results are freed here, so null covers both
  // unparsable text and an address the book file could not hold.
  if (text.empty()) return nullptr;
  addr_rec* a = get_address(text.c_str(), ADDR_SINGLE);
  if (a && !plausible(a)) {
    discard_address(a);
    return nullptr;
  }
  if (a && a->next) {  // a single-address parse keeps one record
    discard_address(a->next);
    a->next = nullptr;
  }
  return a;
}

// Alias names read from other programs' files: cut to 16, unprintable characters made '#'.
std::string clean_alias_name(std::string name) {
  // Blanks are neither alphanumeric nor punctuation, so "my list" is stored as "my#list".
  if (name.size() > MAX_ALIAS_NAME) name.resize(MAX_ALIAS_NAME);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && !std::ispunct(static_cast<unsigned char>(c)))
      c = '#';
  return name;
}

// Needs a loaded book and takes over the entry. Successive calls leave the newest entry first, and
// book_changed is left to the caller.
void push_front(abook_entry* e) {
  e->next = book->entries;
  book->entries = e;
}

// Reads an opened book file into the loaded book. Returns 1 when the default book turned out to
// be in the old format (a non-entry line before any entry line), else 0.
int read_book(std::istream& in, bool is_default) {
  std::string line;
  abook_entry* cur = nullptr;
  addr_rec** addr_tail = nullptr;
  // tail and addr_tail point at the link to be filled next, so entries and addresses keep the
  // order of the file without walking the lists.
  abook_entry** tail = &book->entries;
  bool seen_entry = false;
  // Completes the pending entry, if there is one. tail advances just for a kept entry, so a
  // dropped one leaves no gap in the list; clearing cur makes a second call harmless.
  auto finish = [&]() {
    if (!cur) return;
    if (cur->addr) {
      *tail = cur;
      tail = &cur->next;
    } else {
      discard_entry(cur);  // an entry without a valid address is dropped
    }
    cur = nullptr;
  };
  while (std::getline(in, line)) {
    // Texts are kept as C strings: what follows a NUL byte on a line cannot be kept.
    if (size_t nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // save_book writes "@ " even for a nameless entry, and the bare "@" covers a line whose
    // trailing blank was lost. Either form closes the entry before it.
    if (line.compare(0, 2, "@ ") == 0 || line == "@") {
      finish();
      seen_entry = true;
      cur = new abook_entry;
      cur->descr = trim(line.size() > 2 ? line.substr(2) : "");
      // The file holds no type, so it is derived from the name: a nameless entry loads as type 0
      // however many addresses follow.
      cur->type = cur->descr.empty() ? 0 : 1;
      addr_tail = &cur->addr;
      continue;
    }
    // Indented lines count as addresses just while an entry is open. One that does not parse is
    // skipped and the entry keeps its other addresses.
    if (cur && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      if (addr_rec* a = parse_single(trim(line))) {
        *addr_tail = a;
        addr_tail = &a->next;
      }
      continue;
    }
    // Any other line ends the entry. Blank lines carry nothing, so they never count as an
    // address of the old format.
    finish();
    // Nothing has been linked into the book at this point, because no entry line was seen; the
    // caller still has to free the empty book.
    if (is_default && !seen_entry && !trim(line).empty()) return 1;
  }
  finish();
  return 0;
}

}  // namespace

namespace qu {

void set_abook_file_asker(abook_file_asker ask) { file_asker = ask; }

std::string book_path(const std::string& name) {
  std::string p = std::string(configdir) + "/.quendabook";
  if (!is_default_name(name)) p += "." + name;
  return p;
}

}  // namespace qu

// Unsaved changes are lost here and book_changed is not touched, so load_book asks about saving
// before it calls this. cur_entry points into the freed list and must be cleared with it.
void free_book() {
  if (book) {
    for (abook_entry* e = book->entries; e;) {
      abook_entry* n = e->next;
      discard_entry(e);
      e = n;
    }
    delete book;
  }
  book = nullptr;
  cur_entry = nullptr;
}

// Replaces the loaded book in a fixed order: check the name, offer to save, free, open or create
// the file, then read it. After a failure past the freeing step no book is loaded, so callers must
// test the result before using book.
int load_book(const char* name) {
  std::string bname = (name && *name) ? name : "default";
  // Checked before the loaded book is touched, so a name that is too long leaves that book in
  // memory.
  if (bname.size() > MAX_BOOK_NAME) {
    display_msg(MSG_WARN, "address book", "Address book name too long");
    return -1;
  }
  // The question has to come before free_book, since save_book writes from the book in memory.
  if (book && book_changed) {
    if (display_msg(MSG_QUEST, "address book", "Do you want to save changes into the address book?"))
      save_book();
  }
  free_book();
  book_changed = 0;

  std::string path = qu::book_path(bname);
  std::ifstream in(path);
  if (!in) {
    // O_EXCL makes this fail when the file exists but could not be opened for reading, so an
    // existing book is not replaced by an empty one. O_NOFOLLOW refuses a symbolic link, and mode
    // 0600 keeps the addresses to the owner.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      display_msg(MSG_WARN, "address book", "Failed to create address book \"%s\"", bname.c_str());
      return -1;
    }
    ::close(fd);
    display_msg(MSG_MSG, "created address book", "%s", path.c_str());
    // Reading goes on with the new, empty file, which yields a book without entries.
    in.open(path);
  }
  book = new addr_book;
  book->name = bname;
  bool is_default = is_default_name(bname);
  // In the old format the book in memory is useless and is freed before the question. Declining
  // therefore returns -1 with no book loaded and the file unchanged.
  if (read_book(in, is_default) == 1) {
    in.close();
    free_book();
    if (!display_msg(MSG_QUEST, "address book", "Your address book is in old format, convert?"))
      return -1;
    if (convert_book() != 0) {
      display_msg(MSG_WARN, "conver", "Failed to convert address book");
      return -1;
    }
    // The converted file begins with an "@" line, so the second read does not report the old
    // format again and the recursion ends there.
    return load_book(nullptr);
  }
  cur_entry = book->entries;
  return 0;
}

// Writes the form read_book accepts: an "@ " line with the name, then one line per address. On
// failure book_changed keeps its value, so load_book will still offer to save.
int save_book() {
  if (!book) return 0;
  std::string path = qu::book_path(book->name);
  qu::atomic_file out;
  if (!out.open(path)) {
    display_msg(MSG_WARN, "save book", "Can not open\n%s", path.c_str());
    return -1;
  }
  FILE* fp = out.stream();
  for (abook_entry* e = book->entries; e; e = e->next) {
    fprintf(fp, "@ %s\n", e->descr.c_str());
    // The leading blank is what marks the line as an address for read_book; without it the line
    // would end the entry.
    for (addr_rec* a = e->addr; a; a = a->next) fprintf(fp, " %s\n", book_addr_line(a).c_str());
  }
  if (!out.commit()) {
    if (errno == ENOSPC)
      display_msg(MSG_WARN, "save book", "DISK FULL!");
    else
      display_msg(MSG_WARN, "save book", "Failed to write %s", path.c_str());
    return -1;
  }
  // Cleared after the commit has succeeded, not when the writing is done.
  book_changed = 0;
  return 0;
}

// Works from file to file and does not touch the book in memory. The old file stays readable while
// the new text is written, until commit replaces it.
int convert_book() {
  std::string path = qu::book_path("default");
  std::ifstream in(path);
  if (!in) {
    display_msg(MSG_WARN, "address book", "Can not open address book %s", path.c_str());
    return -1;
  }
  qu::atomic_file out;
  if (!out.open(path)) {
    display_msg(MSG_WARN, "convert", "Can not open\n%s", path.c_str());
    return -1;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (trim(line).empty()) continue;
    fprintf(out.stream(), "@ \n %s\n", line.c_str());
  }
  if (!out.commit()) {
    display_msg(MSG_WARN, "convert", "failed to rename %s\nto%s", out.temp_path().c_str(),
                path.c_str());
    return -1;
  }
  return 0;
}

// Compares just the first address of the argument, but against all members of each entry, so an
// address that occurs inside an alias counts as present.
abook_entry* find_addr(addr_rec* addr) {
  if (!book || !addr) return nullptr;
  for (abook_entry* e = book->entries; e; e = e->next)
    for (addr_rec* a = e->addr; a; a = a->next)
      if (strcasecmp(a->addr.c_str(), addr->addr.c_str()) == 0) return e;
  return nullptr;
}

// Null can mean a missing argument, a failed load, a duplicate, or a refusal by the user.
abook_entry* add_book(addr_rec* addr, int ask) {
  if (!addr) return nullptr;
  if (!book && load_book(nullptr) != 0) return nullptr;
  // The duplicate test is for single addresses; a chain is added even when its members are already
  // in the book.
  if (!addr->next && find_addr(addr)) {
    if (!ask) return nullptr;
    if (!display_msg(MSG_QUEST, "address book", "\"%s\"\nalready in address book, still add?",
                     addr->addr.c_str()))
      return nullptr;
  }
  auto* e = new abook_entry;
  // The entry gets its own chain, so the caller keeps ownership of addr and may free it
  // afterwards.
  e->addr = copy_address_list(addr);
  e->type = addr->next ? 1 : 0;
  push_front(e);
  return e;
}

void add_msg_addr(msg_rec* msg) {
  // With the book window open nothing is collected or saved, since switching to the default book
  // would free the entries the window is working on.
  if (abook_ready) return;
  // Another loaded book is swapped for the default one, which may first ask about its unsaved
  // changes.
  if ((!book || !is_default_name(book->name)) && load_book(nullptr) != 0) return;
  if (!msg) {
    save_book();
    return;
  }
  if (!msg->header) return;
  for (addr_rec* list : {msg->header->from, msg->header->to, msg->header->cc, msg->header->bcc}) {
    for (addr_rec* a = list; a; a = a->next) {
      // A copy cut off from its successors goes to add_book. Passing the record itself would add
      // the rest of the list as one entry and bypass the duplicate test. An address in both To and
      // Cc is added once, because the second look-up finds the first entry.
      addr_rec one = *a;
      one.next = nullptr;
      if (add_book(&one, 0)) book_changed = 1;
    }
  }
}

addr_rec* find_alias(const char* name) {
  if (!name || !*name) return nullptr;
  // This may replace the loaded book, so pointers to entries of another book do not survive the
  // call. The returned chain in turn lasts until the book is freed.
  if ((!book || !is_default_name(book->name)) && load_book(nullptr) != 0) return nullptr;
  for (abook_entry* e = book->entries; e; e = e->next)
    if (!e->descr.empty() && strcasecmp(e->descr.c_str(), name) == 0) return e->addr;
  return nullptr;
}

abook_entry* get_entry_by_idx(int n) {
  if (!book || n < 1) return nullptr;
  // The count drops before each step: for n = 3 it goes 2, 1, 0, which moves two entries on from
  // the head.
  abook_entry* e = book->entries;
  while (e && --n > 0) e = e->next;
  return e;
}

int get_entry_idx(abook_entry* entry) {
  if (!book || !entry) return -1;
  int i = 1;
  for (abook_entry* e = book->entries; e; e = e->next, ++i)
    if (e == entry) return i;
  return -1;
}

// Sorts an array of pointers and then relinks the entries. The entries themselves stay in place,
// so cur_entry remains valid, and equal keys keep their earlier order.
void sort_book() {
  if (!book || !book->entries) return;
  std::vector<abook_entry*> v;
  for (abook_entry* e = book->entries; e; e = e->next) v.push_back(e);
  auto key = [](const abook_entry* e) -> const char* {
    if (!e->descr.empty()) return e->descr.c_str();
    if (e->addr && !e->addr->addr.empty()) return e->addr->addr.c_str();
    return nullptr;
  };
  // Entries without a key are kept after the others, so the order is a strict weak one.
  std::stable_sort(v.begin(), v.end(), [&](const abook_entry* a, const abook_entry* b) {
    const char* ka = key(a);
    const char* kb = key(b);
    if (!ka || !kb) return ka && !kb;
    return strcasecmp(ka, kb) < 0;
  });
  for (size_t i = 0; i + 1 < v.size(); ++i) v[i]->next = v[i + 1];
  // The new last entry may have had a successor before; leaving that link would turn the list into
  // a loop.
  v.back()->next = nullptr;
  book->entries = v.front();
}

addr_rec* expand_aliases(addr_rec* list) {
  for (addr_rec* a = list; a;) {
    // Saved before the splice, so the walk resumes at the next typed address.
    addr_rec* after = a->next;
    if (a->name.empty() && a->comment.empty() && a->addr.find('@') == std::string::npos) {
      if (addr_rec* members = find_alias(a->addr.c_str())) {
        // The first member overwrites the typed record instead of replacing it, so links to that
        // record, and the caller's head pointer, stay valid.
        a->addr = members->addr;
        a->name = members->name;
        a->comment = members->comment;
        // The other members are copied because the originals belong to the book; linking them
        // directly would give the records two owners.
        addr_rec* rest = copy_address_list(members->next);
        if (rest) {
          addr_rec* last = rest;
          while (last->next) last = last->next;
          last->next = after;
          a->next = rest;
        }
      }
    }
    a = after;  // inserted members are not looked up again
  }
  return list;
}

namespace {

std::string choose_file(const char* path, const char* title, const char* prompt,
                        const char* deflt) {
  if (path) return path;
  if (!file_asker) return "";
  return file_asker(title, prompt, homedir, ".*", deflt);
}

// Runs once the records are handled, even if some were rejected. It marks the book as changed but
// does not save it, so load_book will offer to do so later.
void finish_import(int errors) {
  if (errors)
    display_msg(MSG_WARN, "import alias",
                "there were errors during import\ncheck log for more details");
  book_changed = 1;
  sort_book();
}

}  // namespace

// Each "a" or "alias" line gives a name followed by addresses separated by blanks; other lines are
// skipped silently. Valid aliases are added even when other lines have errors.
int mailrc_import_aliases(const char* path) {
  if (!book) return -1;
  std::string file = choose_file(path, "Select .mailrc file", "Mailrc file", ".mailrc");
  if (file.empty()) return -1;
  std::ifstream in(file);
  if (!in) {
    display_msg(MSG_WARN, "import aliases", "Can not open %s", file.c_str());
    return -1;
  }
  int errors = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t p;
    if (line.compare(0, 2, "a ") == 0)
      p = 2;
    else if (line.compare(0, 6, "alias ") == 0)
      p = 6;
    else
      continue;
    p = line.find_first_not_of(" \t", p);
    // With nothing but blanks after the keyword, p moves to the end of the line. The search for
    // the name's end then fails and the line is logged as having no body.
    if (p == std::string::npos) p = line.size();
    size_t name_end = line.find(' ', p);
    if (name_end == std::string::npos) {
      display_msg(MSG_LOG, "import alias", "null alias body %-32s", line.c_str() + p);
      ++errors;
      continue;
    }
    auto* e = new abook_entry;
    e->type = 1;
    e->descr = clean_alias_name(line.substr(p, name_end - p));
    size_t q = name_end;
    while (true) {
      q = line.find_first_not_of(" \t", q);
      if (q == std::string::npos) break;
      // The last word has no blank after it, so w is npos: the word runs to the end of the line
      // and the loop stops after handling it.
      size_t w = line.find_first_of(" \t", q);
      std::string word = line.substr(q, w == std::string::npos ? std::string::npos : w - q);
      q = w;
      addr_rec* a = parse_single(word);
      if (!a) {
        display_msg(MSG_LOG, "import alias", "invalid address %-32s", word.c_str());
        ++errors;
      } else {
        a->next = e->addr;  // members end up in the reverse order of the line
        e->addr = a;
      }
      if (q == std::string::npos) break;
    }
    // An alias left without members is not added, since find_alias hands out the chain and uses
    // null for "no such alias".
    if (!e->addr) {
      discard_entry(e);
      continue;
    }
    push_front(e);
  }
  finish_import(errors);
  return 0;
}

// Works in two passes: the first joins physical lines into records, the second splits each record
// at its tabs. Bad records are logged and counted, and the rest are still added.
int pine_import_aliases(const char* path) {
  if (!book) return -1;
  std::string file = choose_file(path, "Select pine .addressbook file", "Pine address book file",
                                 ".addressbook");
  if (file.empty()) return -1;
  std::ifstream in(file);
  if (!in) {
    display_msg(MSG_WARN, "import aliases", "Can not open %s", file.c_str());
    return -1;
  }
  // Logical records: continuation lines (leading blank) join the record before them.
  std::vector<std::string> records;
  int errors = 0;
  std::string line;
  bool any = false;
  bool truncated = false;
  while (std::getline(in, line)) {
    any = true;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Neither a "#" line nor an empty one closes the current record, so a continuation line after
    // it still joins the record before it.
    if (!line.empty() && line[0] == '#') continue;
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      if (records.empty()) continue;
      size_t b = line.find_first_not_of(" \t");
      if (b == std::string::npos) continue;
      // Once a record has been cut, its further continuation lines are dropped; joining them would
      // attach text from after a gap. The flag is reset when the next record starts.
      if (truncated) continue;
      std::string& rec = records.back();
      rec += ' ';
      rec += line.substr(b);
      // The limit applies when a line is joined: 250 characters plus a blank and 10 more make 261,
      // cut to 254.
      if (rec.size() > 254) {
        display_msg(MSG_LOG, "import alias", "input buffer too long, truncating");
        ++errors;
        rec.resize(254);
        truncated = true;
      }
      continue;
    }
    if (line.empty()) continue;
    truncated = false;
    records.push_back(line);
  }
  if (!any) {
    display_msg(MSG_WARN, "import aliases", "Empty address book");
    return -1;
  }
  for (const std::string& rec : records) {
    size_t t1 = rec.find('\t');
    size_t t2 = t1 == std::string::npos ? t1 : rec.find('\t', t1 + 1);
    if (t2 == std::string::npos) {
      display_msg(MSG_LOG, "import alias", "invalid entry in address book: %.32s", rec.c_str());
      ++errors;
      continue;
    }
    std::string nick = rec.substr(0, t1);
    std::string full = rec.substr(t1 + 1, t2 - t1 - 1);
    size_t t3 = rec.find('\t', t2 + 1);
    std::string field = trim(rec.substr(t2 + 1, t3 == std::string::npos ? t3 : t3 - t2 - 1));
    if (!field.empty() && field.front() == '(') field.erase(0, 1);
    if (!field.empty() && field.back() == ')') field.pop_back();
    addr_rec* list = field.empty() ? nullptr : get_address(field.c_str(), 0);
    // One implausible address rejects the whole record, unlike the .mailrc import, which skips
    // single words. The chain is freed inside the loop, so the break must follow before a->next is
    // read.
    for (addr_rec* a = list; a; a = a->next) {
      if (!plausible(a)) {
        discard_address(list);
        list = nullptr;
        break;
      }
    }
    if (!list) {
      display_msg(MSG_LOG, "import alias", "invalid address entry in address book: %.32s",
                  field.c_str());
      ++errors;
      continue;
    }
    // The full name describes one person, so it is not put on the members of a list. It fills the
    // name, or the comment if the address brought its own name; with both present it is dropped.
    if (!list->next && !full.empty()) {
      if (list->name.empty())
        list->name = full;
      else if (list->comment.empty())
        list->comment = full;
    }
    auto* e = new abook_entry;
    e->type = 1;
    e->descr = clean_alias_name(nick);
    e->addr = list;
    push_front(e);
  }
  finish_import(errors);
  return 0;
}
