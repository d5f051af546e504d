/*
 * Exercises message records that live as one numbered file each in a folder's directory. A test
 * writes such a file, loads it with get_message, changes flags, fields or body in the record, and
 * has an update call carry the change back; the file, its time stamps and a second load then show
 * what was stored. The read state is held twice, in the status line and in the access and
 * modification times, and many cases turn on how the two are kept in step. The fixture shares its
 * folder and its sink of reported messages within a test, so folder status and collected warnings
 * carry over until they are reset.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "config/cfgfile.h"
#include "store/fmail_private.h"
#include "store/ops.h"
#include "store/store.h"
#include "store_test_util.h"
#include <sys/resource.h>
#include <csignal>
#include <functional>

namespace {

using qu::test::capture_sink;
using qu::test::msg_ptr;
using qu::test::read_file;
using qu::test::temp_dir;

// The read state as the time stamps tell it.
bool read_by_times(const std::string& path) {
  // st_atime and st_mtime are whole seconds, so two stamps within the same second give false here
  // even if the file was read after it was written.
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_atime > st.st_mtime;
}

// touch_file takes the unread state as its second argument, hence the negation: `read` true asks
// for an access time later than the modification time.
void set_times(const std::string& path, bool read) {
  EXPECT_TRUE(qu::touch_file(path.c_str(), !read));
}

// The status is a hexadecimal flag word: 0202 is MF_UNREAD (0002) plus MF_ANSWERED (0200). The
// body starts with "From " so that a writer which quoted such lines would be noticed.
const char* const kPlain =
    "From: A <a@example.com>\n"
    "To: b@example.com\n"
    "Subject: plain\n"
    "QUENDAstatus: 0202\n"
    "\n"
    "From the body, a line that mbox would quote\n"
    "last line\n";

// The order of the members matters: `folder` is initialised from `dir`, so `dir` has to be
// declared first. path(n) gives the file of message n, whose name is just the decimal number.
struct FmailTest : ::testing::Test {
  capture_sink sink;
  temp_dir dir;
  folder_rec folder = qu::test::make_folder(dir, "inbox");
  std::string path(long n) const { return dir.file(std::to_string(n)); }
};

// The function table is compared by address, so a local message has to use the shared table and
// not a copy. The uid stays 0 until get_message ties the record to a file.
TEST_F(FmailTest, LocalMessageBindsEverySlot) {
  msg_rec m;
  local_message(&m);
  EXPECT_EQ(m.ops, &qu::local_message_ops());
  EXPECT_TRUE(qu::empty_slots(*m.ops).empty());
  EXPECT_TRUE(m.flags & M_MH);
  EXPECT_EQ(m.msg_uid, 0);
}

TEST_F(FmailTest, GetMessageReadsTheRecord) {
  dir.write("7", kPlain);
  // The stamps are made to agree with the unread bit in the status line, so loading has nothing to
  // correct.
  set_times(path(7), false);
  msg_ptr m(get_message(7, &folder));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->num, 7);
  EXPECT_EQ(m->msg_uid, 7);
  EXPECT_EQ(m->folder, &folder);
  EXPECT_EQ(m->msg_len, std::strlen(kPlain));
  // The exact comparison also shows that no other bit, such as MF_SHORT_HEADER, is set by a plain
  // load.
  EXPECT_EQ(m->flags, M_MH | MF_UNREAD | MF_ANSWERED);
  EXPECT_EQ(m->header->subject, "plain");
  EXPECT_EQ(std::string(get_msg_file(m.get())), path(7));
  EXPECT_TRUE(sink.entries.empty());
}

// Each refusal returns null, but only the file that can't be found is reported. An empty file and
// a directory with a number for a name are passed over silently.
TEST_F(FmailTest, GetMessageRefusals) {
  EXPECT_EQ(get_message(3, &folder), nullptr);
  ASSERT_EQ(sink.of_kind(MSG_WARN).size(), 1u);
  EXPECT_EQ(sink.entries[0].title, "Can not stat message");
  EXPECT_EQ(sink.entries[0].text, "Maybe it's locked. " + path(3));
  // The first warning is dropped here so that the last check speaks for the two silent cases
  // alone.
  sink.clear();
  dir.write("4", "");
  EXPECT_EQ(get_message(4, &folder), nullptr);  // empty
  ::mkdir(path(5).c_str(), 0700);
  EXPECT_EQ(get_message(5, &folder), nullptr);  // not a regular file
  EXPECT_TRUE(sink.entries.empty());
}

// A short load leaves the other fields out, so the list of names is empty although the file has
// X-Mailer. Asking for a field by name brings in the rest and clears MF_SHORT_HEADER, while the
// unread state from the status line survives.
TEST_F(FmailTest, ShortHeaderFolderAndLoadingTheFullHeader) {
  folder.status |= FF_SHORT_HEADERS;
  dir.write("1", "Subject: s1\nX-Mailer: mailer\nQUENDAstatus: 0002\n\nbody\n");
  msg_ptr m(get_message(1, &folder));
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->flags & MF_SHORT_HEADER);
  EXPECT_EQ(qu::test::field_names(m.get()), "");
  field_rec* f = find_field(m.get(), "X-Mailer");  // loads the full header
  ASSERT_TRUE(f);
  EXPECT_EQ(f->f_line, "mailer");
  EXPECT_FALSE(m->flags & MF_SHORT_HEADER);
  EXPECT_TRUE(m->flags & MF_UNREAD);
}

TEST_F(FmailTest, ShortHeaderWithAPendingStatusChangeAndNoStatusLine) {
  // Loading the full header must not write the status first: with no status line that write
  // needs the full header itself.
  folder.status |= FF_SHORT_HEADERS;
  dir.write("1", "Subject: from elsewhere\nX-Mailer: m\nTo: a@example.com, b@example.com\n\nbody\n");
  set_times(path(1), true);  // read, by its time stamps
  msg_ptr m(get_message(1, &folder));
  ASSERT_TRUE(m);
  // The file has no status line and counts as read, so MF_MARKED is the only stored flag. That is
  // why the status written below is 0008.
  m->flags |= MF_MARKED;
  ASSERT_TRUE(find_field(m.get(), "X-Mailer"));
  EXPECT_TRUE(m->flags & MF_MARKED);  // the change in memory is kept
  EXPECT_EQ(qu::test::addr_dump(m->header->to), "[|a@example.com|][|b@example.com|]");
  ASSERT_EQ(m->update(m.get()), 0);
  // The new status line lands after the other fields and before To and Subject, the order of the
  // stored layout, and not where the fields stood in the old file.
  EXPECT_EQ(read_file(path(1)),
            "X-Mailer: m\nQUENDAstatus: 0008\nTo: a@example.com, b@example.com\n"
            "Subject: from elsewhere\n\nbody\n");
}

TEST_F(FmailTest, ReadingAMessageWithoutStatusLineReachesTheFile) {
  // A file dropped in by another tool, unread by its time stamps. Loading the full header (as
  // the viewer does) once forgot that the file holds no status of ours, so the reading was
  // never written and the message came back unread at the next start.
  for (bool short_headers : {false, true}) {
    SCOPED_TRACE(short_headers ? "short headers" : "full headers");
    // The fixture's folder serves both rounds, so the bit is cleared or set explicitly in each.
    folder.status = short_headers ? (folder.status | FF_SHORT_HEADERS)
                                  : (folder.status & ~FF_SHORT_HEADERS);
    dir.write("1", "Subject: from elsewhere\nX-Mailer: m\n\nbody\n");
    set_times(path(1), false);
    msg_ptr m(get_message(1, &folder));
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->flags & MF_UNREAD);
    // Called for its side effect: in the short header round this is what loads the full header. In
    // the other round the header is already complete.
    ASSERT_TRUE(find_field(m.get(), "X-Mailer"));
    m->flags &= ~MF_UNREAD;
    ASSERT_EQ(m->update(m.get()), 0);
    EXPECT_NE(read_file(path(1)).find("QUENDAstatus: 0000\n"), std::string::npos);
    EXPECT_TRUE(read_by_times(path(1)));
    // A fresh record takes its state from the file alone, so this stands for the next start of the
    // program.
    msg_ptr again(get_message(1, &folder));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->flags & MF_UNREAD);
  }
}

TEST_F(FmailTest, ReadStateByTimeStampsCountsFractionsOfASecond) {
  // A file read within the second it was written is read. Reading it into a record once
  // compared whole seconds while the folder's unread count compared exactly, so the count
  // and the title changed when the folder was opened.
  struct {
    const char* why;
    long atime_ns_after_mtime;
    bool want_read;
  } cases[] = {
      {"read half a second later", 500000000L, true},
      {"read a second later", 1000000000L, true},
      {"never read since", 0, false},
      {"changed after the reading", -500000000L, false},
  };
  for (const auto& c : cases) {
    dir.write("1", "Subject: from elsewhere\n\nbody\n");
    // The modification time sits 0.2 s into a second. Half a second later is 0.7 s into the same
    // second, so only the nanoseconds can tell that the file was read.
    struct timespec mtime = {1700000000, 200000000L};
    long ns = mtime.tv_nsec + c.atime_ns_after_mtime;
    // The first entry is the access time, the second the modification time. For "a second later"
    // ns is 1200000000, which splits into one more second and 200000000 ns.
    struct timespec times[2] = {{mtime.tv_sec + ns / 1000000000L, ns % 1000000000L}, mtime};
    // Division truncates toward zero, so a negative ns leaves a negative remainder: 200000000 -
    // 500000000 = -300000000 gives 0 seconds and -300000000. Borrowing a second makes it
    // 700000000, as utimensat refuses nanoseconds outside 0 to 999999999.
    if (times[0].tv_nsec < 0) {
      times[0].tv_sec -= 1;
      times[0].tv_nsec += 1000000000L;
    }
    ASSERT_EQ(::utimensat(AT_FDCWD, path(1).c_str(), times, 0), 0);
    msg_ptr m(get_message(1, &folder));
    ASSERT_TRUE(m) << c.why;
    // With no status line in the file the stamps alone decide, and equal stamps mean unread.
    EXPECT_EQ(!(m->flags & MF_UNREAD), c.want_read) << c.why;
  }
}

// The limit is inclusive: a file of exactly MAX_MSG_LEN bytes passes and one byte more is too big.
// get_message doesn't apply it, so the big message can still be listed; the warning comes from
// msg_too_big.
TEST_F(FmailTest, SizeLimitListsBigMessagesAndWarnsOnlyWhenLoadingWhole) {
  std::string head = "Subject: big\n\n";
  // The filler is shortened by the length of the header, so that the whole file and not just the
  // body meets the limit.
  dir.write("1", head + std::string(MAX_MSG_LEN - head.size(), 'x'));
  dir.write("2", head + std::string(MAX_MSG_LEN + 1 - head.size(), 'x'));
  msg_ptr exact(get_message(1, &folder)), over(get_message(2, &folder));
  ASSERT_TRUE(exact);
  ASSERT_TRUE(over);  // still read and listed
  EXPECT_EQ(over->header->subject, "big");
  EXPECT_FALSE(msg_too_big(exact.get()));
  EXPECT_TRUE(sink.entries.empty());
  EXPECT_TRUE(msg_too_big(over.get()));
  ASSERT_EQ(sink.entries.size(), 1u);
  EXPECT_EQ(sink.entries[0].title, "Message is too big");
  EXPECT_EQ(sink.entries[0].text, "len(" + path(2) + ") > 3000 Kb");
}

// Where status line and stamps disagree, the status line wins and get_message itself changes the
// stamps. So merely loading a message can write to the file's metadata, unless the folder is
// read-only.
TEST_F(FmailTest, ReadStateTimeStampsAreCorrectedOnReading) {
  struct {
    const char* status;
    bool stamped_read, want_read;
  } cases[] = {
      {"0002", true, false},  // unread by its status, stamped read: corrected
      {"0000", false, true},  // read by its status, stamped unread: corrected
      {"0000", true, true},
      {"0002", false, false},
  };
  for (auto& c : cases) {
    dir.write("1", std::string("QUENDAstatus: ") + c.status + "\n\nbody\n");
    set_times(path(1), c.stamped_read);
    msg_ptr m(get_message(1, &folder));
    ASSERT_TRUE(m);
    EXPECT_EQ(read_by_times(path(1)), c.want_read) << c.status;
  }
  // a read-only folder is never touched
  folder.status |= FF_READONLY;
  // In a writable folder this pair, unread by status and stamped read, would be corrected as in
  // the first case. Stamps that still say read show that nothing was touched.
  dir.write("1", "QUENDAstatus: 0002\n\nbody\n");
  set_times(path(1), true);
  msg_ptr m(get_message(1, &folder));
  EXPECT_TRUE(read_by_times(path(1)));
}

// A status line in the exact form written by the program can have its four digits overwritten
// where they stand. Size and line ends are then kept: 0202 becomes 0200 and a CRLF file stays
// CRLF.
TEST_F(FmailTest, StatusIsRewrittenInPlace) {
  struct {
    const char* line_end;
  } cases[] = {{"\n"}, {"\r\n"}};
  for (auto& c : cases) {
    std::string le = c.line_end;
    std::string text = "Subject: s" + le + "QUENDAstatus: 0202" + le + le + "body" + le;
    dir.write("1", text);
    msg_ptr m(get_message(1, &folder));
    ASSERT_TRUE(m);
    m->flags &= ~MF_UNREAD;  // read it
    ASSERT_EQ(m->update(m.get()), 0);
    std::string after = read_file(path(1));
    EXPECT_EQ(after.size(), text.size());
    EXPECT_EQ(after, "Subject: s" + le + "QUENDAstatus: 0200" + le + le + "body" + le);
    // The header's own copy of the flags follows the file after a successful update, so it tells
    // what is stored while m->flags may run ahead.
    EXPECT_EQ(m->header->flags, MF_ANSWERED);
    EXPECT_TRUE(read_by_times(path(1)));
    // marked unread again: the stamps follow
    m->flags |= MF_UNREAD;
    m->update(m.get());
    EXPECT_FALSE(read_by_times(path(1)));
  }
  EXPECT_TRUE(sink.entries.empty());
}

// Anything but a single status line with the exact name, one blank and four digits can't be
// overwritten in place. The update writes the file anew, and all these inputs end with one status
// line in the standard form.
TEST_F(FmailTest, StatusInAnyOtherFormIsRewrittenWhole) {
  struct {
    const char* header;
    const char* why;
  } cases[] = {
      {"Subject: s\n", "no status line"},
      {"Subject: s\nquendastatus: 0002\n", "other case"},
      {"Subject: s\nQUENDAstatus:0002\n", "no blank"},
      {"Subject: s\nQUENDAstatus: 02\n", "two digits"},
      {"Subject: s\nQUENDAstatus: 0002 extra\n", "trailing text"},
      {"QUENDAstatus: 0002\nSubject: s\nQUENDAstatus: 0002\n", "two status lines"},
  };
  for (auto& c : cases) {
    dir.write("1", std::string(c.header) + "\nbody\n");
    msg_ptr m(get_message(1, &folder));
    ASSERT_TRUE(m) << c.why;
    m->flags |= MF_MARKED;
    ASSERT_EQ(m->update(m.get()), 0) << c.why;
    // The expected value is taken from the record because without a status line the unread bit
    // depends on the stamps. The mask leaves just the bits that are stored in the file.
    unsigned want = (m->flags & MF_PERSISTENT_MASK);
    char status[32];
    std::snprintf(status, sizeof status, "QUENDAstatus: %04X\n", want);
    // the one-character subject is an ordinary field, written before the status line
    EXPECT_EQ(read_file(path(1)), "Subject: s\n" + std::string(status) + "\nbody\n") << c.why;
    msg_ptr back(get_message(1, &folder));
    EXPECT_EQ(back->flags & MF_PERSISTENT_MASK, want) << c.why;
    // The rewrite changes the size of the header, so the record's header_len has to be brought up
    // to date or later body offsets would be wrong.
    EXPECT_EQ(m->header->header_len, back->header->header_len) << c.why;
  }
}

// The header collects shapes that a rewrite could lose: a line without a colon, a long field name,
// a value of 700 characters without a blank to fold at, a list of addresses and many fields. The
// body has "From " and ">From" lines, which have to pass through without quoting or unquoting.
TEST_F(FmailTest, RewriteKeepsTheBodyAndWhatTheProgramDidNotChange) {
  std::string header =
      "Received: from a by b; Tue, 4 Mar 1997 15:30:00 +0100\n"
      "a line without a colon\n"
      "X-A-Field-Name-Of-Forty-Characters-Long: kept\n"
      "X-Long: " +
      std::string(700, 'L') +
      "\n"
      "From: A <a@example.com>, B <b@example.com>\n"
      "Subject: s\n";
  for (int i = 0; i < 70; ++i) header += "X-F" + std::to_string(i) + ": v\n";
  std::string body = "From the start of a line\n>From quoted already\n\nlast\n";
  dir.write("1", header + "\n" + body);
  msg_ptr m(get_message(1, &folder));
  ASSERT_TRUE(m);
  // MF_MODIFIED tells the update that more than the status has changed. It is cleared once the
  // file has been written, as the last check shows.
  m->flags |= MF_MODIFIED;
  add_field(m.get(), "X-Added", "yes");
  ASSERT_EQ(update_message(m.get()), 0);
  std::string after = read_file(path(1));
  // Cutting at the record's header_len checks the body and the updated length at once: a stale
  // length would shift the comparison.
  ASSERT_EQ(after.substr(m->header->header_len), body);  // the body byte for byte
  EXPECT_EQ(m->msg_len, after.size());
  for (const char* kept :
       {"a line without a colon\n", "X-A-Field-Name-Of-Forty-Characters-Long: kept\n", "X-F69: v\n",
        "X-Added: yes\n", "From: A <a@example.com>, B <b@example.com>\n"})
    EXPECT_NE(after.find(kept), std::string::npos) << kept;
  EXPECT_NE(after.find("X-Long: " + std::string(700, 'L') + "\n"), std::string::npos);
  // and reading it again gives the same header
  msg_ptr back(get_message(1, &folder));
  EXPECT_EQ(qu::test::field_names(back.get()), qu::test::field_names(m.get()));
  EXPECT_EQ(back->header->header_len, m->header->header_len);
  EXPECT_FALSE(m->flags & MF_MODIFIED);
}

// The old file has to stay complete when the new one can't even be opened. The warning names the
// path under the changed fold_path, which shows that the target is worked out from the folder at
// the time of the update.
TEST_F(FmailTest, FailedRewriteLeavesTheOldFile) {
  dir.write("1", kPlain);
  msg_ptr m(get_message(1, &folder));
  ASSERT_TRUE(m);
  // the folder's directory is gone: nothing can be written beside the message
  folder.fold_path = dir.file("missing");
  m->flags |= MF_MODIFIED;
  EXPECT_EQ(update_message(m.get()), -1);
  ASSERT_FALSE(sink.of_kind(MSG_WARN).empty());
  EXPECT_EQ(sink.of_kind(MSG_WARN)[0].title, "update");
  EXPECT_EQ(sink.of_kind(MSG_WARN)[0].text, "Can not open file " + dir.file("missing") + "/1");
  EXPECT_EQ(read_file(path(1)), kPlain);
}

TEST_F(FmailTest, MappingTheTextWholeAndInRanges) {
  std::string text = std::string(kPlain) + std::string(10000, 'z');
  dir.write("1", text);
  msg_ptr m(get_message(1, &folder));
  ASSERT_TRUE(m);
  // A null range with a maximum of 0 asks for the whole file, header included. A second call while
  // the text is mapped succeeds and changes nothing that the caller has to undo twice: one
  // free_text drops both the mapping and the cursor.
  ASSERT_EQ(m->get_text(m.get(), nullptr, 0), 0);
  ASSERT_TRUE(m->msg_body);
  EXPECT_EQ(m->msg_body_len, text.size());
  EXPECT_EQ(std::string(m->msg_body, m->msg_body_len), text);
  EXPECT_EQ(mmsg, m->msg_body);  // the cursor reads it
  char line[64];
  EXPECT_STREQ(mmgets(line, sizeof line, -1), "From: A <a@example.com>\n");
  EXPECT_EQ(m->get_text(m.get(), nullptr, 0), 0);  // already mapped
  m->free_text(m.get());
  EXPECT_EQ(m->msg_body, nullptr);
  EXPECT_EQ(mmsg, nullptr);

  long page = ::sysconf(_SC_PAGESIZE);
  // A mapping has to start on a page boundary, so the 10 extra bytes in front are mapped too. The
  // length runs from the rounded start to the end of the range: page + 100 - page = 100, not 90.
  msg_range r{page + 10, page + 100};
  ASSERT_EQ(m->get_text(m.get(), &r, 0), 0);
  EXPECT_EQ(mmofft, page);  // the start rounded down to a page
  EXPECT_EQ(m->msg_body_len, 100u);
  // The cursor's position counts from the start of the file, not of the mapping, so it begins at
  // one page and not at 0.
  EXPECT_EQ(mmtell(-1), page);
  m->free_text(m.get());
  ASSERT_EQ(m->get_text(m.get(), nullptr, 50), 0);  // a maximum
  EXPECT_EQ(m->msg_body_len, 50u);
  m->free_text(m.get());

  // An empty range is a success that maps nothing, so a return of 0 doesn't promise a non-null
  // msg_body. A range that ends before it starts, or starts past the end of the file, is an error.
  msg_range empty{5, 5}, backwards{10, 5}, beyond{static_cast<long>(text.size()) + 1, 99999};
  EXPECT_EQ(m->get_text(m.get(), &empty, 0), 0);
  EXPECT_EQ(m->msg_body, nullptr);
  EXPECT_EQ(m->get_text(m.get(), &backwards, 0), -1);
  EXPECT_EQ(m->get_text(m.get(), &beyond, 0), -1);
}

// Both calls replace only what follows the header and refresh the record's lengths, so header_len
// can be used at once to find the new body. One takes the text itself, the other the name of a
// file to copy from.
TEST_F(FmailTest, BodyTextReplaced) {
  dir.write("1", kPlain);
  msg_ptr m(get_message(1, &folder));
  ASSERT_EQ(update_message_text(m.get(), "new body\n"), 0);
  std::string after = read_file(path(1));
  EXPECT_EQ(after.substr(m->header->header_len), "new body\n");
  EXPECT_EQ(m->msg_len, after.size());
  std::string src = dir.write("src.txt", "from a file\n");
  ASSERT_EQ(set_message_text(m.get(), src.c_str()), 0);
  EXPECT_EQ(read_file(path(1)).substr(m->header->header_len), "from a file\n");
  // A source that can't be read is reported by name, and the body from the previous call stays in
  // place.
  EXPECT_EQ(set_message_text(m.get(), dir.file("none").c_str()), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, dir.file("none")));
  EXPECT_EQ(read_file(path(1)).substr(m->header->header_len), "from a file\n");
}

TEST_F(FmailTest, LengthsAndCrlfLength) {
  dir.write("1", "Subject: s\r\nX: y\n\nline\r\nline\n");
  msg_ptr m(get_message(1, &folder));
  ASSERT_TRUE(m);
  // 12 bytes for the subject line with CRLF, 5 for "X: y" and 1 for the blank line make 18. The
  // body adds 6 and 5, which gives the total of 29 checked below.
  EXPECT_EQ(m->header->header_len, 18u);
  // Both lengths are zeroed so that the right values afterwards can only come from measuring the
  // file again.
  m->header->header_len = 0;
  m->msg_len = 0;
  update_message_length(m.get());
  EXPECT_EQ(m->header->header_len, 18u);
  EXPECT_EQ(m->msg_len, 29u);
  EXPECT_EQ(calc_msg_len(m.get()), 29 + 3);  // three bare line feeds
}

// Reading the state takes the Status field out of the record, and writing it puts a new one in, so
// the field is never there twice. U outweighs R, a missing field means unread, and the letters
// come out in the one order "RO" whatever order they came in.
TEST_F(FmailTest, MailboxStatusField) {
  struct {
    const char* status;  // null: no field
    bool unread;
    const char* written;
  } cases[] = {{nullptr, true, "O"},
               {"RO", false, "RO"},
               {"O", true, "O"},
               {"OR", false, "RO"},
               {"RU", true, "O"}};
  for (auto& c : cases) {
    auto m = qu::test::parsed(c.status ? std::string("Status: ") + c.status + "\n\n" : "\n");
    // Parsing may have set flags already; starting from 0 makes the unread bit the work of
    // set_flags_by_status alone.
    m->flags = 0;
    set_flags_by_status(m.get());
    EXPECT_EQ((m->flags & MF_UNREAD) != 0, c.unread) << (c.status ? c.status : "none");
    EXPECT_EQ(find_field(m.get(), "Status"), nullptr);
    set_status_by_flags(m.get());
    ASSERT_TRUE(find_field(m.get(), "Status"));
    EXPECT_EQ(find_field(m.get(), "Status")->f_line, c.written);
  }
}

// get_temp_file creates the file as well as naming it. The name starts with "quenda" and the given
// word, or "mail" when that is null.
TEST(TempFile, PrivateExclusiveAndUnpredictable) {
  temp_dir d;
  setenv("TMPDIR", d.path().c_str(), 1);
  std::string a = get_temp_file("upd");
  std::string b = get_temp_file(nullptr);
  unsetenv("TMPDIR");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind(d.path() + "/quendaupd", 0), 0u) << a;
  EXPECT_EQ(b.rfind(d.path() + "/quendamail", 0), 0u) << b;
  struct stat st;
  // lstat doesn't follow a symbolic link, so the check holds for the entry itself and not for
  // something it points to.
  ASSERT_EQ(::lstat(a.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace

namespace {

// The mode set by get_field_content says how the text is held, and has to go back with the pointer
// to free_field_content. "Message" and "body" come with mode 1, the header with 2 and an ordinary
// field with 0.
TEST_F(FmailTest, FieldContentForRules) {
  dir.write("1", kPlain);
  msg_ptr m(get_message(1, &folder));
  ASSERT_TRUE(m);
  const std::string body = "From the body, a line that mbox would quote\nlast line\n";
  struct {
    const char* name;
    int mode;
    std::string want;
  } cases[] = {
      {"Message", 1, kPlain},
      {"body", 1, body},
      {"Header", 2, std::string(kPlain).substr(0, std::strlen(kPlain) - body.size())},
      {"Subject", 0, "plain"},
  };
  for (auto& c : cases) {
    // Starts at a value that no case expects, so a call that left it unset would fail the test.
    int mode = -1;
    char* t = get_field_content(m.get(), c.name, &mode);
    ASSERT_TRUE(t) << c.name;
    EXPECT_EQ(mode, c.mode) << c.name;
    EXPECT_EQ(std::string(t), c.want) << c.name;
    free_field_content(m.get(), t, mode);
    EXPECT_EQ(m->msg_body, nullptr) << c.name;  // unmapped again
  }
  add_field(m.get(), "X-Long", std::string(400, 'x').c_str());
  int mode = -1;
  // The text of an ordinary field is cut at 255 characters here, although the record itself holds
  // all 400.
  EXPECT_EQ(std::string(get_field_content(m.get(), "X-Long", &mode)), std::string(255, 'x'));
  EXPECT_EQ(get_field_content(m.get(), "X-None", &mode), nullptr);
  m->header->subject.clear();
  // An empty subject yields a fixed word, where an absent field such as X-None yields null.
  EXPECT_STREQ(get_field_content(m.get(), "Subject", &mode), "nosubject");
}

}  // namespace

// ---- a failed rewrite stays pending -------------------------------------------------------------
// A rewrite of a message file that fails is not forgotten: the change stays pending and the next
// update writes it.

using qu::test::capture_sink;
using qu::test::msg_ptr;
using qu::test::read_file;
using qu::test::temp_dir;

namespace {

// Starts unread (0002) with the subject "before", so the retry has both a field and a status
// change to carry.
const char* const kMessage =
    "From: A <a@example.com>\n"
    "To: b@example.com\n"
    "Subject: before\n"
    "QUENDAstatus: 0002\n"
    "\n"
    "the body\n";

// Runs `fn` with writes limited to a few bytes per file (refused even for root).
void with_tiny_file_limit(const std::function<void()>& fn) {
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit tiny = old;
  // 16 bytes is less than the first header line, so no rewrite can fit. Only the soft limit is
  // lowered, since an unprivileged process could not raise the hard one again.
  tiny.rlim_cur = 16;
  // Passing the limit raises SIGXFSZ, which ends the process by default. It has to be ignored
  // before the limit is set, so that the write fails with an error instead; below, the limit is
  // lifted before the handler returns.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  fn();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
}

// An empty function returned by break_it means that nothing was changed beforehand and the failure
// has to be made around the call itself, with the file size limit.
struct failure_case {
  const char* name;
  // makes the next rewrite fail, and the returned action undoes that
  std::function<std::function<void()>(folder_rec*, const temp_dir&)> break_it;
};

TEST(UpdateMessageFailure, TheChangeStaysPendingAndIsWrittenNextTime) {
  const failure_case cases[] = {
      {"no room for the new file",
       [](folder_rec*, const temp_dir&) -> std::function<void()> { return nullptr; }},
      {"folder directory gone",
       [](folder_rec* f, const temp_dir& d) -> std::function<void()> {
         std::string real = f->fold_path;
         f->fold_path = d.file("missing");
         // `real` is captured by value because the undo runs after this lambda has returned.
         return [f, real] { f->fold_path = real; };
       }},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    capture_sink sink;
    temp_dir dir;
    folder_rec folder = qu::test::make_folder(dir, "box");
    std::string path = dir.write("1", kMessage);
    msg_ptr m(get_message(1, &folder));
    ASSERT_TRUE(m);
    m->header->subject = "after";
    m->flags &= ~MF_UNREAD;  // read meanwhile
    m->flags |= MF_MODIFIED;

    int r = 0;
    std::function<void()> undo = c.break_it(&folder, dir);
    if (undo) {
      r = update_message(m.get());
      // Undone before the checks, so that the retry below runs against the real directory again.
      undo();
    } else {
      with_tiny_file_limit([&] { r = update_message(m.get()); });
    }
    EXPECT_EQ(r, -1);
    EXPECT_FALSE(sink.of_kind(MSG_WARN).empty());
    EXPECT_EQ(read_file(path), kMessage) << "the old file is untouched";
    EXPECT_TRUE(m->flags & MF_MODIFIED) << "the change is still to be written";

    // Nothing is set again before the retry: the MF_MODIFIED left by the failed call is what makes
    // update write the new subject and not just the status digits.
    ASSERT_EQ(m->update(m.get()), 0);
    std::string now = read_file(path);
    EXPECT_NE(now.find("Subject: after\n"), std::string::npos) << now;
    EXPECT_NE(now.find("QUENDAstatus: 0000\n"), std::string::npos) << now;
    EXPECT_TRUE(now.ends_with("\n\nthe body\n")) << now;
  }
}

}  // namespace
