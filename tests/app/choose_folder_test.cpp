// Picking and creating folders without a display: the chooser's lines and its remembered
// folder, the pop-up's items, the checks on a new folder's name, and moving one message to a
// folder picked through the window port.
#include "app/choose_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "app/lists.h"
#include "app/message_move.h"
#include "config/cfgfile.h"
#include "store/folders.h"
#include "store/maildir_support.h"
#include "support/capture_sink.h"
#include "support/test_port.h"
#include "transport/imap.h"

namespace {

using namespace qu::test;

// These cases run the folder picking, folder creating and message moving code against a mail
// directory on disk, with the test port giving the user's answers and the sink keeping the
// warnings. The code under test works on process-wide state, namely the folder table, the
// remembered line and the current folder and message, so SetUp builds that state afresh and
// TearDown clears it. A case queues an answer on the port before the call that will ask for it,
// then compares the returned record, the globals and the files.
class ChooseFolder : public ::testing::Test {
 protected:
  // The messages and directories are laid down before md.open(), so that the folders are there to
  // be looked up by name right after it.
  void SetUp() override {
    md.put_msg("inbox", 1, "Welcome", true);
    md.put_msg("inbox", 2, "Old news", false);
    md.put_msg("inbox", 3, "Third", false);
    md.put_msg("inbox", 4, "Fourth", false);
    md.put_msg("work", 1, "Budget", true);
    md.put_msg("abcdefghijklmnop", 1, "Sixteen", false);  // a name of the longest length
    // These are empty directories named f0, f1 and so on; with the default of 0 none is made.
    for (int i = 0; i < extra_folders; ++i)
      ASSERT_EQ(mkdir(md.path("f" + std::to_string(i)).c_str(), 0700), 0);
    ASSERT_EQ(md.open(), 0);
    work = get_mh_folder_by_name("work");
    ASSERT_NE(work, nullptr);
    wrkfolder = 0;
  }
  // The globals outlive the fixture object, so no pointer into this case's folders may stay behind
  // for the next one.
  void TearDown() override {
    current_folder = nullptr;
    current_message = nullptr;
    current_index = 0;
    wrkfolder = 0;
    cfg_free();
  }
  int index_of(folder_rec* f) {
    for (int i = 0; i < folders_num; ++i)
      if (mailbox[i] == f) return i;
    return -1;
  }

