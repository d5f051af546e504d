// The main window's commands without a display: the table the menus are built from, and the
// commands themselves on a real mail directory, redrawing through a test window port.
#include "app/commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "app/main_window_ui.h"
#include "base/report.h"
#include "config/cfgfile.h"
#include "config/identity.h"
#include "filter/rules.h"
#include "store/fmail.h"
#include "store/folders.h"
#include "store/maildir_support.h"
#include "support/capture_sink.h"
#include "support/test_port.h"

namespace {

using namespace qu::test;

TEST(CommandTable, EveryRowBelongsToAMenuAndKeysAreUnique) {
  std::set<std::string> menus(qu::main_menus().begin(), qu::main_menus().end());
  std::set<std::string> keys;
  for (const qu::command& c : qu::main_commands()) {
    // These two are fatal checks because a null name or key would be read by the lines after them,
    // as a string or through a dereference.
    ASSERT_NE(c.name, nullptr);
    ASSERT_NE(c.key, nullptr) << c.name;
    EXPECT_TRUE(menus.count(c.menu)) << c.name << " in an unknown menu " << c.menu;
    // A command without a shortcut holds an empty string, not null, so only non-empty keys go into
    // the set. The second part of what insert returns is false when the key is already there,
    // which is how a duplicate shows.
    if (*c.key) {
      EXPECT_TRUE(keys.insert(c.key).second) << "two commands on " << c.key;
    }
  }
  // The menu bar's items as the window shows them.
  std::vector<const qu::command*> misc = qu::menu_commands("Misc");
  // The size is checked first because the next lines index the vector directly. The MISC_
  // constants are item positions counted from 1, as run_menu_item takes them, hence the "- 1" on
  // each index.
  ASSERT_GE(misc.size(), 7u);
  EXPECT_EQ(qu::command_label(*misc[MISC_RETRIEVE - 1]), "Retrieve Mail (Alt+N)");
  EXPECT_STREQ(misc[MISC_LOG - 1]->name, "Log");
  EXPECT_TRUE(misc[MISC_LOG - 1]->flags & qu::CMD_TOGGLE);
  // Rows are compared by address, so the key lookup and the menu list must both point into the
  // same table, not at copies of it.
  EXPECT_EQ(qu::command_for_key("Alt+N"), misc[MISC_RETRIEVE - 1]);
  // The lookup ignores case: "alt+x" finds the row with the third place in the File menu. A key
  // that no row uses gives null.
  EXPECT_EQ(qu::command_for_key("alt+x"), qu::menu_commands("File")[2]);
  EXPECT_EQ(qu::command_for_key("Alt+Q"), nullptr);
}

TEST(CommandTable, ACommandThatComesLaterSaysSoAndOutOfRangeItemsDoNothing) {
  capture_sink sink;
  qu::command_context ctx;
  // One kind for everything that comes later, in every window: an information box "<name> is
  // not available yet", with no menu syntax ("%l" after an item) in it.
  for (const char* menu : qu::main_menus()) {
    std::vector<const qu::command*> items = qu::menu_commands(menu);
    for (size_t i = 0; i < items.size(); ++i) {
      // A row with no run function is a command that comes later. Rows that have one are skipped,
      // since running them would act on real folders and this test sets none up.
      if (items[i]->run) continue;
      // Cleared for each item, so that the single box counted below belongs to this item and not
      // to an earlier one.
      sink.clear();
      // Menu items are numbered from 1, so index 0 of the vector is item 1.
      EXPECT_EQ(qu::run_menu_item(menu, static_cast<int>(i + 1), ctx), -1);
      ASSERT_EQ(sink.of_kind(MSG_MSG).size(), 1u) << menu << " " << items[i]->name;
      EXPECT_EQ(sink.of_kind(MSG_MSG)[0].title, items[i]->name);
      EXPECT_EQ(sink.of_kind(MSG_MSG)[0].text, std::string(items[i]->name) + " is not available yet");
      EXPECT_TRUE(sink.of_kind(MSG_WARN).empty()) << items[i]->name;
    }
  }
  // 0 lies before the first item, 99 past the last, and "Nowhere" is no menu. The result is -1,
  // the same as for a command that comes later, so the empty sink is what tells the two cases
  // apart.
  sink.clear();
  EXPECT_EQ(qu::run_menu_item("Message", 0, ctx), -1);
  EXPECT_EQ(qu::run_menu_item("Message", 99, ctx), -1);
  EXPECT_EQ(qu::run_menu_item("Nowhere", 1, ctx), -1);
  EXPECT_TRUE(sink.entries.empty());
}

// Gives each test a fresh mail directory with the inbox open and its first message current. The
// commands work on global state (current_folder, current_message, current_index), which points
// into that directory's folders, so SetUp sets it and TearDown clears it. Members are destroyed in
// reverse order: the mail directory goes first, while the port and the sink still exist.
class Commands : public ::testing::Test {
 protected:
  // The messages are written before md.open() so that it finds them. The last argument of put_msg
  // says whether the message is unread, so inbox and work each start with two messages, one of
  // them unread, and trash with one read message. The number is the file's name, as in "inbox/1".
  // A fatal failure here keeps the test body from running.
  void SetUp() override {
    md.put_msg("inbox", 1, "Welcome", true);
    md.put_msg("inbox", 2, "Old news", false);
    md.put_msg("work", 1, "Budget", true);
    md.put_msg("work", 2, "Report", false);
    md.put_msg("trash", 1, "Thrown away", false);
    ASSERT_EQ(md.open(), 0);
    work = get_mh_folder_by_name("work");
    ASSERT_NE(work, nullptr);
    current_folder = inbox;
    ASSERT_EQ(inbox->open(inbox, 0), 0);
    current_index = 0;
    current_message = inbox->messages;
  }
  // Runs before the members are destroyed, so the globals stop pointing at folders and messages
  // that are about to go away, and the next test doesn't start from them.
  void TearDown() override {
    current_folder = nullptr;
    current_message = nullptr;
    current_index = 0;
    cfg_free();
  }
  capture_sink sink;
  test_port port;
  mail_dir md;
  // Found by name in SetUp and not owned by the fixture. A rename keeps the record valid, but
  // after the folder is deleted the pointer must not be followed.
  folder_rec* work = nullptr;
};

TEST_F(Commands, FolderDeleteAndRenameAreNotForSystemFolders) {
  qu::command_context ctx;
  for (const char* name : {"Delete", "Rename"}) {
    const qu::command* c = nullptr;
    // The command is found by name, so the test holds if the menu's order changes. c stays null
    // when there is no such item, which the next check catches.
    for (const qu::command* f : qu::menu_commands("Folder"))
      if (std::strcmp(f->name, name) == 0) c = f;
    ASSERT_NE(c, nullptr) << name;
    ASSERT_NE(c->enabled, nullptr) << name;
    // ctx names no folder, so the enabled check has to judge current_folder. Only that global
    // changes between the two expectations.
    current_folder = inbox;
    EXPECT_FALSE(c->enabled(ctx)) << name << " on the inbox";
    current_folder = work;
    EXPECT_TRUE(c->enabled(ctx)) << name << " on an ordinary folder";
  }
}

TEST_F(Commands, MiscRetrievesMailAndShowsTheLogThroughThePort) {
  // A spool file with one message: the "From " envelope line, the headers, a blank line and the
  // body. Retrieving it should take the inbox from 2 messages to 3.
  std::string spool = md.tmp.write(
      "spool", "From someone@example.org Sat Dec 19 10:00:00 2026\nFrom: someone@example.org\n"
               "Subject: Fresh\n\nnew mail\n");
  b_putcfg_str(conf_name, "spool", spool.c_str());
  b_putcfg_int(conf_name, "incresults", 0);
  int before = inbox->num_msg;
  qu::command_context ctx;
  ASSERT_EQ(qu::run_menu_item("Misc", MISC_RETRIEVE, ctx), 0);
  EXPECT_EQ(inbox->num_msg, before + 1);
  EXPECT_EQ(read_file(spool), "") << "the spool is emptied";
  // busy must be back at zero once a command ends; a value left over would mean that its start and
  // end did not balance.
  EXPECT_EQ(busy, 0);
  EXPECT_GE(port.drew("restore message list"), 1) << "the lists show the new mail";
  ASSERT_EQ(qu::run_menu_item("Misc", MISC_LOG, ctx), 0);
  EXPECT_EQ(port.drew("show log"), 1);
}

TEST_F(Commands, OpeningAFolderMakesItCurrentAndAFailureReopensTheOldOne) {
  // The inbox is open at this point, so this covers the whole switch: close the old folder, open
  // the new one, make its first message current and redraw.
  ASSERT_EQ(open_current_folder(work, 0), 0);
  EXPECT_EQ(current_folder, work);
  EXPECT_TRUE(work->status & FF_OPENED);
  EXPECT_FALSE(inbox->status & FF_OPENED) << "the previous folder was closed";
  EXPECT_EQ(current_message, work->messages);
  EXPECT_EQ(port.drew("message list"), 1);
  ASSERT_FALSE(port.drawn_folders.empty());
  EXPECT_EQ(port.drawn_folders.back(), work) << "its line is the chosen one";

  // A folder that does not open: the previous one is open and chosen again, and it is said.
  folder_rec broken = *inbox;
  broken.messages = nullptr;
  broken.open = [](folder_rec*, int) { return -1; };
  port.drawn_folders.clear();
  EXPECT_EQ(open_current_folder(&broken, 0), -1);
  EXPECT_EQ(current_folder, work);
  EXPECT_TRUE(work->status & FF_OPENED);
  // Exactly one folder line is drawn, that of the old folder, so the folder that failed to open
  // was never shown as chosen.
  ASSERT_EQ(port.drawn_folders.size(), 1u);
  EXPECT_EQ(port.drawn_folders[0], work);
  EXPECT_TRUE(sink.has(MSG_WARN, "Can not open folder"));
}

TEST_F(Commands, MovingAndCopyingTheChosenMessagesSchedulesAndAppliesThem) {
  msg_rec* first = inbox->messages;
  ASSERT_NE(first, nullptr);
  // The copy takes work from 2 messages to 3 and leaves the inbox file in place.
  copy_messages(work, {first});
  EXPECT_TRUE(exists(md.path("inbox/1")));
  EXPECT_EQ(work->num_msg, 3);
  EXPECT_EQ(port.drew("title"), 1) << "a copy of an unread message counts";
  // The first message is taken from the list again, so the test doesn't rely on the earlier record
  // surviving the copy.
  first = inbox->messages;
  move_messages(work, {first});
  EXPECT_FALSE(exists(md.path("inbox/1")));
  // The move takes work from 3 to 4 and the inbox from 2 to 1.
  EXPECT_EQ(work->num_msg, 4);
  EXPECT_EQ(current_folder->num_msg, 1);
  EXPECT_NE(current_message, nullptr) << "the current message moved: the next one is current";
  EXPECT_EQ(busy, 0);
  EXPECT_GE(port.drew("restore message list"), 1);
}

TEST_F(Commands, StepsSkipLockedMessagesAndDeleteGoesToTheTrash) {
  msg_rec* a = inbox->messages;
  ASSERT_NE(a, nullptr);
  msg_rec* b = a->next;
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(next_msg(0, a), b);
  EXPECT_EQ(prev_msg(0, b), a);
  EXPECT_EQ(prev_msg(0, a), nullptr);
  b->flags |= MF_LOCKED;
  // b is the only message after a, so skipping it leaves nothing to step to and the result is
  // null.
  EXPECT_EQ(next_msg(0, a), nullptr) << "a message held by a window is skipped";
  // delete_msg returns the message to stand on afterwards. For a locked message that is the
  // message itself; for a deleted one it is the neighbour, as the call on a below shows.
  EXPECT_EQ(delete_msg(b), b) << "and not deleted";
  b->flags &= ~MF_LOCKED;

  int in_trash = trash->num_msg;
  // From here on a must not be followed, because its message has left the inbox. The test looks
  // only at the file's path and at the counts.
  EXPECT_EQ(delete_msg(a), b);
  EXPECT_EQ(current_message, b);
  EXPECT_FALSE(exists(md.path("inbox/1")));
  EXPECT_EQ(trash->num_msg, in_trash + 1);
  EXPECT_EQ(port.drew("restore message list"), 1);

  empty_trash_folders();
  EXPECT_EQ(trash->num_msg, 0);
}

// Runs the command `name` of `menu` on `ctx`.
int run(const char* menu, const char* name, qu::command_context& ctx) {
  for (const qu::command* c : qu::menu_commands(menu))
    if (std::strcmp(c->name, name) == 0) return qu::run_command(*c, ctx);
  // ADD_FAILURE marks the test as failed without returning, which a function with a result needs,
  // since the ASSERT macros work only in void functions. -2 differs from the 0 and -1 that the
  // tests expect of commands, so a missing command can't pass for a refused one.
  ADD_FAILURE() << "no command " << menu << " -> " << name;
  return -2;
}

// Walks the loaded list and returns the first match, so with equal subjects the earlier message
// wins. Messages without a header are passed over, and null means that no loaded message has the
// subject.
msg_rec* by_subject(folder_rec* f, const std::string& subject) {
  for (msg_rec* m = f->messages; m; m = m->next)
    if (m->header && subject == m->header->subject) return m;
  return nullptr;
}

// The flags of the message with `subject` as the folder's files hold them (read again).
unsigned stored_flags(folder_rec* f, const std::string& subject) {
  // Closing and reopening drops the records in memory, so the flags come from the files. Message
  // pointers taken before this call are stale after it, and callers have to look their messages up
  // again.
  f->close(f);
  EXPECT_EQ(f->open(f, 0), 0);
  msg_rec* m = by_subject(f, subject);
  EXPECT_NE(m, nullptr) << subject;
  // The check above is not fatal, so a missing message gives 0 here instead of a null dereference.
  return m ? m->flags : 0;
}

TEST_F(Commands, MarkUnmarkAndReadUnreadChangeTheChosenUnlockedMessagesOnDisk) {
  // The steps build on each other and must run in this order. Welcome goes from unmarked to marked
  // and back, then from unread to read and back; the last two rows run the same command, which
  // turns the flag over each time.
  struct step {
    const char* command;
    unsigned flag;
    bool set_on_welcome;  // "Welcome" starts unread, unmarked
  } steps[] = {
      {"Mark", MF_MARKED, true},
      {"Unmark", MF_MARKED, false},
      {"Mark Read/Unread", MF_UNREAD, false},
      {"Mark Read/Unread", MF_UNREAD, true},
  };
  for (const step& s : steps) {
    // Looked up again on each pass, because stored_flags at the end of the previous pass reopened
    // the folder.
    msg_rec* welcome = by_subject(inbox, "Welcome");
    msg_rec* old = by_subject(inbox, "Old news");
    ASSERT_NE(welcome, nullptr);
    ASSERT_NE(old, nullptr);
    // Saved before the lock is set, so it holds the state that the command must leave unchanged.
    unsigned old_flags = old->flags;
    old->flags |= MF_LOCKED;
    int unread = inbox->unread_num;
    qu::command_context ctx;
    ctx.selected = {welcome, old};
    // Drawing counts add up over the test; clearing them here makes the counts below belong to
    // this step alone.
    port.drawn.clear();
    ASSERT_EQ(run("Message", s.command, ctx), 0) << s.command;
    EXPECT_EQ(busy, 0);
    EXPECT_EQ(port.drew("restore message list"), 1) << s.command;
    if (s.flag == MF_UNREAD) {
      // Only Welcome can change, because the other message is locked: the inbox's unread count
      // goes from 1 to 0 in the third step and back to 1 in the fourth.
      EXPECT_EQ(inbox->unread_num, unread + (s.set_on_welcome ? 1 : -1)) << s.command;
      EXPECT_EQ(port.drew("title"), 1);
    }
    // The lock was set by the test alone, so it is taken off before stored_flags closes the
    // folder.
    old->flags &= ~MF_LOCKED;
    EXPECT_EQ(bool(stored_flags(inbox, "Welcome") & s.flag), s.set_on_welcome) << s.command;
    EXPECT_EQ(stored_flags(inbox, "Old news") & s.flag, old_flags & s.flag)
        << s.command << ": a locked message is left alone";
  }
}

TEST_F(Commands, DeleteTakesTheChosenMessagesToTheTrashAndKeepsThePosition) {
  md.put_msg("inbox", 3, "Third", false);
  // The third message was written while the inbox was open, so the folder is reopened to load it.
  inbox->close(inbox);
  ASSERT_EQ(inbox->open(inbox, 0), 0);
  msg_rec* first = by_subject(inbox, "Welcome");
  msg_rec* second = by_subject(inbox, "Old news");
  ASSERT_NE(second, nullptr);
  // current_message and current_index describe the same line and have to be set together: index 1
  // is the second message.
  current_message = second;
  current_index = 1;
  int in_trash = trash->num_msg;
  qu::command_context ctx;
  ctx.selected = {first, second};
  first->flags |= MF_LOCKED;
  ASSERT_EQ(run("Message", "Delete", ctx), 0);
  first->flags &= ~MF_LOCKED;
  EXPECT_TRUE(exists(md.path("inbox/1"))) << "the locked message stays";
  EXPECT_FALSE(exists(md.path("inbox/2")));
  EXPECT_EQ(trash->num_msg, in_trash + 1);
  ASSERT_NE(current_message, nullptr);
  // Old news at index 1 is gone and Welcome, being locked, is still at index 0, so index 1 now
  // holds Third.
  EXPECT_EQ(current_message->header->subject, "Third")
      << "the message now at the deleted one's place is current";
  EXPECT_EQ(busy, 0);
  // The only unread message, Welcome, was the locked one, so the unread count and with it the
  // title did not change.
  EXPECT_EQ(port.drew("title"), 0) << "no unread message was deleted";

  // Nothing chosen: nothing deleted, but the pending changes are applied.
  by_subject(inbox, "Third")->flags |= MF_DELETE;
  qu::command_context none;
  ASSERT_EQ(run("Message", "Delete", none), 0);
  EXPECT_FALSE(exists(md.path("inbox/3")));
  EXPECT_TRUE(exists(md.path("inbox/1")));
  // With Third gone the list has one message, so the kept index 1 lies past its end and the
  // position falls back to 0.
  EXPECT_EQ(current_message, by_subject(inbox, "Welcome")) << "past the end: the first";
  EXPECT_EQ(current_index, 0);
}

TEST_F(Commands, MoveAndCopyAskTheFolderAndACancelChangesNothing) {
  msg_rec* first = by_subject(inbox, "Welcome");
  msg_rec* second = by_subject(inbox, "Old news");
  second->flags |= MF_LOCKED;
  qu::command_context ctx;
  ctx.selected = {first, second};

  // A null answer stands for a cancelled question. The command still returns 0, so the unchanged
  // file and count are what prove that nothing was done.
  port.answer_folder(nullptr);
  ASSERT_EQ(run("Message", "Move to Folder", ctx), 0);
  EXPECT_EQ(port.asked("folder"), 1);
  EXPECT_TRUE(exists(md.path("inbox/1")));
  EXPECT_EQ(work->num_msg, 2);

  port.answer_folder(work);
  ASSERT_EQ(run("Message", "Copy to Folder", ctx), 0);
  // work goes from 2 to 4. Copying leaves the source alone, so a lock doesn't stop it, while the
  // move below takes only the unlocked message and brings work to 5.
  EXPECT_EQ(work->num_msg, 4) << "both are copied, the locked one too";
  EXPECT_TRUE(exists(md.path("inbox/1")));

  first = by_subject(inbox, "Welcome");
  ctx.selected = {first, second};
  port.answer_folder(work);
  ASSERT_EQ(run("Message", "Move to Folder", ctx), 0);
  second->flags &= ~MF_LOCKED;
  EXPECT_FALSE(exists(md.path("inbox/1")));
  EXPECT_TRUE(exists(md.path("inbox/2"))) << "a locked message is not moved";
  EXPECT_EQ(work->num_msg, 5);
  // Three questions so far: the cancelled move, the copy and the real move. The count must stay at
  // 3 in the last part, where no chosen message can be moved.
  EXPECT_EQ(port.asked("folder"), 3);

  // Only a locked message chosen: nothing to move, nothing asked.
  ctx.selected = {second};
  second->flags |= MF_LOCKED;
  ASSERT_EQ(run("Message", "Move to Folder", ctx), 0);
  second->flags &= ~MF_LOCKED;
  EXPECT_EQ(port.asked("folder"), 3);
  EXPECT_EQ(busy, 0);
}

TEST_F(Commands, ViewAndEditOpenTheirWindowsAndEditOnlyOutboxMessages) {
  qu::command_context ctx;
  current_message = nullptr;
  EXPECT_EQ(run("Message", "View", ctx), -1) << "nothing to view";
  EXPECT_EQ(port.drew("show viewer"), 0);
  current_message = inbox->messages;
  ASSERT_EQ(run("Message", "View", ctx), 0);
  EXPECT_EQ(port.drew("show viewer"), 1);
  ASSERT_FALSE(port.drawn_msgs.empty());

  // The current message is in the inbox, so Edit refuses it with a warning and opens no composer.
  EXPECT_EQ(run("Message", "Edit", ctx), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Only messages of the outbox"));
  EXPECT_EQ(port.drew("show composer"), 0);

  // Send -> New makes the outbox message; Edit opens it again.
  int queued = outbox->num_msg;
  ASSERT_EQ(run("Send", "New", ctx), 0);
  EXPECT_EQ(outbox->num_msg, queued + 1);
  EXPECT_EQ(port.drew("show composer"), 1);
  ASSERT_TRUE(outbox->messages);
  // The new message stands last in the outbox list, so the list is walked to its end.
  msg_rec* fresh = outbox->messages;
  while (fresh->next) fresh = fresh->next;
  current_message = fresh;
  ASSERT_EQ(run("Message", "Edit", ctx), 0);
  EXPECT_EQ(port.drew("show composer"), 2);
  // The very record made by New is shown, so Edit opened that message and not a copy of it.
  EXPECT_EQ(port.drawn_msgs.back(), fresh);
}

TEST_F(Commands, BounceMakesAnOutboxCopyWithoutRecipients) {
  // Read before the command runs, to compare with the file afterwards.
  std::string original = read_file(md.path("inbox/1"));
  current_message = by_subject(inbox, "Welcome");
  int queued = outbox->num_msg;
  qu::command_context ctx;
  ASSERT_EQ(run("Message", "Bounce", ctx), 0);
  EXPECT_EQ(outbox->num_msg, queued + 1);
  EXPECT_EQ(port.drew("show composer"), 1);
  ASSERT_FALSE(port.drawn_msgs.empty());
  msg_rec* copy = port.drawn_msgs.front();
  // What the composer shows must be a new record; the checks that follow would mean little if it
  // were the bounced message itself.
  ASSERT_NE(copy, current_message);
  EXPECT_FALSE(copy->flags & MF_LOCKED);
  EXPECT_FALSE(current_message->flags & MF_LOCKED);
  std::string text = read_file(copy->get_file(copy));
  EXPECT_NE(text.find("Subject: Welcome"), std::string::npos) << text;
  EXPECT_NE(text.find("ann@example.org"), std::string::npos) << "the sender stays";
  // The whole file is searched, so the recipient's address may not turn up in any header or in the
  // body.
  EXPECT_EQ(text.find("bob@example.org"), std::string::npos) << "no recipient is left";
  EXPECT_EQ(read_file(md.path("inbox/1")), original) << "the bounced message is unchanged";
}

TEST_F(Commands, SelectAllAndSelectMarkedChooseTheirLines) {
  msg_rec* welcome = by_subject(inbox, "Welcome");
  msg_rec* old = by_subject(inbox, "Old news");
  // Select Marked goes by the search mark, which is a different flag from the MF_MARKED that the
  // Mark command sets.
  old->flags |= MF_SEARCH_MARK;
  qu::command_context ctx;
  ASSERT_EQ(run("Message", "Select All", ctx), 0);
  // Both messages are expected in list order. drawn_msgs is emptied before the second command, but
  // the drawing counts are not, so the last check sees 2 selections.
  EXPECT_EQ(port.drawn_msgs, (std::vector<msg_rec*>{welcome, old}));
  port.drawn_msgs.clear();
  ASSERT_EQ(run("Message", "Select Marked", ctx), 0);
  EXPECT_EQ(port.drawn_msgs, (std::vector<msg_rec*>{old}));
  EXPECT_EQ(port.drew("select messages"), 2);
}

TEST_F(Commands, SaveAndAppendToFileWriteTheCurrentMessage) {
  qu::command_context ctx;
  current_message = by_subject(inbox, "Welcome");
  std::string saved = md.tmp.path() + "/saved";
  std::string box = md.tmp.write("box", "earlier text\n");
  // No value stands for a cancelled file question, which makes the command return -1 and write
  // nothing.
  port.answer_file(std::nullopt);
  EXPECT_EQ(run("File", "Save to File", ctx), -1);
  EXPECT_FALSE(exists(saved));
  port.answer_file(saved);
  ASSERT_EQ(run("File", "Save to File", ctx), 0);
  EXPECT_EQ(read_file(saved), read_file(md.path("inbox/1")));
  port.answer_file(box);
  ASSERT_EQ(run("File", "Append To File", ctx), 0);
  std::string text = read_file(box);
  // rfind with position 0 tests for a prefix: the old text is still at the start of the file,
  // followed directly by the "From " line of the appended message.
  EXPECT_EQ(text.rfind("earlier text\nFrom ", 0), 0u) << text;
  EXPECT_NE(text.find("Subject: Welcome"), std::string::npos);
  ASSERT_GE(port.calls.size(), 3u);
  // Each question adds an entry to port.calls, the cancelled one too: 0 is the cancelled save, 1
  // the save and 2 the append.
  EXPECT_EQ(port.calls[0].title, "Choose file to save as");
  EXPECT_EQ(port.calls[2].title, "Choose file to append");
}

TEST_F(Commands, FolderCreateAndRenameRefuseBadNamesAndRulesFollowARename) {
  qu::command_context ctx;
  port.answer_new_folder(qu::new_folder_answer{"projects", qu::NEW_FOLDER_LOCAL});
  ASSERT_EQ(run("Folder", "Create", ctx), 0);
  EXPECT_NE(get_mh_folder_by_name("projects"), nullptr);
  EXPECT_EQ(port.drew("folder list"), 1);
  EXPECT_EQ(port.calls.back().what, "new folder");
  EXPECT_EQ(port.calls.back().detail, "/0") << "an empty name, a local folder";
  port.answer_new_folder(qu::new_folder_answer{"..", qu::NEW_FOLDER_LOCAL});
  EXPECT_EQ(run("Folder", "Create", ctx), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Illegal character in folder name"));

  rules[0].name = "to work";
  rules[0].action = R_MOVE;
  rules[0].field = "From";
  rules[0].pattern = "boss";
  // A move rule names its target by the folder's full name, so a rename has to rewrite this text
  // or the rule would point at a folder that is gone.
  rules[0].data = get_folder_full_name(work);
  ctx.folder = work;
  // A space is refused as a character, while "." and ".." are refused as whole names. A dot inside
  // a name is allowed, as "jobs.2027" shows further down.
  struct {
    const char* answer;
    const char* complaint;
  } refused[] = {{"new name", "Illegal character in folder name"},
                 {".", "Invalid folder name"},
                 {"..", "Invalid folder name"}};
  for (const auto& r : refused) {
    sink.clear();
    port.answer_text(std::string(r.answer));
    EXPECT_EQ(run("Folder", "Rename", ctx), -1) << r.answer;
    EXPECT_TRUE(sink.has(MSG_WARN, r.complaint)) << r.answer;
    EXPECT_TRUE(exists(md.path("work/1"))) << r.answer;
    EXPECT_EQ(rules[0].data, "work");
  }
  port.answer_text(std::nullopt);
  EXPECT_EQ(run("Folder", "Rename", ctx), -1);
  port.answer_text(std::string("jobs.2027"));
  ASSERT_EQ(run("Folder", "Rename", ctx), 0);
  EXPECT_TRUE(exists(md.path("jobs.2027/1")));
  EXPECT_FALSE(exists(md.path("work")));
  EXPECT_EQ(rules[0].data, get_folder_full_name(work));
  // Needed beside the check above, which would also pass if neither the folder's name nor the rule
  // had changed.
  EXPECT_NE(rules[0].data, "work");
  // The rule table is global, so the row is emptied for the tests that follow.
  rules[0] = rule_rec{};
}

TEST_F(Commands, DeletingTheCurrentFolderSwitchesToTheInbox) {
  ASSERT_EQ(open_current_folder(work, 0), 0);
  folder_rec* other = create_mh_folder(nullptr, "other");
  ASSERT_NE(other, nullptr);
  qu::command_context ctx;
  // A folder in the context comes before the current one. Here that is other while work is
  // current; the empty context further down falls back to current_folder.
  ctx.folder = other;
  // The confirmation goes through the report sink, not the window port. 0 refuses it and the
  // command returns -1; 1 agrees.
  sink.answer(0);
  EXPECT_EQ(run("Folder", "Delete", ctx), -1);
  EXPECT_TRUE(exists(md.path("other")));
  sink.answer(1);
  ASSERT_EQ(run("Folder", "Delete", ctx), 0);
  EXPECT_FALSE(exists(md.path("other")));
  EXPECT_EQ(current_folder, work) << "another folder deleted: the current one stays";
  EXPECT_TRUE(sink.has(MSG_QUEST, "Folder other with all messages will be deleted"));

  qu::command_context here;
  sink.answer(1);
  ASSERT_EQ(run("Folder", "Delete", here), 0);
  EXPECT_FALSE(exists(md.path("work")));
  // The deleted folder was the current one, so the globals must not keep pointing at it: the inbox
  // is opened and its first message becomes current.
  EXPECT_EQ(current_folder, inbox);
  EXPECT_TRUE(inbox->status & FF_OPENED);
  EXPECT_EQ(current_index, 0);
  EXPECT_EQ(current_message, inbox->messages);
  EXPECT_EQ(busy, 0);
}

TEST_F(Commands, OpenCatchUpEmptyTrashAndRescan) {
  qu::command_context ctx;
  port.answer_folder(nullptr);
  EXPECT_EQ(run("Folder", "Open", ctx), -1);
  EXPECT_EQ(current_folder, inbox);
  port.answer_folder(work);
  // The context has no folder yet, so the command asks for one. Once ctx.folder is set below, Open
  // uses it and no answer is prepared.
  ASSERT_EQ(run("Folder", "Open Unread", ctx), 0);
  EXPECT_EQ(current_folder, work);
  ASSERT_NE(work->messages, nullptr);
  EXPECT_EQ(work->messages->next, nullptr) << "only the unread message is loaded";
  EXPECT_EQ(work->messages->header->subject, "Budget");
  ctx.folder = inbox;
  ASSERT_EQ(run("Folder", "Open", ctx), 0);
  EXPECT_EQ(current_folder, inbox);
  EXPECT_EQ(current_message, inbox->messages);

  // Without an unread message the checks on Catch Up would pass even if it did nothing.
  ASSERT_GT(inbox->unread_num, 0);
  port.drawn.clear();
  ASSERT_EQ(run("Folder", "Catch Up Unread", ctx), 0);
  EXPECT_EQ(inbox->unread_num, 0);
  EXPECT_EQ(port.drew("title"), 1);
  EXPECT_FALSE(stored_flags(inbox, "Welcome") & MF_UNREAD);

  ASSERT_GT(trash->num_msg, 0);
  ASSERT_EQ(run("Folder", "Empty Trash Folder", ctx), 0);
  EXPECT_EQ(trash->num_msg, 0);
  EXPECT_FALSE(exists(md.path("trash/1")));

  // A message put into a closed folder behind its back is counted after Rescan All.
  md.put_msg("work", 3, "Late", true);
  ASSERT_EQ(run("Folder", "Rescan All", ctx), 0);
  // work was closed when the inbox was opened again, so its count comes from the rescan: the two
  // messages from SetUp and the late one.
  EXPECT_EQ(work->num_msg, 3);
  EXPECT_TRUE(sink.has(MSG_STAT, "Rescanning"));
  EXPECT_EQ(busy, 0);
}

TEST_F(Commands, ExportAppendsAndImportingTheFileGivesTheSameMessagesWithoutRuleActions) {
  // Lines that begin with "From " at three depths of quoting. Unquoted in a mailbox file, the
  // first would look like the start of another message, and the other two show that quoting can be
  // undone exactly.
  const std::string quoting_body = "From here on\n>From a quote\n>>From deeper\nthe end\n";
  md.put("inbox", 3,
         "QUENDAstatus: 0000\nFrom: Cy <cy@example.org>\nTo: bob@example.org\nBcc: "
         "hidden@example.org\nSubject: Quoting\n\n" + quoting_body, false);
  inbox->close(inbox);
  ASSERT_EQ(inbox->open(inbox, 0), 0);
  // Ends with a blank line, so the envelope line of the first exported message follows an empty
  // line, as the search for it below expects.
  std::string earlier = "From old@example.org Sat Dec 19 10:00:00 2026\nFrom: old@example.org\n"
                        "Subject: Earlier\n\nalready here\n\n";
  std::string box = md.tmp.write("export.mbox", earlier);
  qu::command_context ctx;
  for (msg_rec* m = inbox->messages; m; m = m->next) ctx.selected.push_back(m);
  port.answer_file(std::nullopt);
  EXPECT_EQ(run("Folder", "Export", ctx), -1);
  EXPECT_EQ(read_file(box), earlier);
  port.answer_file(box);
  ASSERT_EQ(run("Folder", "Export", ctx), 0);
  EXPECT_EQ(busy, 0);
  std::string text = read_file(box);
  EXPECT_EQ(text.rfind(earlier, 0), 0u) << "appended after what was there";
  EXPECT_NE(text.find("\n\nFrom ann@example.org  "), std::string::npos) << text;
  // Each such line gets one more ">", whatever it had: "From here on" becomes ">From here on", and
  // ">>From deeper" becomes ">>>From deeper". Import takes one off again, which restores the body.
  EXPECT_NE(text.find("\n\n>From here on\n>>From a quote\n>>>From deeper\nthe end\n"),
            std::string::npos)
      << "body lines are quoted, quoted ones once more";
  EXPECT_NE(text.find("Bcc: hidden@example.org"), std::string::npos);
  EXPECT_TRUE(sink.has(MSG_STAT, "Exporting Welcome"));

  // Import into an emptied inbox, with a rule that would forward everything.
  for (int i = 1; i <= 3; ++i) std::remove(md.path("inbox/" + std::to_string(i)).c_str());
  // The files were removed behind the folder's back, so it is closed and rescanned to bring its
  // count to 0 before the import.
  inbox->close(inbox);
  inbox->rescan(inbox);
  ASSERT_EQ(inbox->num_msg, 0);
  // Static, so that the lambda below can count without a capture. It is set to 0 separately
  // because a static keeps its value if the test runs again in the same process.
  static int forwarded;
  forwarded = 0;
  qu::rule_actions().forward = [](msg_rec*, addr_rec*) { return ++forwarded, 0; };
  rules[0].name = "fwd";
  rules[0].action = R_FORWARD;
  rules[0].field = "Subject";
  rules[0].pattern = "e";
  rules[0].data = "boss@example.org";
  port.answer_file(box);
  ASSERT_EQ(run("Folder", "Import", ctx), 0);
  // The rule and the forward hook are global and are taken out again before the results are
  // checked.
  rules[0] = rule_rec{};
  qu::rule_actions().forward = nullptr;
  EXPECT_EQ(forwarded, 0) << "imported mail is never forwarded";
  EXPECT_EQ(qu::rules_filing_import, 0);
  EXPECT_EQ(read_file(box), text) << "the imported file is left as it was";
  // The message that was in the file before the export counts too: 1 + 3 = 4.
  EXPECT_TRUE(sink.has(MSG_MSG, "Imported 4 messages from"));
  inbox->close(inbox);
  ASSERT_EQ(inbox->open(inbox, 0), 0);
  EXPECT_EQ(inbox->num_msg, 4);
  for (const char* subject : {"Earlier", "Welcome", "Old news", "Quoting"})
    EXPECT_NE(by_subject(inbox, subject), nullptr) << subject;
  msg_rec* quoting = by_subject(inbox, "Quoting");
  ASSERT_NE(quoting, nullptr);
  std::string file = read_file(quoting->get_file(quoting));
  // The body starts after the first blank line. Comparing it whole also shows that the blank line
  // between messages in the mailbox file did not end up in the message.
  EXPECT_EQ(file.substr(file.find("\n\n") + 2), quoting_body) << "the body byte for byte";

  // An empty file: nothing to import.
  std::string empty = md.tmp.write("empty.mbox", "");
  port.answer_file(empty);
  EXPECT_EQ(run("Folder", "Import", ctx), 0);
  EXPECT_TRUE(sink.has(MSG_WARN, "Nothing to import in"));
}

TEST_F(Commands, SendAllHandsEveryOutboxMessageToDelivery) {
  static int sent;
  sent = 0;
  // Takes the place of real delivery and only counts the calls. It always fails, so both files
  // must still be in the outbox afterwards, and Send All returns 0 all the same.
  set_send_function([](msg_rec*) {
    ++sent;
    return -1;  // kept in the outbox: nothing is lost when delivery fails
  });
  md.put_msg("outbox", 1, "First letter", false);
  md.put_msg("outbox", 2, "Second letter", false);
  // The two files were written after the folders were opened, so the outbox has to be rescanned to
  // know of them.
  outbox->rescan(outbox);
  qu::command_context ctx;
  ASSERT_EQ(run("Send", "Send All", ctx), 0);
  // The send function is global too, so it is taken out before the checks.
  set_send_function(nullptr);
  EXPECT_EQ(sent, 2);
  EXPECT_TRUE(exists(md.path("outbox/1")));
  EXPECT_TRUE(exists(md.path("outbox/2")));
  EXPECT_EQ(busy, 0);
}

}  // namespace

// The Send menu's answers and the Message menu's Apply Rules, on the real folders.
TEST_F(Commands, ReplyForwardAndApplyRules) {
  snprintf(configdir, sizeof configdir, "%s", md.conf.c_str());
  snprintf(homedir, sizeof homedir, "%s", md.tmp.path().c_str());
  b_putcfg_str(conf_name, "from", "Me <me@home.org>");
  b_putcfg_int(conf_name, "sattach", 1);
  qu::command_context ctx;
  msg_rec* orig = current_message;
  ASSERT_NE(orig, nullptr);
  EXPECT_EQ(qu::run_menu_item("Send", 3, ctx), 0);  // Reply to All
  EXPECT_EQ(qu::run_menu_item("Send", 4, ctx), 0);  // Forward
  ASSERT_EQ(port.drawn_msgs.size() >= 2, true);
  std::vector<std::string> subjects;
  // drawn_msgs can hold messages of other folders, so only those in the outbox are kept. Their
  // order shows the reply first, then the forward.
  for (msg_rec* m : port.drawn_msgs)
    if (m && m->folder == outbox) subjects.push_back(m->header->subject);
  EXPECT_EQ(subjects, (std::vector<std::string>{"RE: " + orig->header->subject,
                                                "FW: " + orig->header->subject}));
  EXPECT_EQ(port.drew("show composer"), 2);
  // With the lock off, the original's staying in the inbox below is due to no rule matching it and
  // not to the lock.
  orig->flags &= ~MF_LOCKED;

  for (auto& r : rules) init_rule(&r);
  // The values are, in order, name, field, pattern, target folder, action and flags. R_NOTINCOMING
  // doesn't keep the rule from running when it is asked for from the menu.
  rules[0] = rule_rec{"old", "Subject", "Old news", "work", R_MOVE, R_NOTINCOMING};
  for (msg_rec* m = inbox->messages; m; m = m->next) ctx.selected.push_back(m);
  EXPECT_EQ(qu::run_menu_item("Message", 11, ctx), 0);  // Apply Rules
  EXPECT_FALSE(exists(md.path("inbox/2")));
  // Old news is the one message that matches, so work goes from 2 to 3 and Welcome becomes the
  // inbox's first message.
  EXPECT_EQ(work->num_msg, 3);
  EXPECT_TRUE(exists(md.path("inbox/1"))) << "no rule for it: it stays";
  // The request flag must not stay on a message that no rule matched.
  EXPECT_FALSE(inbox->messages->flags & MF_RULE_REQUEST);
  for (auto& r : rules) init_rule(&r);
}
