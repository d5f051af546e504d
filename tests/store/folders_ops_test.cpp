// Opening and closing folders, applying scheduled deletes, moves and copies, locked messages,
// emptying, deleting and renaming folder directories.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/evloop.h"
#include "maildir_support.h"

using qu::test::capture_sink;
using qu::test::exists;
using qu::test::mail_dir;

namespace {

// Works through the operations of a local folder in temporary mail directories. Most tests follow
// one path: put message files in place, open the store, look a folder up, open it to get its
// message list, set flags on records, then call update, empty, fdelete or close. Flags only
// schedule work; the call that follows carries it out, so results are checked on the list, the
// counters and the disk. The folder tables, abortbutton, folder_sort and the text matcher are
// shared state, which is why tests that change the flag or the matcher put it back.
std::vector<std::string> subjects(folder_rec* f) {
  std::vector<std::string> r;
  for (msg_rec* m = f->messages; m; m = m->next) r.push_back(m->header->subject);
  return r;
}

// Returns the first record with exactly this subject, or null. Callers use the result unchecked,
// so the subject has to be on the list.
msg_rec* by_subject(folder_rec* f, const std::string& s) {
  for (msg_rec* m = f->messages; m; m = m->next)
    if (m->header->subject == s) return m;
  return nullptr;
}

TEST(LocalFolder, EverySlotIsBound) {
  // Folder operations are called through the record, as in box->open(box, 0), so a slot left empty
  // here would fail only when somebody uses it.
  folder_rec f;
  local_folder(&f);
  EXPECT_TRUE(f.name && f.open && f.rescan && f.close && f.empty && f.fdelete && f.update &&
              f.rename && f.move && f.copy && f.search && f.getuid && f.getmsg);
  EXPECT_EQ(f.hdelim, '/');
  EXPECT_TRUE(f.status & F_MH);
}

TEST(OpenFolder, LoadsEveryMessageLowestNumberFirst) {
  capture_sink sink;
  mail_dir md;
  // Written out of order on purpose. The order on the list is by number and not by text, where
  // "10" would come before "2".
  md.put_msg("box", 10, "ten", false);
  md.put_msg("box", 2, "two", true);
  md.put_msg("box", 7, "seven", true);
  ASSERT_EQ(md.open(), 0);
  folder_rec* box = get_mh_folder_by_name("box");
  ASSERT_EQ(box->open(box, 0), 0);
  EXPECT_EQ(subjects(box), (std::vector<std::string>{"two", "seven", "ten"}));
  EXPECT_EQ(box->num_msg, 3);
  // Messages 2 and 7 were stored as unread and 10 as read, which gives 2 unread out of 3.
  EXPECT_EQ(box->unread_num, 2);
  EXPECT_TRUE(box->status & FF_OPENED);
  EXPECT_TRUE(sink.has(MSG_STAT, "Rescanning " + box->fold_path + "/1"));
  EXPECT_EQ(get_mh_msg_by_uid(box, 7), by_subject(box, "seven"));

  box->close(box);
  EXPECT_EQ(box->messages, nullptr);
  EXPECT_FALSE(box->status & (FF_OPENED | FF_SORTED));

  // mode 1: only unread messages are loaded, but all are counted
  ASSERT_EQ(box->open(box, 1), 0);
  EXPECT_EQ(subjects(box), (std::vector<std::string>{"two", "seven"}));
  // The count covers the folder on disk, so it may be larger than the number of records on the
  // list.
  EXPECT_EQ(box->num_msg, 3);
  EXPECT_EQ(box->unread_num, 2);

  // a message asked for by number is read and put on the list
  msg_rec* ten = get_mh_msg_by_uid(box, 10);
  ASSERT_NE(ten, nullptr);
  EXPECT_EQ(ten->header->subject, "ten");
  // The record goes to the front, ahead of 2 and 7, so the list is no longer in order and the
  // sorted flag has to go.
  EXPECT_EQ(box->messages, ten);
  EXPECT_FALSE(box->status & FF_SORTED);
  // A number without a file gives null.
  EXPECT_EQ(get_mh_msg_by_uid(box, 99), nullptr);
}

TEST(OpenFolder, LockedMessagesSurviveClosingAndAreNotDoubled) {
  capture_sink sink;
  mail_dir md;
  md.put_msg("box", 1, "one", true);
  md.put_msg("box", 2, "two", true);
  ASSERT_EQ(md.open(), 0);
  folder_rec* box = get_mh_folder_by_name("box");
  ASSERT_EQ(box->open(box, 0), 0);
  msg_rec* held = by_subject(box, "two");
  // A locked record may still be in use elsewhere, so closing must not free it.
  held->flags |= MF_LOCKED;
  box->close(box);
  // The unlocked record is gone and the locked one is now the whole list.
  ASSERT_EQ(box->messages, held);
  EXPECT_EQ(held->next, nullptr);
  ASSERT_EQ(box->open(box, 0), 0);
  // Opening reads both files again. Message 2 then exists as the held record and as a fresh one,
  // and only one may stay; otherwise the list would show "two" twice.
  EXPECT_EQ(subjects(box), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(by_subject(box, "two"), held) << "the locked record is kept, the fresh one dropped";
  EXPECT_EQ(box->num_msg, 2);
  // Unlocked again so that the record can be released when the store is closed.
  held->flags &= ~MF_LOCKED;
}

TEST(OpenFolder, AbortStopsAndRestoresTheCounts) {
  capture_sink sink;
  mail_dir md;
  for (int i = 1; i <= 12; ++i) md.put_msg("box", i, "m" + std::to_string(i), true);
  ASSERT_EQ(md.open(), 0);
  folder_rec* box = get_mh_folder_by_name("box");
  // Differs from the 12 files on disk, so the check below can tell a restored count from a new
  // one.
  box->num_msg = 100;  // as remembered from the list file
  // The hook has no captures, which lets it pass as a plain function. It sets the flag on each
  // pass it is called for.
  qu::the_core_loop().set_pass_hook([](void*) { abortbutton = 1; }, nullptr);
  EXPECT_EQ(box->open(box, 0), -1);
  qu::the_core_loop().set_pass_hook(nullptr, nullptr);
  abortbutton = 0;
  EXPECT_EQ(box->num_msg, 100);
  EXPECT_EQ(box->messages, nullptr);
  EXPECT_FALSE(box->status & FF_OPENED);
}

TEST(OpenFolder, UnreadableDirectoryWarns) {
  capture_sink sink;
  mail_dir md;
  ASSERT_EQ(md.open(), 0);
  folder_rec* f = create_mh_folder(nullptr, "vanishing");
  // The record stays in the tables while its directory is gone, so only opening can notice it.
  rmdir(f->fold_path.c_str());
  EXPECT_EQ(f->open(f, 0), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Can not read\n" + f->fold_path));
}

TEST(UpdateFolder, DeletesMovesAndCopies) {
  capture_sink sink;
  mail_dir md;
  md.put_msg("box", 1, "to trash", true);
  md.put_msg("box", 2, "to keep", true);
  md.put_msg("box", 3, "to move", true);
  md.put_msg("box", 4, "to copy", false);
  md.put_msg("box", 5, "gone for good", false);
  mkdir(md.path("dest").c_str(), 0700);
  ASSERT_EQ(md.open(), 0);
  folder_rec* box = get_mh_folder_by_name("box");
  folder_rec* dest = get_mh_folder_by_name("dest");
  ASSERT_EQ(box->open(box, 0), 0);

  by_subject(box, "to trash")->flags |= MF_DELETE;
  msg_rec* mv = by_subject(box, "to move");
  // A move or copy needs both the flag and the destination; until it is carried out, the folder
  // pointer names the destination and not the place where the message lies.
  mv->flags |= MF_MOVE;
  mv->folder = dest;
  msg_rec* cp = by_subject(box, "to copy");
  cp->flags |= MF_COPY;
  cp->folder = dest;
  // With the permanent flag the message skips the trash, so the trash ends up with one message and
  // not two.
  by_subject(box, "gone for good")->flags |= MF_DELETE | MF_DELETE_PERMANENT;
  ASSERT_EQ(box->update(box), 0);

  // Moved and deleted messages leave the list; a copied one stays, since its original is
  // untouched.
  EXPECT_EQ(subjects(box), (std::vector<std::string>{"to keep", "to copy"}));
  EXPECT_EQ(cp->folder, box) << "after a copy the message names its own folder again";
  EXPECT_FALSE(cp->flags & MF_COPY);
  EXPECT_FALSE(exists(md.path("box/1")));
  EXPECT_TRUE(exists(md.path("trash/1"))) << "deleted into the trash folder";
  EXPECT_FALSE(exists(md.path("box/3")));
  EXPECT_TRUE(exists(md.path("box/4")));
  EXPECT_FALSE(exists(md.path("box/5")));
  EXPECT_FALSE(exists(md.path("trash/2")));
  EXPECT_EQ(dest->num_msg, 2);
  // Counts how many of the numbers 1 to 3 are taken, so the test does not depend on which message
  // got which number.
  int in_dest = 0;
  for (long n = 1; n <= 3; ++n) in_dest += exists(md.path("dest/" + std::to_string(n)));
  EXPECT_EQ(in_dest, 2);
  EXPECT_EQ(trash->num_msg, 1);
  EXPECT_EQ(sink.of_kind(MSG_STAT).back().text, "") << "the status line is cleared at the end";
  EXPECT_TRUE(sink.of_kind(MSG_WARN).empty());
}

TEST(UpdateFolder, LockedMessagesKeepTheirPlaceAndFolder) {
  capture_sink sink;
  mail_dir md;
  md.put_msg("box", 1, "held", true);
  md.put_msg("box", 2, "held copy", true);
  mkdir(md.path("dest").c_str(), 0700);
  ASSERT_EQ(md.open(), 0);
  folder_rec* box = get_mh_folder_by_name("box");
  folder_rec* dest = get_mh_folder_by_name("dest");
  ASSERT_EQ(box->open(box, 0), 0);
  msg_rec* held = by_subject(box, "held");
  // The lock wins over both flags: neither the move nor the deletion is carried out, and both
  // flags are cleared instead of waiting for the next update.
  held->flags |= MF_LOCKED | MF_MOVE | MF_DELETE;
  held->folder = dest;
  msg_rec* held_copy = by_subject(box, "held copy");
  held_copy->flags |= MF_LOCKED | MF_COPY;
  held_copy->folder = dest;
  ASSERT_EQ(box->update(box), 0);
  EXPECT_EQ(held->folder, box) << "the dropped move gives the message its own folder back";
  EXPECT_FALSE(held->flags & (MF_MOVE | MF_DELETE));
  EXPECT_TRUE(exists(md.path("box/1")));
  EXPECT_TRUE(exists(md.path("box/2")));
  // The destination was empty and the move was dropped, so its number 1 can only be the copy.
  EXPECT_TRUE(exists(md.path("dest/1"))) << "a locked message may still be copied";
  EXPECT_EQ(held_copy->folder, box);
  held->flags &= ~MF_LOCKED;
  held_copy->flags &= ~MF_LOCKED;
}

TEST(UpdateFolder, AFullDestinationRefusesTheMoveAndLosesNothing) {
  capture_sink sink;
  mail_dir md;
  md.put_msg("box", 1, "stays", true);
  mkdir(md.path("full").c_str(), 0700);
  // Fills the folder to its limit before the store is opened, so that opening counts the files.
  for (int i = 1; i <= MAX_MSG_IN_FOLDER; ++i) md.tmp.write("Mail/full/" + std::to_string(i), "x");
  ASSERT_EQ(md.open(), 0);
  folder_rec* box = get_mh_folder_by_name("box");
  folder_rec* full = get_mh_folder_by_name("full");
  ASSERT_EQ(full->num_msg, MAX_MSG_IN_FOLDER);
  ASSERT_EQ(box->open(box, 0), 0);
  box->messages->flags |= MF_MOVE;
  box->messages->folder = full;
  // A refused move makes the whole update return -1, so a caller can tell that something was left
  // behind.
  EXPECT_EQ(box->update(box), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "is full"));
  EXPECT_TRUE(exists(md.path("box/1")));
  // The existing file was not overwritten by the message that found no room.
  EXPECT_EQ(qu::test::read_file(md.path("full/1")), "x");
  ASSERT_NE(box->messages, nullptr);
  // The failed move is taken back, so the record points to the folder where its file really is.
  EXPECT_EQ(box->messages->folder, box);
}

TEST(EmptyFolder, RemovesNumberedFilesOnly) {
  capture_sink sink;
  mail_dir md;
  md.put_msg("box", 1, "a", true);
  md.put_msg("box", 2, "b", true);
  // Its name is not a number, so it does not count as a message and survives the emptying.
  md.tmp.write("Mail/box/notes", "kept");
  ASSERT_EQ(md.open(), 0);
  folder_rec* box = get_mh_folder_by_name("box");
  ASSERT_EQ(box->open(box, 0), 0);
  // Sets the sorted bit so that the last check can see the emptying clear it.
  folder_sort = 0x13 | FSORT_SORTED;
  ASSERT_EQ(box->empty(box), 0);
  EXPECT_FALSE(exists(md.path("box/1")));
  EXPECT_FALSE(exists(md.path("box/2")));
  EXPECT_TRUE(exists(md.path("box/notes")));
  EXPECT_EQ(box->num_msg, 0);
  EXPECT_EQ(box->unread_num, 0);
  EXPECT_TRUE(box->status & FF_OPENED) << "an open folder is opened again";
  EXPECT_FALSE(folder_sort & FSORT_SORTED);
}

TEST(EmptyFolder, LockedMessagesKeepTheFolderFull) {
  capture_sink sink;
  mail_dir md;
  md.put_msg("box", 1, "a", true);
  md.put_msg("box", 2, "b", true);
  ASSERT_EQ(md.open(), 0);
  folder_rec* box = get_mh_folder_by_name("box");
  ASSERT_EQ(box->open(box, 0), 0);
  // Only the first message is locked, yet the second one must stay as well: the folder is refused
  // as a whole and not emptied in part.
  box->messages->flags |= MF_LOCKED;
  EXPECT_EQ(box->empty(box), -1);
  EXPECT_TRUE(exists(md.path("box/1")));
  EXPECT_TRUE(exists(md.path("box/2")));
  box->messages->flags &= ~MF_LOCKED;
}

TEST(DeleteFolder, RefusalsAndRemoval) {
  capture_sink sink;
  mail_dir md;
  md.put_msg("old", 1, "a", true);
  // A .cache directory inside the folder does not prevent deletion, unlike the subfolder with mail
  // below.
  md.tmp.write("Mail/old/.cache/1", "cache");
  md.put_msg("nested", 1, "a", true);
  md.put_msg("nested/sub", 1, "another tool's subfolder", true);
  ASSERT_EQ(md.open(), 0);

  EXPECT_EQ(inbox->fdelete(inbox), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "inbox is a system folder , you can not delete it"));

  folder_rec* old = get_mh_folder_by_name("old");
  int before = folders_num;
  ASSERT_EQ(old->fdelete(old), 0);
  EXPECT_FALSE(exists(md.path("old")));
  EXPECT_EQ(folders_num, before - 1);
  EXPECT_EQ(get_mh_folder_by_name("old"), nullptr);
  // The entry is taken out without leaving a hole, so loops over the first folders_num entries
  // need no null check.
  for (int i = 0; i < folders_num; ++i) EXPECT_NE(mailbox[i], nullptr);

  folder_rec* nested = get_mh_folder_by_name("nested");
  // The subdirectory keeps the directory from being removed, so the folder stays in the tables
  // too.
  EXPECT_EQ(nested->fdelete(nested), -1);
  EXPECT_TRUE(exists(md.path("nested/sub/1"))) << "a subfolder's mail is never removed";
  EXPECT_EQ(get_mh_folder_by_name("nested"), nested);
}

TEST(RenameFolder, RefusalsAndWhatMayBeReplaced) {
  capture_sink sink;
  mail_dir md;
  md.put_msg("work", 1, "a", true);
  // one-character directories are not folders, so they may be renamed onto
  mkdir(md.path("e").c_str(), 0700);
  // The file inside makes the difference from "e": an existing directory may give way to the new
  // name only if it is empty.
  md.tmp.write("Mail/n/keep", "x");
  md.tmp.write("Mail/afile", "x");
  ASSERT_EQ(md.open(), 0);
  folder_rec* work = get_mh_folder_by_name("work");

  // Each row must fail before anything has moved. The checks after the loop look at the disk for
  // this.
  struct row {
    folder_rec* f;
    const char* name;
    const char* text;
  } refusals[] = {
      {inbox, "box", "inbox is a system folder , you can not rename it"},
      {work, "a b", "Invalid character in folder name"},
      {work, "..", "Invalid folder name .."},
      {work, ".hidden", "Invalid folder name .hidden"},
      {work, "x/y", "folder name can not contain /"},
      {work, "outbox", "MH folder with name outbox already exists"},
      {work, "n", "Can not delete directory"},
  };
  for (const row& r : refusals) {
    // Drops the messages of the previous row, so each warning is sure to come from its own
    // attempt.
    sink.clear();
    EXPECT_EQ(r.f->rename(r.f, r.name), -1) << r.name;
    EXPECT_TRUE(sink.has(MSG_WARN, r.text)) << r.name;
  }
  EXPECT_TRUE(exists(md.path("work/1")));
  EXPECT_TRUE(exists(md.path("n/keep")));

  // Answers the coming question with no; a plain file in the way is deleted only with the user's
  // consent.
  sink.answer(0);
  EXPECT_EQ(work->rename(work, "afile"), -1);
  EXPECT_TRUE(sink.has(MSG_QUEST, "file " + md.path("afile") + " exists, delete?"));
  EXPECT_TRUE(exists(md.path("afile")));

  ASSERT_EQ(work->rename(work, "e"), 0);
  EXPECT_TRUE(exists(md.path("e/1")));
  EXPECT_FALSE(exists(md.path("work")));
  EXPECT_EQ(work->fold_path, md.path("e"));
  EXPECT_EQ(work->sname, "e");
  // The same record is found under the new name, so pointers to the folder stay valid across a
  // rename.
  EXPECT_EQ(get_mh_folder_by_name("e"), work);
}

TEST(FindText, NeedsTheRuleMatcherAndMarksMatches) {
  capture_sink sink;
  mail_dir md;
  md.put_msg("box", 1, "Lunch", true);
  md.put_msg("box", 2, "Dinner", true);
  ASSERT_EQ(md.open(), 0);
  folder_rec* box = get_mh_folder_by_name("box");
  // No matcher is set yet, and a search without one fails instead of reporting no matches.
  EXPECT_EQ(box->search(box, "lunch", "Subject", 1, nullptr), -1);
  set_text_matcher([](msg_rec* m, const char* text, const char* field, int nocase) -> int {
    return std::string(field) == "Subject" && nocase &&
           strcasestr(m->header->subject.c_str(), text) != nullptr;
  });
  // Static, because the callback below must work without captures and can still reach a static
  // variable.
  static std::vector<long> found;
  found.clear();
  // The callback gets the number of each match, and the return value is how many there were:
  // "lunch" fits "Lunch" in message 1 only, so the list is {1} and the result 1.
  EXPECT_EQ(box->search(box, "lunch", "Subject", 1, [](folder_rec*, long uid) {
    found.push_back(uid);
    return 0;
  }), 1);
  EXPECT_EQ(found, (std::vector<long>{1}));
  EXPECT_FALSE(box->status & FF_OPENED) << "a folder opened for the search is closed again";
  // An empty search text is refused even though a matcher is now set.
  EXPECT_EQ(box->search(box, "", "Subject", 1, nullptr), -1);
  // The matcher is global and would otherwise stay in force for later tests.
  set_text_matcher(nullptr);
}

}  // namespace

