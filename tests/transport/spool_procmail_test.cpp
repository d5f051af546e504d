// A real delivery agent appends to the spool while it is being incorporated: every message must
// reach the inbox exactly once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "base/evloop.h"
#include "base/report.h"
#include "transport/spool.h"
#include "transport/spool_fixture.h"

extern char** environ;

namespace {

using qu::test::field_of;
using qu::test::mbox_msg;

std::string find_procmail() {
  for (const char* p : {"/usr/bin/procmail", "/bin/procmail", "/usr/local/bin/procmail"})
    if (::access(p, X_OK) == 0) return p;
  return "";
}

struct delivery_run {
  std::string procmail;
  std::vector<std::string> rcfiles;  // one with the dot-lock, one with the kernel lock only
  std::vector<std::string> messages;
  std::vector<pid_t> agents;
  int started = 0;

  void start_all() {
    for (size_t i = 0; i < messages.size(); ++i) {
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_addopen(&fa, 0, messages[i].c_str(), O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
      const std::string& rc = rcfiles[i % rcfiles.size()];
      const char* argv[] = {"procmail", "-m", "-f", "agent@example.org", rc.c_str(), nullptr};
      pid_t pid = 0;
      if (posix_spawn(&pid, procmail.c_str(), &fa, nullptr, const_cast<char**>(argv), environ) ==
          0)
        agents.push_back(pid);
      posix_spawn_file_actions_destroy(&fa);
    }
    started = 1;
  }
  int wait_all() {
    int failures = 0;
    for (pid_t p : agents) {
      int st = 0;
      if (::waitpid(p, &st, 0) != p || !WIFEXITED(st) || WEXITSTATUS(st) != 0) ++failures;
    }
    agents.clear();
    return failures;
  }
};

delivery_run* g_run = nullptr;

TEST(SpoolWithDeliveryAgent, EveryMessageArrivesExactlyOnce) {
  std::string procmail = find_procmail();
  if (procmail.empty()) GTEST_SKIP() << "procmail is not installed (scripts/install-deps.sh)";

  qu::test::capture_sink sink;
  qu::test::mail_store store;
  const int initial = 40, delivered = 12;
  std::string spool;
  for (int i = 0; i < initial; ++i) spool += mbox_msg("old-" + std::to_string(i));
  store.write_spool(spool);

  delivery_run run;
  run.procmail = procmail;
  // ":0:" makes procmail take "<spool>.lock" as well as its kernel lock; ":0" the kernel lock
  // only, so both of our locks are put to the test.
  run.rcfiles.push_back(store.dir.write(
      "rc-dotlock", "LOCKSLEEP=1\nLOGFILE=" + store.dir.file("agent.log") + "\n:0:\n" + store.spool + "\n"));
  run.rcfiles.push_back(store.dir.write(
      "rc-kernel", "LOGFILE=" + store.dir.file("agent.log") + "\n:0\n" + store.spool + "\n"));
  for (int i = 0; i < delivered; ++i)
    run.messages.push_back(store.dir.write(
        "msg" + std::to_string(i), "From: agent@example.org\nTo: user@example.org\nSubject: new-" +
                                       std::to_string(i) + "\n\nFrom a body line\n" +
                                       std::string(200, 'x') + "\n"));

  // The agents start while the first message is being filed and the rest is still to come;
  // each filing takes a little while so they find our locks held.
  g_run = &run;
  qu::the_core_loop().set_pass_hook(
      [](void*) {
        if (!g_run->started) g_run->start_all();
        timespec ts{0, 3 * 1000000L};
        nanosleep(&ts, nullptr);
      },
      nullptr);
  int notify = 0;
  int first = inc_mail(store.spool.c_str(), 1, &notify);
  qu::the_core_loop().set_pass_hook(nullptr, nullptr);
  EXPECT_EQ(first, initial);
  ASSERT_EQ(run.started, 1);
  EXPECT_EQ(run.wait_all(), 0) << qu::test::read_file(store.dir.file("agent.log"));
  g_run = nullptr;

  int second = inc_mail(store.spool.c_str(), 1, &notify);
  EXPECT_EQ(first + second, initial + delivered);
  EXPECT_EQ(store.spool_text(), "");
  EXPECT_TRUE(sink.of_kind(MSG_WARN).empty());

  std::map<std::string, int> seen;
  for (const std::string& f : store.inbox_files()) ++seen[field_of(f, "Subject")];
  EXPECT_EQ(seen.size(), static_cast<size_t>(initial + delivered));
  for (auto& [subject, n] : seen) EXPECT_EQ(n, 1) << subject;
  for (int i = 0; i < delivered; ++i) EXPECT_EQ(seen.count("new-" + std::to_string(i)), 1u) << i;
}

}  // namespace
