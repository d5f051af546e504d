// Building the folder tables from a mail directory, folder names and paths, creating folders
// with each refusal, counting messages and read state, numbering new messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "maildir_support.h"

using qu::test::capture_sink;
using qu::test::exists;
using qu::test::mail_dir;

namespace {

// Reads only mailbox, the table of visible folders, in table order. Hidden folders are kept in
// hidden_mailbox, so .ftemp cannot show up in a list made here.
std::vector<std::string> table_names() {
  std::vector<std::string> r;
  for (int i = 0; i < folders_num; ++i) r.push_back(get_folder_name(mailbox[i]));
  return r;
}

TEST(OpenAllFolders, SystemFoldersFirstThenTheFoldersFound) {
  capture_sink sink;
  mail_dir md;
  mkdir(md.path("work").c_str(), 0700);
  mkdir(md.path("x").c_str(), 0700);         // one character: not picked up
  mkdir(md.path(".private").c_str(), 0700);  // hidden: not picked up
  // Neither this name nor the plain file written next reaches the expected table: a blank rules a
  // name out at start-up, and only directories are taken as folders.
  mkdir(md.path("has blank").c_str(), 0700);
  md.tmp.write("Mail/notes", "a plain file");
  md.put_msg("lists", 1, "hello", true);

  ASSERT_EQ(md.open(), 0);
  // The six system folders come in a fixed order, whatever the directory holds. The found folders
  // follow by name: lists stands before work although work was made first.
  EXPECT_EQ(table_names(), (std::vector<std::string>{"inbox", "outbox", "trash", "sent_mail",
                                                       "draft", "template", "lists", "work"}));
  EXPECT_STREQ(mailbox_path, md.mail.c_str());
  struct row {
    folder_rec* f;
    const char* name;
    unsigned flags;
  } rows[] = {
      {inbox, "inbox", FF_SYSTEM | FF_NOINFERIORS | FF_SHORT_HEADERS},
      {outbox, "outbox", FF_SYSTEM | FF_NOINFERIORS},
      {trash, "trash", FF_SYSTEM | FF_TRASH},
      {sentm, "sent_mail", FF_SYSTEM | FF_NOINFERIORS},
      {draft, "draft", FF_SYSTEM | FF_NOINFERIORS},
      {templ, "template", FF_SYSTEM | FF_NOINFERIORS},
      {ftemp, ".ftemp", FF_SYSTEM | FF_NOINFERIORS | FF_HIDDEN},
  };
  for (const row& r : rows) {
    ASSERT_NE(r.f, nullptr) << r.name;
    EXPECT_STREQ(get_folder_name(r.f), r.name);
    // The three masked bits are left out of the comparison. Every other bit must match exactly, so
    // a flag too many fails here just as a missing one does.
    EXPECT_EQ(r.f->status & ~(F_MH | FF_OPENED | FF_SORTED), r.flags) << r.name;
    EXPECT_TRUE(exists(md.path(r.name))) << r.name;
  }
  EXPECT_EQ(hidden_folders_num, 1);
  EXPECT_EQ(hidden_mailbox[0], ftemp);
  EXPECT_TRUE(ftemp->status & FF_OPENED);
  folder_rec* lists = get_mh_folder_by_name("lists");
  ASSERT_NE(lists, nullptr);
  EXPECT_TRUE(lists->status & FF_SHORT_HEADERS);
  EXPECT_EQ(lists->num_msg, 1);
  EXPECT_EQ(lists->unread_num, 1);
  EXPECT_EQ(lists->sname, "lists");

  // the one-character name is refused at start-up but accepted when asked for
  folder_rec* x = create_mh_folder(nullptr, "x");
  // The directory x is already on disk but has no entry in the tables, so creating it takes over
  // the existing directory without a warning. A name that is already in the tables is refused
  // instead, as inbox is in RefusesBadNamesWithTheirReason.
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->fold_path, md.path("x"));
  EXPECT_TRUE(sink.of_kind(MSG_WARN).empty());
}

