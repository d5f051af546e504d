// Sorting message lists by every key, threading replies below their parents, and sorting the
// folder table with the system folders kept in front.
#include "store/sort.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/capture_sink.h"

namespace {

// A folder of hand-made messages, released at the end of the test.
struct msg_spec {
  std::string subject{};
  time_t snt = 0;
  time_t rcv = 0;
  unsigned long len = 0;
  unsigned flags = 0;
  std::string from_name{};  // empty: no From address at all
  std::string id{};         // Message-ID
  std::string irt{};        // In-Reply-To
  std::string refs{};       // References
};

// Owns the messages it is given: tests keep the raw pointers that add returns, and these are good
// until the folder goes out of scope.
class test_folder {
 public:
  explicit test_folder(int sort) { f.sort = sort; }
  ~test_folder() {
    for (msg_rec* m = f.messages; m;) {
      // The next link is read before discard_message, because m must not be touched after that
      // call. The walk follows the list as it stands at the end of the test, so it also works
      // after sort_folder has reordered it.
      msg_rec* n = m->next;
      discard_message(m);
      m = n;
    }
  }
  // Appends at the end of the list, so the list is in the order of the calls.
  msg_rec* add(const msg_spec& s) {
    msg_rec* m = new msg_rec;
    m->header = new msg_head;
    m->header->subject = s.subject;
    m->header->snt_time = s.snt;
    m->header->rcv_time = s.rcv;
    m->msg_len = s.len;
    m->flags = s.flags;
    m->folder = &f;
    // An empty name makes no address record, which is how a test gets a message without a sender
    // for the author key.
    if (!s.from_name.empty()) {
      m->header->from = new addr_rec;
      m->header->from->addr = "x@example.org";
      m->header->from->name = s.from_name;
    }
    add_field(m, "Message-ID", s.id);
    add_field(m, "In-Reply-To", s.irt);
    add_field(m, "References", s.refs);
    // Walking the address of the link, not the message, handles the empty list and the tail alike.
    // The walk starts from the current head, so a message added after a sort lands behind the
    // sorted ones.
    msg_rec** link = &f.messages;
    while (*link) link = &(*link)->next;
    *link = m;
    return m;
  }
  std::vector<std::string> subjects() const {
    std::vector<std::string> r;
    for (msg_rec* m = f.messages; m; m = m->next) r.push_back(m->header->subject);
    return r;
  }
  folder_rec f;

