/*
 * Pins down where each kind of message goes: a box or status line through the report sink, the log
 * window, the log file, or standard error when no sink is set. The tests send messages through the
 * public calls while capture objects record what arrives, then compare the records. The
 * suppression flag, errno, the init flag and the current sink are process-wide, so tests that
 * change the flags or swap the sink put them back for the tests that follow.
 */
#include <gtest/gtest.h>

#include "base/report.h"
#include "support/capture_log.h"
#include "support/capture_sink.h"
#include "base/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

using qu::test::capture_sink;

using qu::test::capture_log;

TEST(DisplayMsg, KindsReachTheirChannels) {
  capture_sink sink;
  capture_log log;
  EXPECT_EQ(display_msg(MSG_WARN, "copy", "Can not copy %d", 3), 0);
  EXPECT_EQ(display_msg(MSG_STAT, nullptr, "Ready"), 0);
  EXPECT_EQ(display_msg(MSG_MSG, "init", "Directory %s has been created", "/x"), 0);
  EXPECT_EQ(display_msg(MSG_LOG, "startup", "Opening all folders"), 0);
  EXPECT_EQ(display_msg(MSG_LOG, nullptr, "Done"), 0);

  // Five calls give three sink entries and three log lines, because the warning goes to both while
  // the status and the plain message are not logged. In the log a null title drops the "title: "
  // part, as "Done" shows.
  ASSERT_EQ(sink.entries.size(), 3u);
  EXPECT_EQ(sink.entries[0].kind, MSG_WARN);
  EXPECT_EQ(sink.entries[0].title, "copy");
  EXPECT_EQ(sink.entries[0].text, "Can not copy 3");
  EXPECT_EQ(sink.entries[1].kind, MSG_STAT);
  EXPECT_EQ(sink.entries[1].text, "Ready");
  EXPECT_EQ(sink.entries[2].kind, MSG_MSG);
  EXPECT_EQ(sink.entries[2].text, "Directory /x has been created");
  EXPECT_EQ(log.lines, (std::vector<std::string>{"WARN: copy: Can not copy 3",
                                                 "startup: Opening all folders", "Done"}));
}

TEST(DisplayMsg, UnknownKindsDoNothing) {
  capture_sink sink;
  for (int kind : {3, 8, -1, 100}) EXPECT_EQ(display_msg(kind, "t", "x"), -1) << kind;
  EXPECT_TRUE(sink.entries.empty());
}

TEST(DisplayMsg, QuestionsTakeTheAnswer) {
  capture_sink sink;
  // Two answers are queued for three questions; the third is expected to return 1 as well.
  sink.answer(0);
  sink.answer(1);
  EXPECT_EQ(display_msg(MSG_QUEST, "Configuration has been changed", "Do you want to save it?"), 0);
  EXPECT_EQ(display_msg(MSG_QUEST, nullptr, "Really?"), 1);
  // Questions are asked even while errors are suppressed.
  supress_errors = 1;
  EXPECT_EQ(display_msg(MSG_QUEST, nullptr, "Again?"), 1);
  supress_errors = 0;
  EXPECT_EQ(sink.of_kind(MSG_QUEST).size(), 3u);
}

TEST(DisplayMsg, SuppressedErrorsAreLoggedNotShown) {
  capture_sink sink;
  capture_log log;
  supress_errors = 1;
  display_msg(MSG_WARN, "pop", "Connection refused");
  display_msg(MSG_MSG, "inc", "3 new messages");
  supress_errors = 0;
  EXPECT_TRUE(sink.entries.empty());
  // The plain message is dropped altogether: it reaches neither the sink nor the log, unlike the
  // warning.
  EXPECT_EQ(log.lines, std::vector<std::string>{"WARN: pop: Connection refused"});
}

TEST(DisplayMsg, FatalEndsTheProgramEvenWhenSuppressed) {
  // The fault this catches: a fatal error swallowed while a timer suppresses errors.
  for (int suppressed : {0, 1}) {
    capture_sink sink;
    capture_log log;
    supress_errors = suppressed;
    // With the capture sink in place, the end of the program appears as an exception, so the test
    // can go on to look at what was recorded.
    EXPECT_THROW(display_msg(MSG_FATAL, "init", "initialzation failed"), qu::test::fatal_called);
    supress_errors = 0;
    // The text goes to exactly one place: a box when errors are shown, a log line when they are
    // suppressed.
    EXPECT_EQ(sink.of_kind(MSG_FATAL).size(), suppressed ? 0u : 1u);
    EXPECT_EQ(log.lines.size(), suppressed ? 1u : 0u);
  }
}

TEST(DisplayMsg, LabelIsTheSystemErrorThenReset) {
  capture_sink sink;
  errno = ENOENT;
  display_msg(MSG_WARN, "open", "x");
  EXPECT_EQ(sink.entries.back().label, "No such file or directory");
  // Clearing errno keeps an old reason from being shown with a later, unrelated warning; the
  // second call therefore falls back to "ERROR".
  EXPECT_EQ(errno, 0);
  display_msg(MSG_WARN, "open", "y");
  EXPECT_EQ(sink.entries.back().label, "ERROR");
}