TEST(OpenAllFolders, MissingMailDirectoryIsCreatedAndReported) {
  capture_sink sink;
  mail_dir md;
  std::string fresh = md.tmp.path() + "/NewMail";
  // This start calls open_all_folders directly instead of md.open(), so the test sets the
  // configuration directory itself beforehand.
  set_folders_conf_dir(md.conf.c_str());
  ASSERT_EQ(open_all_folders(fresh.c_str()), 0);
  EXPECT_TRUE(sink.has(MSG_MSG, "Created " + fresh));
  EXPECT_TRUE(exists(fresh + "/inbox"));
  EXPECT_TRUE(exists(fresh + "/.ftemp"));

  // a mail directory that cannot be made fails start-up with a warning
  std::string blocked = md.tmp.write("blocker", "file") + "/Mail";
  sink.clear();
  // The parent of this path is a plain file, so mkdir cannot succeed. The start has to return -1
  // and not carry on without a mail directory.
  EXPECT_EQ(open_all_folders(blocked.c_str()), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "mkdir failed"));
}

TEST(RescanFolder, CountsMessageFilesAndTheirReadState) {
  capture_sink sink;
  mail_dir md;
  md.put_msg("box", 1, "a", true);
  md.put_msg("box", 2, "b", false);
  md.put_msg("box", 3, "c", true);
  md.put_msg("box", 9999, "d", false);
  md.put_msg("box", 12345, "five digits: not a message", true);
  md.tmp.write("Mail/box/1a", "not a message");
  md.tmp.write("Mail/box/,4", "an MH tool's deleted message");
  mkdir(md.path("box/77").c_str(), 0700);  // numbered, but a directory
  ASSERT_EQ(md.open(), 0);
  folder_rec* box = get_mh_folder_by_name("box");
  ASSERT_NE(box, nullptr);
  // Counted are 1, 2, 3 and 9999. The name 12345 is too long, 1a and ,4 are not plain numbers, and
  // 77 is a directory. Of the four, 1 and 3 are unread.
  EXPECT_EQ(box->num_msg, 4);
  EXPECT_EQ(box->unread_num, 2);

  qu::test::set_read_state(md.path("box/1"), false);
  // A rescan counts afresh from the files and does not add to the old totals: with message 1 now
  // read, only 3 is left unread.
  ASSERT_EQ(box->rescan(box), 0);
  EXPECT_EQ(box->unread_num, 1);

  // Leading zeros are accepted as long as the name stays within four digits. The result 0 means
  // "not a message", so 0 cannot serve as a message number.
  EXPECT_EQ(message_file_number("0012"), 12);
  EXPECT_EQ(message_file_number("12345"), 0);
  EXPECT_EQ(message_file_number(""), 0);
  EXPECT_EQ(message_file_number("1a"), 0);
}

TEST(RescanFolder, StopsAtTheFolderLimitAndCachesLargeFolders) {
  capture_sink sink;
  mail_dir md;
  mkdir(md.path("big").c_str(), 0700);
  for (int i = 1; i <= 3000; ++i) md.tmp.write("Mail/big/" + std::to_string(i), "x");
  // The two folders sit on either side of the caching threshold: 513 messages get the cache mark
  // and a .cache directory on disk, 512 do not.
  for (int i = 1; i <= 513; ++i) md.tmp.write("Mail/cached/" + std::to_string(i), "x");
  for (int i = 1; i <= 512; ++i) md.tmp.write("Mail/plain/" + std::to_string(i), "x");
  ASSERT_EQ(md.open(), 0);
  EXPECT_EQ(get_mh_folder_by_name("big")->num_msg, MAX_MSG_IN_FOLDER);
  EXPECT_TRUE(get_mh_folder_by_name("cached")->status & FF_CACHED);
  EXPECT_TRUE(exists(md.path("cached/.cache")));
  EXPECT_FALSE(get_mh_folder_by_name("plain")->status & FF_CACHED);
}