  // A derived fixture has to set this in its constructor, because SetUp reads it before the test
  // body runs.
  int extra_folders = 0;
  capture_sink sink;
  test_port port;
  mail_dir md;
  folder_rec* work = nullptr;
};

TEST_F(ChooseFolder, ListShowsEveryFolderAndRemembersTheChoice) {
  std::vector<std::string> lines = chooser_lines();
  ASSERT_EQ(static_cast<int>(lines.size()), folders_num);
  for (int i = 0; i < folders_num; ++i) EXPECT_EQ(lines[i], get_fld_line(mailbox[i])) << i;

  int w = index_of(work);
  ASSERT_GT(w, 0);
  EXPECT_EQ(chooser_choice(w), work);
  EXPECT_EQ(wrkfolder, w);
  EXPECT_EQ(chooser_start_line(), w) << "the next chooser starts on the folder chosen last";
  EXPECT_EQ(chooser_choice(folders_num), nullptr) << "a line past the end names no folder";
  EXPECT_EQ(chooser_choice(-1), nullptr);
  EXPECT_EQ(wrkfolder, w) << "a line that names no folder is not remembered";

  struct {
    int remembered;
    int want;
    const char* why;
  } rows[] = {
      {folders_num, 0, "folders were removed since: the first folder"},
      {folders_num + 50, 0, "far past the end"},
      {-3, 0, "negative"},
      {folders_num - 1, folders_num - 1, "the last folder is still there"},
  };
  for (const auto& r : rows) {
    wrkfolder = r.remembered;
    EXPECT_EQ(chooser_start_line(), r.want) << r.why;
    // An out-of-range value is corrected in the global as well as in the result: a remembered -3
    // returns 0 and leaves wrkfolder at 0.
    EXPECT_EQ(wrkfolder, r.want) << r.why;
  }
}

class ChooseFolderMany : public ChooseFolder {
 protected:
  ChooseFolderMany() { extra_folders = 40; }
};

TEST_F(ChooseFolderMany, PopupListsTheFirstFoldersWithNamesOfOneWidth) {
  ASSERT_GT(folders_num, FOLDER_MENU_MAX);
  // a folder whose full name is longer than an item: a server folder
  folder_rec* remote = new folder_rec;
  // The full name becomes "#imap/Projects/Quarterly", 24 characters, well over the 16 of a label.
  remote->fold_path = "Projects/Quarterly";
  imap_folder(remote);
  ASSERT_LT(folders_num, MAX_FOLDERS);
  // The record is appended and then swapped into slot 3, because at the end of the table it would
  // lie beyond the items the pop-up lists. The swap comes before folder_menu() so that the items
  // are built from the new order.
  mailbox[folders_num++] = remote;
  std::swap(mailbox[folders_num - 1], mailbox[3]);

  std::vector<folder_menu_item> items = folder_menu();
  ASSERT_EQ(static_cast<int>(items.size()), FOLDER_MENU_MAX);
  bool saw_sixteen = false;
  for (int i = 0; i < FOLDER_MENU_MAX; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].folder, mailbox[i]) << "the folder table's order";
    EXPECT_EQ(items[i].label.size(), 16u);
    EXPECT_EQ(items[i].line_after, (mailbox[i]->status & FF_SYSTEM) != 0);
    // Choices count from 1 and the table from 0, so item 1 is mailbox[0] and 0 is left to mean no
    // choice.
    EXPECT_EQ(folder_menu_choice(i + 1), mailbox[i]);
    std::string full = get_folder_full_name(mailbox[i]);
    // Short names are padded with blanks: "work" gets 12 of them.
    if (full.size() <= 16) {
      EXPECT_EQ(items[i].label, full + std::string(16 - full.size(), ' '));
    }
    // The flag proves that the 16-character folder was among the listed ones; otherwise this
    // boundary check could be skipped unnoticed.
    if (full == "abcdefghijklmnop") {
      saw_sixteen = true;
      EXPECT_EQ(items[i].label, full) << "16 characters are shown whole";
    }
  }
  EXPECT_TRUE(saw_sixteen);
  EXPECT_EQ(items[3].label, "#imap/Projects/Q") << "a longer name is cut";
  EXPECT_TRUE(items[0].line_after || items[1].line_after) << "system folders come first";
  EXPECT_EQ(folder_menu_choice(FOLDER_MENU_MAX + 1), nullptr) << "the 35th folder is not listed";
  EXPECT_EQ(folder_menu_choice(0), nullptr) << "no choice";
}

TEST_F(ChooseFolder, NewFolderNamesAreCheckedBeforeAnythingIsCreated) {
  // The two server rows expect the refusal for a missing connection, so a live one would make them
  // meaningless.
  ASSERT_FALSE(imap_isconnected());
  struct {
    std::string name;
    // For ".remote" the expected complaint is the connection, not the leading dot: the local
    // character rule does not come first for a server folder.
    int kind;
    const char* dir;        // the directory the folder gets, or null: none
    const char* complaint;  // the warning, or null: no message at all
  } rows[] = {
      {"", qu::NEW_FOLDER_LOCAL, nullptr, nullptr},
      {"   ", qu::NEW_FOLDER_LOCAL, nullptr, nullptr},
      {"projects  ", qu::NEW_FOLDER_LOCAL, "projects", nullptr},
      {"a.b-c_d", qu::NEW_FOLDER_LOCAL, "a.b-c_d", nullptr},
      {".hidden", qu::NEW_FOLDER_LOCAL, nullptr, "Illegal character in folder name"},
      {"two words", qu::NEW_FOLDER_LOCAL, nullptr, "Illegal character in folder name"},
      {"tab\there", qu::NEW_FOLDER_LOCAL, nullptr, "Illegal character in folder name"},
      {std::string(255, 'x'), qu::NEW_FOLDER_LOCAL, nullptr, "Folder name too long"},
      {"remote", qu::NEW_FOLDER_IMAP, nullptr, "Not connected to the IMAP server"},
      {".remote", qu::NEW_FOLDER_IMAP, nullptr, "Not connected to the IMAP server"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE("name '" + r.name + "'");
    sink.clear();
    int before = folders_num;
    int hidden_before = hidden_folders_num;
    folder_rec* f = create_folder_named(r.name, r.kind);
    if (r.dir) {
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->fold_path, md.path(r.dir));
      struct stat st;
      // The folder must exist on disk too, not just as a table entry.
      EXPECT_EQ(stat(md.path(r.dir).c_str(), &st), 0);
      EXPECT_EQ(folders_num, before + 1);
    } else {
      EXPECT_EQ(f, nullptr);
      EXPECT_EQ(folders_num, before);
    }
    EXPECT_EQ(hidden_folders_num, hidden_before);
    if (r.complaint) {
      // Exactly one entry: a refusal is reported once.
      ASSERT_EQ(sink.entries.size(), 1u);
      EXPECT_TRUE(sink.has(MSG_WARN, r.complaint));
      EXPECT_EQ(sink.entries[0].title, "create");
    } else {
      EXPECT_TRUE(sink.of_kind(MSG_WARN).empty());
    }
  }
  EXPECT_FALSE(exists(md.path(".hidden")));
}