 private:
  static void add_field(msg_rec* m, const char* name, const std::string& text) {
    // A message with no id or no parent has no such field, as opposed to a field with empty text.
    if (text.empty()) return;
    field_rec* fr = new field_rec;
    fr->f_name = name;
    fr->f_line = text;
    // Fields are pushed on the front, so a message with all three holds References, In-Reply-To,
    // Message-ID in that order.
    fr->next = m->header->other_fields;
    m->header->other_fields = fr;
  }
};

using names = std::vector<std::string>;

TEST(SortMessages, EveryKeyInBothDirections) {
  // Values chosen so that each key orders the four messages differently; the times and sizes
  // lie far apart so that a truncated subtraction would give the wrong sign.
  struct row {
    // The low four bits pick the key and 0x10 means ascending: 0x16 sorts the sizes 10,
    // 2000000000, 3000000000, 4000000000 upwards and gives c, d, a, b, while 0x06 gives the
    // reverse.
    int code;
    names expected;
  } rows[] = {
      {0x11, {"b", "d", "a", "c"}},  // send time, oldest first
      {0x01, {"c", "a", "d", "b"}},  // send time, newest first
      {0x12, {"c", "a", "b", "d"}},  // receive time
      {0x02, {"d", "b", "a", "c"}},
      {0x13, {"a", "b", "c", "d"}},  // subject
      {0x03, {"d", "c", "b", "a"}},
      {0x14, {"d", "b", "c", "a"}},  // author: Ann < Bob < Cid < Dan by display name
      {0x16, {"c", "d", "a", "b"}},  // size
      {0x06, {"b", "a", "d", "c"}},
      {0x15, {"a", "c", "d", "b"}},  // the whole flags word
  };
  for (const row& r : rows) {
    // A new folder for each row, so that the sort starts from a, b, c, d and not from the result
    // of the row before.
    test_folder t(r.code);
    t.add({.subject = "a", .snt = 3000000000L, .rcv = 100, .len = 3000000000UL, .flags = 0x1,
           .from_name = "Dan"});
    // The flags have the top bit set: read as a signed int they would be negative and put b first,
    // but the 0x15 row expects b last.
    t.add({.subject = "b", .snt = -2000000000L, .rcv = 4000000000L, .len = 4000000000UL,
           .flags = 0x80000000u, .from_name = "Bob"});
    // Send times c and d differ by 3999999995, which cut to 32 signed bits becomes -294967301 and
    // would put c before d.
    t.add({.subject = "c", .snt = 4000000000L, .rcv = -5, .len = 10, .flags = 0x10,
           .from_name = "Cid"});
    t.add({.subject = "d", .snt = 5, .rcv = 8000000000L, .len = 2000000000UL, .flags = 0x40000000u,
           .from_name = "Ann"});
    sort_folder(&t.f);
    EXPECT_EQ(t.subjects(), r.expected) << "sort code " << std::hex << r.code;
    EXPECT_TRUE(t.f.status & FF_SORTED);
  }
}

TEST(SortMessages, DefaultCodeLeavesTheReadOrder) {
  test_folder t(-1);
  // 16 is 0x10, the ascending bit with key 0, so there is nothing to compare by. The folder's own
  // code of -1 is what hands the choice to this global.
  sort_type = 16;
  t.add({.subject = "z", .snt = 9});
  t.add({.subject = "a", .snt = 1});
  t.add({.subject = "m", .snt = 5});
  sort_folder(&t.f);
  EXPECT_EQ(t.subjects(), (names{"z", "a", "m"}));
}

TEST(SortMessages, FolderCodeOverridesTheGlobalCode) {
  sort_type = 0x11;
  test_folder t(0x01);
  t.add({.subject = "old", .snt = 1});
  t.add({.subject = "new", .snt = 2});
  sort_folder(&t.f);
  EXPECT_EQ(t.subjects(), (names{"new", "old"}));
  t.f.sort = -1;  // now the global code applies
  // The folder has been sorted once already, newest first. A second call after the code changed
  // still has to reorder it.
  sort_folder(&t.f);
  EXPECT_EQ(t.subjects(), (names{"old", "new"}));
  // The global outlives the test, so it goes back to the code without a key. A failed EXPECT does
  // not leave the function, so this line runs even then.
  sort_type = 16;
}

TEST(SortMessages, MissingSubjectsAndSendersComeFirstAndTie) {
  test_folder t(0x13);
  t.add({.subject = "b"});
  t.add({.subject = ""});
  t.add({.subject = "a"});
  sort_folder(&t.f);
  EXPECT_EQ(t.subjects(), (names{"", "a", "b"}));

  // The sort has just put the message with the empty subject at the head of the list. Adding y
  // gives a second one to compare it with.
  msg_rec* x = t.f.messages;  // no subject
  msg_spec s{.subject = ""};
  msg_rec* y = t.add(s);
  EXPECT_EQ(compare_msgs(x, y), 0) << "two messages without subject compare equal";

  // u is not sorted; compare_msgs is called directly, in both directions, because a sort needs the
  // two results to have opposite signs.
  test_folder u(0x14);
  msg_rec* anon = u.add({.subject = "anon"});
  msg_rec* named = u.add({.subject = "named", .from_name = "Zed"});
  EXPECT_LT(compare_msgs(anon, named), 0);
  EXPECT_GT(compare_msgs(named, anon), 0);
}

TEST(SortMessages, RecordsWithoutHeaderCompareEqual) {
  test_folder t(0x11);
  msg_rec* a = t.add({.subject = "a", .snt = 1});
  msg_rec* b = t.add({.subject = "b", .snt = 2});
  // The header is only borrowed. It is put back at the end, since nothing else points to it and
  // the folder's destructor releases just what the record holds.
  msg_head* saved = b->header;
  b->header = nullptr;
  EXPECT_EQ(compare_msgs(a, b), 0);
  EXPECT_EQ(compare_msgs(a, a), 0);
  b->header = saved;
}

TEST(Threading, ReplyGoesBelowItsParentAndIsIndented) {
  // 0x52 is 0x40 for threads, 0x10 for ascending and key 2. The roots sort by receive time as
  // Lunch 10, Other 20, Dinner instead 40, and the replies then follow their parent.
  test_folder t(0x52);  // threads, receive time, ascending
  t.add({.subject = "Lunch", .rcv = 10, .id = "<p@x>"});
  t.add({.subject = "Other", .rcv = 20, .id = "<o@x>"});
  msg_rec* reply = t.add({.subject = "Re: Lunch", .rcv = 30, .id = "<r@x>", .irt = "<p@x>"});
  // Names the same parent as the reply above, but without the subject Lunch. It stays a root and
  // is placed by its own time, 40, after Other with 20.
  msg_rec* changed = t.add({.subject = "Dinner instead", .rcv = 40, .id = "<c@x>", .irt = "<p@x>"});
  // Received at 5, before all the others, yet it must come after its parent, received at 30. The
  // parent is itself a reply, hence level 2.
  msg_rec* deeper = t.add({.subject = "Re: Lunch", .rcv = 5, .id = "<d@x>", .irt = "<r@x>"});
  sort_folder(&t.f);
  // Two entries have the same subject, so this list cannot tell reply from deeper. The checks of
  // ref and ref_level below do.
  EXPECT_EQ(t.subjects(), (names{"Lunch", "Re: Lunch", "Re: Lunch", "Other", "Dinner instead"}));
  EXPECT_TRUE(reply->flags & MF_THREADED);
  EXPECT_EQ(reply->ref_level, 1);
  EXPECT_EQ(deeper->ref_level, 2);
  EXPECT_EQ(deeper->ref, reply);
  EXPECT_FALSE(changed->flags & MF_THREADED) << "a reply with a changed subject is not linked";
  EXPECT_EQ(changed->ref, nullptr);
}

TEST(Threading, SiblingsAreOrderedAmongThemselvesAndDescendingOrdersRoots) {
  test_folder t(0x41);  // threads, send time, descending
  t.add({.subject = "A", .snt = 10, .id = "<a@x>"});
  t.add({.subject = "B", .snt = 20, .id = "<b@x>"});
  t.add({.subject = "Re: A", .snt = 30, .id = "<a1@x>", .irt = "<a@x>"});
  t.add({.subject = "Re: A", .snt = 40, .id = "<a2@x>", .irt = "<a@x>"});
  sort_folder(&t.f);
  // Both replies have the subject Re: A, so the order is checked by send time. Without threads a
  // descending sort would give 40, 30, 20, 10.
  std::vector<time_t> times;
  for (msg_rec* m = t.f.messages; m; m = m->next) times.push_back(m->header->snt_time);
  // B's root is newer, so its thread comes first; the children of A follow A, newest first
  EXPECT_EQ(times, (std::vector<time_t>{20, 10, 40, 30}));
}

TEST(Threading, ReferencesAreTheFallbackAndSelfOrLoopLinksAreRefused) {
  test_folder t(0x52);
  msg_rec* root = t.add({.subject = "Plan", .rcv = 1, .id = "<root@x>"});
  // The In-Reply-To id belongs to no message in the folder, and neither does the first id in
  // References. The link can only come from the second one, <root@x>.
  msg_rec* viaRefs = t.add({.subject = "Re: Plan", .rcv = 2, .id = "<v@x>", .irt = "<gone@x>",
                            .refs = "<older@x> <root@x>"});
  msg_rec* self = t.add({.subject = "Me", .rcv = 3, .id = "<me@x>", .irt = "<me@x>"});
  // two messages naming each other: only one link can be made
  msg_rec* p = t.add({.subject = "Loop", .rcv = 4, .id = "<p@x>", .irt = "<q@x>"});
  msg_rec* q = t.add({.subject = "Loop", .rcv = 5, .id = "<q@x>", .irt = "<p@x>"});
  sort_folder(&t.f);
  EXPECT_EQ(viaRefs->ref, root);
  EXPECT_EQ(self->ref, nullptr);
  EXPECT_FALSE(self->flags & MF_THREADED);
  // Which of the two is linked is left open. Both links would make a loop without a root, and no
  // link would mean that a valid parent was passed over.
  EXPECT_TRUE((p->ref == q) != (q->ref == p)) << "exactly one of the two links";
  int n = 0;
  for (msg_rec* m = t.f.messages; m; m = m->next) ++n;
  EXPECT_EQ(n, 5) << "no message lost while relinking";
}

TEST(Threading, IdMatchesUpToItsClosingBracket) {
  test_folder t(0x52);
  // The three subjects are equal, so a missing link cannot come from the subject check. The ids
  // compare as <abc@x for root and tail, but as <abc@xy for other.
  msg_rec* root = t.add({.subject = "S", .rcv = 1, .id = "<abc@x> (comment)"});
  msg_rec* tail = t.add({.subject = "S", .rcv = 2, .id = "<z@x>", .irt = "<abc@x>trailing"});
  msg_rec* other = t.add({.subject = "S", .rcv = 3, .id = "<y@x>", .irt = "<abc@xy>"});
  sort_folder(&t.f);
  EXPECT_EQ(tail->ref, root) << "what follows the '>' does not matter";
  EXPECT_EQ(other->ref, nullptr);
}

TEST(Threading, ManyMessagesKeepAConsistentOrder) {
  // Equal keys across threads must not confuse the sort (it needs a strict order).
  test_folder t(0x52);
  std::vector<msg_rec*> all;
  for (int i = 0; i < 300; ++i) {
    std::string id = "<m" + std::to_string(i) + "@x>";
    // Threads of three: 0, 3, 6 and so on are roots, and the next two reply to them. For i = 7 the
    // remainder is 1 and the parent is <m6@x>. An empty parent leaves In-Reply-To out.
    std::string parent = i % 3 ? "<m" + std::to_string(i - i % 3) + "@x>" : "";
    // Only the four times 0 to 3 occur, so many keys tie. Message 8 has time 0 and its parent,
    // message 6, has time 2, so a reply can be older than its parent.
    all.push_back(t.add({.subject = "same", .rcv = i % 4, .id = id, .irt = parent}));
  }
  sort_folder(&t.f);
  int n = 0;
  for (msg_rec* m = t.f.messages; m; m = m->next) {
    ++n;
    if (m->ref) {
      bool parent_before = false;
      // The search stops at m, so a parent is found only if it stands before its reply in the
      // list.
      for (msg_rec* k = t.f.messages; k != m; k = k->next)
        if (k == m->ref) parent_before = true;
      EXPECT_TRUE(parent_before);
    }
  }
  EXPECT_EQ(n, 300);
}

TEST(IdTable, HashAndChains) {
  // h = h + c, then h ^= rotl(h, 24), over the bytes before the first '>'
  uint32_t h = 0;
  for (char c : std::string("<ab")) {
    // The cast keeps bytes above 127 from being added as negative numbers. For the first
    // character, '<' or 0x3c, h becomes 0x3c and then 0x3c00003c after the rotate and xor.
    h += static_cast<unsigned char>(c);
    h ^= (h << 24) | (h >> 8);
  }
  EXPECT_EQ(hash("<ab>tail"), h);
  EXPECT_EQ(hash("<ab"), h);

  const size_t size = 4;
  id_entry table[size];
  // The slots are 0 to 3, so size is not a valid index and can mark an entry that has no next one
  // in its chain.
  for (id_entry& e : table) e.next = size;
  msg_rec m1, m2, m3;
  make_entry(table, 1, size, "<one>", &m1);
  make_entry(table, 1, size, "<two>", &m2);  // collides: goes elsewhere, chained from slot 1
  // If <two> was moved to slot 2, this entry finds its own slot taken. The lookup from slot 2 has
  // to reach it all the same.
  make_entry(table, 2, size, "<three>", &m3);
  EXPECT_EQ(find_entry(table, 1, size, "<one>"), &m1);
  EXPECT_EQ(find_entry(table, 1, size, "<two>"), &m2);
  EXPECT_EQ(find_entry(table, 2, size, "<three>"), &m3);
  // Slot 1 is in use, so a lookup must compare the id itself and stop at the end of the chain.
  EXPECT_EQ(find_entry(table, 1, size, "<four>"), nullptr);
  EXPECT_EQ(find_entry(table, 0, size, "<one>"), nullptr);
}

TEST(RemoveLeadTrailBlanks, Cases) {
  // One reply prefix goes, in upper or lower case, with the blanks around the text. A second
  // prefix, blanks between words and tabs stay: "Re: Re: x" gives "Re: x".
  struct row {
    const char* in;
    const char* out;
  } rows[] = {
      {"Re: Lunch", "Lunch"},   {"RE:Lunch  ", "Lunch"},       {"re:   x y ", "x y"},
      {"Re: Re: x", "Re: x"},   {"\tTabbed\t", "\tTabbed\t"},  {"", ""},
      {"   ", ""},              {"Lunch", "Lunch"},
  };
  for (const row& r : rows) {
    // The function takes a writable buffer, which a string literal is not. The + 1 copies the
    // closing zero byte too.
    std::vector<char> buf(r.in, r.in + strlen(r.in) + 1);
    EXPECT_STREQ(remove_lead_trail_blanks(buf.data()), r.out) << "input '" << r.in << "'";
  }
}

// ---- the folder table ----------------------------------------------------------------------------

class FolderTable : public ::testing::Test {
 protected:
  // With the count at 0, add fills the table from slot 0 and sort_folders sees only the folders of
  // this test.
  void SetUp() override {
    saved_num = folders_num;
    folders_num = 0;
  }
  void TearDown() override {
    folders_num = saved_num;
    folder_sort = 16;
  }
  folder_rec* add(const char* path, int num, int unread, unsigned status) {
    auto f = std::make_unique<folder_rec>();
    f->fold_path = path;
    f->num_msg = num;
    f->unread_num = unread;
    f->status = status;
    // The raw pointer is taken before the move below, which leaves f empty. The record itself does
    // not move when owned grows, so the table entry and the returned pointer stay good.
    mailbox[folders_num++] = f.get();
    owned.push_back(std::move(f));
    return owned.back().get();
  }
  std::vector<std::string> order() const {
    std::vector<std::string> r;
    for (int i = 0; i < folders_num; ++i) r.push_back(mailbox[i]->fold_path);
    return r;
  }
  std::vector<std::unique_ptr<folder_rec>> owned;
  int saved_num = 0;
};

TEST_F(FolderTable, SystemFoldersStayOnTopInTheirOrder) {
  add("inbox", 50, 0, FF_SYSTEM);
  add("outbox", 0, 0, FF_SYSTEM);
  add("trash", 99, 0, FF_SYSTEM | FF_TRASH);
  add("many", 30, 1, 0);
  add("few", 2, 2, 0);
  add("mid", 10, 0, 0);
  struct row {
    // Key 3 is the message count, key 4 the unread count and key 1 the path. The counts 50, 0 and
    // 99 of the system folders would scatter them under 0x13 if they took part.
    int code;
    names expected;
  } rows[] = {
      {0x13, {"inbox", "outbox", "trash", "few", "mid", "many"}},
      {0x03, {"inbox", "outbox", "trash", "many", "mid", "few"}},
      {0x11, {"inbox", "outbox", "trash", "few", "many", "mid"}},
      {0x14, {"inbox", "outbox", "trash", "mid", "many", "few"}},
  };
  for (const row& r : rows) {
    // Storing the bare code also clears FSORT_SORTED, which lives in the same variable. The table
    // itself keeps the order of the previous row.
    folder_sort = r.code;
    sort_folders();
    EXPECT_EQ(order(), r.expected) << std::hex << r.code;
    EXPECT_TRUE(folder_sort & FSORT_SORTED);
  }
}

TEST_F(FolderTable, KeyZeroChangesNothingAndStatusUsesTheSign) {
  add("b", 1, 0, 0x80000000u);
  add("a", 2, 0, 0x1);
  folder_sort = 0x10;
  sort_folders();
  EXPECT_EQ(order(), (names{"b", "a"}));
  EXPECT_FALSE(folder_sort & FSORT_SORTED);
  // Key 2 is the status word. Read as signed, 0x80000000 would be negative and leave b in front; a
  // with 0x1 is expected first.
  folder_sort = 0x12;
  sort_folders();
  EXPECT_EQ(order(), (names{"a", "b"})) << "status words compared without overflow";
  EXPECT_EQ(compare_folders(mailbox[0], nullptr), 0);
  EXPECT_EQ(compare_folders(mailbox[0], mailbox[0]), 0);
}

TEST_F(FolderTable, CountChangesMarkTheTableOnlyForCountKeys) {
  struct row {
    // Key 3 loses the mark when the message count changes, key 4 when the unread count does, and
    // the path key 1 keeps it. The table is empty here, so only the code decides.
    int code;
    bool unread;
    bool stays_sorted;
  } rows[] = {
      {0x13 | FSORT_SORTED, false, false},
      {0x14 | FSORT_SORTED, false, true},
      {0x14 | FSORT_SORTED, true, false},
      {0x11 | FSORT_SORTED, true, true},
  };
  for (const row& r : rows) {
    folder_sort = r.code;
    mark_folders_unsorted_by_count(r.unread);
    EXPECT_EQ((folder_sort & FSORT_SORTED) != 0, r.stays_sorted) << std::hex << r.code;
  }
}

}  // namespace