namespace {

TEST(OpenFolder, HeadersLongerThanTheFirstReadAreParsedWhole) {
  capture_sink sink;
  mail_dir md;
  std::string refs;
  // Each entry has 18 characters and its number: 300 times 18 is 5400, and the digits add 10 + 180
  // + 600, so the header gets 6190 bytes, well over 4096.
  for (int i = 0; i < 300; ++i) refs += " <ref" + std::to_string(i) + "@example.org>";
  // References before the subject, so the subject lies beyond the first 4 KB of the file
  md.put("box", 1, qu::test::message_text("after a long header", true, "References:" + refs + "\n"),
         true);
  md.put_msg("box", 2, "short", true);
  ASSERT_GT(refs.size(), 4096u);
  ASSERT_EQ(md.open(), 0);
  folder_rec* box = get_mh_folder_by_name("box");
  box->status &= ~FF_SHORT_HEADERS;
  ASSERT_EQ(box->open(box, 0), 0);
  ASSERT_EQ(subjects(box), (std::vector<std::string>{"after a long header", "short"}));
  msg_rec* m = box->messages;
  EXPECT_TRUE(m->flags & MF_UNREAD);
  ASSERT_NE(m->header->from, nullptr);
  EXPECT_EQ(m->header->from->addr, "ann@example.org");
  // Finds the line end of the last header line. Two bytes further the body begins, so header_len
  // includes the blank line: a match at 100 would mean a length of 102.
  size_t body = qu::test::read_file(md.path("box/1")).find("\n\nbody");
  EXPECT_EQ(m->header->header_len, body + 2);
}

}  // namespace

