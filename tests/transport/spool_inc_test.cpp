// Incorporating real spool files built in temporary folders: what lands in the inbox, what
// stays in the spool, and each failure path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/evloop.h"
#include "base/report.h"
#include "config/cfgfile.h"
#include "config/identity.h"
#include "filter/rules.h"
#include "transport/spool.h"
#include "transport/spool_fixture.h"

namespace {

using qu::test::field_of;
using qu::test::mbox_msg;

// Runs an action on a chosen pass of the event loop (incorporation makes one per message).
struct pass_script {
  // The count runs on across every inc() of one test. An action set for pass 1 therefore fires in
  // the first run only, and a second run goes on counting where the first stopped.
  int passes = 0;
  // Pairs of pass number, counted from 1, and action. The actions mostly capture test locals by
  // reference, so they must not run once the test body has returned.
  std::vector<std::pair<int, std::function<void()>>> at;
  static void hook(void* d) {
    auto* s = static_cast<pass_script*>(d);
    // Counting before the lookup makes the first pass number 1.
    ++s->passes;
    for (auto& [n, fn] : s->at)
      if (n == s->passes) fn();
  }
};

// Members are destroyed in reverse order, so sink_ outlives store_ and can still take reports
// while the folders go. The pass hook, the interval and the abort flag belong to the whole
// process, which is why TearDown has to put them back.
class SpoolInc : public ::testing::Test {
 protected:
  // These tests step the loop message by message: every message lets the event loop run.
  void SetUp() override {
    // The loop keeps a bare pointer to script_, which dies with the fixture; TearDown must unhook
    // it first.
    qu::the_core_loop().set_pass_hook(pass_script::hook, &script_);
    qu::progress_interval_ms = 0;
  }
  // Runs after a failed ASSERT too, so a test that stops halfway does not hand its hook, interval
  // or Abort state to the next one.
  void TearDown() override {
    qu::progress_interval_ms = saved_interval_;
    qu::the_core_loop().set_pass_hook(nullptr, nullptr);
    abortbutton = 0;
    supress_errors = 0;
  }
  // With truncate 1 the file is treated as the system spool and emptied of what was filed; with 0
  // it is an import and stays as it is. The result is the number of messages filed, or -1.
  // Clearing notify_ first makes it count one run only.
  int inc(int truncate = 1) {
    notify_ = 0;
    return inc_mail(store_.spool.c_str(), truncate, &notify_);
  }
  qu::test::capture_sink sink_;
  qu::test::mail_store store_;
  pass_script script_;
  int notify_ = 0;
  // Initialised while the fixture is constructed, before SetUp sets the interval to 0, so it holds
  // the real default.
  long saved_interval_ = qu::progress_interval_ms;
};

TEST_F(SpoolInc, FilesEveryMessageAndEmptiesTheSpool) {
  // The second body has an empty line inside, which must not be taken for the end of the message.
  store_.write_spool(mbox_msg("one", "first body\n") + mbox_msg("two", "second\n\nbody\n") +
                     mbox_msg("three"));
  EXPECT_EQ(inc(), 3);
  EXPECT_EQ(notify_, 3);
  EXPECT_EQ(store_.spool_text(), "");
  std::vector<std::string> in = store_.inbox_files();
  ASSERT_EQ(in.size(), 3u);
  EXPECT_EQ(field_of(in[0], "Subject"), "one");
  EXPECT_EQ(field_of(in[1], "Subject"), "two");
  EXPECT_EQ(field_of(in[2], "Subject"), "three");
  // Header and body are checked together: the first empty line ends the header, the next one
  // belongs to the body.
  EXPECT_NE(in[1].find("\n\nsecond\n\nbody\n"), std::string::npos) << in[1];
  EXPECT_TRUE(in[1].ends_with("\n\nsecond\n\nbody\n")) << "the separator's empty line is not copied";
  for (auto& f : in) {
    EXPECT_EQ(field_of(f, "QUENDAstatus"), "0002") << "unread, nothing else";
    EXPECT_NE(field_of(f, "X-RDate"), "");
    EXPECT_EQ(f.find("From sender@example.org Mon"), std::string::npos) << "no separator line";
  }
  EXPECT_TRUE(store_.ftemp_files().empty()) << "the staging file is gone";
  EXPECT_FALSE(::access((store_.spool + ".lock").c_str(), F_OK) == 0);
  EXPECT_TRUE(sink_.of_kind(MSG_WARN).empty());
}

// The run appends records to the open folder, and each is compared with a second record that
// get_message builds from the file on disk.
TEST_F(SpoolInc, AnOpenInboxGetsRecordsAsItsFilesReadBackGiveThem) {
  // The records of mail written straight into an open folder come from the text in memory;
  // they must be what reading the files gives: number, lengths, read state, subject.
  store_.dir.write("Mail/inbox/3", "Subject: there before\n\nold\n");
  // The inbox is marked open with a count of 1 but has no record for file 3. The list walked below
  // therefore holds the two new messages only, while num_msg becomes 1 + 2 = 3.
  inbox->status |= FF_OPENED;
  inbox->num_msg = 1;
  // "Status: RO" makes the second message a read one, so unread_num grows by one, not two. The
  // 300-character field puts a long line into the header whose length is compared.
  store_.write_spool(mbox_msg("one", "first body\n") +
                     mbox_msg("two", "second\n", "Status: RO\nX-Long: " + std::string(300, 'x') + "\n"));
  EXPECT_EQ(inc(), 2);
  EXPECT_EQ(inbox->num_msg, 3);
  EXPECT_EQ(inbox->unread_num, 1);
  std::vector<long> nums;
  for (msg_rec* m = inbox->messages; m; m = m->next) {
    nums.push_back(m->num);
    SCOPED_TRACE(m->num);
    EXPECT_EQ(m->folder, inbox);
    EXPECT_FALSE(m->flags & (MF_RECENT | MF_MODIFIED));
    // This record is separate from the one in the list and belongs to the test, which has to
    // discard it.
    msg_rec* back = get_message(m->num, inbox);
    ASSERT_TRUE(back);
    EXPECT_EQ(m->msg_len, back->msg_len);
    EXPECT_EQ(m->header->header_len, back->header->header_len);
    // Only the persistent flags can survive a trip through the file, so the others are masked out.
    EXPECT_EQ(m->flags & MF_PERSISTENT_MASK, back->flags & MF_PERSISTENT_MASK);
    EXPECT_EQ(m->header->flags & MF_PERSISTENT_MASK, back->header->flags & MF_PERSISTENT_MASK);
    EXPECT_EQ(m->header->subject.str(), back->header->subject.str());
    discard_message(back);
  }
  // The order of the list is not part of what is tested; the numbers are. File 3 was the highest,
  // so the new ones are 4 and 5.
  std::sort(nums.begin(), nums.end());
  EXPECT_EQ(nums, (std::vector<long>{4, 5})) << "after the highest number there";
}

TEST_F(SpoolInc, ImportLeavesTheFileAsItWasAndLocksItMeanwhile) {
  std::string mbox = mbox_msg("a") + mbox_msg("b");
  store_.write_spool(mbox);
  bool lock_seen = false;
  // The lock can be seen only while the run is under way, so the check is made from inside its
  // first event-loop pass.
  script_.at.push_back(
      {1, [&] { lock_seen = ::access((store_.spool + ".lock").c_str(), F_OK) == 0; }});
  EXPECT_EQ(inc(0), 2);
  EXPECT_TRUE(lock_seen);
  EXPECT_EQ(store_.spool_text(), mbox);
  EXPECT_NE(::access((store_.spool + ".lock").c_str(), F_OK), 0) << "the lock file is removed";
  EXPECT_EQ(store_.inbox_files().size(), 2u);
}

// Covers both a file that does not exist and one of zero length: the result is 0, not -1, and
// nothing at all is reported.
TEST_F(SpoolInc, MissingOrEmptySpoolGivesNothing) {
  EXPECT_EQ(inc(), 0);
  store_.write_spool("");
  EXPECT_EQ(inc(), 0);
  EXPECT_TRUE(sink_.entries.empty());
  EXPECT_TRUE(store_.inbox_files().empty());
}

TEST_F(SpoolInc, CorruptedSpoolIsReportedAndLeftAlone) {
  // The file starts without a "From " line although a well-formed message follows. The whole file
  // is refused; the run does not skip ahead to the first separator.
  std::string text = "Subject: no separator\n\nbody\n" + mbox_msg("x");
  store_.write_spool(text);
  EXPECT_EQ(inc(), -1);
  ASSERT_EQ(sink_.of_kind(MSG_WARN).size(), 1u);
  EXPECT_EQ(sink_.of_kind(MSG_WARN)[0].title, "inc");
  EXPECT_EQ(sink_.of_kind(MSG_WARN)[0].text, "Corrupted spool file " + store_.spool);
  EXPECT_EQ(store_.spool_text(), text);
  EXPECT_TRUE(store_.inbox_files().empty());
}

// Only the bytes that were read may be removed from the spool. Emptying the file outright at the
// end would lose the message appended meanwhile.
TEST_F(SpoolInc, KeepsMailThatArrivedWhileReading) {
  store_.write_spool(mbox_msg("old1") + mbox_msg("old2"));
  std::string late = mbox_msg("late");
  // A writer that ignores our locks appends in the middle of the run.
  script_.at.push_back({1, [&] {
                          int fd = ::open(store_.spool.c_str(), O_WRONLY | O_APPEND);
                          ASSERT_EQ(::write(fd, late.data(), late.size()),
                                    static_cast<ssize_t>(late.size()));
                          ::close(fd);
                        }});
  EXPECT_EQ(inc(), 2);
  EXPECT_EQ(store_.spool_text(), late);
  // The pass count has gone beyond 1 by now, so the writer does not append again.
  EXPECT_EQ(inc(), 1);
  EXPECT_EQ(store_.spool_text(), "");
  EXPECT_EQ(store_.inbox_files().size(), 3u);
}

// Pass n comes before message n is filed. The limit set at pass 2 thus stops m2 and m3, and pass 4
// puts back the true count, 1 for m1, so that m4 gets through.
TEST_F(SpoolInc, AMessageThatCannotBeFiledStaysAndTheOthersGoOn) {
  std::string m1 = mbox_msg("m1"), m2 = mbox_msg("m2"), m3 = mbox_msg("m3"), m4 = mbox_msg("m4");
  store_.write_spool(m1 + m2 + m3 + m4);
  // The inbox is full while messages 2 and 3 are filed.
  script_.at.push_back({2, [] { inbox->num_msg = 2047; }});
  script_.at.push_back({4, [] { inbox->num_msg = 1; }});
  EXPECT_EQ(inc(), 2);
  EXPECT_EQ(notify_, 2);
  // The messages left are in the middle of the file: m1 before them and m4 after them are both cut
  // out, so shortening the file at one end would not do.
  EXPECT_EQ(store_.spool_text(), m2 + m3) << "only the messages not filed stay, unchanged";
  std::vector<std::string> in = store_.inbox_files();
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(field_of(in[0], "Subject"), "m1");
  EXPECT_EQ(field_of(in[1], "Subject"), "m4");
  // One box for the first failure, the second only in the log, then the summary.
  std::vector<qu::test::report_entry> w = sink_.of_kind(MSG_WARN);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].title, "move");
  EXPECT_EQ(w[1].title, "inc");
  EXPECT_EQ(w[1].text, "2 messages could not be filed\nand stay in " + store_.spool);
  EXPECT_TRUE(store_.ftemp_files().empty());
  // Next time they go through.
  EXPECT_EQ(inc(), 2);
  EXPECT_EQ(store_.spool_text(), "");
  EXPECT_EQ(store_.inbox_files().size(), 4u);
}

