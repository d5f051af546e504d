/*
 * Checks the in-memory records for messages, headers, addresses and folders: what copying keeps,
 * reorders or drops, and what lookups return for missing, out-of-range or null input. Small
 * helpers build linked chains and a folder with chosen uids, and the tests compare plain values
 * read back from them. Nothing here reads message files. The folder table test borrows global
 * state and puts it back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/records.h"
#include "support/capture_sink.h"

namespace {

// Keeps the given order by always writing through the address of the last next pointer. Only the
// head carries the count, and an empty list gives null.
addr_rec* chain(std::initializer_list<const char*> addrs) {
  addr_rec* head = nullptr;
  addr_rec** tail = &head;
  for (const char* a : addrs) {
    *tail = new addr_rec;
    (*tail)->addr = a;
    tail = &(*tail)->next;
  }
  if (head) head->num_addr = static_cast<int>(addrs.size());
  return head;
}

std::vector<std::string> addrs_of(const addr_rec* a) {
  std::vector<std::string> v;
  for (; a; a = a->next) v.push_back(a->addr);
  return v;
}

// A folder with messages of the given uids, in list order.
struct folder_fixture {
  // The messages hold a pointer to this member, so the fixture must stay where it is while they
  // live.
  folder_rec f;
  explicit folder_fixture(std::initializer_list<long> uids) {
    msg_rec** tail = &f.messages;
    for (long u : uids) {
      *tail = new msg_rec;
      (*tail)->msg_uid = u;
      (*tail)->num = u;
      (*tail)->folder = &f;
      tail = &(*tail)->next;
    }
  }
  ~folder_fixture() {
    while (f.messages) {
      msg_rec* n = f.messages->next;
      discard_message(f.messages);
      f.messages = n;
    }
  }
};

TEST(Records, CopiedChainsAreDeepAndReversed) {
  msg_head h;
  h.to = chain({"a@x.org", "b@x.org", "c@x.org"});
  h.to->name = "Alice";
  h.subject = "hello";
  h.other_fields = new field_rec{0, "X-One", "1", new field_rec{0, "X-Two", "2", nullptr}};
  msg_head* c = copy_message_header(&h);
  ASSERT_NE(c, nullptr);
  // The copy comes out in reverse order, so code that cares about the order of addresses must not
  // take it from a copied chain.
  EXPECT_EQ(addrs_of(c->to), (std::vector<std::string>{"c@x.org", "b@x.org", "a@x.org"}));
  // Alice was first in the original and is therefore third here, which shows that the name moves
  // with its address.
  EXPECT_EQ(c->to->next->next->name, "Alice");
  EXPECT_NE(c->to, h.to);
  ASSERT_NE(c->other_fields, nullptr);
  EXPECT_EQ(c->other_fields->f_name, "X-Two");
  EXPECT_EQ(c->other_fields->next->f_name, "X-One");
  EXPECT_EQ(c->subject, "hello");
  // discard_message_header works on a message, so the bare header is hung on a temporary one to be
  // released.
  msg_rec holder;
  holder.header = c;
  discard_message_header(&holder);
  EXPECT_EQ(holder.header, nullptr);
  msg_rec orig;
  // h itself is on the stack, so its chains are released through a heap copy of the struct that
  // points to them. h must not be used after this.
  orig.header = new msg_head(h);
  discard_message_header(&orig);
}

// Links to other messages are cleared, while the flags and the folder pointer stay. The copy is
// not in the folder's list even though it names the folder, so the fixture will not free it and
// the test must.
TEST(Records, CopyOfAMessageDropsRuntimeLinks) {
  folder_fixture ff({3, 5});
  msg_rec* m = ff.f.messages;
  m->header = new msg_head;
  m->header->from = chain({"f@x.org"});
  m->ref = m->next;
  m->orig_type = 1;
  m->orig_msg = m->next;
  m->flags = MF_UNREAD | M_MH;
  msg_rec* c = copy_msg(m);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->next, nullptr);
  EXPECT_EQ(c->ref, nullptr);
  EXPECT_EQ(c->orig_msg, nullptr);
  EXPECT_EQ(c->orig_type, 0);
  EXPECT_EQ(c->mime, nullptr);
  EXPECT_EQ(c->msg_body, nullptr);
  EXPECT_EQ(c->flags, MF_UNREAD | M_MH);
  EXPECT_EQ(c->folder, &ff.f);
  ASSERT_NE(c->header, nullptr);
  EXPECT_NE(c->header->from, m->header->from);
  EXPECT_EQ(c->header->from->addr, "f@x.org");
  discard_message(c);
}

TEST(Records, FieldCopyClearsTheCounter) {
  field_rec f{3, "Subject", "x", nullptr};
  field_rec* c = copy_field(&f);
  EXPECT_EQ(c->f_num, 0);
  EXPECT_EQ(c->f_line, "x");
  EXPECT_EQ(copy_field(nullptr), nullptr);
  EXPECT_EQ(copy_address(nullptr), nullptr);
  discard_field_chain(c);
}

TEST(Records, MessageLookups) {
  // The uids are deliberately unsorted, so neighbours in the list are not neighbours by uid. The
  // next larger than 4 is 7, not 9, and the next smaller than 7 is 4, not 2. Indexes count list
  // positions from 0.
  folder_fixture ff({7, 2, 9, 4});
  folder_rec* f = &ff.f;
  struct row {
    const char* what;
    msg_rec* got;
    long want_uid;  // -1 = null
  } rows[] = {
      {"by uid", get_msg_by_uid(f, 9), 9},
      {"by missing uid", get_msg_by_uid(f, 8), -1},
      {"by index", get_msg_by_index(f, 1), 2},
      {"past the end", get_msg_by_index(f, 4), -1},
      {"negative index", get_msg_by_index(f, -1), -1},
      {"larger than 4", get_larger_uid(f, 4), 7},
      {"larger than all", get_larger_uid(f, 9), -1},
      {"smaller than 7", get_smaller_uid(f, 7), 4},
      {"smaller than 2", get_smaller_uid(f, 2), -1},
      {"null folder", get_msg_by_uid(nullptr, 7), -1},
  };
  for (const row& r : rows) {
    if (r.want_uid < 0)
      EXPECT_EQ(r.got, nullptr) << r.what;
    else if (r.got == nullptr)
      ADD_FAILURE() << r.what << ": not found";
    else
      EXPECT_EQ(r.got->msg_uid, r.want_uid) << r.what;
  }
  EXPECT_EQ(get_msg_index(f, get_msg_by_uid(f, 4)), 3);
  EXPECT_EQ(get_msg_index(f, nullptr), -1);
  EXPECT_EQ(get_max_uid(f), 9);
  folder_rec empty;
  EXPECT_EQ(get_max_uid(&empty), 1) << "an empty folder's largest uid is 1";
  EXPECT_EQ(get_max_uid(nullptr), 1);
}

TEST(Records, FolderTableLookups) {
  folder_rec a, b;
  // The table is global, so the two slots and the count are saved here and restored at the end; a
  // and b are locals that must not stay in it.
  folder_rec* saved[2] = {mailbox[0], mailbox[1]};
  int saved_num = folders_num;
  mailbox[0] = &a;
  mailbox[1] = &b;
  folders_num = 2;
  EXPECT_EQ(get_folder_by_index(1), &b);
  EXPECT_EQ(get_folder_by_index(2), &a) << "beyond the end gives the first folder";
  EXPECT_EQ(get_folder_by_index(-3), &a);
  EXPECT_EQ(get_folder_index(&b), 1);
  folder_rec other;
  // An unknown folder gives 0, the same as the first folder, so a result of 0 does not prove that
  // the folder is in the table.
  EXPECT_EQ(get_folder_index(&other), 0);
  EXPECT_EQ(get_folder_index(nullptr), 0);
  mailbox[0] = saved[0];
  mailbox[1] = saved[1];
  folders_num = saved_num;
}

TEST(Records, ShortHeaderFieldsIgnoreCase) {
  for (const char* f : {"subject", "QUENDASTATUS", "content-length", "X-RDATE"})
    EXPECT_TRUE(is_short_header_field(f)) << f;
  // Date, Content-Type and the thread fields go into the record; asked for, they load the header
  for (const char* f : {"X-Mailer", "Cc", "Received", "Message-ID", "Date", "Content-Type"})
    EXPECT_FALSE(is_short_header_field(f)) << f;
}

// The limit counts characters kept: 5 of "abcdefgh" leaves "abcde". A null source empties the
// string instead of leaving the old text, and a shorter source replaces it whole.
TEST(Records, LimitedCopiesAreBounded) {
  std::string s;
  set_limited(s, "abcdefgh", 5);
  EXPECT_EQ(s, "abcde");
  set_limited(s, nullptr, 5);
  EXPECT_EQ(s, "");
  set_limited(s, "ab", 5);
  EXPECT_EQ(s, "ab");
}

}  // namespace
