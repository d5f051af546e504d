// The real program taking 1500 messages from its spool at start-up is killed (SIGKILL) at twenty
// moments spread over the incorporation and started again each time: afterwards every message
// is in the inbox exactly once, counted by its Message-ID.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>

#include "support/capture_sink.h"
#include "support/gui/gui_support.h"
#include "support/gui/program.h"
#include "transport/spool_fixture.h"

namespace {

using namespace qu::test;

long long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

off_t size_of(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

int files_in(const std::string& dir) {
  return static_cast<int>(mail_store::files(dir).size());
}

// A home with the program's configuration, an empty mail directory and `spool_text` waiting.
struct home_with_mail {
  temp_dir home;
  std::string spool = home.file("spool");
  explicit home_with_mail(const std::string& spool_text) {
    home.write(".quenda/.quendarc",
               "from=Tester <tester@host.example.org>\nquendaversion=1.1\n"
               "hostname=host.example.org\ninconstart=1\nincresults=0\nbeep=3\nspool=" +
                   spool + "\n");
    ::chmod(home.file(".quenda").c_str(), 0700);
    ::mkdir(home.file("Mail").c_str(), 0700);
    home.write("spool", spool_text);
  }
  std::map<std::string, std::string> env() const {
    return {{"HOME", home.path()}, {"USER", "tester"}, {"QUENDADIR", ""}, {"QUENDARC", ""}};
  }
  std::string inbox() const { return home.file("Mail/inbox"); }
};

TEST(NewMailKilled, TwentyKillsDuringTheIncorporationLoseAndDoubleNothing) {
  const int count = 1500;
  std::string spool_text;
  for (int i = 0; i < count; ++i) {
    std::string id = "m" + std::to_string(i);
    spool_text += mbox_msg(id, id + " body\n", "Message-ID: <" + id + "@test.example.org>\n");
  }

  // Where the incorporation begins and ends in a run that is left alone.
  long long first_ms = -1, done_ms = -1;
  {
    home_with_mail probe(spool_text);
    long long t0 = now_ms();
    quenda_process q(probe.env(), probe.home.file("out.log"));
    while (now_ms() - t0 < 60000 && q.running()) {
      if (first_ms < 0 && files_in(probe.inbox()) > 0) first_ms = now_ms() - t0;
      if (size_of(probe.spool) == 0) {
        done_ms = now_ms() - t0;
        break;
      }
      usleep(2000);
    }
    ASSERT_GT(done_ms, 0) << q.output();
    if (first_ms < 0) first_ms = done_ms / 2;
    q.signal(SIGTERM);
    q.wait_exit(10000);
  }

  RecordProperty("first_ms", static_cast<int>(first_ms));
  RecordProperty("done_ms", static_cast<int>(done_ms));
  std::fprintf(stderr, "incorporation from %lld to %lld ms after the start\n", first_ms, done_ms);
  home_with_mail h(spool_text);
  const int kills = 20;
  for (int k = 0; k < kills; ++k) {
    long long at = first_ms + (done_ms - first_ms) * k / (kills - 1);
    long long t0 = now_ms();
    quenda_process q(h.env(), h.home.file("out.log"));
    while (now_ms() - t0 < at && q.running()) usleep(1000);
    q.signal(SIGKILL);
    q.wait_exit(5000);
  }
  // One more start that is left to finish.
  {
    quenda_process q(h.env(), h.home.file("out.log"));
    long long t0 = now_ms();
    while (now_ms() - t0 < 60000 && size_of(h.spool) != 0) usleep(10000);
    EXPECT_NE(wait_window("[0-9]+ unread.*", 20000), "") << q.output();
    q.signal(SIGTERM);
    EXPECT_EQ(q.wait_exit(10000), 0) << q.output();
  }

  std::map<std::string, int> seen;
  for (const std::string& f : mail_store::files(h.inbox())) ++seen[field_of(f, "Message-ID")];
  int missing = 0, twice = 0;
  for (int i = 0; i < count; ++i) {
    auto it = seen.find("<m" + std::to_string(i) + "@test.example.org>");
    if (it == seen.end())
      ++missing;
    else if (it->second > 1)
      ++twice;
  }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(twice, 0);
  EXPECT_EQ(static_cast<int>(seen.size()), count);
  EXPECT_EQ(read_file(h.spool), "");
}

}  // namespace
