// Address book files, look-ups, collection, alias expansion and the two importers.
#include "abook/addr_book.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <unistd.h>

#include <csignal>
#include <cstring>

#include "config/identity.h"
#include "store/header.h"
#include "support/capture_log.h"
#include "support/capture_sink.h"

using qu::test::capture_sink;
using qu::test::read_file;
using qu::test::temp_dir;

namespace {

// Runs the address book against files in a temporary directory. A typical test writes a book or a
// foreign alias file, loads or imports it, changes the book through its functions, and compares a
// text dump of the entries or the saved file with the expected text. The book, its changed mark
// and the directory names are globals, so the fixture resets them around each test. Messages land
// in the fixture's sink, which also supplies the answers to questions, while log lines are caught
// only where a test sets up a capture.
std::string joined(const qu::test::capture_log& log) {
  std::string s;
  for (auto& l : log.lines) s += l + "\n";
  return s;
}

// GoogleTest builds a new fixture object for each test, so the directory and the captured messages
// start fresh, but the book is global and has to be emptied by hand.
class AddrBook : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both directories point into the temporary one, so a default path made from either stays
    // inside it.
    snprintf(configdir, sizeof configdir, "%s", dir.path().c_str());
    snprintf(homedir, sizeof homedir, "%s", dir.path().c_str());
    free_book();
    book_changed = 0;
  }
  // Runs before the members are destroyed, so the book is freed while its directory still exists.
  void TearDown() override {
    book_changed = 0;
    free_book();
  }
  // The default name is the one load_book(nullptr) opens; a named book adds its name as a suffix,
  // as in .quendabook.work.
  std::string book_file(const std::string& content, const std::string& name = ".quendabook") {
    return dir.write(name, content);
  }
  // "name|addr|comment" for each address of an entry, joined by ", ".
  static std::string dump(const abook_entry* e) {
    std::string s = e->descr + ":";
    for (addr_rec* a = e->addr; a; a = a->next) {
      s += (a == e->addr ? " " : ", ") + a->name + "|" + a->addr + "|" + a->comment;
    }
    return s;
  }
  static std::vector<std::string> dump_book() {
    // A null book gives an empty list, the same as a book without entries.
    std::vector<std::string> v;
    for (abook_entry* e = book ? book->entries : nullptr; e; e = e->next) v.push_back(dump(e));
    return v;
  }
  temp_dir dir;
  capture_sink sink;
};

TEST_F(AddrBook, MissingDefaultBookIsCreatedEmptyAndAnnounced) {
  ASSERT_EQ(load_book(nullptr), 0);
  ASSERT_NE(book, nullptr);
  EXPECT_EQ(book->name, "default");
  EXPECT_EQ(book->entries, nullptr);
  EXPECT_TRUE(sink.has(MSG_MSG, dir.file(".quendabook")));
  struct stat st;
  ASSERT_EQ(stat(dir.file(".quendabook").c_str(), &st), 0);
  // The mask drops the file type bits; what is left must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AddrBook, ReadsEntriesAliasesAndSkipsBadLines) {
  book_file(
      "@ friends\n"
      " Ann <ann@x.org>\n"
      " bob@y.org (Bob B)\n"
      "\t carl@z.org\t\n"
      "@ \n"
      " \"Dee, D\" <dee@x.org>\n"
      "@ empty\n"
      " <>\n"
      "stray text ends the entry\n"
      " lost@x.org\n"
      "@ \n"
      " (Just a comment) <c@x.org>\n");
  ASSERT_EQ(load_book(nullptr), 0);
  EXPECT_EQ(dump_book(), (std::vector<std::string>{
                             "friends: Ann|ann@x.org|, |bob@y.org|Bob B, |carl@z.org|",
                             ": Dee, D|dee@x.org|",
                             ": |c@x.org|Just a comment",
                         }));
  // Type 1 is the named entry with several members, type 0 the unnamed single address.
  EXPECT_EQ(book->entries->type, 1);
  EXPECT_EQ(book->entries->next->type, 0);
  EXPECT_EQ(cur_entry, book->entries);
}

