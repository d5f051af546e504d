/*
 * Exercises moving, copying, deleting and creating message files, checking both the files on disk
 * and the records that describe them. Most tests write a file into a source folder, read it with
 * get_message, link the record by hand, call one operation and then compare files, lists,
 * counters, flags and captured warnings. The main fixture points the global trash folder at its
 * own for the length of a test. The later parts run a scheduled copy and send through the folders'
 * update functions, and repeat moves between two file systems, skipping where the machine offers
 * no second one.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "config/cfgfile.h"
#include "store/fmail_private.h"
#include "store/folders.h"
#include "store/store.h"
#include "store_test_util.h"
#include <vector>
#include "maildir_support.h"
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <cstdlib>
#include <filesystem>

namespace {

using qu::test::capture_sink;
using qu::test::msg_ptr;
using qu::test::read_file;
using qu::test::temp_dir;

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// An access time later than the modification time marks a message as read; equal times count as
// unread. Both fields hold whole seconds, so a smaller difference within one second does not show.
bool read_by_times(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_atime > st.st_mtime;
}

// Status 0002 carries the unread bit: put() counts such a message as unread, and clearing
// MF_UNREAD turns the line into 0000 when it is next written.
const char* const kMsg =
    "From: A <a@example.com>\nSubject: moving\nQUENDAstatus: 0002\n\nthe body\n";

// Two folders in one mail directory, with the trash folder set up.
struct MoveTest : ::testing::Test {
  capture_sink sink;
  temp_dir root;
  folder_rec src, dst, trash_folder;
  // Initialised before the constructor body runs, so it holds the global pointer as it was before
  // the fixture replaces it.
  folder_rec* old_trash = trash;
  MoveTest() {
    // The first entry spells out std::pair so that the element type can be deduced; the bare
    // braces after it convert to that type.
    for (auto [f, name] : {std::pair{&src, "inbox"}, {&dst, "archive"}, {&trash_folder, "trash"}}) {
      ::mkdir(root.file(name).c_str(), 0700);
      f->fold_path = root.file(name);
      f->sname = name;
      f->status = F_MH;
      f->move = move_to_folder;
      // copy_to_folder returns a record or null, while the folder's copy hook returns a status, so
      // the result is turned into 0 or -1.
      f->copy = [](msg_rec* m, folder_rec* d) { return copy_to_folder(m, d) ? 0 : -1; };
    }
    trash_folder.status |= FF_TRASH;
    // delete_message depends on this global: with it set to null, DeleteRefusals expects a
    // refusal.
    trash = &trash_folder;
  }
  // Frees whatever records are still linked. The list head moves on before the record is
  // discarded, because its next pointer cannot be read afterwards. The global trash pointer must
  // go back, since trash_folder dies with the fixture.
  ~MoveTest() override {
    for (folder_rec* f : {&src, &dst, &trash_folder})
      while (msg_rec* m = f->messages) {
        f->messages = m->next;
        discard_message(m);
      }
    trash = old_trash;
  }
  std::string in(folder_rec& f, long n) { return f.fold_path + "/" + std::to_string(n); }
  // A message file in the source folder, read and linked into its list.
  msg_rec* put(long n, const char* text = kMsg) {
    root.write(std::string("inbox/") + std::to_string(n), text);
    msg_rec* m = get_message(n, &src);
    EXPECT_TRUE(m);
    // get_message neither links nor counts the record, so both are done here. Without the counts,
    // a check such as src.num_msg falling back to 0 after a move would start from a wrong value.
    m->next = src.messages;
    src.messages = m;
    src.num_msg++;
    if (m->flags & MF_UNREAD) src.unread_num++;
    return m;
  }
};

// The result is not always the highest number plus one, nor always the lowest gap: {2, 3, 11}
// gives 1, as 1 is free, while {1, 5, 11} gives 12 although 2 is free. Each case gets a fresh
// directory and folder record, so no case sees the files of another.
TEST_F(MoveTest, NumberingFindsTheFirstFreeNumber) {
  struct {
    std::vector<int> present;
    long want;
  } cases[] = {{{}, 1},
               {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 12},
               {{2, 3, 11}, 1},
               {{1, 5, 11}, 12}};  // a gap below a taken probe is not reused
  for (auto& c : cases) {
    temp_dir d;
    folder_rec f = qu::test::make_folder(d);
    for (int n : c.present) d.write(std::to_string(n), "x");
    EXPECT_EQ(get_new_name(&f), c.want);
  }
}

// An unmodified message must arrive byte for byte, so the text is read before the move takes the
// file away. The unread count travels with it: src drops from 1 to 0 and dst rises from 0 to 1.
TEST_F(MoveTest, MoveRenamesTheFileAndCountsIt) {
  msg_rec* m = put(1);
  std::string before = read_file(in(src, 1));
  ASSERT_EQ(move_to_folder(m, &dst), 0);  // dst is not open: the record is released
  EXPECT_FALSE(exists(in(src, 1)));
  EXPECT_EQ(read_file(in(dst, 1)), before);
  EXPECT_FALSE(read_by_times(in(dst, 1)));  // still unread
  EXPECT_EQ(src.messages, nullptr);
  EXPECT_EQ(src.num_msg, 0);
  EXPECT_EQ(src.unread_num, 0);
  EXPECT_EQ(dst.num_msg, 1);
  EXPECT_EQ(dst.unread_num, 1);
  EXPECT_TRUE(sink.entries.empty());
}

// The new number comes from the target folder, not the source: message 3 becomes 2 because
// archive/1 is taken. The same record is relinked, with its number, uid and folder updated.
TEST_F(MoveTest, MoveIntoAnOpenFolderKeepsTheRecord) {
  dst.status |= FF_OPENED;
  root.write("archive/1", "taken");
  msg_rec* m = put(3);
  // Only the record changes here; the file still says 0002. The move has to bring the status line
  // to 0000 and set the times to match.
  m->flags &= ~MF_UNREAD;
  ASSERT_EQ(move_to_folder(m, &dst), 0);
  ASSERT_EQ(dst.messages, m);
  EXPECT_EQ(m->folder, &dst);
  EXPECT_EQ(m->num, 2);
  EXPECT_EQ(m->msg_uid, 2);
  EXPECT_EQ(read_file(in(dst, 2)).find("QUENDAstatus: 0000\n") != std::string::npos, true);
  EXPECT_TRUE(read_by_times(in(dst, 2)));
  EXPECT_EQ(read_file(in(dst, 1)), "taken");
}

TEST_F(MoveTest, ModifiedMessageIsWrittenAfreshThenTheOldFileGoes) {
  msg_rec* m = put(1);
  replace_field(m, "X-Note", "changed");
  // The new field exists only in the record. This flag makes the move write the message from the
  // record instead of passing the old file on unchanged.
  m->flags |= MF_MODIFIED;
  ASSERT_EQ(move_to_folder(m, &dst), 0);
  EXPECT_FALSE(exists(in(src, 1)));
  std::string after = read_file(in(dst, 1));
  EXPECT_NE(after.find("X-Note: changed\n"), std::string::npos);
  // The first blank line ends the header, so skipping its two newlines leaves the body, which must
  // survive the rewritten header.
  EXPECT_EQ(after.substr(after.find("\n\n") + 2), "the body\n");
}

TEST_F(MoveTest, MoveIntoItsOwnFolderOnlyWritesTheStatus) {
  msg_rec* m = put(1);
  m->flags &= ~MF_UNREAD;
  ASSERT_EQ(move_to_folder(m, &src), 0);
  EXPECT_EQ(read_file(in(src, 1)),
            "From: A <a@example.com>\nSubject: moving\nQUENDAstatus: 0000\n\nthe body\n");
  EXPECT_EQ(src.messages, m);
  EXPECT_TRUE(read_by_times(in(src, 1)));
}

// Goes through the refusals one after another on the same message, so each must leave the record
// linked and the file in place for the next.
TEST_F(MoveTest, RefusedMovesLoseNothing) {
  msg_rec* m = put(1);
  m->flags |= MF_LOCKED | MF_MOVE;
  EXPECT_EQ(move_to_folder(m, &dst), -1);  // locked
  // The request flag is dropped even though the move was refused, so the message does not stay
  // scheduled for it.
  EXPECT_FALSE(m->flags & MF_MOVE);
  m->flags &= ~MF_LOCKED;
  folder_rec imap_folder;
  imap_folder.status = F_IMAP;
  EXPECT_EQ(move_to_folder(m, &imap_folder), -1);  // only into local folders
  // Only the counter is raised, as no files are needed to look full. A count equal to the limit is
  // already refused.
  dst.num_msg = MAX_MSG_IN_FOLDER;
  EXPECT_EQ(move_to_folder(m, &dst), -1);
  // Exactly one entry shows that the locked and the IMAP refusals before it were silent.
  ASSERT_EQ(sink.entries.size(), 1u);
  EXPECT_EQ(sink.entries[0].title, "move");
  EXPECT_EQ(sink.entries[0].text, "Folder archive is full");
  EXPECT_TRUE(exists(in(src, 1)));
  EXPECT_EQ(src.messages, m);
  // the source file went missing behind the program's back
  dst.num_msg = 0;
  ::unlink(in(src, 1).c_str());
  // Drops the earlier report, so the warning checked next can only come from the missing file.
  sink.clear();
  EXPECT_EQ(move_to_folder(m, &dst), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Can not move message"));
}

// A closed folder gets the file and the counts but no record. Success is then reported by
// returning the source record itself, and null is left for failure.
TEST_F(MoveTest, CopyToAClosedFolderReturnsTheSource) {
  msg_rec* m = put(1);
  m->flags |= MF_COPY;
  EXPECT_EQ(copy_to_folder(m, &dst), m);
  EXPECT_FALSE(m->flags & MF_COPY);
  EXPECT_EQ(read_file(in(dst, 1)), read_file(in(src, 1)));
  EXPECT_EQ(dst.num_msg, 1);
  EXPECT_EQ(dst.unread_num, 1);
  EXPECT_EQ(src.num_msg, 1);
  EXPECT_EQ(dst.messages, nullptr);
}

TEST_F(MoveTest, CopyToAnOpenFolderReadsTheCopy) {
  // FF_SORTED is set so the test can see it cleared: a newly added message makes the old order
  // unreliable.
  dst.status |= FF_OPENED | FF_SORTED;
  msg_rec* m = put(1);
  m->flags |= MF_LOCKED | MF_MARKED;
  msg_rec* c = copy_to_folder(m, &dst);
  ASSERT_TRUE(c);
  ASSERT_NE(c, m);
  EXPECT_EQ(dst.messages, c);
  EXPECT_EQ(c->folder, &dst);
  // The copy takes over the flags except the lock, which belongs to the original record alone.
  EXPECT_EQ(c->flags, (m->flags & ~MF_LOCKED));
  EXPECT_FALSE(dst.status & FF_SORTED);
  EXPECT_EQ(c->header->subject, "moving");
}

TEST_F(MoveTest, CopyOfAModifiedMessageCarriesItsChanges) {
  msg_rec* m = put(1);
  m->flags |= MF_MODIFIED | MF_MARKED;
  add_field(m, "X-Edited", "1");
  ASSERT_EQ(copy_to_folder(m, &dst), m);
  std::string copy = read_file(in(dst, 1));
  EXPECT_NE(copy.find("X-Edited: 1\n"), std::string::npos);
  // The status is hexadecimal: the unread bit 2 plus 8 for MF_MARKED gives A. MF_MODIFIED leaves
  // no trace in it.
  EXPECT_NE(copy.find("QUENDAstatus: 000A\n"), std::string::npos);
  EXPECT_EQ(read_file(in(src, 1)), kMsg);  // the source is untouched
}

// Both failures return null, and the second must not leave an empty or partial file under the
// number it would have used.
TEST_F(MoveTest, CopyFailures) {
  msg_rec* m = put(1);
  dst.num_msg = MAX_MSG_IN_FOLDER + 1;
  EXPECT_EQ(copy_to_folder(m, &dst), nullptr);
  EXPECT_TRUE(sink.has(MSG_WARN, "Folder archive is full"));
  dst.num_msg = 0;
  sink.clear();
  ::unlink(in(src, 1).c_str());
  EXPECT_EQ(copy_to_folder(m, &dst), nullptr);
  ASSERT_FALSE(sink.entries.empty());
  EXPECT_EQ(sink.entries.back().title, "copy");
  EXPECT_EQ(sink.entries.back().text, "Can not access\n" + in(src, 1));
  EXPECT_FALSE(exists(in(dst, 1)));
}

// Three routes: into the trash, permanently by the message's own flag, and permanently because the
// source folder has FF_NOTRASH. The trash count stays at 1 from the first delete, and src ends at
// 0 after three additions and three removals.
TEST_F(MoveTest, DeleteGoesToTrashOrIsPermanent) {
  msg_rec* m = put(1);
  ASSERT_EQ(delete_message(m), 0);
  EXPECT_FALSE(exists(in(src, 1)));
  EXPECT_TRUE(exists(in(trash_folder, 1)));
  EXPECT_EQ(trash_folder.num_msg, 1);

  msg_rec* p = put(2);
  p->flags |= MF_DELETE_PERMANENT;
  ASSERT_EQ(delete_message(p), 0);
  EXPECT_FALSE(exists(in(src, 2)));
  EXPECT_FALSE(exists(in(trash_folder, 2)));

  src.status |= FF_NOTRASH;
  msg_rec* n = put(3);
  ASSERT_EQ(delete_message(n), 0);
  EXPECT_FALSE(exists(in(src, 3)));
  EXPECT_EQ(trash_folder.num_msg, 1);
  EXPECT_EQ(src.num_msg, 0);
}

TEST_F(MoveTest, DeleteRefusals) {
  msg_rec* m = put(1);
  m->flags |= MF_LOCKED | MF_DELETE;
  EXPECT_EQ(delete_message(m), -1);
  EXPECT_FALSE(m->flags & MF_DELETE);
  EXPECT_TRUE(exists(in(src, 1)));
  m->flags &= ~MF_LOCKED;
  // The fixture's destructor puts the saved pointer back, so this needs no restoring here.
  trash = nullptr;  // no trash folder: nothing is removed
  EXPECT_EQ(delete_message(m), -1);
  EXPECT_TRUE(exists(in(src, 1)));
  EXPECT_TRUE(sink.has(MSG_WARN, "no trash folder"));
}

TEST_F(MoveTest, CreateMessageWritesTheNewHeader) {
  // Settings are global, so they are emptied before and after; otherwise values from another test
  // could change the expected header.
  cfg_free();
  b_putcfg_str(nullptr, "from", "Me Myself <me@example.com>");
  b_putcfg_str(nullptr, "organization", "The Org");
  b_putcfg_int(nullptr, "smtpbcc", 1);
  // A file without a record: src.num_msg is still 0, yet the new message must be number 2, so the
  // number has to come from the directory.
  root.write("inbox/1", "x");
  msg_rec* m = create_message(&src);
  cfg_free();
  ASSERT_TRUE(m);
  EXPECT_EQ(src.messages, m);
  EXPECT_EQ(src.num_msg, 1);
  EXPECT_EQ(m->num, 2);
  EXPECT_EQ(m->flags, MF_NEW | M_MH);
  std::string text = read_file(in(src, 2));
  // The date depends on the clock, so it is taken from the record and the rest of the text is
  // compared exactly.
  std::string date = find_field(m, "Date")->f_line;
  EXPECT_EQ(text, "Date: " + date +
                      "\n"
                      "MIME-Version: 1.0\n"
                      "Content-Type: text/plain; charset=us-ascii\n"
                      "Content-Transfer-Encoding: 8bit\n"
                      "Organization: The Org\n"
                      "QUENDAstatus: 0000\n"
                      "From: Me Myself <me@example.com>\n"
                      "Bcc: Me Myself <me@example.com>\n"
                      "\n");
  // There is no body yet, so the header length, closing blank line included, equals the whole
  // message length.
  EXPECT_EQ(m->header->header_len, text.size());
  EXPECT_EQ(m->msg_len, text.size());
  EXPECT_NEAR(static_cast<double>(m->header->snt_time), static_cast<double>(time(nullptr)), 5);
  EXPECT_EQ(get_date(date.c_str()), m->header->snt_time);
}

TEST_F(MoveTest, CreateMessageInAFullFolder) {
  src.num_msg = MAX_MSG_IN_FOLDER;
  EXPECT_EQ(create_message(&src), nullptr);
  ASSERT_EQ(sink.entries.size(), 1u);
  EXPECT_EQ(sink.entries[0].title, "Folder is full");
  EXPECT_EQ(sink.entries[0].text, "inbox");
  src.num_msg = 0;
  sink.clear();
  // Points the folder at a directory that does not exist, so opening the new file fails. No record
  // may be linked or counted then.
  src.fold_path = root.file("gone");
  EXPECT_EQ(create_message(&src), nullptr);
  EXPECT_TRUE(sink.has(MSG_WARN, "Can not open file " + root.file("gone") + "/1"));
  EXPECT_EQ(src.messages, nullptr);
  EXPECT_EQ(src.num_msg, 0);
}

// Both helpers return 1 on failure, not -1. do_move replaces an existing target, and a missing
// source leaves the target as it was for either helper.
TEST_F(MoveTest, DoMoveAndFastcopy) {
  std::string a = root.write("a", "content a"), b = root.write("b", "old b");
  EXPECT_EQ(do_move(a.c_str(), b.c_str()), 0);
  EXPECT_FALSE(exists(a));
  EXPECT_EQ(read_file(b), "content a");
  EXPECT_EQ(do_move(root.file("none").c_str(), b.c_str()), 1);
  EXPECT_TRUE(sink.has(MSG_WARN, "rename " + root.file("none") + " to " + b));
  EXPECT_EQ(read_file(b), "content a");

  struct stat st;
  ::chmod(b.c_str(), 0640);
  ::stat(b.c_str(), &st);
  std::string c = root.file("c");
  // The mode of the new file comes from the stat record passed in, here 0640.
  EXPECT_EQ(fastcopy(b.c_str(), c.c_str(), &st), 0);
  EXPECT_EQ(read_file(c), "content a");
  struct stat cs;
  ::stat(c.c_str(), &cs);
  EXPECT_EQ(cs.st_mode & 0777, 0640u);
  EXPECT_EQ(fastcopy(root.file("none").c_str(), c.c_str(), &st), 1);
  EXPECT_EQ(read_file(c), "content a");
}

}  // namespace

// ---- what a copy takes over from its original ---------------------------------------------------
// A copy is a message of its own: what was scheduled for the original (sending it, deleting or
// moving it) is not done a second time to the copy.

using qu::test::capture_sink;
using qu::test::mail_dir;

namespace {

// Global because record_send is installed as a plain function and has no object to keep its
// results in.
std::vector<std::string> g_sent;
int record_send(msg_rec* m) {
  g_sent.push_back(m->folder ? m->folder->sname : "?");
  return 0;
}

TEST(CopyToFolder, TheCopyDoesNotCarryTheOriginalsScheduledSend) {
  capture_sink sink;
  mail_dir md;
  md.put_msg("outbox", 1, "to send", false);
  mkdir(md.path("keep").c_str(), 0700);
  ASSERT_EQ(md.open(), 0);
  folder_rec* keep = get_mh_folder_by_name("keep");
  ASSERT_EQ(outbox->open(outbox, 0), 0);
  ASSERT_EQ(keep->open(keep, 0), 0);
  msg_rec* m = outbox->messages;
  ASSERT_NE(m, nullptr);
  m->flags |= MF_SEND | MF_COPY;
  // Schedules the copy: the record stays in the outbox list while its folder field names the
  // destination. The name recorded on sending must be outbox again, so the copy step has to set
  // this field back.
  m->folder = keep;

  g_sent.clear();
  set_send_function(record_send);
  outbox->update(outbox);  // makes the copy
  keep->update(keep);
  outbox->update(outbox);  // sends the original
  keep->update(keep);
  set_send_function(nullptr);

  ASSERT_NE(keep->messages, nullptr) << "the copy is in the open folder";
  EXPECT_FALSE(keep->messages->flags & MF_SEND);
  ASSERT_EQ(g_sent.size(), 1u) << "sent more than once";
  EXPECT_EQ(g_sent[0], "outbox");
}

}  // namespace

// ---- moves across file systems ------------------------------------------------------------------
// Moving message files between folders on different file systems, where a rename cannot do it
// and the file is copied and its source removed.

namespace {

using qu::test::capture_sink;
using qu::test::read_file;
using qu::test::temp_dir;

const char* const kCrossingMsg =
    "From: A <a@example.com>\nSubject: crossing\nQUENDAstatus: 0002\n\nthe body\n";

// A private directory on a memory file system, removed afterwards.
struct other_fs_dir {
  std::string path;
  other_fs_dir() {
    std::string t = "/dev/shm/quenda-test-XXXXXX";
    // mkdtemp replaces the X characters in the string's own buffer. On failure path stays empty,
    // which tells SetUp to skip and the destructor to remove nothing.
    if (::mkdtemp(t.data())) path = t;
  }
  ~other_fs_dir() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
};

// Sets or clears the immutable attribute of a directory (nothing can be removed from it, even
// by root); false where the file system does not support it.
bool set_immutable(const std::string& dir, bool on) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int attr = 0;
  // The present attributes are read first so that only the immutable bit changes. Setting it also
  // needs a privilege, so an ordinary user gets false here too.
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &attr) == 0;
  if (ok) {
    attr = on ? (attr | FS_IMMUTABLE_FL) : (attr & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &attr) == 0;
  }
  ::close(fd);
  return ok;
}

struct CrossFsMove : ::testing::Test {
  capture_sink sink;
  temp_dir root;
  other_fs_dir far;
  folder_rec src, dst;
  // The check sits in SetUp because a skip raised there keeps the test body from running. Equal
  // device numbers would mean a plain rename works and the copying path is never reached.
  void SetUp() override {
    struct stat a, b;
    if (far.path.empty() || ::stat(root.path().c_str(), &a) != 0 ||
        ::stat(far.path.c_str(), &b) != 0 || a.st_dev == b.st_dev)
      GTEST_SKIP() << "needs a second file system in /dev/shm";
    ::mkdir(root.file("inbox").c_str(), 0700);
    for (auto [f, path] : {std::pair{&src, root.file("inbox")}, {&dst, far.path}}) {
      f->fold_path = path;
      f->sname = f == &src ? "inbox" : "far";
      f->status = F_MH;
      f->move = move_to_folder;
    }
  }
  void TearDown() override {
    for (folder_rec* f : {&src, &dst})
      while (msg_rec* m = f->messages) {
        f->messages = m->next;
        discard_message(m);
      }
  }
  msg_rec* put(long n) {
    root.write("inbox/" + std::to_string(n), kCrossingMsg);
    msg_rec* m = get_message(n, &src);
    EXPECT_TRUE(m);
    m->next = src.messages;
    src.messages = m;
    src.num_msg++;
    return m;
  }
};

// Message 3 arrives as 1, the first number in the empty target, with its bytes unchanged.
TEST_F(CrossFsMove, CopiesThenRemovesTheSource) {
  msg_rec* m = put(3);
  ASSERT_EQ(move_to_folder(m, &dst), 0);
  EXPECT_FALSE(exists(root.file("inbox/3")));
  EXPECT_EQ(read_file(far.path + "/1"), kCrossingMsg);
  EXPECT_EQ(dst.num_msg, 1);
  EXPECT_EQ(src.messages, nullptr);
}

TEST_F(CrossFsMove, ASourceThatCannotBeRemovedLeavesNoSecondCopy) {
  // copied as it is across the file systems, and written afresh from its changed record
  for (bool modified : {false, true}) {
    SCOPED_TRACE(modified ? "modified" : "as it is");
    // A fresh sink for each round, so a warning from the first cannot satisfy the check in the
    // second.
    capture_sink local;
    msg_rec* m = put(3);
    if (modified) {
      m->header->subject = "changed";
      m->flags |= MF_MODIFIED;
    }
    // An immutable directory refuses the removal of its entries while the far one can still be
    // written, so the copy succeeds and only the last step fails.
    if (!set_immutable(root.file("inbox"), true)) GTEST_SKIP() << "no immutable attribute here";
    int r = move_to_folder(m, &dst);
    // Cleared before any check, since the temporary directory could not be removed otherwise.
    set_immutable(root.file("inbox"), false);
    EXPECT_EQ(r, -1);
    EXPECT_FALSE(local.of_kind(MSG_WARN).empty());
    EXPECT_EQ(read_file(root.file("inbox/3")), kCrossingMsg);
    EXPECT_FALSE(exists(far.path + "/1")) << "the message would be in both folders";
    // A failed move must undo the finished copy, count included, and leave the record in src with
    // its file untouched, even when the record was modified.
    EXPECT_EQ(dst.num_msg, 0);
    EXPECT_EQ(src.messages, m);
    EXPECT_EQ(m->folder, &src);
  }
}

}  // namespace