// ---- closing every folder -----------------------------------------------------------------------
// Closing every folder at the end carries out moves and copies still scheduled between them,
// whichever order the folders have in the tables.

using qu::test::capture_sink;
using qu::test::exists;
using qu::test::mail_dir;

namespace {

TEST(CloseAllFolders, ScheduledMovesAndCopiesReachFoldersClosedBefore) {
  capture_sink sink;
  mail_dir md;
  md.put_msg("zzz", 1, "moving", true);
  md.put_msg("zzz", 2, "copied", true);
  ASSERT_EQ(md.open(), 0);
  folder_rec* src = get_mh_folder_by_name("zzz");
  ASSERT_NE(src, nullptr);
  int src_at = -1, inbox_at = -1;
  for (int i = 0; i < folders_num; ++i) {
    if (mailbox[i] == src) src_at = i;
    if (mailbox[i] == inbox) inbox_at = i;
  }
  // With the inbox behind the source, closing in table order would work without special care and
  // the test would prove nothing.
  ASSERT_LT(inbox_at, src_at) << "the destination must come first in the table";
  ASSERT_EQ(src->open(src, 0), 0);
  for (msg_rec* m = src->messages; m; m = m->next) {
    m->flags |= m->num == 1 ? MF_MOVE : MF_COPY;
    m->folder = inbox;
  }

  close_all_folders();

  EXPECT_FALSE(exists(md.path("zzz/1")));
  EXPECT_TRUE(exists(md.path("zzz/2")));
  ASSERT_TRUE(exists(md.path("inbox/1")));
  ASSERT_TRUE(exists(md.path("inbox/2")));
  // Checks the content too: the number alone would not show that the moved message came first and
  // the copied one second.
  EXPECT_NE(qu::test::read_file(md.path("inbox/1")).find("Subject: moving\n"), std::string::npos);
  EXPECT_NE(qu::test::read_file(md.path("inbox/2")).find("Subject: copied\n"), std::string::npos);
}

}  // namespace