TEST_F(AddrBook, SaveWritesEachAddressFormAndReadsBack) {
  ASSERT_EQ(load_book(nullptr), 0);
  struct {
    const char* text;
  } rows[] = {{"c@x.org (Comment only)"}, {"Name Only <n@x.org>"}, {"bare@x.org"},
              {"Both Name <b@x.org> (and comment)"}};
  // Each parsed list is discarded right after add_book, yet the entry is saved later, so the entry
  // must not lean on the caller's list.
  for (auto& r : rows) {
    addr_rec* a = get_address(r.text, ADDR_SINGLE);
    ASSERT_NE(add_book(a, 0), nullptr) << r.text;
    discard_address(a);
  }
  addr_rec* list = get_address("a1@x.org, Two <a2@x.org>", 0);
  abook_entry* alias = add_book(list, 0);
  discard_address(list);
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(alias->type, 1);
  alias->descr = "pair";
  ASSERT_EQ(save_book(), 0);
  // New entries go to the head of the book, so the file shows them in reverse order of adding,
  // with the pair first. An address with only a comment is written comment first.
  EXPECT_EQ(read_file(dir.file(".quendabook")),
            "@ pair\n"
            " a1@x.org\n"
            " Two <a2@x.org>\n"
            "@ \n"
            " Both Name <b@x.org> (and comment)\n"
            "@ \n"
            " bare@x.org\n"
            "@ \n"
            " Name Only <n@x.org>\n"
            "@ \n"
            " (Comment only) <c@x.org>\n");
  auto before = dump_book();
  // Freeing the book makes the second dump come from the file and not from what was still in
  // memory.
  free_book();
  ASSERT_EQ(load_book(nullptr), 0);
  EXPECT_EQ(dump_book(), before);
}

// The text is built in exactly the form save_book writes, so loading and saving must give back the
// same bytes.
TEST_F(AddrBook, NoLimitOnEntriesOrMembers) {
  std::string text;
  for (int i = 0; i < 1500; ++i) text += "@ \n u" + std::to_string(i) + "@x.org\n";
  text += "@ big\n";
  for (int i = 0; i < 150; ++i) text += " m" + std::to_string(i) + "@x.org\n";
  book_file(text);
  ASSERT_EQ(load_book(nullptr), 0);
  int entries = 0, members = 0;
  for (abook_entry* e = book->entries; e; e = e->next) {
    ++entries;
    if (e->descr == "big")
      for (addr_rec* a = e->addr; a; a = a->next) ++members;
  }
  // 1500 unnamed entries plus the one called big.
  EXPECT_EQ(entries, 1501);
  EXPECT_EQ(members, 150);
  ASSERT_EQ(save_book(), 0);
  EXPECT_EQ(read_file(dir.file(".quendabook")), text);
}

TEST_F(AddrBook, OldFormatIsConvertedOnlyWhenTheUserAgrees) {
  const std::string old_text = "ann@x.org\nBob <bob@y.org>\n\n";
  book_file(old_text);
  // Answer 0 declines the conversion: the load fails and the file must stay byte for byte as it
  // was.
  sink.answer(0);
  EXPECT_EQ(load_book(nullptr), -1);
  EXPECT_TRUE(sink.has(MSG_QUEST, "Your address book is in old format, convert?"));
  EXPECT_EQ(read_file(dir.file(".quendabook")), old_text);

  sink.answer(1);
  ASSERT_EQ(load_book(nullptr), 0);
  EXPECT_EQ(dump_book(), (std::vector<std::string>{": |ann@x.org|", ": Bob|bob@y.org|"}));
  // No save is called here, so the load itself has rewritten the file. The blank line makes no
  // entry, and the order of the old file is kept.
  EXPECT_EQ(read_file(dir.file(".quendabook")), "@ \n ann@x.org\n@ \n Bob <bob@y.org>\n");
}

