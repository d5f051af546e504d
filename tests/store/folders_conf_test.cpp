// The folder list file in both directions: what is written, what is taken back, the marker that
// says whether the last run ended cleanly, and the complaints about bad lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "maildir_support.h"
#include "base/log.h"

using qu::test::capture_sink;
using qu::test::mail_dir;
using qu::test::read_file;

namespace {

// Drives saving and loading of the folder list file in a temporary store. The tests either save
// real folders and compare the text, or write the file by hand, load it and look at the folder
// records. Warnings shown to the user are collected by capture_sink, while messages that go only
// to the log are collected by the log view defined here. Opening the store does not read the list,
// so a test has to call load_folders_conf after md.open() to see saved values.
class log_lines : public qu::log_view {
 public:
  // The object registers its own address, so it must stay alive and in place until the destructor
  // takes the registration back.
  log_lines() {
    qu::set_log_view(this);
    log_enable(true);
  }
  ~log_lines() override {
    qu::set_log_view(nullptr);
    log_enable(false);
  }
  void add_line(const char* text) override { lines.emplace_back(text); }
  void clear() override { lines.clear(); }
  // Matches a part of a line, so a test need not know what else the log puts around the message.
  bool has(const std::string& part) const {
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> lines;
};

std::string list_file(const mail_dir& md) { return md.conf + "/.quendafolders"; }

TEST(FolderListFile, WrittenAndReadBack) {
  capture_sink sink;
  mail_dir md;
  md.put_msg("work", 1, "a", true);
  md.put_msg("work", 2, "b", false);
  ASSERT_EQ(md.open(), 0);
  folder_rec* work = get_mh_folder_by_name("work");
  work->status |= FF_MARKED | FF_NOTRASH;
  work->descr = "Work mail\nsecond line";
  work->color = 12;
  work->sort = 0x52;
  // Exists only to prove that a folder whose name starts with a dot is left out of the saved list.
  create_mh_folder(nullptr, ".hidden");

  ASSERT_EQ(save_folders_conf(nullptr, 1), 0);
  std::string text = read_file(list_file(md));
  long uid = work->uid;
  // The numbers after the name are the saved status bits, the message count, the unread count and
  // the uid: two messages, one of them unread, give "2 1". The line break in the description
  // becomes a blank, and the sort value 0x52 is written in decimal as 82.
  std::string expected_work = "@ work " + std::to_string(F_MH | FF_MARKED | FF_NOTRASH) + " 2 1 " +
                              std::to_string(uid) + "\n Descr: Work mail second line\n Color: 12\n" +
                              " Sort: 82\n";
  EXPECT_EQ(text.substr(0, 3), "!$\n");
  EXPECT_NE(text.find(expected_work), std::string::npos) << text;
  EXPECT_NE(text.find("@ inbox 1 0 0 "), std::string::npos) << text;
  EXPECT_EQ(text.find("hidden"), std::string::npos) << "hidden folders are not written";
  EXPECT_EQ(text.find("ftemp"), std::string::npos);

  // a new run: the folders come back with the saved flags and settings
  close_all_folders();
  ASSERT_EQ(md.open(), 0);
  work = get_mh_folder_by_name("work");
  // The mark is absent before loading, so finding it afterwards shows that it came from the file
  // and not from scanning the directory.
  EXPECT_FALSE(work->status & FF_MARKED);
  ASSERT_EQ(load_folders_conf(nullptr), 0);
  EXPECT_EQ(work->status & FF_SAVED_MASK, F_MH | FF_MARKED | FF_NOTRASH);
  EXPECT_EQ(work->descr, "Work mail second line");
  EXPECT_EQ(work->color, 12);
  EXPECT_EQ(work->sort, 0x52);
  EXPECT_EQ(work->num_msg, 2);
  EXPECT_EQ(work->unread_num, 1);
  // reading marks the file as in use until the next clean save
  std::string after = read_file(list_file(md));
  EXPECT_EQ(after.substr(0, 3), "!#\n");
  // Only one character changes, "$" to "#", so the marker is replaced in place and the rest of the
  // file keeps its length.
  EXPECT_EQ(after.size(), text.size());
  EXPECT_TRUE(sink.of_kind(MSG_WARN).empty());
}

TEST(FolderListFile, CountsAreTakenOnlyFromACleanFileOfAnUnchangedFolder) {
  capture_sink sink;
  log_lines log;
  mail_dir md;
  md.put_msg("work", 1, "a", true);
  ASSERT_EQ(md.open(), 0);
  long uid = get_mh_folder_by_name("work")->getuid(get_mh_folder_by_name("work"));
  // The folder really holds one message while the file claims 40. The claim wins only in the first
  // row, where the marker is clean and the uid fits; an in-use marker or a saved uid 5 below the
  // current one leaves the count at 1.
  struct row {
    std::string first;
    long saved_uid;
    int expect_num;
    const char* logged;
  } rows[] = {
      {"!$", uid, 40, nullptr},
      {"!#", uid, 1, "file is not valid, ignoring message number(s)"},
      {"!$", uid - 5, 1, "folder work has been changed"},
  };
  for (const row& r : rows) {
    log.lines.clear();
    folder_rec* work = get_mh_folder_by_name("work");
    // Counts the directory afresh, otherwise the 40 taken in the first row would still be there in
    // the later ones and hide a wrong result.
    work->rescan(work);
    md.tmp.write("conf/.quendafolders", r.first + "\n# comment\n@ work " +
                                            std::to_string(F_MH | FF_MARKED) + " 40 30 " +
                                            std::to_string(r.saved_uid) + "\n Color: 3\n");
    ASSERT_EQ(load_folders_conf(nullptr), 0);
    EXPECT_EQ(work->num_msg, r.expect_num) << r.first << " " << r.saved_uid;
    EXPECT_TRUE(work->status & FF_MARKED) << "flags are taken in any case";
    EXPECT_EQ(work->color, 3) << "settings are taken in any case";
    if (r.logged) {
      EXPECT_TRUE(log.has(r.logged)) << r.logged;
    }
  }
  // saved counts beyond what a folder holds are not believed
  md.tmp.write("conf/.quendafolders", "!$\n@ work 1 99999 99999 " + std::to_string(uid + 10) + "\n");
  // A saved uid above the current one does not make the counts invalid: here it is 10 higher and
  // the count is still taken, but cut from 99999 to the limit.
  ASSERT_EQ(load_folders_conf(nullptr), 0);
  EXPECT_EQ(get_mh_folder_by_name("work")->num_msg, MAX_MSG_IN_FOLDER);
  EXPECT_TRUE(sink.of_kind(MSG_WARN).empty());
}

TEST(FolderListFile, OnlyOurOwnCleanMarkerIsOverwritten) {
  capture_sink sink;
  mail_dir md;
  ASSERT_EQ(md.open(), 0);
  // The marker counts only as a complete first line. "!$" without a line end and "!$x" are both
  // left alone, as is a file that starts with a comment or a folder line.
  struct row {
    std::string content;
    std::string after;
  } rows[] = {
      {"!$\n@ inbox 1 0 0 -1\n", "!#\n@ inbox 1 0 0 -1\n"},
      {"# kept as written\n@ inbox 1 0 0 -1\n", "# kept as written\n@ inbox 1 0 0 -1\n"},
      {"@ inbox 1 0 0 -1\n", "@ inbox 1 0 0 -1\n"},
      {"!$", "!$"},
      {"!$x\n", "!$x\n"},
  };
  for (const row& r : rows) {
    md.tmp.write("conf/.quendafolders", r.content);
    ASSERT_EQ(load_folders_conf(nullptr), 0);
    EXPECT_EQ(read_file(list_file(md)), r.after) << r.content;
  }
}

// A description is one line of text: what the file cannot keep is dropped the same way when it
// is read and when it is written, so a description survives any number of saves and loads.
TEST(FolderListFile, ADescriptionComesBackAsItWasRead) {
  // The long case shows the limit on the whole line: the 8 characters of " Descr: " and the 246
  // that are kept make 254, and the rest of the 300 is dropped.
  struct {
    const char* why;
    std::string line;  // the description line as the file holds it
    std::string want;
  } cases[] = {
      {"plain", " Descr: Work mail", "Work mail"},
      {"begins with a carriage return", " Descr: \rWork mail", "Work mail"},
      {"carriage return, then a tab", " Descr: \r\t Work", "Work"},
      {"carriage return inside", " Descr: Work\rmail", "Work mail"},
      {"carriage returns at the end", " Descr: Work\r\r", "Work "},  // the last ends the line
      {"blanks at the end stay", "\tDescr:\tWork  ", "Work  "},
      {"longer than a line", " Descr: " + std::string(300, 'x'), std::string(246, 'x')},
  };
  capture_sink sink;
  mail_dir md;
  ASSERT_EQ(md.open(), 0);
  folder_rec* trash_folder = get_mh_folder_by_name("trash");
  ASSERT_NE(trash_folder, nullptr);
  for (auto& c : cases) {
    md.tmp.write("conf/.quendafolders", "!$\n@ trash 8388609 0 0 -1\n" + c.line + "\n");
    // Emptied before each load so that a description left from the previous step cannot pass for
    // one that was read.
    trash_folder->descr.clear();
    ASSERT_EQ(load_folders_conf(nullptr), 0);
    EXPECT_EQ(trash_folder->descr, c.want) << c.why;
    std::string first = trash_folder->descr;
    // Saving rewrites the hand-made file from the record, so the second load reads the program's
    // own output. The result must equal the first reading, not the original line.
    ASSERT_EQ(save_folders_conf(nullptr, 0), 0);
    trash_folder->descr.clear();
    ASSERT_EQ(load_folders_conf(nullptr), 0);
    EXPECT_EQ(trash_folder->descr, first) << c.why << ": changed by a save and a load";
  }
}

TEST(FolderListFile, BadLinesAreReportedAndSkipped) {
  capture_sink sink;
  mail_dir md;
  ASSERT_EQ(md.open(), 0);
  // One file holds all the bad lines, so the test also shows that reading goes on after each of
  // them.
  std::string path = md.tmp.write("conf/.quendafolders",
                                  "!$\n"
                                  "garbage line\n"
                                  "@ inbox 1 3 2\n"           // four items: skipped
                                  " Color: 9\n"               // belongs to no folder
                                  "@ unknown 1 3 2 0\n"       // no such folder
                                  " Descr: not applied\n"
                                  "@ outbox 7 0 0 0\n"        // unknown type
                                  "@ trash 8388609 0 0 -1\n"  // known, with settings below
                                  " Color:\n"
                                  " Weird: 1\n"
                                  "\tSort: 17\n");
  ASSERT_EQ(load_folders_conf(nullptr), 0);
  auto w = sink.of_kind(MSG_WARN);
  std::vector<std::string> titles;
  for (auto& e : w) {
    titles.push_back(e.title);
    EXPECT_EQ(e.text, path);
  }
  // Eight lines are faulty or belong to no accepted folder, yet only three warnings come, in file
  // order; the others are passed over silently. An unknown folder name, for one, is not reported.
  EXPECT_EQ(titles, (std::vector<std::string>{"Invalid line in", "Unknown folder type in",
                                                "Invalid parameter name in"}));
  // Still -1, so "Color: 9" below the rejected inbox line was not applied to the inbox or to any
  // folder read before it.
  EXPECT_EQ(inbox->color, -1);
  EXPECT_EQ(inbox->num_msg, 0);
  // The valid setting after two bad ones is still taken: a bad parameter line does not end the
  // folder's block.
  EXPECT_EQ(trash->sort, 17);
  EXPECT_EQ(trash->color, -1);
  EXPECT_TRUE(trash->status & FF_TRASH) << "run-time flags above the saved bits stay";
  EXPECT_EQ(outbox->status & F_TYPE_MASK, F_MH) << "nothing taken from a line of unknown type";
}

TEST(FolderListFile, MissingFileAndTypeFilter) {
  capture_sink sink;
  mail_dir md;
  ASSERT_EQ(md.open(), 0);
  // A missing list file is not an error.
  EXPECT_EQ(load_folders_conf(nullptr), 0);
  EXPECT_EQ(load_folders_conf("imap"), 0);
  // The type becomes a suffix of the file name and limits which folders are written. With none of
  // that type the file still gets its clean marker.
  ASSERT_EQ(save_folders_conf("imap", 2), 0);
  EXPECT_EQ(read_file(md.conf + "/.quendafolders-imap"), "!$\n") << "no IMAP folders to write";
  std::string nowhere = md.tmp.path() + "/no-such-dir";
  // The directory does not exist, so the file cannot be created; saving has to report that and
  // return -1.
  set_folders_conf_dir(nowhere.c_str());
  EXPECT_EQ(save_folders_conf(nullptr, 1), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Can not open " + nowhere + "/.quendafolders"));
}

}  // namespace