// The folder opened right after start-up is counted by its opening only: the same counts (and
// the cache mark of a large folder) as a start that counts it twice, and the others counted.
TEST(OpenAllFolders, TheFolderOpenedNextIsCountedByItsOpening) {
  capture_sink sink;
  mail_dir md;
  // Every third message is unread, which gives 520 / 3 = 173 unread, rounded down. The total is
  // above 512, so the folder also qualifies for the cache mark.
  for (int i = 1; i <= 520; ++i) md.put_msg("inbox", i, "m" + std::to_string(i), i % 3 == 0);
  md.put_msg("work", 1, "w1", true);
  md.put_msg("work", 2, "w2", false);

  ASSERT_EQ(md.open(), 0);
  const int num = inbox->num_msg, unread = inbox->unread_num;
  ASSERT_EQ(num, 520);
  ASSERT_EQ(unread, 173);
  close_all_folders();

  set_folders_conf_dir(md.conf.c_str());
  // The second argument names the folder that is about to be opened. Its count is skipped here, so
  // a zero in num_msg means "not counted yet" and not "empty" until open has run.
  ASSERT_EQ(open_all_folders(md.mail.c_str(), "inbox"), 0);
  EXPECT_EQ(inbox->num_msg, 0) << "counted before its opening";
  EXPECT_FALSE(inbox->status & FF_CACHED);
  folder_rec* work = get_mh_folder_by_name("work");
  ASSERT_NE(work, nullptr);
  EXPECT_EQ(work->num_msg, 2);
  EXPECT_EQ(work->unread_num, 1);
  // Opening has to supply all that the skipped count would have set: the number of messages, the
  // number unread and FF_CACHED.
  ASSERT_EQ(inbox->open(inbox, 0), 0);
  EXPECT_EQ(inbox->num_msg, num);
  EXPECT_EQ(inbox->unread_num, unread);
  EXPECT_TRUE(inbox->status & FF_CACHED);
  close_all_folders();

  // only during that start: a later start counts every folder again
  ASSERT_EQ(open_all_folders(md.mail.c_str()), 0);
  // Inbox has not been opened since this start, so its count can only come from the start itself.
  // The name passed to the earlier start must not linger.
  EXPECT_EQ(inbox->num_msg, num);
  EXPECT_TRUE(sink.of_kind(MSG_WARN).empty());
}

