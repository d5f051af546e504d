// The new-mail cycle: the filing chain every source shares, one retrieval with its reports, and
// the timers with the busy flag, "Only when iconized" and error suppression.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "app/newmail.h"
#include "filter/filing.h"
#include "config/identity.h"
#include "base/evloop.h"
#include "base/report.h"
#include "config/cfgfile.h"
#include "store/fmail.h"
#include "store/header.h"
#include "base/log.h"
#include "transport/spool.h"
#include "support/test_port.h"
#include "transport/spool_fixture.h"

namespace {

using qu::test::count_fields;
using qu::test::field_of;
using qu::test::mbox_msg;

// A loop whose timers the test fires by hand.
class fake_loop : public qu::event_loop {
 public:
  // The user-data pointer passed to add_timer is not kept, so fire() hands every callback a null
  // pointer in its place.
  struct timer {
    long id;
    long ms;
    qu::timer_fn fn;
  };
  // Only counts the pass. Tests that need something to happen in the middle of a retrieval derive
  // from this class and act here.
  void check_once() override { ++passes; }
  // Nothing fires on its own: a timer waits in the list until fire() is called. Ids start at 1 and
  // are not reused, so an old id cannot hit a newer timer.
  long add_timer(long ms, qu::timer_fn fn, void*) override {
    timers.push_back({next_id, ms, fn});
    return next_id++;
  }
  // An id that is not in the list is ignored.
  void remove_timer(long id) override {
    std::erase_if(timers, [id](const timer& t) { return t.id == id; });
  }
  // The tests read this count as the sign that a retrieval really started: one that runs gives 1,
  // one turned away by the busy flag gives 0.
  void deactivate() override { ++deactivations; }
  void activate() override { ++activations; }
  // The armed interval of the timer with this callback, or -1.
  long armed(qu::timer_fn fn) const {
    // Searches by callback, not by id, and takes the first match. Tests that could arm a timer
    // twice therefore also check timers.size().
    for (auto& t : timers)
      if (t.fn == fn) return t.ms;
    return -1;
  }
  // Fires the timer with this callback (it is gone afterwards, as a one-shot timer is).
  bool fire(qu::timer_fn fn) {
    for (auto it = timers.begin(); it != timers.end(); ++it)
      if (it->fn == fn) {
        // The timer is copied and erased before its callback runs because the callback may arm
        // itself again: push_back can then move the vector's storage and leave `it` dangling.
        // Erasing first also means that a timer found afterwards under this callback was newly
        // armed.
        timer t = *it;
        timers.erase(it);
        t.fn(t.id, nullptr);
        return true;
      }
    return false;
  }
  std::vector<timer> timers;
  long next_id = 1;
  int passes = 0, deactivations = 0, activations = 0;
};

// clear() keeps the lines, so a test sees whatever was logged since SetUp.
struct log_lines : qu::log_view {
  void add_line(const char* text) override { lines.push_back(text); }
  void clear() override {}
  std::vector<std::string> lines;
};

// What the windows would do, recorded.
struct window_calls {
  // The window counts as shown unless a test sets this to 0.
  int mapped = 1;
  std::vector<int> bells;
  int titles = 0, refreshes = 0, books = 0;
  int pops = 0, imaps = 0, sends = 0;
};
// The hook lambdas capture nothing and calls_port has no link to the fixture, so both reach the
// counters through this pointer. It is dereferenced unchecked and must be set before any hook or
// port call; it is valid only between SetUp and TearDown.
window_calls* g_calls = nullptr;

// The window's side of the cycle, counted into window_calls.
struct calls_port : qu::test::test_port {
  int window_mapped() override { return g_calls->mapped; }
  void ring_bell(int v) override { g_calls->bells.push_back(v); }
  void update_title() override { ++g_calls->titles; }
  void restore_message_list() override { ++g_calls->refreshes; }
};

// Runs the new-mail code against a hand-fired loop, a temporary mail store and recording hooks.
// Timers, hooks, settings, busy and supress_errors are global to the program, so whatever SetUp or
// a test changes there has to be undone in TearDown or by the test itself.
class NewMail : public ::testing::Test {
 protected:
  void SetUp() override {
    qu::set_event_loop(&loop_);
    qu::set_log_view(&log_);
    log_enable(true);
    g_calls = &calls_;
    qu::newmail_hooks& h = qu::newmail();
    h.save_books = [] { ++g_calls->books; };
    // A source's hook reports two numbers: its return value is how many messages it took, and what
    // it adds to *n is how many of them deserve a notice. Here both are 1.
    h.pop_inc = [](int* n) {
      ++g_calls->pops;
      ++*n;
      return 1;
    };
    // Plays a source that fails: a negative result and nothing to announce.
    h.imap_inc = [](int*) {
      ++g_calls->imaps;
      return -1;
    };
    h.send_all = [] { ++g_calls->sends; };
    b_putcfg_str(conf_name, "spool", store_.spool.c_str());
  }
  // The timers are stopped first, while loop_ is still the installed loop that holds them. busy
  // and supress_errors are cleared as well, because a nonzero value left by one test would make
  // the next test's timed runs skip their work.
  void TearDown() override {
    set_inc_timer(0);
    set_send_timer(0);
    set_trash_timer(0);
    qu::newmail() = qu::newmail_hooks{};
    qu::set_event_loop(nullptr);
    qu::set_log_view(nullptr);
    log_enable(false);
    cfg_free();
    g_calls = nullptr;
    busy = 0;
    supress_errors = 0;
  }
  // Compares the whole line, so the expected text must include prefixes such as "WARN: inc: ".
  bool logged(const std::string& line) const {
    for (auto& l : log_.lines)
      if (l == line) return true;
    return false;
  }
  // Members are built in this order and destroyed in reverse, so the sink exists before the store
  // is set up and outlives it.
  qu::test::capture_sink sink_;
  qu::test::mail_store store_;
  fake_loop loop_;
  log_lines log_;
  window_calls calls_;
  calls_port port_;
};

// ---- the filing chain ----------------------------------------------------------------------------

struct chain_case {
  const char* why;
  std::string header;  // header fields of the incoming message
  // The digits add up by flag: unread gives 0002 and urgent 0010, so an unread urgent message is
  // expected as 0012. A signed one that is unread gives 0802, an encrypted one 1002.
  std::string status;  // expected status digits in the stored file
  // Names here are matched with their exact case. The case with two Status fields relies on it:
  // "status" must occur once while "Status" must be gone.
  std::vector<std::string> present, absent;  // fields expected in / missing from the file
};
// GoogleTest finds this overload through the type's namespace and prints the description for a
// parameter instead of its raw bytes.
void PrintTo(const chain_case& c, std::ostream* os) { *os << c.why; }

class FilingChain : public NewMail, public ::testing::WithParamInterface<chain_case> {};

TEST_P(FilingChain, StoresFlagsAndFieldsAsReceived) {
  const chain_case& c = GetParam();
  std::string staged = ftemp->fold_path + "/7";
  // c.header ends with a newline, so the "\n" before "body" forms the empty line that ends the
  // header. The file name 7 must match the number given to get_message.
  store_.dir.write("Mail/.ftemp/7", c.header + "\nbody\n");
  msg_rec* msg = get_message(7, ftemp);
  ASSERT_NE(msg, nullptr);
  int notify = 0;
  // The record is handed over here and msg must not be used afterwards, so the checks below read
  // the stored file.
  ASSERT_EQ(file_new_message(msg, &notify), 0) << c.why;
  EXPECT_EQ(notify, 1);
  std::vector<std::string> in = store_.inbox_files();
  // An assertion, not an expectation, because the lines below index in[0].
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(field_of(in[0], "QUENDAstatus"), c.status) << c.why << "\n" << in[0];
  EXPECT_EQ(count_fields(in[0], "QUENDAstatus"), 1) << in[0];
  EXPECT_EQ(count_fields(in[0], "X-RDate"), 1) << "only our time of receipt\n" << in[0];
  // Allows a minute for a slow run, yet the 1990 X-RDate that some cases put in the header would
  // fail here.
  EXPECT_GE(get_date(field_of(in[0], "X-RDate").c_str()), std::time(nullptr) - 60);
  for (auto& f : c.present) EXPECT_EQ(count_fields(in[0], f), 1) << f << "\n" << in[0];
  for (auto& f : c.absent) EXPECT_EQ(count_fields(in[0], f), 0) << f << "\n" << in[0];
  // The first newline ends the last header field and the second is the empty line, so this also
  // shows that rewriting the header left the separator and the body intact.
  EXPECT_TRUE(in[0].ends_with("\n\nbody\n"));
  EXPECT_NE(::access(staged.c_str(), F_OK), 0) << "the staged file moved";
}

// Each field ends with a newline so that a case can append its own. It contains a To, which is why
// the case that turns Apparently-To into the To list spells out its own header.
const std::string kHead = "From: a@example.org\nTo: u@example.org\nSubject: s\n";

// The field lists show whether the chain consumes a field or only reads it. X-PRIORITY 1 becomes a
// flag and is removed, X-PRIORITY 3 sets nothing and stays, and the Content-Type of a signed
// message sets a flag and still stays.
INSTANTIATE_TEST_SUITE_P(
    Fields, FilingChain,
    ::testing::Values(
        chain_case{"no Status field: unread", kHead, "0002", {}, {"Status"}},
        chain_case{"Status RO: read, the field is consumed", kHead + "Status: RO\n", "0000", {},
                   {"Status"}},
        chain_case{"Status O: unread", kHead + "Status: O\n", "0002", {}, {"Status"}},
        chain_case{"of two Status fields the first decides and goes, the second stays",
                   kHead + "Status: RO\nX-A: 1\nstatus: O\n", "0000", {"status"}, {"Status"}},
        chain_case{"a sender's status header and receive time are dropped",
                   kHead + "QUENDAstatus: 0218\nX-RDate: Mon, 01 Jan 1990 00:00:00 +0000\n"
                           "Status: RO\n",
                   "0000", {}, {}},
        chain_case{"the status header is recognised in any case",
                   kHead + "quendastatus: 0200\nx-rdate: Mon, 01 Jan 1990 00:00:00 +0000\n", "0002",
                   {}, {"quendastatus", "x-rdate"}},
        chain_case{"X-PRIORITY 1 is urgent", kHead + "X-PRIORITY: 1\n", "0012", {}, {"X-PRIORITY"}},
        chain_case{"X-PRIORITY 2 with a comment is urgent", kHead + "X-Priority: 2 (High)\n", "0012",
                   {}, {"X-Priority"}},
        chain_case{"X-PRIORITY 3 stays and sets nothing", kHead + "X-PRIORITY: 3\n", "0002",
                   {"X-PRIORITY"}, {}},
        chain_case{"X-PRIORITY 0 is not a priority", kHead + "X-PRIORITY: 0\n", "0002",
                   {"X-PRIORITY"}, {}},
        chain_case{"X-PRIORITY that is no number", kHead + "X-PRIORITY: high\n", "0002",
                   {"X-PRIORITY"}, {}},
        chain_case{"Priority urgent", kHead + "Priority: Urgent\n", "0012", {}, {"Priority"}},
        chain_case{"Priority normal stays", kHead + "Priority: normal\n", "0002", {"Priority"}, {}},
        chain_case{"PGP signed by protocol",
                   kHead + "Content-Type: multipart/signed; micalg=pgp-sha1;\n"
                           " protocol=\"application/pgp-signature\"\n",
                   "0802", {"Content-Type"}, {}},
        chain_case{"PGP encrypted by protocol",
                   kHead + "Content-Type: multipart/encrypted; PROTOCOL=application/pgp-encrypted\n",
                   "1002", {}, {}},
        chain_case{"old-style PGP content type", kHead + "Content-Type: application/pgp; x=y\n",
                   "1002", {}, {}},
        chain_case{"plain text is no PGP", kHead + "Content-Type: text/plain\n", "0002", {}, {}},
        chain_case{"Apparently-To becomes the To list when there is none",
                   "From: a@example.org\nSubject: s\nApparently-To: hidden@example.org\n", "0002",
                   {"To"}, {"Apparently-To"}},
        chain_case{"Apparently-To is left alone beside a To",
                   kHead + "Apparently-To: other@example.org\n", "0002", {"To", "Apparently-To"},
                   {}}));

TEST_F(NewMail, FlagsTheSourceSetSurviveTheChain) {
  // A POP message whose body stayed on the server; the sender's own status claims more.
  store_.dir.write("Mail/.ftemp/5", kHead + "QUENDAstatus: 0208\n\nfirst lines\n");
  msg_rec* msg = get_message(5, ftemp);
  ASSERT_NE(msg, nullptr);
  msg->flags |= MF_REMOTE_BODY;
  // The third argument names the flag that the source itself vouches for. The result 0102 is 0100
  // for the remote body plus 0002 for unread; of the sender's 0208 neither the 0200 nor the 0008
  // gets through. A null notify pointer is accepted.
  ASSERT_EQ(file_new_message(msg, nullptr, MF_REMOTE_BODY), 0);
  std::vector<std::string> in = store_.inbox_files();
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(field_of(in[0], "QUENDAstatus"), "0102") << "remote body, unread; no forged bits";
}

TEST_F(NewMail, ApparentlyToFillsTheToListOnlyWithoutOne) {
  std::string text = "From: a@example.org\nSubject: s\nApparently-To: hidden@example.org\n\nb\n";
  store_.dir.write("Mail/.ftemp/3", text);
  msg_rec* msg = get_message(3, ftemp);
  ASSERT_NE(msg, nullptr);
  // Calls the conversion step alone, so the change is checked on the record in memory and nothing
  // is filed.
  convert_fields(msg);
  ASSERT_NE(msg->header->to, nullptr);
  EXPECT_EQ(msg->header->to->addr, "hidden@example.org");
  EXPECT_EQ(find_field(msg, "Apparently-To"), nullptr);
  // No filing took the record over, so the test has to give it up itself.
  discard_message(msg);
}

TEST_F(NewMail, AMessageThatCannotBeMovedIsDroppedAndItsFileStays) {
  store_.dir.write("Mail/.ftemp/4", kHead + "\nbody\n");
  msg_rec* msg = get_message(4, ftemp);
  ASSERT_NE(msg, nullptr);
  // With this count the move into the inbox fails although the inbox holds no files. That gives
  // the failure path without touching file permissions.
  inbox->num_msg = 2047;
  int notify = 0;
  EXPECT_EQ(file_new_message(msg, &notify), -1);
  EXPECT_EQ(notify, 0);
  // The record is given up on failure too, so a caller must not use msg after either result. Only
  // the file remains in the scratch folder.
  EXPECT_EQ(ftemp->messages, nullptr) << "the record is gone from the scratch folder";
  EXPECT_EQ(::access((ftemp->fold_path + "/4").c_str(), F_OK), 0);
  EXPECT_TRUE(store_.inbox_files().empty());
}

// ---- one retrieval -------------------------------------------------------------------------------

TEST_F(NewMail, RetrievalFilesTheSpoolAndTellsTheUser) {
  store_.write_spool(mbox_msg("one") + mbox_msg("two"));
  get_new_mail(1);
  EXPECT_EQ(store_.inbox_files().size(), 2u);
  EXPECT_EQ(store_.spool_text(), "");
  // One ring for the whole retrieval, not one for each message. The braces make a list with the
  // single element 100.
  EXPECT_EQ(calls_.bells, std::vector<int>{100});
  EXPECT_EQ(calls_.refreshes, 1);
  EXPECT_EQ(calls_.books, 1);
  EXPECT_EQ(calls_.titles, 1);
  EXPECT_EQ(calls_.pops, 0) << "spool only";
  std::vector<qu::test::report_entry> box = sink_.of_kind(MSG_MSG);
  ASSERT_EQ(box.size(), 1u);
  EXPECT_EQ(box[0].title, "New mail received");
  EXPECT_EQ(box[0].text, "2 total\n(2 - spool 0 - POP 0 - IMAP)");
  EXPECT_EQ(busy, 0);
  EXPECT_EQ(loop_.deactivations, 1);
  EXPECT_GE(loop_.activations, 1);
  // The test sets no inctime, so this is the default interval in milliseconds. SetUp armed no
  // timer: the retrieval itself did.
  EXPECT_EQ(loop_.armed(cb_timer), 180000) << "the next retrieval counts from now";
}

// A date the reader takes on retrieval must be the one it takes from the stored file, or the
// list shows another date and order after the folder is reopened.
TEST_F(NewMail, TheSendingDateIsTheSameAfterTheFolderIsReadAgain) {
  // Swaps the date in a ready-made message. The value begins 6 characters after the start of
  // "Date: " and runs up to the line end, which gives the length find('\n', p) - p - 6. It relies
  // on mbox_msg writing a Date field.
  auto msg = [](const std::string& subject, const std::string& date) {
    std::string m = qu::test::mbox_msg(subject);
    size_t p = m.find("Date: ");
    return m.replace(p + 6, m.find('\n', p) - p - 6, date);
  };
  store_.write_spool(msg("asctime", "Tue Mar  4 15:30:00 1997") +
                     msg("asctime with zone", "Tue Mar  4 15:30:00 1997 -0500") +
                     msg("unreadable", "sometime last week, I think") +
                     msg("usual", "Tue, 4 Mar 1997 15:30:00 +0000"));
  inbox->status |= FF_OPENED;  // so that the filed records stay in its list
  get_new_mail(1);
  std::map<std::string, time_t> got;
  for (msg_rec* m = inbox->messages; m; m = m->next) {
    // Reads the stored file into a second record, to be compared with the one kept in the list
    // since the retrieval.
    msg_rec* again = get_message(m->num, inbox);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->header->snt_time, m->header->snt_time) << m->header->subject;
    got[m->header->subject] = m->header->snt_time;
    discard_message(again);
  }
  // The four subjects differ, so a smaller map means that a message was lost or its subject
  // misread.
  ASSERT_EQ(got.size(), 4u);
  // 857489400 is 4 March 1997, 15:30:00 UTC. A date without a zone is expected to give the same
  // value as the usual form with +0000.
  EXPECT_EQ(got["asctime"], 857489400);
  // A zone of -0500 is five hours behind UTC, so 15:30 there is 20:30 UTC, 18000 seconds later.
  EXPECT_EQ(got["asctime with zone"], 857489400 + 5 * 3600);
  EXPECT_EQ(got["usual"], 857489400);
  EXPECT_GT(got["unreadable"], 857489400) << "an unreadable date counts as the arrival";
}