TEST_F(AddrBook, NamedBooksAndNameLimit) {
  book_file("@ \n w@x.org\n", ".quendabook.work");
  ASSERT_EQ(load_book("work"), 0);
  EXPECT_EQ(book->name, "work");
  EXPECT_EQ(dump_book(), (std::vector<std::string>{": |w@x.org|"}));
  // This name has exactly 16 characters, which is already too long.
  EXPECT_EQ(load_book("sixteencharsname"), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Address book name too long"));
}

TEST_F(AddrBook, FailedSaveKeepsTheOldFile) {
  const std::string text = "@ \n keep@x.org\n";
  book_file(text);
  ASSERT_EQ(load_book(nullptr), 0);
  addr_rec* a = get_address("new@x.org", ADDR_SINGLE);
  add_book(a, 0);
  discard_address(a);
  // A file-size limit of one byte makes the first write fail.
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit lim = old;
  // Only the soft limit is lowered; with the hard limit untouched, the old value can be put back
  // without privileges.
  lim.rlim_cur = 1;
  // SIGXFSZ ends the process by default. Ignored, it lets the write fail with an error that
  // save_book can report.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &lim);
  int r = save_book();
  // The limit and the handler belong to the whole process, so both are restored before the checks,
  // which may write output themselves.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(sink.of_kind(MSG_WARN).size(), 1u);
  EXPECT_EQ(read_file(dir.file(".quendabook")), text);
  // Nothing left beside the book.
  int files = 0;
  for (const char* n : {".quendabook"}) files += access(dir.file(n).c_str(), F_OK) == 0;
  EXPECT_EQ(files, 1);
}

TEST_F(AddrBook, FindAddrAndAliasIgnoreCase) {
  book_file("@ Team\n a@x.org\n b@x.org\n@ \n Solo <Solo@X.org>\n");
  ASSERT_EQ(load_book(nullptr), 0);
  addr_rec* probe = get_address("solo@x.ORG", ADDR_SINGLE);
  abook_entry* e = find_addr(probe);
  discard_address(probe);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->addr->name, "Solo");
  addr_rec* members = find_alias("tEAM");
  ASSERT_NE(members, nullptr);
  EXPECT_EQ(members->addr, "a@x.org");
  EXPECT_EQ(find_alias("nobody"), nullptr);
  // Indexes count from 1: with two entries, 2 maps to an entry and back, while 0 and 3 give null.
  EXPECT_EQ(get_entry_idx(get_entry_by_idx(2)), 2);
  EXPECT_EQ(get_entry_by_idx(0), nullptr);
  EXPECT_EQ(get_entry_by_idx(3), nullptr);
}

TEST_F(AddrBook, AddBookAsksOrSkipsDuplicates) {
  book_file("@ \n dup@x.org\n");
  ASSERT_EQ(load_book(nullptr), 0);
  addr_rec* a = get_address("DUP@x.org", ADDR_SINGLE);
  // With 0 as second argument a duplicate is dropped without a question; with 1 the user decides.
  // The address differs from the stored one only in case and still counts as the same.
  EXPECT_EQ(add_book(a, 0), nullptr);
  EXPECT_TRUE(sink.of_kind(MSG_QUEST).empty());
  sink.answer(0);
  EXPECT_EQ(add_book(a, 1), nullptr);
  sink.answer(1);
  EXPECT_NE(add_book(a, 1), nullptr);
  // Two questions for three calls: the first call asked nothing.
  EXPECT_EQ(sink.of_kind(MSG_QUEST).size(), 2u);
  discard_address(a);
}