TEST_F(SpoolInc, AbortKeepsTheRestWithoutDuplicatingWhatWasFiled) {
  std::string m1 = mbox_msg("m1"), m2 = mbox_msg("m2"), m3 = mbox_msg("m3");
  store_.write_spool(m1 + m2 + m3);
  // Abort is seen on the pass before m2 is filed, so m1 is complete and m2 untouched.
  script_.at.push_back({2, [] { abortbutton = 1; }});
  EXPECT_EQ(inc(), -1);
  // The result is -1 even though a message was filed; only the count tells the caller that there
  // is new mail.
  EXPECT_EQ(notify_, 1) << "the count grew for the message filed before Abort";
  EXPECT_EQ(store_.spool_text(), m2 + m3);
  ASSERT_EQ(store_.inbox_files().size(), 1u);
  EXPECT_EQ(field_of(store_.inbox_files()[0], "Subject"), "m1");
  EXPECT_TRUE(sink_.of_kind(MSG_WARN).empty()) << "Abort is not an error";
}

TEST_F(SpoolInc, AFileOfAGroupThatCannotBeNamedStaysInTheSpoolWithThoseAfterIt) {
  // Files written straight into the inbox wait for their numbers in groups (their journal
  // lines go in one write). Something happens to the inbox once the second one of the group
  // is filed, before the third gets its number.
  struct row {
    // A row gives the trace text, the disturbance (called with the inbox path), the expected
    // result of inc(), and the start of the last warning, which goes on with a path.
    const char* what;
    std::function<void(const std::string& inbox)> meanwhile;
    int result;
    std::string warning;
  };
  // Made by the second row only. During the first row it does not exist, and the lookups in it
  // find nothing.
  const std::string side = store_.dir.path() + "/side";
  const std::vector<row> rows = {
      {"another program takes the inbox's last numbers",
       [](const std::string& in) {
         // Files 1 and 2 have their names by now. Taking every number from 3 to the limit leaves
         // none for the third message.
         for (int n = 3; n <= MAX_MSG_IN_FOLDER; ++n)
           if (FILE* f = std::fopen((in + "/" + std::to_string(n)).c_str(), "w")) {
             std::fputs("Subject: theirs\n\n", f);
             std::fclose(f);
           }
       },
       2, "3 messages could not be filed\nand stay in "},
      {"the inbox is replaced by another directory",
       [&](const std::string& in) {
         // The path stays the same but leads to a new directory, so only a check of the directory
         // itself can notice. Files 1 and 2 are moved out first because remove() fails on a
         // directory that is not empty.
         std::filesystem::create_directory(side);
         for (const char* n : {"1", "2"}) std::filesystem::rename(in + "/" + n, side + "/" + n);
         std::filesystem::remove(in);
         std::filesystem::create_directory(in);
       },
       -1, "Can not write to "},
  };
  // The hook installed below captures nothing, so it reaches the action and the counter through
  // static storage.
  static std::function<void()> on_second;
  static int saved_count;
  auto& hooks = qu::rule_actions();
  const auto old_hook = hooks.save_addresses;
  hooks.save_addresses = [](msg_rec*) {
    if (++saved_count == 2) on_second();
  };
  b_putcfg_int(conf_name, "saveaddr", 1);
  qu::progress_interval_ms = 60000;  // one event-loop pass, at the first message: one group
  const std::string m1 = mbox_msg("m1"), m2 = mbox_msg("m2"), rest = mbox_msg("m3") + mbox_msg("m4") + mbox_msg("m5");
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    store_.write_spool(m1 + m2 + rest);
    saved_count = 0;
    // Captures the loop's row by reference, so it is valid for this round only and is set anew in
    // each.
    on_second = [&] { r.meanwhile(inbox->fold_path); };
    sink_.clear();
    EXPECT_EQ(inc(), r.result);
    EXPECT_EQ(store_.spool_text(), rest) << "the first two filed, the others kept as they were";
    std::vector<std::string> subjects;
    // The first row leaves m1 and m2 in the inbox, the second has moved them to side. Looking in
    // both also catches a later message that took number 1 or 2 in the new inbox, as it would add
    // a third subject.
    for (const std::string& dir : {inbox->fold_path, side})
      for (const char* n : {"1", "2"})
        if (::access((dir + "/" + n).c_str(), F_OK) == 0)
          subjects.push_back(field_of(qu::test::read_file(dir + "/" + n), "Subject"));
    EXPECT_EQ(subjects, (std::vector<std::string>{"m1", "m2"}));
    std::vector<qu::test::report_entry> w = sink_.of_kind(MSG_WARN);
    ASSERT_FALSE(w.empty());
    // rfind with position 0 matches at the start of the text only, which leaves the path at the
    // end open.
    EXPECT_EQ(w.back().text.rfind(r.warning, 0), 0u) << w.back().text;
    EXPECT_TRUE(store_.ftemp_files().empty());
    for (const std::string& f : store_.inbox_files())
      EXPECT_EQ(f.find("Subject: m3"), std::string::npos) << "nothing after the second is named";
    // The first row fills the inbox up to its limit. The next needs an empty directory and a count
    // of 0 so that its messages become 1 and 2 again.
    std::filesystem::remove_all(inbox->fold_path);
    std::filesystem::create_directory(inbox->fold_path);
    inbox->num_msg = 0;
  }
  // The hook table and the configuration are shared by the whole process and outlive the test.
  hooks.save_addresses = old_hook;
  b_delcfg_str(conf_name, "saveaddr");
}