TEST(DisplayMsg, WouldBlockLeftByTheEventLoopIsNoReason) {
  // Reading the X connection leaves EAGAIN behind after every event; every warning from a
  // callback once said "Resource temporarily unavailable" on its first line.
  capture_sink sink;
  // The two names share one value on Linux but may differ on other systems, so both are tried.
  for (int e : {EAGAIN, EWOULDBLOCK}) {
    errno = e;
    display_msg(MSG_WARN, "Misc", "Rules: not available yet");
    EXPECT_EQ(sink.entries.back().label, "ERROR");
    EXPECT_EQ(errno, 0);
  }
  // A real error straight after the ignored ones must still give its own text.
  errno = EACCES;
  display_msg(MSG_WARN, "open", "z");
  EXPECT_EQ(sink.entries.back().label, "Permission denied");
}

TEST(DisplayMsg, StatusLineIsCutAt200) {
  capture_sink sink;
  std::string longtext(250, 'x');
  display_msg(MSG_STAT, nullptr, "%s", longtext.c_str());
  EXPECT_EQ(sink.entries.back().text.size(), 200u);
}

TEST(Log, LongTextIsCutNotDropped) {
  capture_log log;
  log_str(std::string(201, 'a').c_str());
  log_str(std::string(200, 'b').c_str());
  log_str("");
  // Three calls leave two lines, since empty text adds none. The 201-character text loses its last
  // character and the 200-character one stays whole.
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0], std::string(200, 'a'));
  EXPECT_EQ(log.lines[1], std::string(200, 'b'));
}

TEST(Log, The258thLineClearsTheWindowAndComesFirst) {
  capture_log log;
  // The window holds 257 lines; the next one clears it first and is then added, so it stands
  // alone. These totals need the line count to start at zero here, whatever earlier tests logged.
  for (int i = 1; i <= 257; ++i) log_str(("line " + std::to_string(i)).c_str());
  EXPECT_EQ(log.clears, 0);
  EXPECT_EQ(log.lines.size(), 257u);
  log_str("line 258");
  EXPECT_EQ(log.clears, 1);
  EXPECT_EQ(log.lines, std::vector<std::string>{"line 258"});
}

TEST(Log, FileReceivesEveryLineWithStartAndFinish) {
  qu::test::temp_dir dir;
  capture_log log;
  std::string path = dir.file("quendalog.txt");
  ASSERT_EQ(log_open_file(path.c_str()), 0);
  for (int i = 1; i <= 300; ++i) log_str(("l" + std::to_string(i)).c_str());
  // Closing comes before reading, because the finish line checked below is written by then.
  log_close_fd();
  std::string text = qu::test::read_file(path);
  // Searching backwards from position 0 can match only at the very start, so this is a starts-with
  // test.
  EXPECT_EQ(text.rfind("--- Quenda log started: ", 0), 0u);
  EXPECT_NE(text.find("\nl1\n"), std::string::npos);
  EXPECT_NE(text.find("\nl300\n"), std::string::npos);  // also lines the window cleared away
  EXPECT_NE(text.find("--- Quenda log finished: "), std::string::npos);
}

TEST(Log, UnopenableFileWarns) {
  capture_sink sink;
  capture_log log;
  // A failed open must leave no log file open as well as return -1 and warn with the path on its
  // own line.
  EXPECT_EQ(log_open_file("/nonexistent-dir/x/quendalog.txt"), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Can not open\n/nonexistent-dir/x/quendalog.txt"));
  EXPECT_FALSE(log_file_open());
}

// Before the toolkit is up every message goes to standard error; only failures say "ERROR".
TEST(DisplayMsg, StandardErrorLabelsOnlyFailuresAsErrors) {
  struct row {
    int kind;
    const char* line;
  };
  const row rows[] = {
      {MSG_MSG, "config: NOTE: kept in memory\n"},
      {MSG_LOG, "config: NOTE: kept in memory\n"},
      {MSG_STAT, "config: NOTE: kept in memory\n"},
      {MSG_QUEST, "config: QUESTION: kept in memory\n"},
      {MSG_WARN, "config: ERROR: kept in memory\n"},
      {MSG_STDERR, "config: ERROR: kept in memory\n"},
  };
  qu::test::temp_dir dir;
  int saved_init = init;
  qu::report_sink* saved_sink = qu::get_report_sink();
  // Zero together with a null sink selects the standard-error path; both old values are kept above
  // and restored after the loop.
  init = 0;
  qu::set_report_sink(nullptr);
  for (const row& r : rows) {
    std::string path = dir.file("err" + std::to_string(r.kind));
    // Text still buffered from earlier output has to go to the real standard error, or it would
    // land in the file and spoil the exact comparison.
    std::fflush(stderr);
    int saved = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, 2);
    close(fd);
    // The calls just above may have left an error code behind, and the expected lines have no
    // system error text in them.
    errno = 0;
    display_msg(r.kind, "config", "kept in memory");
    // This must come before descriptor 2 is switched back, while the buffer still drains into the
    // file.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    EXPECT_EQ(qu::test::read_file(path), r.line) << r.kind;
  }
  qu::set_report_sink(saved_sink);
  init = saved_init;
}

}  // namespace