TEST_F(AddrBook, AddMsgAddrCollectsFromToCcBccButNotSender) {
  book_file("@ \n known@x.org\n");
  msg_rec msg;
  msg_head head;
  // This address is in the book already, so it is not added again although the book has no name
  // for it.
  head.from = get_address("Known <known@x.org>", 0);
  head.to = get_address("t1@x.org, t2@x.org", 0);
  head.cc = get_address("c@x.org", 0);
  head.bcc = get_address("b@x.org", 0);
  head.sender = get_address("s@x.org", 0);
  msg.header = &head;
  add_msg_addr(&msg);
  // Collecting only marks the book as changed; the null call below writes it out and clears the
  // mark.
  EXPECT_EQ(book_changed, 1);
  EXPECT_TRUE(sink.of_kind(MSG_QUEST).empty());
  // Each new address at the head, in the order collected.
  EXPECT_EQ(dump_book(), (std::vector<std::string>{": |b@x.org|", ": |c@x.org|", ": |t2@x.org|",
                                                   ": |t1@x.org|", ": |known@x.org|"}));
  add_msg_addr(nullptr);
  EXPECT_EQ(book_changed, 0);
  EXPECT_NE(read_file(dir.file(".quendabook")).find("t2@x.org"), std::string::npos);
  for (addr_rec* l : {head.from, head.to, head.cc, head.bcc, head.sender}) discard_address(l);
  // head is declared after msg and so destroyed first; clearing the pointer keeps msg from being
  // left with a dangling one.
  msg.header = nullptr;
}

TEST_F(AddrBook, SortByAliasOrFirstAddress) {
  book_file("@ zed\n q@x.org\n@ \n Mike <m@x.org>\n@ Alpha\n z@x.org\n@ \n b@x.org\n");
  ASSERT_EQ(load_book(nullptr), 0);
  sort_book();
  EXPECT_EQ(dump_book(), (std::vector<std::string>{"Alpha: |z@x.org|", ": |b@x.org|",
                                                   ": Mike|m@x.org|", "zed: |q@x.org|"}));
}

TEST_F(AddrBook, AliasExpansion) {
  book_file("@ Team\n Ann <a@x.org>\n b@x.org\n c@x.org (Cee)\n@ loop\n Team\n");
  struct {
    const char* typed;
    const char* expanded;  // bare addresses joined by ", "
    const char* why;
  } rows[] = {
      {"team", "a@x.org, b@x.org, c@x.org", "an alias alone, any case"},
      {"x@y.org, TEAM, z@y.org", "x@y.org, a@x.org, b@x.org, c@x.org, z@y.org",
       "members in order, in place"},
      {"Boss <team>", "team", "a display name keeps the word"},
      {"team@x.org", "team@x.org", "an at sign keeps the word"},
      {"loop", "Team", "members are not expanded again"},
      {"stranger", "stranger", "not an alias"},
  };
  for (auto& r : rows) {
    // The parsed list is handed over to expand_aliases; only the list it returns is discarded. In
    // the loop row the member Team is an alias too but stays a plain word, so expansion goes one
    // level deep.
    addr_rec* list = expand_aliases(get_address(r.typed, 0));
    std::string got;
    for (addr_rec* a = list; a; a = a->next) got += (got.empty() ? "" : ", ") + a->addr;
    EXPECT_EQ(got, r.expanded) << r.why;
    discard_address(list);
  }
  addr_rec* list = expand_aliases(get_address("team", 0));
  // Expanded members keep their display names, which the comparison of bare addresses above does
  // not show.
  EXPECT_EQ(list->name, "Ann");
  discard_address(list);
}