TEST_F(SpoolInc, ContentLengthKeepsAFromLineInTheBodyOfItsMessage) {
  // The second line looks like a separator. The length given, 42 bytes (10 + 32), covers it but
  // not the empty line that mbox_msg adds, so the result is two messages, not three.
  std::string body = "Dear all,\nFrom now on we meet on Mondays.\n";
  store_.write_spool(mbox_msg("announced", body,
                              "Content-Length: " + std::to_string(body.size()) + "\n") +
                     mbox_msg("next"));
  EXPECT_EQ(inc(), 2);
  std::vector<std::string> in = store_.inbox_files();
  ASSERT_EQ(in.size(), 2u);
  EXPECT_TRUE(in[0].ends_with("\n\n" + body)) << in[0];
  EXPECT_EQ(field_of(in[1], "Subject"), "next");
}

TEST_F(SpoolInc, ASecondRunStartedMeanwhileDoesNothing) {
  store_.write_spool(mbox_msg("a") + mbox_msg("b"));
  std::string other = store_.dir.write("other", mbox_msg("c"));
  int nested = 0;
  // The nested call comes from within the first run's event-loop pass, as a user's second click
  // would. It is refused with -1, and its message "c" does not reach the inbox.
  script_.at.push_back({1, [&] { nested = inc_mail(other.c_str(), 0, nullptr); }});
  EXPECT_EQ(inc(), 2);
  EXPECT_EQ(nested, -1);
  EXPECT_EQ(store_.inbox_files().size(), 2u);
  EXPECT_EQ(store_.spool_text(), "");
}

