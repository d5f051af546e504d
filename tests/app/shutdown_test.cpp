// The ends of the program that no person watches: a terminate signal when the configuration
// cannot be saved, and a fatal signal whose emergency save never returns. Each runs in a child
// process, as the program would end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/shutdown.h"
#include "base/report.h"
#include "config/cfgfile.h"
#include "support/capture_sink.h"

namespace {

using qu::test::read_file;
using qu::test::temp_dir;

// A box that nobody answers: the process would wait for ever, so it ends with status 3 here.
struct unanswered_boxes : qu::report_sink {
  void alert(int, const char*, const char*, const char*) override { _exit(3); }
  int question(const char*, const char*) override { _exit(3); }
  void status(const char*) override {}
  void message(const char*, const char*) override { _exit(3); }
};

// Runs `body` in a child with standard error going to `err`; returns its wait status, or -1
// when it did not end within `limit_ms` (it is killed then).
template <class F>
int in_child(const std::string& err, int limit_ms, F body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    body();
    _exit(99);
  }
  int st = 0;
  for (int waited = 0; waited < limit_ms; waited += 10) {
    if (::waitpid(pid, &st, WNOHANG) == pid) return st;
    timespec ts{0, 10 * 1000000L};
    nanosleep(&ts, nullptr);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &st, 0);
  return -1;
}

TEST(Shutdown, TerminateWithAFullDiskEndsWithoutABoxAndLeavesNoTemporaryFile) {
  temp_dir dir;
  std::string cfg = dir.write(".quendarc", "sort=1\n");
  std::string err = dir.file("stderr");
  int st = in_child(err, 10000, [&] {
    if (b_loadcfg(cfg.c_str()) != 0) _exit(10);
    for (int i = 0; i < 50; ++i)
      b_putcfg_str(nullptr, ("key" + std::to_string(i)).c_str(), std::string(200, 'x').c_str());
    // The disk is full: no write beyond a few bytes succeeds.
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small {1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &small);
    static unanswered_boxes boxes;
    qu::set_report_sink(&boxes);
    init = 1;
    clean_exit(SIGTERM);
  });
  ASSERT_NE(st, -1) << "it hung";
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << "3: it showed a box that nobody can answer";
  EXPECT_NE(read_file(err).find("The configuration could not be saved to " + cfg),
            std::string::npos)
      << read_file(err);
  EXPECT_EQ(read_file(cfg), "sort=1\n") << "the old file is whole";
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    std::string name = e.path().filename();
    EXPECT_TRUE(name == ".quendarc" || name == ".quendarc.lock" || name == "stderr")
        << "left behind: " << name;
  }
}

TEST(Shutdown, AFatalSignalEndsWithinSecondsEvenWhenTheEmergencySaveHangs) {
  temp_dir dir;
  std::string err = dir.file("stderr");
  int st = in_child(err, 10000, [] {
    install_signal_handlers();
    // An urgent step that never returns, as one might on a corrupted heap.
    on_shutdown([] {
      for (;;) ::pause();
    }, true);
    ::raise(SIGSEGV);
  });
  ASSERT_NE(st, -1) << "the crash path hung";
  ASSERT_TRUE(WIFSIGNALED(st));
  EXPECT_EQ(WTERMSIG(st), SIGALRM);
  EXPECT_NE(read_file(err).find("The application crashed due to fatal error"), std::string::npos)
      << "the text is written before the save is tried";
}

}  // namespace
