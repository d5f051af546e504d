/*
 * Checks how commands are split into words, how exec_child runs them, and how the waits on a
 * descriptor end. A test prepares a pinfo with init_pinfo, sets its flags, pipes or callbacks, and
 * passes it to exec_child. With CHILD_WAIT the child is finished when that call returns; otherwise
 * the test calls drain(), which repeats check_extprocs until the process table is empty. Output is
 * then looked up as "pid <n>: <text>" lines in the captured log, and warnings in the captured
 * sink.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/evloop.h"
#include "base/fileutil.h"
#include "support/capture_sink.h"
#include "transport/child.h"
#include "transport_support.h"

namespace {

using qu::test::capture_log;
using qu::test::capture_sink;

// Sets the process table up for each test and closes it afterwards, also when an ASSERT has left
// the test early with children still running.
class Child : public ::testing::Test {
 protected:
  void SetUp() override { init_procs(); }
  void TearDown() override { close_procs(); }

  // Runs check_extprocs until no child is left in the table.
  bool drain(long ms = 5000) {
    // Both counters and the table itself must be clear. A counter that reaches zero while a slot
    // is still taken does not end the wait.
    return qu::test::poll_until([] { return runprocs == 0 && finishprocs == 0 && table_empty(); },
                                [] { check_extprocs(); }, ms);
  }
  // A free slot is a null pointer.
  static bool table_empty() {
    for (pinfo* p : procs)
      if (p) return false;
    return true;
  }
  // Returns at end of file or on a read error. End of file comes only when every copy of the
  // pipe's write end is closed, so a caller that still holds one would block here.
  static std::string read_all(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
  }
  capture_sink sink;
  capture_log log{true};
};

struct split_case {
  const char* command;
  std::vector<std::string> words;
  const char* why;
};

TEST(SplitCommand, WordsAsTheUserMeantThem) {
  const split_case cases[] = {
      {"lpr  -h", {"lpr", "-h"}, "a run of blanks separates once"},
      {"  \t lpr -h \t ", {"lpr", "-h"}, "blanks and tabs at both ends are trimmed"},
      {"a\tb", {"a\tb"}, "a tab inside does not separate"},
      {"pgp -sat \"My Key\"", {"pgp", "-sat", "My Key"}, "double quotes keep blanks"},
      {"a 'b  c' d", {"a", "b  c", "d"}, "single quotes keep blanks"},
      {"x\"a b\"y", {"xa by"}, "a quoted stretch joins its neighbours"},
      {"say \"unclosed", {"say", "\"unclosed"}, "a quote without partner is ordinary"},
      {"a 'it\"s' b", {"a", "it\"s", "b"}, "the other quote inside a stretch is ordinary"},
      {"a\\\\b", {"a\\b"}, "backslash backslash gives one backslash"},
      {"a\\\"b c\\'d", {"a\"b", "c'd"}, "backslash quote gives the quote"},
      {"a\\nb", {"a\\nb"}, "backslash before another character is kept"},
      {"cmd \"\" x", {"cmd", "", "x"}, "an empty quoted word is still a word"},
      {"   ", {}, "blanks only give no word"},
      {"", {}, "nothing gives no word"},
  };
  for (auto& c : cases) {
    // The stale word shows that split_command replaces the vector's content: for a command of
    // blanks only, the result must be empty.
    std::vector<std::string> w{"stale"};
    EXPECT_EQ(qu::split_command(c.command, &w), 0) << c.why;
    EXPECT_EQ(w, c.words) << c.why << ": [" << c.command << "]";
  }
  std::vector<std::string> w;
  // The limit is inclusive: MAX_CMD_LEN characters are accepted, one more gives -1.
  EXPECT_EQ(qu::split_command(std::string(MAX_CMD_LEN, 'a').c_str(), &w), 0);
  EXPECT_EQ(qu::split_command(std::string(MAX_CMD_LEN + 1, 'a').c_str(), &w), -1);
}

// Exit codes as a waiting caller sees them, and the warning the user gets.
TEST_F(Child, WaitingCallerGetsTheExitCode) {
  struct row {
    const char* command;
    int code;
    const char* warning;  // expected warning text, or null for none
  } rows[] = {
      {"true", 0, nullptr},
      {"false", 1, "Child process terminated with status 1 (See log for output)"},
      {"sh -c 'exit 7'", 7, "Child process terminated with status 7 (See log for output)"},
      // killed by a signal: never a success, 128 + signal number
      {"sh -c 'kill -9 $$'", 128 + SIGKILL,
       "Child process was not terminated normally (See log for output)"},
      {"sh -c 'kill -TERM $$'", 128 + SIGTERM,
       "Child process was not terminated normally (See log for output)"},
      {"/nonexistent/quenda-no-such-program", 2,
       "Child process terminated with status 2 (See log for output)"},
  };
  for (auto& r : rows) {
    // The sink lives through all rows, so it is emptied for the warning count below to cover this
    // command alone.
    sink.clear();
    pinfo p;
    init_pinfo(&p);
    p.flags = CHILD_WAIT;
    // With CHILD_WAIT the return value is the exit code itself, as with 7 for 'exit 7'. A signal
    // gives 128 plus its number: 137 for SIGKILL (9), 143 for SIGTERM (15).
    EXPECT_EQ(exec_child(r.command, &p), r.code) << r.command;
    auto warns = sink.of_kind(MSG_WARN);
    if (r.warning) {
      // ASSERT rather than EXPECT, because warns[0] must not be read from an empty list.
      ASSERT_EQ(warns.size(), 1u) << r.command;
      EXPECT_EQ(warns[0].title, "exec");
      EXPECT_EQ(warns[0].text, r.warning);
    } else {
      EXPECT_TRUE(warns.empty()) << r.command;
    }
    // A child that was waited for has already left the table, with no drain().
    EXPECT_TRUE(table_empty()) << r.command;
    EXPECT_EQ(runprocs, 0);
  }
}

TEST_F(Child, MissingProgramExplainsItselfInTheLog) {
  pinfo p;
  init_pinfo(&p);
  p.flags = CHILD_WAIT;
  ASSERT_EQ(exec_child("quenda-no-such-program-here --x", &p), 2);
  auto lines = log.starting("pid ");
  ASSERT_EQ(lines.size(), 1u);
  // The reason for the failure arrives as a "pid" line, the same way as a child's own output,
  // while the caller only sees status 2.
  EXPECT_NE(lines[0].find(": EXECUTION ERROR: No such file or directory: execvp failed"),
            std::string::npos)
      << lines[0];
}

// The on_exit callback gets nothing but the pinfo, so results go into static members. They outlive
// a test: each user sets `calls` back to 0 before it starts a child.
struct exit_probe {
  static inline int calls = 0;
  static inline int status = -99;
  static inline int pid = 0;
  static void on_exit(pinfo* p) {
    ++calls;
    status = p->status;
    pid = p->pid;
  }
};

TEST_F(Child, BackgroundChildOutputReachesTheLog) {
  exit_probe::calls = 0;
  pinfo p;
  init_pinfo(&p);
  p.on_exit = exit_probe::on_exit;
  // Without CHILD_WAIT, 0 only means that the child was started. Its exit status 1 comes later,
  // through on_exit.
  ASSERT_EQ(exec_child("sh -c 'echo one; echo two >&2; exit 1'", &p), 0);
  ASSERT_TRUE(drain());
  EXPECT_EQ(exit_probe::calls, 1);
  EXPECT_EQ(exit_probe::status, 1);
  // Built after drain(), because the pid is learned from the on_exit callback.
  std::string title = "pid " + std::to_string(exit_probe::pid) + ": ";
  EXPECT_EQ(log.starting("pid "), (std::vector<std::string>{title + "one", title + "two"}));
  auto warns = sink.of_kind(MSG_WARN);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].text, "Child process terminated with status 1 (See log for output)");
}

TEST_F(Child, ErrorPipeSilencesTheStatusWarning) {
  exit_probe::calls = 0;
  pinfo p;
  init_pinfo(&p);
  // A 0 here asks exec_child for a pipe. It puts the read end in its place, which the test then
  // owns and closes.
  p.err_pipe[0] = 0;
  p.on_exit = exit_probe::on_exit;
  ASSERT_EQ(exec_child("sh -c 'echo out; echo err >&2; exit 1'", &p), 0);
  ASSERT_GE(p.err_pipe[0], 0);
  ASSERT_TRUE(drain());
  // Reading after the child has ended works because the four bytes fit in the pipe's buffer.
  EXPECT_EQ(read_all(p.err_pipe[0]), "err\n");
  ::close(p.err_pipe[0]);
  EXPECT_EQ(exit_probe::status, 1);
  // The exit status is 1, as in the test before, but with an error pipe the caller is expected to
  // deal with the failure, so no warning appears.
  EXPECT_TRUE(sink.of_kind(MSG_WARN).empty());
  std::string title = "pid " + std::to_string(exit_probe::pid) + ": ";
  EXPECT_EQ(log.starting("pid "), (std::vector<std::string>{title + "out"}));
}

TEST_F(Child, ManyLinesAndLongLinesAreLoggedWhole) {
  exit_probe::calls = 0;
  pinfo p;
  init_pinfo(&p);
  p.on_exit = exit_probe::on_exit;
  // Far more than a pipe holds: the child must not stall while nobody reads.
  ASSERT_EQ(exec_child("sh -c 'seq 1 20000; printf %0300d 0'", &p), 0);
  ASSERT_TRUE(drain(20000));
  EXPECT_EQ(exit_probe::status, 0);
  std::string title = "pid " + std::to_string(exit_probe::pid) + ": ";
  auto lines = log.starting("pid ");
  // 20000 numbers plus two pieces of the 300 zeros that printf writes: 254 and then 46.
  ASSERT_EQ(lines.size(), 20002u);
  EXPECT_EQ(lines.front(), title + "1");
  EXPECT_EQ(lines[19999], title + "20000");
  // the last line has 300 characters and no line end: pieces of at most 254 (the log itself
  // cuts the first entry at its own limit)
  EXPECT_EQ(lines[20000], (title + std::string(CHILD_LOG_CHUNK, '0')).substr(0, LOG_MAX_TEXT));
  EXPECT_EQ(lines[20001], title + std::string(300 - CHILD_LOG_CHUNK, '0'));
}

TEST_F(Child, OutputPipeCarriesMoreThanAPipeHolds) {
  pinfo p;
  init_pinfo(&p);
  p.out_pipe[0] = 0;
  ASSERT_EQ(exec_child("sh -c 'seq 1 100000'", &p), 0);
  ASSERT_GE(p.out_pipe[0], 0);
  // The output has to be read before drain(). It is 588895 bytes, so a child whose pipe nobody
  // empties would block in write and not finish.
  std::string out = read_all(p.out_pipe[0]);
  ::close(p.out_pipe[0]);
  ASSERT_TRUE(drain());
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 100000);
  EXPECT_EQ(out.substr(out.size() - 7), "100000\n");
  // Output that goes to the caller's pipe is not logged as well.
  EXPECT_TRUE(log.starting("pid ").empty());
}

TEST_F(Child, InputPipeAndInputFileFeedTheChild) {
  pinfo p;
  init_pinfo(&p);
  // The mark goes into element 0 for both pipes, but the caller's ends differ: it writes to
  // in_pipe[1] and reads from out_pipe[0].
  p.in_pipe[0] = 0;
  p.out_pipe[0] = 0;
  ASSERT_EQ(exec_child("tr a-z A-Z", &p), 0);
  ASSERT_GE(p.in_pipe[1], 0);
  ASSERT_TRUE(qu::write_all(p.in_pipe[1], "hello\n", 6));
  ::close(p.in_pipe[1]);
  // tr goes on until its input ends, so the write end had to be closed first; otherwise this read
  // would wait forever.
  EXPECT_EQ(read_all(p.out_pipe[0]), "HELLO\n");
  ::close(p.out_pipe[0]);

  qu::test::temp_dir dir;
  int fd = ::open(dir.write("input", "from a file\n").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Clears the pipe numbers left from the first child before the pinfo is used again.
  init_pinfo(&p);
  p.fd_in = fd;
  p.flags = CHILD_WAIT;
  ASSERT_EQ(exec_child("cat", &p), 0);
  auto lines = log.starting("pid ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(": from a file"), std::string::npos);
  // completion handling closed the caller's descriptor
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

TEST_F(Child, ExtraArgumentsAreNeverSplitOrInterpreted) {
  pinfo p;
  init_pinfo(&p);
  p.out_pipe[0] = 0;
  const std::vector<std::string> args = {"a b", "*", "$HOME", "x;rm -rf y", "'q'", ""};
  ASSERT_EQ(exec_child("printf  %s|", args, &p), 0);
  // printf repeats its format for each argument, so every argument shows up as one piece ended by
  // a bar. The empty last one gives the second bar at the end. The command text itself is still
  // split at its blanks.
  EXPECT_EQ(read_all(p.out_pipe[0]), "a b|*|$HOME|x;rm -rf y|'q'||");
  ::close(p.out_pipe[0]);
  ASSERT_TRUE(drain());
}

// Uses write and not stdio, since text left in a stdio buffer would be lost when the process image
// is replaced by the program.
void say_started(pinfo*) {
  const char msg[] = "started by on_start\n";
  ssize_t r = ::write(1, msg, sizeof msg - 1);
  (void)r;
}

TEST_F(Child, OnStartRunsInTheChildWithItsDescriptors) {
  pinfo p;
  init_pinfo(&p);
  p.flags = CHILD_WAIT;
  p.on_start = say_started;
  // true prints nothing, so the one logged line can only come from on_start.
  ASSERT_EQ(exec_child("true", &p), 0);
  auto lines = log.starting("pid ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(": started by on_start"), std::string::npos);
}

void count_tick(long, void* data) { ++*static_cast<int*>(data); }

TEST_F(Child, WaitingKeepsTheEventLoopRunning) {
  int ticks = 0;
  qu::the_core_loop().add_timer(20, count_tick, &ticks);
  pinfo p;
  init_pinfo(&p);
  p.flags = CHILD_WAIT;
  ASSERT_EQ(exec_child("sleep 0.3", &p), 0);
  // The 20 ms timer would have ticked about 15 times in 0.3 s if it repeated. One tick shows both
  // that the loop ran during the wait and that a timer fires once.
  EXPECT_EQ(ticks, 1);
}

TEST_F(Child, RefusedCommandsLeaveTheTableAsItWas) {
  // The second command is five characters over the length limit, "echo " plus MAX_CMD_LEN. Neither
  // may take up a slot or raise the count.
  struct row {
    std::string command;
    const char* title;
    const char* warning;
  } rows[] = {
      {"  \t  ", "exec", "empty command"},
      {"echo " + std::string(MAX_CMD_LEN, 'x'), "exec", "too many arguments"},
  };
  for (auto& r : rows) {
    sink.clear();
    pinfo p;
    init_pinfo(&p);
    EXPECT_EQ(exec_child(r.command.c_str(), &p), -1);
    auto warns = sink.of_kind(MSG_WARN);
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_EQ(warns[0].title, r.title);
    EXPECT_EQ(warns[0].text, r.warning);
    EXPECT_TRUE(table_empty());
    EXPECT_EQ(runprocs, 0);
  }
  pinfo p;
  init_pinfo(&p);
  EXPECT_EQ(exec_child("", &p), -1);
  EXPECT_EQ(exec_child(nullptr, &p), -1);
}

TEST_F(Child, SixteenthChildIsRefusedAndCloseProcsEndsThemAll) {
  exit_probe::calls = 0;
  // Fills every slot. The sleeps are long enough for all children to be alive still when
  // close_procs is called.
  for (int i = 0; i < MAX_SUBPROCS; ++i) {
    pinfo p;
    init_pinfo(&p);
    p.on_exit = exit_probe::on_exit;
    ASSERT_EQ(exec_child("sh -c 'echo never logged; sleep 30'", &p), 0) << i;
  }
  EXPECT_EQ(runprocs, MAX_SUBPROCS);
  std::vector<int> pids;
  // Noted now, since close_procs empties the table; with all slots taken there is no null pointer
  // in it.
  for (pinfo* p : procs) pids.push_back(p->pid);

  pinfo p;
  init_pinfo(&p);
  EXPECT_EQ(exec_child("true", &p), -1);
  auto warns = sink.of_kind(MSG_WARN);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].title, "exec_child");
  EXPECT_EQ(warns[0].text, "Can not run more then 15 child processes");

  close_procs();
  EXPECT_TRUE(table_empty());
  EXPECT_EQ(runprocs, 0);
  // Ending the children this way still calls on_exit once for each of them.
  EXPECT_EQ(exit_probe::calls, MAX_SUBPROCS);
  EXPECT_TRUE(log.starting("pid ").empty());
  for (int pid : pids) {
    int st = 0;
    // close_procs sends SIGTERM without collecting the children, so waitpid still finds them. This
    // loop also keeps them from staying behind as zombies.
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM);
  }
}

TEST_F(Child, TheProgramGetsNoneOfOurOtherDescriptors) {
  // a descriptor opened without close-on-exec, as a folder file or lock might be
  int leaked = ::open("/dev/null", O_RDONLY);
  // Below 3 it would be mistaken for one of the child's own standard descriptors.
  ASSERT_GE(leaked, 3);
  pinfo p;
  init_pinfo(&p);
  p.flags = CHILD_WAIT;
  p.out_pipe[0] = 0;
  ASSERT_EQ(exec_child("ls /proc/self/fd", &p), 0);
  std::string fds = read_all(p.out_pipe[0]);
  ::close(p.out_pipe[0]);
  ::close(leaked);
  std::vector<std::string> listed;
  std::string cur;
  for (char ch : fds) {
    if (ch == '\n') {
      listed.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(ch);
    }
  }
  // 0, 1, 2 and the directory ls itself reads
  EXPECT_EQ(listed, (std::vector<std::string>{"0", "1", "2", "3"}));
}

TEST_F(Child, OutputNeverLandsInAGuessableTempFile) {
  pinfo p;
  init_pinfo(&p);
  p.flags = CHILD_WAIT;
  ASSERT_EQ(exec_child("sh -c 'ls /proc/$$/fd/ >/dev/null; readlink /proc/$$/fd/1'", &p), 0);
  auto lines = log.starting("pid ");
  // On Linux, the /proc link of an open file whose name was removed ends in "(deleted)", which is
  // what the next check looks for.
  ASSERT_EQ(lines.size(), 1u);
  // the child's standard output is an already-removed file
  EXPECT_NE(lines[0].find("(deleted)"), std::string::npos) << lines[0];
}

// The waits answer 0 when the descriptor is ready, -1 for a bad or closed one, -2 after Abort and
// -3 at the time limit.
TEST(WaitIo, ReadyAbortErrorAndTimeLimit) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  EXPECT_EQ(my_check_io_forms(-1, 0), -1);
  EXPECT_EQ(my_check_io_forms(sv[0], 1), 0);  // writable at once
  {
    // a silent peer: only Abort ends the wait
    qu::test::abort_on_pass press(3);
    EXPECT_EQ(my_check_io_forms(sv[0], 0), -2);
    EXPECT_EQ(press.passes(), 3);
    // The wait takes the button press back, or the next wait would end at once.
    EXPECT_EQ(abortbutton, 0);
  }
  long long t0 = qu::monotonic_ms();
  EXPECT_EQ(qu::wait_io(sv[0], 0, 120), -3);
  long long waited = qu::monotonic_ms() - t0;
  // Slightly less than the 120 ms limit, to allow for clock rounding.
  EXPECT_GE(waited, 110);
  EXPECT_LT(waited, 1000);
  ASSERT_EQ(::write(sv[1], "x", 1), 1);
  EXPECT_EQ(qu::wait_io(sv[0], 0, 1000), 0);
  // The byte is still unread: waiting reports data but doesn't consume it.
  EXPECT_EQ(my_check_io_forms(sv[0], 2), 0);
  ::close(sv[1]);
  ::close(sv[0]);
  EXPECT_EQ(my_check_io_forms(sv[0], 0), -1);  // closed descriptor
}

}  // namespace