TEST_F(SpoolInc, ShowsEachMessageInTheStatusLine) {
  // The second message has no Subject field, so the status line shows a placeholder instead.
  store_.write_spool(mbox_msg("hello there") +
                     "From x@y\nFrom: x@y\n\nno subject\n");
  EXPECT_EQ(inc(), 2);
  std::vector<qu::test::report_entry> st = sink_.of_kind(MSG_STAT);
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[0].text, "Retrieving 1 (hello there)");
  EXPECT_EQ(st[1].text, "Retrieving 2 (* No Subject *)");
}

// A fast run talks to the display (the status line and the event loop that sees Abort) only
// every 50 ms, not once per message: the first message, then as the clock allows.
TEST_F(SpoolInc, TheStatusLineAndTheAbortCheckAreRateLimited) {
  // SetUp has set the interval to 0, which would turn off the very limit tested here.
  qu::progress_interval_ms = saved_interval_;
  std::string mail;
  for (int i = 0; i < 300; ++i) mail += mbox_msg("m" + std::to_string(i));
  store_.write_spool(mail);
  int passes = 0;
  // Replaces the scripted hook with a plain counter. It points at a local variable, and TearDown
  // removes it before the loop can run again.
  qu::the_core_loop().set_pass_hook([](void* n) { ++*static_cast<int*>(n); }, &passes);
  long long t0 = qu::monotonic_ms();
  EXPECT_EQ(inc(), 300);
  long long elapsed = qu::monotonic_ms() - t0;
  std::vector<qu::test::report_entry> st = sink_.of_kind(MSG_STAT);
  ASSERT_GE(st.size(), 1u);
  EXPECT_EQ(st[0].text, "Retrieving 1 (m0)");
  // The allowance grows with the time taken, so a slow machine does not fail the test. A run of
  // 120 ms may show 120 / 50 + 2 = 4 lines: the first message, those at about 50 and 100 ms, and
  // one to spare.
  EXPECT_LE(static_cast<long long>(st.size()), elapsed / 50 + 2) << "over " << elapsed << " ms";
  EXPECT_LE(passes, elapsed / 50 + 4) << "event loop passes over " << elapsed << " ms";
  EXPECT_LT(st.size(), 300u);
}