// A new user's spool directory that this system does not have made the window freeze for
// seconds and then said "Lock exists on ...".
TEST_F(NewMail, AMissingSpoolOrSpoolDirectoryIsNoNewMail) {
  // The first path lacks the directory as well; in the second only the spool file is absent.
  for (std::string path : {store_.dir.path() + "/no-such-dir/user", store_.spool}) {
    // The sink keeps its entries, so without this a report from the first path would be blamed on
    // the second.
    sink_.clear();
    b_putcfg_str(conf_name, "spool", path.c_str());
    auto start = std::chrono::steady_clock::now();
    get_new_mail(1);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(500)) << path;
    EXPECT_TRUE(sink_.of_kind(MSG_WARN).empty()) << path;
    EXPECT_TRUE(sink_.of_kind(MSG_MSG).empty()) << path;
    EXPECT_TRUE(store_.inbox_files().empty());
  }
}

TEST_F(NewMail, AllSourcesAreCountedAndAFailingOneCountsNothing) {
  b_putcfg_int(conf_name, "popretr", 1);
  b_putcfg_int(conf_name, "imapretr", 1);
  store_.write_spool(mbox_msg("one"));
  get_new_mail(0);
  EXPECT_EQ(calls_.pops, 1);
  EXPECT_EQ(calls_.imaps, 1);
  ASSERT_EQ(sink_.of_kind(MSG_MSG).size(), 1u);
  // The failing IMAP hook returns -1 but enters the sum as 0: 1 from the spool, 1 from POP and 0
  // make 2, not 1.
  EXPECT_EQ(sink_.of_kind(MSG_MSG)[0].text, "2 total\n(1 - spool 1 - POP 0 - IMAP)");
}

