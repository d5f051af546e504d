// Incorporation in real processes that are killed (SIGKILL) at many moments while a delivery
// agent that knows only the dot-lock appends to the spool: afterwards every message is in the
// inbox exactly once and whole, counted by its Message-ID.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "base/evloop.h"
#include "base/report.h"
#include "transport/spool.h"
#include "transport/spool_fixture.h"

namespace {

using qu::test::field_of;
using qu::test::mbox_msg;

long long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

void sleep_ms(long long ms) {
  if (ms <= 0) return;
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// A message whose body says who it is, of varying length.
std::string body_of(const std::string& id, int lines) {
  std::string b;
  for (int k = 0; k < lines; ++k) b += id + " line " + std::to_string(k) + " of the body\n";
  return b;
}
std::string numbered(const std::string& id, int lines) {
  return mbox_msg(id, body_of(id, lines), "Message-ID: <" + id + "@test.example.org>\n");
}

// Message-ID -> how often it was found whole, and the number of damaged messages.
struct census {
  std::map<std::string, int> whole;
  std::vector<std::string> damaged;
};

census count_inbox(const qu::test::mail_store& store, const std::map<std::string, int>& lines) {
  census c;
  for (const std::string& f : store.inbox_files()) {
    std::string mid = field_of(f, "Message-ID");
    std::string id = mid.size() > 2 ? mid.substr(1, mid.find('@') - 1) : "";
    auto it = lines.find(id);
    size_t body = f.find("\n\n");
    if (it == lines.end() || body == std::string::npos ||
        f.substr(body + 2) != body_of(id, it->second))
      {
        std::string want = it == lines.end() ? "" : body_of(id, it->second);
        std::string got = body == std::string::npos ? f : f.substr(body + 2);
        size_t d = 0;
        while (d < want.size() && d < got.size() && want[d] == got[d]) ++d;
        c.damaged.push_back(id + ": body " + std::to_string(got.size()) + " bytes, wanted " +
                            std::to_string(want.size()) + ", differs at " + std::to_string(d) +
                            ": [" + got.substr(d > 40 ? d - 40 : 0, 120) + "]");
      }
    else
      ++c.whole[id];
  }
  return c;
}

qu::test::capture_sink* g_sink = nullptr;

// Runs one incorporation in a child process; `abort_after` > 0 presses Abort after that many
// messages (the rest of the spool is then moved to its front).
pid_t start_inc(const std::string& spool, int abort_after) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  static int passes = 0, limit = 0;
  limit = abort_after;
  if (limit > 0)
    qu::the_core_loop().set_pass_hook(
        [](void*) {
          if (++passes >= limit) abortbutton = 1;
        },
        nullptr);
  int n = 0;
  int r = inc_mail(spool.c_str(), 1, &n);
  if (r < 0 && abort_after == 0 && g_sink)
    for (auto& e : g_sink->entries) std::fprintf(stderr, "run: %s: %s\n", e.title.c_str(), e.text.c_str());  // why it failed
  _exit(r >= 0 || abort_after > 0 ? 0 : 1);
}

int finish(pid_t pid) {
  int st = 0;
  if (::waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Kills a run after `delay_ms` unless it ended before.
void run_and_kill(const std::string& spool, int abort_after, long long delay_ms) {
  pid_t pid = start_inc(spool, abort_after);
  ASSERT_GT(pid, 0);
  sleep_ms(delay_ms);
  ::kill(pid, SIGKILL);
  finish(pid);
}

class SpoolKill : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = qu::lock_timing();
    qu::lock_timing().retry_ms = 5;

    g_sink = &sink_;
  }
  void TearDown() override { qu::lock_timing() = saved_; }
  qu::spool_lock_timing saved_;
  qu::test::capture_sink sink_;
};

TEST_F(SpoolKill, AKillWhileTheSpoolIsEmptiedTearsNoMessage) {
  // Abort after the first message leaves nearly the whole spool to be moved to its front;
  // killed in the middle of that move, the old way left the tail of the first block twice.
  std::map<std::string, int> lines;
  std::string spool_text;
  for (int i = 0; i < 120; ++i) {
    std::string id = "k" + std::to_string(i);
    lines[id] = 400 + (i * 37) % 300;
    spool_text += numbered(id, lines[id]);
  }
  // How long a run takes here, to spread the kills over it.
  long long span = 0;
  {
    qu::test::mail_store probe;
    probe.write_spool(spool_text);
    long long t0 = now_ms();
    pid_t p = start_inc(probe.spool, 2);
    ASSERT_EQ(finish(p), 0);
    span = now_ms() - t0;
  }
  const int kills = 20;
  for (int k = 0; k < kills; ++k) {
    qu::test::mail_store store;
    store.write_spool(spool_text);
    run_and_kill(store.spool, 2, span * k / (kills - 1));
    pid_t p = start_inc(store.spool, 0);
    ASSERT_EQ(finish(p), 0) << "kill " << k;
    census c = count_inbox(store, lines);
    EXPECT_TRUE(c.damaged.empty()) << "kill " << k << " at " << span * k / (kills - 1)
                                   << " ms: " << c.damaged.size() << " damaged, first:\n"
                                   << c.damaged.front();
    EXPECT_EQ(c.whole.size(), lines.size()) << "kill " << k;
    for (auto& [id, n] : c.whole) EXPECT_EQ(n, 1) << id << " after kill " << k;
    EXPECT_EQ(store.spool_text(), "") << "kill " << k;
  }
}

// A delivery agent that takes only the dot-lock beside the spool file, as many do.
pid_t start_agent(const std::string& real_spool, const std::vector<std::string>& mail) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  std::string lock = real_spool + ".lock";
  unsigned seed = 7;
  for (const std::string& m : mail) {
    int lf;
    while ((lf = ::open(lock.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644)) < 0) {
      if (errno != EEXIST) _exit(2);
      sleep_ms(1);
    }
    ::close(lf);
    int fd = ::open(real_spool.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0 || ::write(fd, m.data(), m.size()) != static_cast<ssize_t>(m.size())) _exit(3);
    ::close(fd);
    ::unlink(lock.c_str());
    seed = seed * 1103515245 + 12345;
    sleep_ms((seed >> 16) % 3);
  }
  _exit(0);
}