TEST_F(ChooseFolder, CreateAsksThroughThePortWithThePreset) {
  port.answer_new_folder(std::nullopt);
  EXPECT_EQ(create_folder("draft2", qu::NEW_FOLDER_IMAP), nullptr);
  ASSERT_EQ(port.asked("new folder"), 1);
  // The port records the preset name and the kind's number joined by a slash; below, a null name
  // shows as empty, giving "/0".
  EXPECT_EQ(port.calls.back().detail, "draft2/2");
  port.answer_new_folder(qu::new_folder_answer{"later", qu::NEW_FOLDER_LOCAL});
  folder_rec* f = create_folder(nullptr, qu::NEW_FOLDER_LOCAL);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f, get_mh_folder_by_name("later"));
  EXPECT_EQ(port.calls.back().detail, "/0");
}

TEST_F(ChooseFolder, MoveOneMessageMovesItsFileAndGivesTheOneInItsPlace) {
  current_folder = inbox;
  ASSERT_EQ(inbox->open(inbox, 0), 0);
  msg_rec* first = get_msg_by_index(inbox, 0);
  msg_rec* second = get_msg_by_index(inbox, 1);
  ASSERT_NE(second, nullptr);
  current_message = first;
  current_index = 0;
  // The path is taken while the message is still in the inbox, to check later that this very file
  // stayed or went.
  std::string first_file = first->get_file(first);

  // nothing happens: no folder picked, its own folder, a locked message
  port.answer_folder(nullptr);
  // A null destination makes move_message ask the port, while a given folder is used directly.
  // Getting the same message back means that nothing moved.
  EXPECT_EQ(move_message(first, nullptr), first);
  EXPECT_EQ(port.asked("folder"), 1);
  port.answer_folder(inbox);
  EXPECT_EQ(move_message(first, nullptr), first);
  EXPECT_EQ(move_message(first, inbox), first);
  first->flags |= MF_LOCKED;
  EXPECT_EQ(move_message(first, work), first);
  first->flags &= ~MF_LOCKED;
  EXPECT_TRUE(exists(first_file));
  EXPECT_EQ(current_message, first);

  // a message that is not current leaves the current one alone; the last has none after it
  msg_rec* third = get_msg_by_index(inbox, 2);
  msg_rec* fourth = get_msg_by_index(inbox, 3);
  // The text is read before the move, since the file leaves this path; work already holds message
  // 1, so the copy to compare is work/2.
  std::string fourth_text = read_file(fourth->get_file(fourth));
  EXPECT_EQ(move_message(fourth, work), nullptr);
  EXPECT_EQ(current_message, first);
  EXPECT_EQ(read_file(md.path("work/2")), fourth_text);

  // the moved current message is replaced by the one in its place, passing over a locked one
  std::string first_text = read_file(first_file);
  second->flags |= MF_LOCKED;
  port.answer_folder(work);
  // With second locked, the search for a successor goes on to third.
  EXPECT_EQ(move_message(first, nullptr), third);
  second->flags &= ~MF_LOCKED;
  EXPECT_FALSE(exists(first_file));
  EXPECT_EQ(read_file(md.path("work/3")), first_text);
  EXPECT_EQ(current_message, third);
  // Once first is gone, the locked second has index 0 and third index 1.
  EXPECT_EQ(current_index, 1);
  // Two of the four messages have left, and work has grown from one to three.
  EXPECT_EQ(inbox->num_msg, 2);
  EXPECT_EQ(work->num_msg, 3);
  EXPECT_GE(port.drew("restore message list"), 1);

  // the current last message: nothing in its place, the first message becomes current
  EXPECT_EQ(move_message(third, work), nullptr);
  // Second was unlocked above and is now the only message in the inbox, so it becomes current
  // although the call returned null.
  EXPECT_EQ(current_message, second);
  EXPECT_EQ(current_index, 0);
  EXPECT_TRUE(exists(md.path("work/4")));
}

}  // namespace