TEST_F(NewMail, WithoutResultsBoxTheCountGoesToTheLog) {
  b_putcfg_int(conf_name, "incresults", 0);
  b_putcfg_int(conf_name, "beep", 2);  // the sound choice: no bell
  store_.write_spool(mbox_msg("one"));
  get_new_mail(1);
  EXPECT_TRUE(sink_.of_kind(MSG_MSG).empty());
  EXPECT_TRUE(calls_.bells.empty());
  // The same counts as in the box, joined into one line by a space where the box has a line break.
  EXPECT_TRUE(logged("new mail: 1 total (1 - spool 0 - POP 0 - IMAP)"));
}

TEST_F(NewMail, NothingNewIsNotAnnounced) {
  get_new_mail(0);
  EXPECT_TRUE(sink_.entries.empty());
  EXPECT_TRUE(calls_.bells.empty());
  EXPECT_EQ(calls_.refreshes, 0);
  // The title is refreshed even when nothing came, unlike the message list.
  EXPECT_EQ(calls_.titles, 1);
}

TEST_F(NewMail, ASpoolFailureIsReportedAndTheOthersStillRun) {
  b_putcfg_int(conf_name, "popretr", 1);
  // The text has no "From " separator line, so it cannot be read as a mailbox.
  store_.write_spool("not an mbox\n");
  get_new_mail(0);
  EXPECT_TRUE(sink_.has(MSG_WARN, "Failed to retrieve mail from spool file"));
  EXPECT_EQ(calls_.pops, 1);
  ASSERT_EQ(sink_.of_kind(MSG_MSG).size(), 1u);
  // The failed spool counts as 0 and POP still adds its 1, so the user gets the warning and the
  // result box from the same run.
  EXPECT_EQ(sink_.of_kind(MSG_MSG)[0].text, "1 total\n(0 - spool 1 - POP 0 - IMAP)");
}