TEST(RescanFolder, UnreadableDirectoryFails) {
  capture_sink sink;
  mail_dir md;
  ASSERT_EQ(md.open(), 0);
  folder_rec* f = create_mh_folder(nullptr, "gone");
  ASSERT_NE(f, nullptr);
  // The directory goes while its folder record stays in the tables. The rescan must report this
  // and return -1, not pass the folder off as an empty one.
  rmdir(f->fold_path.c_str());
  EXPECT_EQ(f->rescan(f), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Can not read from\n" + f->fold_path));
}

TEST(CreateFolder, RefusesBadNamesWithTheirReason) {
  capture_sink sink;
  mail_dir md;
  ASSERT_EQ(md.open(), 0);
  struct row {
    const char* name;
    std::string text;
  } rows[] = {
      {"", "Invalid folder name "},
      {"seventeen-chars-x", "Invalid folder name seventeen-chars-x"},
      {".", "Invalid folder name ."},
      {"..", "Invalid folder name .."},
      {"a/b", "folder name can not contain /"},
      {"a b", "Invalid character in folder name"},
      {"tab\there", "Invalid character in folder name"},
      {"del\x7f", "Invalid character in folder name"},
      {"inbox", "Folder already exists\n" + md.path("inbox")},
  };
  int before = folders_num;
  for (const row& r : rows) {
    sink.clear();
    EXPECT_EQ(create_mh_folder(nullptr, r.name), nullptr) << r.name;
    auto w = sink.of_kind(MSG_WARN);
    // One refusal gives exactly one warning, so checking has to stop at the first rule a name
    // breaks.
    ASSERT_EQ(w.size(), 1u) << r.name;
    EXPECT_EQ(w[0].title, "create folder");
    EXPECT_EQ(w[0].text, r.text);
  }
  EXPECT_EQ(folders_num, before);
  EXPECT_EQ(create_mh_folder(nullptr, nullptr), nullptr);
  // This name has 16 characters, the longest accepted; the one with 17 is refused above.
  // Punctuation other than the slash is allowed, as the next name shows.
  ASSERT_NE(create_mh_folder(nullptr, "sixteen-chars-ok"), nullptr);
  ASSERT_NE(create_mh_folder(nullptr, "p!u#n$c%t"), nullptr);
}

TEST(CreateFolder, TablesHaveTheirLimits) {
  capture_sink sink;
  mail_dir md;
  ASSERT_EQ(md.open(), 0);
  // .ftemp is the first hidden folder
  for (int i = 1; i < MAX_HIDDEN_FOLDERS; ++i)
    ASSERT_NE(create_mh_folder(nullptr, (".h" + std::to_string(i)).c_str()), nullptr) << i;
  // With .ftemp in the first slot the loop adds seven folders, .h1 to .h7, which fills the table
  // of eight. The leading dot alone is enough to make a folder hidden.
  EXPECT_EQ(hidden_folders_num, 8);
  EXPECT_EQ(create_mh_folder(nullptr, ".ninth"), nullptr);
  EXPECT_TRUE(sink.has(MSG_WARN, "Can not have more then 8 hidden folders"));
  EXPECT_TRUE(hidden_mailbox[1]->status & FF_HIDDEN);
  // The limit is checked before anything is made on disk, so a refused folder leaves no stray
  // directory behind.
  EXPECT_FALSE(exists(md.path(".ninth")));

  // Each success raises folders_num, which both ends the loop and gives the next name: it starts
  // at 6 after the system folders, so the first is f6. A failed creation leaves the test through
  // the ASSERT and cannot loop forever.
  while (folders_num < MAX_FOLDERS)
    ASSERT_NE(create_mh_folder(nullptr, ("f" + std::to_string(folders_num)).c_str()), nullptr);
  sink.clear();
  EXPECT_EQ(create_mh_folder(nullptr, "onemore"), nullptr);
  EXPECT_TRUE(sink.has(MSG_WARN, "Can not have more then 127 folders"));
  EXPECT_FALSE(exists(md.path("onemore")));
}

TEST(CreateFolder, APlainFileInTheWayIsSavedOnlyWhenTheUserAgrees) {
  capture_sink sink;
  mail_dir md;
  ASSERT_EQ(md.open(), 0);
  std::string p = md.tmp.write("Mail/notes", "my notes");
  // The answer has to be set before the call, because the question is asked while create_mh_folder
  // runs. Here 0 declines, and the file must keep its name and contents.
  sink.answer(0);
  EXPECT_EQ(create_mh_folder(nullptr, "notes"), nullptr);
  EXPECT_EQ(qu::test::read_file(p), "my notes");
  EXPECT_TRUE(sink.has(MSG_QUEST, p + " is not a directory, save it?"));

  // An earlier backup does not stop the saving: its contents are replaced by those of the file
  // being moved out of the way.
  md.tmp.write("Mail/notes.bak", "an older backup");
  sink.answer(1);
  folder_rec* f = create_mh_folder(nullptr, "notes");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(qu::test::read_file(p + ".bak"), "my notes");
  EXPECT_TRUE(sink.has(MSG_MSG, "was saved to " + p + ".bak"));
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(FolderNames, PathsAndShortNames) {
  struct row {
    const char* path;
    const char* dir;
    const char* name;
  } rows[] = {
      {"/a/b/c", "/a/b", "c"},
      {"c", ".", "c"},
      {"/a/b/", "/a/b", ""},
      {"/top", "", "top"},
  };
  // The split is at the last slash and the slash itself is dropped, so "/top" has an empty
  // directory part, not "/". A path without a slash lies in ".".
  for (const row& r : rows) {
    EXPECT_STREQ(dir_path(r.path), r.dir) << r.path;
    EXPECT_STREQ(name_path(r.path), r.name) << r.path;
  }
  EXPECT_STREQ(name_path(nullptr), ".");
  folder_rec f;
  f.fold_path = "/m/inbox";
  EXPECT_STREQ(get_folder_name(&f), "inbox");
  f.fold_path = "/m/odd/";
  // The part after the last slash would be empty here, so the whole path is returned and the
  // folder still has a name to show.
  EXPECT_STREQ(get_folder_name(&f), "/m/odd/") << "a path ending in '/' is its own name";
  EXPECT_STREQ(get_folder_full_name(nullptr), "noname");
}

TEST(FolderNames, SameLastComponentListedByPath) {
  capture_sink sink;
  mail_dir md;
  ASSERT_EQ(md.open(), 0);
  // two folders "proj" in different directories with full paths over 31 characters
  std::string d1 = md.tmp.path() + "/one-long-directory-name";
  std::string d2 = md.tmp.path() + "/another-long-directory";
  mkdir(d1.c_str(), 0700);
  mkdir(d2.c_str(), 0700);
  // The first argument is the parent directory; null stands for the mail directory. Two folders
  // may share the name proj because their full paths differ.
  folder_rec* a = create_mh_folder(d1.c_str(), "proj");
  folder_rec* b = create_mh_folder(d2.c_str(), "proj");
  ASSERT_TRUE(a && b);
  // The expected value starts at size() - 32. For a shorter path that unsigned subtraction would
  // wrap and substr would throw. A path of 40 characters, for example, is listed from position 8
  // on.
  ASSERT_GT(a->fold_path.size(), 31u);
  EXPECT_EQ(a->sname, a->fold_path.substr(a->fold_path.size() - 32));
  EXPECT_EQ(b->sname, b->fold_path.substr(b->fold_path.size() - 32));
  EXPECT_EQ(inbox->sname, "inbox");

  // A folder is found by its bare name, by that name after "#mh/", or by its full path. Hidden
  // folders are found too. Empty, null, overlong and unknown names give null.
  EXPECT_EQ(get_folder_by_name("inbox"), inbox);
  EXPECT_EQ(get_folder_by_name("#mh/inbox"), inbox);
  EXPECT_EQ(get_folder_by_name(a->fold_path.c_str()), a);
  EXPECT_EQ(get_folder_by_name("#imap/INBOX"), nullptr);
  EXPECT_EQ(get_folder_by_name(".ftemp"), ftemp);
  EXPECT_EQ(get_folder_by_name(""), nullptr);
  EXPECT_EQ(get_folder_by_name(nullptr), nullptr);
  EXPECT_EQ(get_folder_by_name(std::string(256, 'a').c_str()), nullptr);
  EXPECT_EQ(get_mh_folder_by_name("seventeen-chars-x"), nullptr);
  EXPECT_STREQ(get_folder_full_name(inbox), "inbox");
}

TEST(Numbering, FirstFreeNumberByProbes) {
  capture_sink sink;
  mail_dir md;
  ASSERT_EQ(md.open(), 0);
  folder_rec* f = create_mh_folder(nullptr, "nums");
  ASSERT_NE(f, nullptr);
  // The files are written straight to disk without telling the folder record, so get_new_name has
  // to look at the directory to see which numbers are taken.
  auto fill = [&](std::initializer_list<long> nums) {
    for (long n : nums) md.tmp.write("Mail/nums/" + std::to_string(n), "x");
  };
  auto clear = [&] {
    for (long n = 1; n <= MAX_MSG_IN_FOLDER; ++n) unlink(md.path("nums/" + std::to_string(n)).c_str());
  };
  EXPECT_EQ(get_new_name(f), 1) << "empty folder";
  fill({2, 3, 11});
  // The call before returned 1 but made no file, so 1 is still free. The number after it, 2, is
  // now taken, which sends the search back to the lowest gap.
  EXPECT_EQ(get_new_name(f), 1);
  clear();
  fill({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  EXPECT_EQ(get_new_name(f), 12) << "probes 1 and 11 taken, 21 free";
  clear();
  for (long n = 1; n <= 2046; ++n) fill({n});
  // Probes go up in steps of ten, and the last one within the limit, 2041, is taken. The search
  // must still cover the numbers after it to reach 2047.
  EXPECT_EQ(get_new_name(f), 2047) << "the last number of a full folder is reachable";
  fill({2047});
  EXPECT_EQ(get_new_name(f), -1);
  EXPECT_EQ(get_new_name(nullptr), -1);
}

TEST(Numbering, FilingInARowContinuesAfterTheLastNumberHandedOut) {
  // A retrieval files messages one after the other: each number follows the last one, and a
  // number taken meanwhile by someone else is never handed out.
  capture_sink sink;
  mail_dir md;
  ASSERT_EQ(md.open(), 0);
  folder_rec* f = create_mh_folder(nullptr, "row");
  ASSERT_NE(f, nullptr);
  // Handing out a number creates nothing. The caller has to write the file, and only then does the
  // number count as taken.
  auto take = [&](long n) { md.tmp.write("Mail/row/" + std::to_string(n), "x"); };
  for (long want = 1; want <= 3; ++want) {
    long n = get_new_name(f);
    EXPECT_EQ(n, want);
    take(n);
  }
  take(4);  // another program filed a message meanwhile
  // The last number handed out was 3 and 4 is now taken. Of the probes 1 is taken and 11 is free,
  // and the lowest free number between them is 5.
  EXPECT_EQ(get_new_name(f), 5);
  take(5);
  unlink(md.path("row/2").c_str());
  // Number 2 is free again, but 6 directly follows the last number handed out and is free, so the
  // gap is left alone and the messages stay in order.
  EXPECT_EQ(get_new_name(f), 6) << "continues in arrival order";
  take(6);
  take(7);
  take(8);
  // With the next number taken the probe finds the lowest free one again.
  folder_rec* other = create_mh_folder(nullptr, "other");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(get_new_name(other), 1);
  // The last number given out for this folder was 6, and 7 is taken. Probing finds 1 taken and 11
  // free, and the gap left at 2 is the lowest number between them.
  EXPECT_EQ(get_new_name(f), 2);
}

TEST(Counting, TotalUnreadLeavesOutTrashAndUncountedFolders) {
  capture_sink sink;
  mail_dir md;
  md.put_msg("inbox", 1, "a", true);
  md.put_msg("trash", 1, "b", true);
  md.put_msg("quiet", 1, "c", true);
  md.put_msg("loud", 1, "d", true);
  md.put_msg("loud", 2, "e", true);
  ASSERT_EQ(md.open(), 0);
  // The flag is set after the folders were counted, so it has to be looked at when the total is
  // added up. Inbox gives 1 and loud 2, which makes 3.
  get_mh_folder_by_name("quiet")->status |= FF_NO_UNREAD_COUNT;
  EXPECT_EQ(get_total_unread(), 3);
}

TEST(Counting, UnreadMessageOfAnyFolder) {
  capture_sink sink;
  mail_dir md;
  md.put_msg("inbox", 1, "read", false);
  md.put_msg("trash", 1, "in trash", true);
  md.put_msg("later", 4, "the unread one", true);
  ASSERT_EQ(md.open(), 0);
  // Inbox holds only a read message and trash does not count, so the search has to go on to later,
  // a folder this test has not opened, and return a record with its header filled in.
  msg_rec* m = get_unread_msg();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->header->subject, "the unread one");
  EXPECT_EQ(m->folder, get_mh_folder_by_name("later"));
}

}  // namespace