TEST_F(SpoolInc, ALockNotOursOnAnImportedFileIsReported) {
  // lock_timing() gives the shared settings by reference, so a copy is kept and put back right
  // after the run, before an ASSERT can leave the test.
  qu::spool_lock_timing saved = qu::lock_timing();
  qu::lock_timing().retry_ms = 10;
  qu::lock_timing().import_wait_ms = 50;
  std::string mbox = mbox_msg("a");
  store_.write_spool(mbox);
  store_.dir.write("spool.lock", "");
  EXPECT_EQ(inc(0), -1);
  qu::lock_timing() = saved;
  ASSERT_EQ(sink_.of_kind(MSG_WARN).size(), 1u);
  EXPECT_EQ(sink_.of_kind(MSG_WARN)[0].text, "Lock exists on\n" + store_.spool);
  // A lock file the run did not make must still be there afterwards; removing it would break the
  // lock of its owner.
  EXPECT_EQ(::access((store_.spool + ".lock").c_str(), F_OK), 0);
  EXPECT_TRUE(store_.inbox_files().empty());
}

TEST_F(SpoolInc, SpoolThatIsNotAFileIsRefusedWithoutHanging) {
  // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here.
  ASSERT_EQ(::mkfifo(store_.spool.c_str(), 0600), 0);
  EXPECT_EQ(inc(), -1);
  EXPECT_TRUE(sink_.has(MSG_WARN, "Corrupted spool file"));
}