TEST_F(NewMail, SpoolRetrievalCanBeSwitchedOff) {
  b_putcfg_int(conf_name, "spoolretr", 0);
  store_.write_spool(mbox_msg("one"));
  get_new_mail(1);
  EXPECT_EQ(store_.inbox_files().size(), 0u);
  // The message must stay in the spool: switching the source off may not discard mail.
  EXPECT_NE(store_.spool_text(), "");
}

TEST_F(NewMail, TheCurrentFoldersPendingWorkIsDoneFirst) {
  static int updates;
  // A static is needed because the lambda captures nothing; it is reset because it would keep its
  // value if the test ran again in the same process.
  updates = 0;
  folder_rec cur;
  cur.update = [](folder_rec*) {
    ++updates;
    return 0;
  };
  current_folder = &cur;
  get_new_mail(1);
  // cur lives on this stack frame, so the global must let go of it before the function ends.
  current_folder = nullptr;
  EXPECT_EQ(updates, 1);
}

TEST_F(NewMail, SilentRuleMessagesGiveNoBellAndOnlyTheLogLine) {
  // Messages filed without notification (here: a source that reports none to announce).
  b_putcfg_int(conf_name, "spoolretr", 0);
  b_putcfg_int(conf_name, "popretr", 1);
  // Returns 3 but leaves *n alone: three messages count in the total and none is to be announced,
  // so neither bell nor box appears although mail came.
  qu::newmail().pop_inc = [](int*) { return 3; };
  get_new_mail(0);
  EXPECT_TRUE(calls_.bells.empty());
  EXPECT_TRUE(sink_.of_kind(MSG_MSG).empty());
  EXPECT_TRUE(logged("new mail: 3 total (0 - spool 3 - POP 0 - IMAP)"));
}