TEST_F(SpoolKill, KillsAndADotLockAgentOnALinkedSpoolLoseAndDoubleNothing) {
  std::map<std::string, int> lines;
  std::string initial;
  for (int i = 0; i < 1500; ++i) {
    std::string id = "m" + std::to_string(i);
    lines[id] = 3 + i % 40;
    initial += numbered(id, lines[id]);
  }
  // How long the whole incorporation takes here, measured on a copy.
  long long span = 0;
  {
    qu::test::mail_store probe;
    probe.write_spool(initial);
    long long t0 = now_ms();
    pid_t p = start_inc(probe.spool, 0);
    ASSERT_EQ(finish(p), 0);
    span = now_ms() - t0;
  }

  qu::test::mail_store store;
  std::string real_dir = store.dir.file("var-mail");
  ::mkdir(real_dir.c_str(), 0700);
  const std::string real = real_dir + "/tester";
  ASSERT_EQ(::symlink(real.c_str(), store.spool.c_str()), 0);
  std::vector<std::string> agent_mail;
  for (int i = 0; i < 300; ++i) {
    std::string id = "a" + std::to_string(i);
    lines[id] = 2 + i % 25;
    agent_mail.push_back(numbered(id, lines[id]));
  }
  {
    int fd = ::open(real.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(::write(fd, initial.data(), initial.size()), static_cast<ssize_t>(initial.size()));
    ::close(fd);
  }
  pid_t agent = start_agent(real, agent_mail);
  ASSERT_GT(agent, 0);
  // Twenty kills spread over the incorporation; each new run takes up where the last one was
  // killed (and removes the lock the dead run left).
  const int kills = 20;
  long long t_start = now_ms();
  for (int k = 0; k < kills; ++k) run_and_kill(store.spool, 0, 5 + span * (k + 1) / (kills + 4));
  long long killed_for = now_ms() - t_start;

  ASSERT_EQ(finish(agent), 0) << "the agent got the lock every time";
  pid_t p = start_inc(store.spool, 0);
  ASSERT_EQ(finish(p), 0);

  census c = count_inbox(store, lines);
  EXPECT_TRUE(c.damaged.empty()) << c.damaged.size() << " damaged, first:\n" << c.damaged.front();
  int missing = 0, twice = 0;
  for (auto& [id, n] : lines) {
    (void)n;
    auto it = c.whole.find(id);
    if (it == c.whole.end())
      ++missing;
    else if (it->second > 1)
      ++twice;
  }
  EXPECT_EQ(missing, 0) << "of " << lines.size();
  EXPECT_EQ(twice, 0) << "of " << lines.size();
  EXPECT_EQ(qu::test::read_file(real), "");
  struct stat st;
  EXPECT_NE(::lstat((real + ".lock").c_str(), &st), 0) << "no lock left behind";
  RecordProperty("kill_span_ms", static_cast<int>(killed_for));
}

}  // namespace