TEST_F(SpoolInc, SeparatorsWithNothingBehindThemAreDropped) {
  // The two bare separators count neither as messages in the result nor as mail to be kept in the
  // spool.
  store_.write_spool("From a@x\nFrom b@x\n" + mbox_msg("real"));
  EXPECT_EQ(inc(), 1);
  EXPECT_EQ(store_.spool_text(), "");
  EXPECT_EQ(store_.inbox_files().size(), 1u);
}

TEST_F(SpoolInc, TheSpoolIsNotEmptiedWhenTheFiledMailCannotBeMadeDurable) {
  std::string mbox = mbox_msg("a") + mbox_msg("b");
  store_.write_spool(mbox);
  // The mail directory cannot be synced (it is gone as far as the sync is concerned).
  std::snprintf(mailbox_path, sizeof mailbox_path, "%s", store_.dir.file("vanished").c_str());
  EXPECT_EQ(inc(), -1);
  EXPECT_EQ(store_.spool_text(), mbox) << "at worst the mail comes twice, never lost";
  EXPECT_TRUE(sink_.has(MSG_WARN, "Can not write to " + store_.dir.file("vanished")));
}

TEST_F(SpoolInc, StagingFailuresLeaveTheSpoolAlone) {
  std::string mbox = mbox_msg("a") + mbox_msg("b");
  store_.write_spool(mbox);
  folder_rec* scratch = ftemp;
  ftemp = nullptr;  // no scratch folder at all
  EXPECT_EQ(inc(), -1);
  // Has to be put back: the lines below use its path, and the fixture's destructor follows the
  // pointer to free the folder.
  ftemp = scratch;
  EXPECT_TRUE(sink_.has(MSG_WARN, "No space in .ftemp"));
  // The scratch directory vanished: the staging file, which a rule on the message's text
  // needs, cannot be made.
  std::filesystem::remove_all(ftemp->fold_path);
  // The pattern matches neither message. The rule is there only because a condition on the body
  // needs the text in a staging file.
  rules[0].name = "text";
  rules[0].action = R_MOVE;
  rules[0].data = "inbox";
  rules[0].field = "Body";
  rules[0].pattern = "nothing like this";
  sink_.clear();
  EXPECT_EQ(inc(), -1);
  // Clears the rule at once, so that the last run below goes without staging and later tests start
  // without a rule.
  init_rule(&rules[0]);
  ASSERT_EQ(sink_.of_kind(MSG_WARN).size(), 1u);
  EXPECT_EQ(sink_.of_kind(MSG_WARN)[0].text, "Can not open file " + ftemp->fold_path + "/1");
  EXPECT_EQ(store_.spool_text(), mbox);
  EXPECT_TRUE(store_.inbox_files().empty());
  EXPECT_NE(::access((store_.spool + ".lock").c_str(), F_OK), 0) << "the lock is released";
  // Without such a rule the message goes straight into the inbox, which vanished too.
  std::filesystem::remove_all(inbox->fold_path);
  sink_.clear();
  EXPECT_EQ(inc(), -1);
  ASSERT_EQ(sink_.of_kind(MSG_WARN).size(), 1u);
  // The scratch directory is still missing, yet the warning names the inbox: without a rule on the
  // text, staging is not even tried.
  EXPECT_EQ(sink_.of_kind(MSG_WARN)[0].text, "Can not write to " + inbox->fold_path);
  EXPECT_EQ(store_.spool_text(), mbox);
}