// ---- timers, busy flag, iconized, suppression ---------------------------------------------------

TEST_F(NewMail, TimersAreArmedFromTheSettings) {
  b_putcfg_int(conf_name, "trashtime", 5);
  init_timers();
  EXPECT_EQ(loop_.armed(cb_timer), 180000);
  EXPECT_EQ(loop_.armed(cb_send_timer), -1) << "sendtime 0: never";
  // trashtime is in minutes, 5 * 60 * 1000 = 300000 ms, whereas sendtime below is in seconds, 30 *
  // 1000 = 30000 ms.
  EXPECT_EQ(loop_.armed(cb_trash_timer), 300000) << "5 minutes";
  b_putcfg_int(conf_name, "sendtime", 30);
  init_timers();
  EXPECT_EQ(loop_.armed(cb_send_timer), 30000);
  // One timer each for retrieval, sending and trash. The second init_timers() would leave five if
  // it did not remove the old ones first.
  EXPECT_EQ(loop_.timers.size(), 3u) << "arming again replaces, never doubles";
}

TEST_F(NewMail, InctimeZeroStopsPeriodicRetrieval) {
  b_putcfg_int(conf_name, "inctime", 0);
  init_timers();
  EXPECT_EQ(loop_.armed(cb_timer), -1);
  // A retrieval by hand arms the next one when it ends, so it too has to respect the zero.
  get_new_mail(0);
  EXPECT_EQ(loop_.armed(cb_timer), -1);
}