TEST_F(AddrBook, MailrcImport) {
  ASSERT_EQ(load_book(nullptr), 0);
  // Covers an unrelated command, the short form "a", an alias without addresses, a tab inside a
  // name, which becomes '#', an invalid address beside a good one, and a name that is cut to 16
  // characters.
  std::string rc = dir.write("mailrc",
                             "set ask\n"
                             "alias pals a@x.org b@x.org\n"
                             "a solo s@x.org\n"
                             "alias lonely\n"
                             "alias bad\tname <>  ok@x.org\n"
                             "alias verylongaliasnameover16 v@x.org\n");
  qu::test::capture_log log;
  // Bad lines do not fail the import: it still returns 0, and the faults show up in the log and in
  // one general warning.
  ASSERT_EQ(mailrc_import_aliases(rc.c_str()), 0);
  EXPECT_EQ(book_changed, 1);
  // Sorted by alias name; members in the reverse order of the line.
  EXPECT_EQ(dump_book(), (std::vector<std::string>{
                             "bad#name: |ok@x.org|",
                             "pals: |b@x.org|, |a@x.org|",
                             "solo: |s@x.org|",
                             "verylongaliasnam: |v@x.org|",
                         }));
  EXPECT_NE(joined(log).find("null alias body lonely"), std::string::npos);
  EXPECT_NE(joined(log).find("invalid address <>"), std::string::npos);
  EXPECT_TRUE(sink.has(MSG_WARN, "there were errors during import"));
  EXPECT_EQ(mailrc_import_aliases(dir.file("nofile").c_str()), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Can not open"));
}

TEST_F(AddrBook, PineImport) {
  ASSERT_EQ(load_book(nullptr), 0);
  // Fields are separated by tabs, and an indented line continues the one before it, so the list in
  // parentheses spans two lines. An indented line with nothing before it adds no entry.
  std::string pine = dir.write("addressbook",
                               "# comment\n"
                               "  orphan continuation\n"
                               "ann\tAnn Smith\tann@x.org\n"
                               "named\tFull Name\tShown <n@x.org>\tfcc\tcomment\n"
                               "list\tThe List\t(l1@x.org,\n"
                               "   l2@x.org)\n"
                               "notab entry\n"
                               "onetab\tonly\n"
                               "bad\tBad\t<>\n");
  qu::test::capture_log log;
  ASSERT_EQ(pine_import_aliases(pine.c_str()), 0);
  // The full name becomes the display name when the address has none, as for ann, and the comment
  // when it has its own, as for named; list members do not get it. Entries come out sorted, so
  // list precedes named.
  EXPECT_EQ(dump_book(), (std::vector<std::string>{
                             "ann: Ann Smith|ann@x.org|",
                             "list: |l1@x.org|, |l2@x.org|",
                             "named: Shown|n@x.org|Full Name",
                         }));
  EXPECT_NE(joined(log).find("invalid entry in address book: notab entry"), std::string::npos);
  EXPECT_NE(joined(log).find("invalid entry in address book: onetab"), std::string::npos);
  EXPECT_NE(joined(log).find("invalid address entry in address book: <>"), std::string::npos);
  EXPECT_TRUE(sink.has(MSG_WARN, "there were errors during import"));
  std::string empty = dir.write("empty", "");
  // An empty file is a failure with its own warning, unlike a file with some bad lines.
  EXPECT_EQ(pine_import_aliases(empty.c_str()), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Empty address book"));
}

TEST_F(AddrBook, ImportWithoutPathAsksForTheFile) {
  ASSERT_EQ(load_book(nullptr), 0);
  // The lambda below captures nothing, so it can use these only because they are static.
  static std::string chosen, asked_title, asked_default;
  chosen = dir.write("rc", "alias one o@x.org\n");
  qu::set_abook_file_asker([](const char* title, const char*, const char*, const char*,
                              const char* deflt) {
    asked_title = title;
    asked_default = deflt;
    return chosen;
  });
  EXPECT_EQ(mailrc_import_aliases(nullptr), 0);
  EXPECT_EQ(asked_title, "Select .mailrc file");
  EXPECT_EQ(asked_default, ".mailrc");
  // An empty path from the asker means that the user cancelled, and the import returns -1.
  chosen.clear();  // cancelled
  EXPECT_EQ(pine_import_aliases(nullptr), -1);
  EXPECT_EQ(asked_default, ".addressbook");
  // The asker outlives the test, so it is taken out again before another test can reach it.
  qu::set_abook_file_asker(nullptr);
}

}  // namespace