TEST_F(SpoolInc, ASpoolWeMayReadButNotEmptyIsNotFiled) {
  // Filing mail we cannot remove would bring it again on every retrieval.
  std::string mbox = mbox_msg("a");
  store_.write_spool(mbox);
  // Lets the unprivileged child reach the spool and the mail directory through the temporary
  // directory.
  ASSERT_EQ(::chmod(store_.dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(store_.spool.c_str(), 0644), 0);
  // Root ignores permission bits, so the child gives up root and meets a spool owned by root with
  // mode 0644. An ordinary user gets the same effect by making the file read-only.
  bool root = ::geteuid() == 0;
  if (root) {
    // The mail directory must be writable for the child, or the run could fail for a reason other
    // than the spool. The iterator does not yield its starting directory, which therefore gets a
    // chown of its own.
    for (auto& e : std::filesystem::recursive_directory_iterator(store_.maildir))
      ASSERT_EQ(::chown(e.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(store_.maildir.c_str(), 65534, 65534), 0);
  } else {
    ASSERT_EQ(::chmod(store_.spool.c_str(), 0444), 0);
  }
  // Giving up root cannot be undone, so it happens in a child; the parent keeps its rights for the
  // checks and the clean-up.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first, since after setuid the process may no longer change it. Exit code 10
    // tells a failed set-up from a failed test.
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(10);
    int r = inc_mail(store_.spool.c_str(), 1, nullptr);
    bool warned = sink_.has(MSG_WARN, store_.spool) &&
                  sink_.of_kind(MSG_WARN)[0].title == "Can not truncate spool file";
    // The child's sink is a copy the parent cannot see, so the verdict travels in the exit status.
    // _exit skips the destructors of the child's copy of the fixture.
    _exit(r == -1 && warned ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(store_.spool_text(), mbox);
  EXPECT_TRUE(store_.inbox_files().empty());
}

TEST_F(SpoolInc, GoesOnUnderTheKernelLocksWhereNoLockFileMayBeMade) {
  // A spool directory the user may not write (as on many systems): run as an unprivileged
  // user, since root ignores permissions.
  std::string spooldir = store_.dir.file("spooldir");
  ASSERT_EQ(::mkdir(spooldir.c_str(), 0755), 0);
  std::string spool = spooldir + "/user";
  store_.dir.write("spooldir/user", mbox_msg("a") + mbox_msg("b"));
  bool root = ::geteuid() == 0;
  ASSERT_EQ(::chmod(store_.dir.path().c_str(), 0755), 0);
  if (root) {
    for (auto& e : std::filesystem::recursive_directory_iterator(store_.maildir))
      ASSERT_EQ(::chown(e.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(store_.maildir.c_str(), 65534, 65534), 0);
    // The user owns the spool file but not its directory: the file can be emptied, while a lock
    // file beside it cannot be created.
    ASSERT_EQ(::chown(spool.c_str(), 65534, 65534), 0);
  }
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // For root the directory's owner and mode 0755 already keep the child from writing there. An
    // ordinary user owns the directory and has to take the write permission away; the parent gives
    // it back later, as deleting files in it needs that.
    if (root ? ::setgid(65534) != 0 || ::setuid(65534) != 0 : ::chmod(spooldir.c_str(), 0555) != 0)
      _exit(10);
    int n = 0;
    int r = inc_mail(spool.c_str(), 1, &n);
    _exit(r == 2 && n == 2 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::chmod(spooldir.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(qu::test::read_file(spool), "");
  EXPECT_EQ(store_.inbox_files().size(), 2u);
  EXPECT_NE(::access((spool + ".lock").c_str(), F_OK), 0);
}

}  // namespace

// The '>' an mbox writer puts before "From " lines (one more before ">From ") comes off on
// import, and only there: the system spool is filed as the delivery agent wrote it, and a body
// a fitting "Content-Length" delimits was never quoted.
TEST(SpoolQuoting, ImportUndoesTheFromQuotingAndNothingElseDoes) {
  // One '>' comes off where a run of them stands directly before "From ": ">>From a quote" becomes
  // ">From a quote". "> From not" has a blank after the '>' and stays.
  const std::string quoted = ">From the start\n>>From a quote\n>>>From deeper\n> From not\n";
  const std::string plain = "From the start\n>From a quote\n>>From deeper\n> From not\n";
  struct quoting_case {
    const char* why;
    int truncate;
    std::string extra_fields;
    std::string body, expect;
  } cases[] = {
      {"import: one '>' less on every quoted line", 0, "", "x\n" + quoted, "x\n" + plain},
      {"the system spool keeps what the delivery agent wrote", 1, "", "x\n" + quoted,
       "x\n" + quoted},
      {"a body delimited by its length was not quoted", 0,
       "Content-Length: " + std::to_string(("x\n" + quoted).size()) + "\n", "x\n" + quoted,
       "x\n" + quoted},
      {">From in the middle of a line or after a blank stays", 0, "",
       "a >From b\n >From c\n>from d\n", "a >From b\n >From c\n>from d\n"},
  };
  // There is no fixture here, so each case builds its own sink and store and starts with an empty
  // inbox.
  for (const quoting_case& c : cases) {
    qu::test::capture_sink sink;
    qu::test::mail_store store;
    // The message after it shows where the body ends: a result of 2 means that no line of the body
    // was taken for a separator.
    store.write_spool(mbox_msg("q", c.body, c.extra_fields) + mbox_msg("next"));
    ASSERT_EQ(inc_mail(store.spool.c_str(), c.truncate, nullptr), 2) << c.why;
    std::vector<std::string> in = store.inbox_files();
    ASSERT_EQ(in.size(), 2u) << c.why;
    // The empty line before the body is part of the comparison, so the whole body has to match,
    // not just its last lines.
    EXPECT_TRUE(in[0].ends_with("\n\n" + c.expect)) << c.why << "\n" << in[0];
  }
}