TEST_F(NewMail, TimerRetrievesSilentlyAndArmsAgain) {
  store_.write_spool(mbox_msg("one"));
  init_timers();
  ASSERT_TRUE(loop_.fire(cb_timer));
  EXPECT_EQ(store_.inbox_files().size(), 1u);
  EXPECT_EQ(calls_.bells, std::vector<int>{100}) << "announced by the bell";
  EXPECT_TRUE(sink_.of_kind(MSG_MSG).empty()) << "no box interrupts the user";
  // The timed run must put this back to 0; left set, it would keep later timed jobs from running.
  EXPECT_EQ(supress_errors, 0);
  EXPECT_EQ(loop_.armed(cb_timer), 180000);
}

TEST_F(NewMail, TimedWarningsGoOnlyToTheLog) {
  store_.write_spool("not an mbox\n");
  init_timers();
  loop_.fire(cb_timer);
  EXPECT_TRUE(sink_.of_kind(MSG_WARN).empty());
  EXPECT_TRUE(logged("WARN: inc: Failed to retrieve mail from spool file"));
}

TEST_F(NewMail, ATimedRetrievalThatFailsAfterFilingRedrawsAndSaysSo) {
  // Two messages are filed, then the run fails: the lists kept their old counts and the status
  // line its last "Retrieving" line.
  store_.write_spool(mbox_msg("one") + mbox_msg("two") + mbox_msg("three"));
  struct aborting_loop : fake_loop {
    void check_once() override {
      // The comparison is with exactly 3, so the flag is raised once and later passes do not raise
      // it again.
      if (++passes == 3) abortbutton = 1;
    }
  } loop;
  // every message lets the loop run, so the third pass comes at the third message
  struct step_by_message {
    // The destructor restores the interval on every way out, including an early return from a
    // failed ASSERT.
    long saved = qu::progress_interval_ms;
    step_by_message() { qu::progress_interval_ms = 0; }
    ~step_by_message() { qu::progress_interval_ms = saved; }
  } stepping;
  // Installed before init_timers() so that the timer lands in this loop, where fire() looks for
  // it.
  qu::set_event_loop(&loop);
  init_timers();
  ASSERT_TRUE(loop.fire(cb_timer));
  // TearDown does not reset this global; left set, it could abort a retrieval in a later test.
  abortbutton = 0;
  // The two messages before the abort stay filed, although the run as a whole counts as failed.
  EXPECT_EQ(store_.inbox_files().size(), 2u);
  EXPECT_EQ(port_.drew("folder list"), 1);
  EXPECT_GE(calls_.refreshes, 1);
  std::vector<qu::test::report_entry> st = sink_.of_kind(MSG_STAT);
  ASSERT_FALSE(st.empty());
  EXPECT_EQ(st.back().text, "Failed to retrieve mail from spool file");
  EXPECT_TRUE(logged("WARN: inc: Failed to retrieve mail from spool file"));
  EXPECT_TRUE(sink_.of_kind(MSG_WARN).empty()) << "a timed run shows no box";
  // The run armed its timer again in the local loop, so it is removed while that loop is still
  // installed. loop_ must be back in place before the local one goes out of scope.
  set_inc_timer(0);
  qu::set_event_loop(&loop_);
}