// ---- emptying a folder with scheduled operations ------------------------------------------------
// Emptying a folder first carries out what was scheduled for its messages; a message whose move
// to another folder did not happen is not removed with the rest.

using qu::test::capture_sink;
using qu::test::exists;
using qu::test::mail_dir;

namespace {

// Global because the hook is a plain function; it has to be set to 0 before each use.
int g_passes = 0;
// Abort pressed once, on the first pass of the event loop.
void abort_once(void*) {
  // Later passes leave the flag alone, so once it has been cleared it stays clear, and the
  // emptying could go on to delete a message whose move was cut short.
  if (++g_passes == 1) abortbutton = 1;
}

TEST(EmptyFolder, AMoveThatDidNotHappenKeepsItsMessage) {
  struct {
    const char* name;
    bool destination_full;  // else Abort is pressed once while the move is due
  } cases[] = {{"destination full", true}, {"abort pressed once", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture_sink sink;
    mail_dir md;
    md.put_msg("box", 1, "to keep elsewhere", true);
    md.put_msg("box", 2, "to go", true);
    mkdir(md.path("dest").c_str(), 0700);
    if (c.destination_full)
      for (int i = 1; i <= MAX_MSG_IN_FOLDER; ++i)
        md.tmp.write("Mail/dest/" + std::to_string(i), "x");
    // Opened after the destination was filled, so its count already stands at the limit when the
    // move is tried.
    ASSERT_EQ(md.open(), 0);
    folder_rec* box = get_mh_folder_by_name("box");
    folder_rec* dest = get_mh_folder_by_name("dest");
    ASSERT_EQ(box->open(box, 0), 0);
    msg_rec* keep = box->messages;
    ASSERT_NE(keep, nullptr);
    // Makes sure the record that gets the move is the one whose file is checked at the end.
    ASSERT_EQ(keep->num, 1);
    keep->flags |= MF_MOVE;
    keep->folder = dest;

    g_passes = 0;
    if (!c.destination_full) qu::the_core_loop().set_pass_hook(abort_once, nullptr);
    // No update is called first: emptying has to deal with the scheduled move itself and report
    // its failure.
    int r = box->empty(box);
    qu::the_core_loop().set_pass_hook(nullptr, nullptr);
    abortbutton = 0;

    EXPECT_EQ(r, -1);
    EXPECT_TRUE(exists(md.path("box/1"))) << "neither moved nor kept: lost";
  }
}

}  // namespace

// ---- deleting a folder keeps other mail ---------------------------------------------------------
// Deleting a folder leaves all other mail where it was: when its emptying is stopped half way,
// and when messages of other folders are still scheduled to go into it.

using qu::test::capture_sink;
using qu::test::exists;
using qu::test::mail_dir;

namespace {

TEST(DeleteFolder, AbortWhileEmptyingKeepsTheFolderAndItsMail) {
  capture_sink sink;
  mail_dir md;
  for (int i = 1; i <= 3; ++i) md.put_msg("old", i, "m" + std::to_string(i), true);
  md.tmp.write("Mail/old/notes", "kept");
  ASSERT_EQ(md.open(), 0);
  folder_rec* old = get_mh_folder_by_name("old");
  ASSERT_NE(old, nullptr);
  // Remembered to show that the failed deletion did not take the folder out of the tables.
  int before = folders_num;

  // Unlike abort_once, this hook sets the flag again on later passes, like a button that is held
  // down.
  qu::the_core_loop().set_pass_hook([](void*) { abortbutton = 1; }, nullptr);
  int r = old->fdelete(old);
  qu::the_core_loop().set_pass_hook(nullptr, nullptr);
  abortbutton = 0;

  EXPECT_EQ(r, -1);
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(exists(md.path("old/" + std::to_string(i)))) << i;
  EXPECT_TRUE(exists(md.path("old/notes")));
  EXPECT_EQ(get_mh_folder_by_name("old"), old);
  EXPECT_EQ(folders_num, before);
  // The count in memory must still agree with the three files on disk.
  EXPECT_EQ(old->num_msg, 3);
}

TEST(DeleteFolder, MovesAndCopiesScheduledIntoItStayInTheirFolder) {
  capture_sink sink;
  mail_dir md;
  md.put_msg("box", 1, "to move", true);
  md.put_msg("box", 2, "to copy", true);
  ASSERT_EQ(md.open(), 0);
  mkdir(md.path("gone").c_str(), 0700);
  folder_rec* gone = create_mh_folder(nullptr, "gone");
  ASSERT_NE(gone, nullptr);
  folder_rec* box = get_mh_folder_by_name("box");
  ASSERT_EQ(box->open(box, 0), 0);
  ASSERT_NE(box->messages, nullptr);
  ASSERT_NE(box->messages->next, nullptr);
  msg_rec* moving = box->messages;
  msg_rec* copying = box->messages->next;
  // Both records belong to the open box folder, so deleting the destination has to look through
  // the lists of other folders to find them.
  moving->flags |= MF_MOVE;
  moving->folder = gone;
  copying->flags |= MF_COPY;
  copying->folder = gone;

  ASSERT_EQ(gone->fdelete(gone), 0);
  // A pointer left on the deleted folder would be followed by the next update.
  EXPECT_EQ(moving->folder, box);
  EXPECT_EQ(copying->folder, box);
  EXPECT_FALSE(moving->flags & (MF_MOVE | MF_COPY));
  EXPECT_FALSE(copying->flags & (MF_MOVE | MF_COPY));
  // Nothing is scheduled any more, so the update succeeds without touching the files.
  EXPECT_EQ(box->update(box), 0);
  EXPECT_TRUE(exists(md.path("box/1")));
  EXPECT_TRUE(exists(md.path("box/2")));
  EXPECT_FALSE(exists(md.path("gone")));
}

}  // namespace