TEST_F(NewMail, OnlyWhenIconizedWaitsWhileTheWindowIsShown) {
  b_putcfg_int(conf_name, "incwhenicon", 1);
  store_.write_spool(mbox_msg("one"));
  init_timers();
  calls_.mapped = 1;
  // The result runs opposite to the name: 1 while the window is shown, 0 once it is iconified.
  // Callers have to test it that way round.
  EXPECT_EQ(is_iconized(), 1);
  loop_.fire(cb_timer);
  EXPECT_TRUE(store_.inbox_files().empty());
  EXPECT_EQ(calls_.titles, 1) << "the title is still refreshed";
  EXPECT_EQ(loop_.armed(cb_timer), 180000);
  // The user's own command is not held back.
  get_new_mail(0);
  // The held-back timer run left the message in the spool, so this call can still fetch it.
  EXPECT_EQ(store_.inbox_files().size(), 1u);
  // Iconified, the timer retrieves.
  store_.write_spool(mbox_msg("two"));
  calls_.mapped = 0;
  EXPECT_EQ(is_iconized(), 0);
  loop_.fire(cb_timer);
  EXPECT_EQ(store_.inbox_files().size(), 2u);
}

TEST_F(NewMail, BusyMakesRetrievalReturnAtOnce) {
  store_.write_spool(mbox_msg("one"));
  busy = 1;
  get_new_mail(0);
  // Cleared before the checks so that nothing after this point runs under the flag.
  busy = 0;
  EXPECT_TRUE(store_.inbox_files().empty());
  // The busy check comes before the loop is deactivated, so a refused call leaves the windows as
  // they were.
  EXPECT_EQ(loop_.deactivations, 0);
  EXPECT_EQ(loop_.armed(cb_timer), 180000) << "still re-armed";
}

TEST_F(NewMail, RetrieveButtonDuringATimedRetrievalDoesNothing) {
  store_.write_spool(mbox_msg("one") + mbox_msg("two"));
  // Static because member functions of a local struct cannot use the enclosing function's
  // automatic variables. The value -1 means that the nested call has not happened yet.
  static int nested_deactivations;
  nested_deactivations = -1;
  // While the timed retrieval waits in the event loop, the user presses Retrieve.
  struct pressing_loop : fake_loop {
    void check_once() override {
      // Presses the button once only. Later passes of the outer retrieval find the value at 0 or
      // above and do nothing.
      if (nested_deactivations < 0) {
        int before = deactivations;
        get_new_mail(0);
        // The outer retrieval may already have deactivated the loop, so only the difference tells
        // what the nested call did.
        nested_deactivations = deactivations - before;
      }
    }
  } loop;
  qu::set_event_loop(&loop);
  init_timers();
  loop.fire(cb_timer);
  qu::set_event_loop(&loop_);
  EXPECT_EQ(nested_deactivations, 0) << "the second request returned at once";
  EXPECT_EQ(store_.inbox_files().size(), 2u) << "each message once";
  EXPECT_EQ(calls_.bells.size(), 1u);
  set_inc_timer(0);
}

TEST_F(NewMail, NewMailTimerDuringAnotherTimedJobTriesAFullIntervalLater) {
  store_.write_spool(mbox_msg("one"));
  init_timers();
  // A nonzero value marks a timed job in progress, so the retrieval timer arms itself again
  // without fetching anything.
  supress_errors = 1;
  loop_.fire(cb_timer);
  supress_errors = 0;
  EXPECT_TRUE(store_.inbox_files().empty());
  EXPECT_EQ(loop_.armed(cb_timer), 180000);
}

TEST_F(NewMail, SendTimerRunsTheOutboxUnlessSomethingElseRuns) {
  b_putcfg_int(conf_name, "sendtime", 60);
  init_timers();
  loop_.fire(cb_send_timer);
  EXPECT_EQ(calls_.sends, 1);
  EXPECT_EQ(loop_.armed(cb_send_timer), 60000);
  busy = 1;
  // fire() uses the timer up, so each skipped run must arm it again or the next fire() would find
  // nothing. The count stays at 1 through both skips, one for busy and one for supress_errors.
  loop_.fire(cb_send_timer);
  busy = 0;
  supress_errors = 1;
  loop_.fire(cb_send_timer);
  supress_errors = 0;
  EXPECT_EQ(calls_.sends, 1);
  EXPECT_EQ(loop_.armed(cb_send_timer), 60000) << "skipped runs are tried a full interval later";
}

TEST_F(NewMail, TrashTimerEmptiesTheTrashUnderTheBusyFlag) {
  b_putcfg_int(conf_name, "trashtime", 5);
  static int busy_seen, supress_seen;
  // A trash folder whose emptying records the state it runs in.
  folder_rec trash_folder;
  trash_folder.status = FF_TRASH;
  trash_folder.empty = [](folder_rec*) {
    busy_seen = busy;
    supress_seen = supress_errors;
    return 0;
  };
  // Registered by hand at the end of the folder table, where the trash job can find it.
  mailbox[folders_num++] = &trash_folder;
  // Takes the folder out of the table again even if the test returns early. It is declared after
  // trash_folder and so destroyed before it, which leaves no dangling pointer. It removes the last
  // entry and therefore expects no folder to be added after this one.
  struct unregister {
    ~unregister() { mailbox[--folders_num] = nullptr; }
  } unregister_trash;
  init_timers();
  loop_.fire(cb_trash_timer);
  EXPECT_EQ(port_.drew("folder list"), 1) << "the emptied trash is redrawn";
  EXPECT_EQ(busy_seen, 1);
  EXPECT_EQ(supress_seen, 1);
  EXPECT_EQ(busy, 0);
  EXPECT_EQ(supress_errors, 0);
  EXPECT_EQ(loop_.armed(cb_trash_timer), 300000);
  // Waits while the window is shown with "Only when iconized".
  b_putcfg_int(conf_name, "incwhenicon", 1);
  // The emptying records busy as 1, so a value that stays 0 shows that it was not called at all.
  busy_seen = 0;
  loop_.fire(cb_trash_timer);
  EXPECT_EQ(busy_seen, 0);
  EXPECT_EQ(loop_.armed(cb_trash_timer), 300000);
}

TEST_F(NewMail, ImapTimerHandsOverToTheImapEngine) {
  static int ticks;
  ticks = 0;
  qu::newmail().imap_timer_cb = [] { ++ticks; };
  set_imap_timer(30);
  EXPECT_EQ(loop_.armed(cb_imap_timer), 30000);
  loop_.fire(cb_imap_timer);
  EXPECT_EQ(ticks, 1);
  // TearDown stops the other three timers but not this one, so the test does it here.
  set_imap_timer(0);
}

TEST_F(NewMail, ThereIsNoSound) {
  EXPECT_EQ(play_sound("bell.au", 50), -1);
  EXPECT_TRUE(sink_.has(MSG_WARN, "Sound is not supported in this version of Quenda"));
}

}  // namespace
