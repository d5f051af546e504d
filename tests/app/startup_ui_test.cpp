// The real program started under the test's X server: first start, a second copy, signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/commands.h"
#include "support/capture_sink.h"
#include "support/gui/gui_support.h"
#include "support/gui/program.h"

namespace {

using namespace qu::test;

mode_t mode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

struct first_start_state {
  std::string conf;
};
bool first_start_done(void* p) {
  auto* s = static_cast<first_start_state*>(p);
  return read_file(s->conf).find("quendaversion=1.1") != std::string::npos &&
         !find_windows("Quenda").empty();
}

// One pass over the screen during a first start: the boxes up at that moment and whether the
// about box was among the windows.
struct screen_pass {
  std::vector<std::string> boxes;
  bool about = false;
};

// Answers the first start's boxes one pass at a time (Return on each), noting what was up.
std::vector<screen_pass> walk_first_start(first_start_state* st, int timeout_ms) {
  std::vector<screen_pass> passes;
  // Until the about box has stood alone for a while after the first start is through.
  int alone_ms = 0;
  for (int waited = 0; waited <= timeout_ms && alone_ms < 800; waited += 100) {
    screen_pass p;
    p.about = !find_windows("About Quenda").empty();
    std::vector<std::string> ids;
    for (const char* name : {"Input", "Question", "Alert", "Message"})
      for (const std::string& id : find_windows(name)) {
        p.boxes.emplace_back(name);
        ids.push_back(id);
      }
    for (const std::string& id : ids) press_keys(id, "Return");
    if (!p.boxes.empty() || p.about) passes.push_back(p);
    alone_ms = p.about && p.boxes.empty() && first_start_done(st) ? alone_ms + 100 : 0;
    usleep(ids.empty() ? 100000 : 300000);
  }
  return passes;
}

TEST(Startup, FirstStartCreatesItsFilesAndWalksTheFirstRunPath) {
  temp_dir home;
  quenda_process q(env_for(home), home.file("out.log"));
  first_start_state st{home.file(".quenda/.quendarc")};
  std::vector<screen_pass> passes = walk_first_start(&st, 20000);
  ASSERT_TRUE(first_start_done(&st)) << q.output();

  // One box at a time: the configuration directory made, the host name when the system's has
  // no domain (a warning, then the question), the mail directory made; the about box last,
  // when no box stands in front of it any more (it came among them, stacked on one spot).
  std::vector<std::string> boxes;
  for (const screen_pass& p : passes) {
    EXPECT_LE(p.boxes.size(), 1u) << "two boxes at once, the first " << p.boxes.front();
    if (!p.boxes.empty()) {
      EXPECT_FALSE(p.about) << "the about box stood among the boxes";
    }
    boxes.insert(boxes.end(), p.boxes.begin(), p.boxes.end());
  }
  ASSERT_GE(boxes.size(), 2u);
  EXPECT_EQ(boxes.front(), "Message") << "the configuration directory was made";
  EXPECT_EQ(boxes.back(), "Message") << "the mail directory was made";
  std::vector<std::string> middle(boxes.begin() + 1, boxes.end() - 1);
  EXPECT_TRUE(middle.empty() || middle == (std::vector<std::string>{"Alert", "Input"}))
      << middle.size() << " boxes between, the first " << middle.front();
  EXPECT_TRUE(!passes.empty() && passes.back().about) << "the about box came";
  EXPECT_EQ(mode_of(home.file(".quenda")), 0700u);
  EXPECT_EQ(mode_of(home.file(".quenda/.quendarc")), 0600u);
  std::string conf = read_file(st.conf);
  EXPECT_NE(conf.find("tester@"), std::string::npos) << conf;
  // The mail directory with its system folders.
  EXPECT_EQ(run_command("ls -A " + home.file("Mail")),
            ".ftemp\ndraft\ninbox\noutbox\nsent_mail\ntemplate\ntrash\n");
  // The about box is shown and does not hold start-up; the settings dialogs that do not exist
  // yet put no placeholders in front of the new user (four of them came stacked on one spot).
  EXPECT_FALSE(find_windows("About Quenda").empty());
  for (const char* title : {"Misc settings", "Retrieval settings", "Send Mail settings"})
    EXPECT_TRUE(find_windows(title).empty()) << title;

  q.signal(SIGTERM);
  EXPECT_EQ(q.wait_exit(10000), 0) << q.output();
  EXPECT_NE(q.output().find("Quenda 1.1 p0 - Xwindows e-mail client for "), std::string::npos);
  // The place it was shown at, saved at the exit; the width follows the lists' fonts.
  conf = read_file(st.conf);
  int x = 0, y = 0, w = 0, h = 0;
  size_t at = conf.find("\nplacement=");
  ASSERT_NE(at, std::string::npos) << conf;
  ASSERT_EQ(std::sscanf(conf.c_str() + at, "\nplacement=%d %d %d %d", &x, &y, &w, &h), 4);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 100);
  EXPECT_GE(w, 800);
  EXPECT_LE(w, 950);
  EXPECT_EQ(h, 415);
}

// With a host name without a dot, cancelling the host-name box brought the same boxes back at
// every start.
TEST(Startup, TheHostNameAnswerIsKeptForTheNextStart) {
  temp_dir home;
  box_answers cancel;
  cancel.input = "";  // the field emptied and Return: no answer
  {
    quenda_process q(env_for(home), home.file("out1.log"));
    first_start_state st{home.file(".quenda/.quendarc")};
    answer_boxes(first_start_done, &st, 20000, cancel);
    ASSERT_TRUE(first_start_done(&st)) << q.output();
    q.signal(SIGTERM);
    EXPECT_EQ(q.wait_exit(10000), 0) << q.output();
  }
  std::string conf = read_file(home.file(".quenda/.quendarc"));
  EXPECT_NE(conf.find("\nhostname="), std::string::npos) << conf;
  quenda_process q(env_for(home), home.file("out2.log"));
  for (int k = 0; k < 100 && find_windows("Quenda").empty(); ++k) usleep(100000);
  ASSERT_FALSE(find_windows("Quenda").empty()) << q.output();
  std::vector<std::string> boxes = settle_boxes(1500, 10000, cancel);
  EXPECT_TRUE(boxes.empty()) << boxes.size() << " boxes, the first " << boxes.front();
  q.signal(SIGTERM);
  EXPECT_EQ(q.wait_exit(10000), 0) << q.output();
}

TEST(Startup, SecondCopyOnTheSameConfigurationIsRefused) {
  temp_dir home;
  write_known_config(home);
  quenda_process first(env_for(home), home.file("first.log"));
  ASSERT_NE(wait_window("Quenda", 10000), "") << first.output();

  quenda_process second(env_for(home), home.file("second.log"));
  EXPECT_EQ(second.wait_exit(10000), 1);
  std::string conf = home.file(".quenda/.quendarc");
  EXPECT_NE(second.output().find("Can not lock " + conf + "\nProbably Quenda is already running\n"),
            std::string::npos)
      << second.output();
  EXPECT_TRUE(first.running());
  first.signal(SIGINT);
  EXPECT_EQ(first.wait_exit(10000), 0);
}

// "Configuration has been changed. Do you want to save it?" came at most exits although the
// user had changed nothing: keys read with their defaults and window places counted as changes.
TEST(Startup, ExitAsksNothingWhenTheUserChangedNothing) {
  temp_dir home;
  write_known_config(home);
  for (int run = 0; run < 2; ++run) {
    quenda_process q(env_for(home), home.file("out" + std::to_string(run) + ".log"));
    std::string w = wait_window("Quenda", 10000);
    ASSERT_NE(w, "") << q.output();
    settle_boxes(700, 10000);
    // File > Exit, its last item: press on the menu, release on it in the pop-up.
    int items = static_cast<int>(qu::menu_commands("File").size());
    ASSERT_TRUE(choose_menu_item(w, 25, items, items)) << "run " << run;
    std::vector<std::string> boxes = settle_boxes(1000, 5000);
    EXPECT_TRUE(boxes.empty()) << "run " << run << ": " << boxes.size() << " boxes, the first "
                               << (boxes.empty() ? "" : boxes.front());
    EXPECT_EQ(q.wait_exit(10000), 0) << q.output();
  }
  std::string conf = read_file(home.file(".quenda/.quendarc"));
  EXPECT_NE(conf.find("\nplacement="), std::string::npos) << "window places are saved: " << conf;
}

TEST(Startup, TerminateSavesTheConfigurationAndExitsZero) {
  temp_dir home;
  // "sort" differs from what start-up stores, so the configuration has changed: a signal saves
  // it without asking.
  write_known_config(home, "placement=120 130 700 400\n");
  quenda_process q(env_for(home), home.file("out.log"));
  ASSERT_NE(wait_window("Quenda", 10000), "") << q.output();
  settle_boxes(700, 10000);
  q.signal(SIGTERM);
  EXPECT_EQ(q.wait_exit(10000), 0) << q.output();
  std::string conf = read_file(home.file(".quenda/.quendarc"));
  EXPECT_NE(conf.find("placement=120 130 "), std::string::npos) << conf;
  EXPECT_NE(conf.find("sfolder="), std::string::npos) << conf;
  EXPECT_EQ(conf.find("fbrowser="), std::string::npos)
      << "the folder list's width comes from its font until the user drags the boundary";
  // The folder list file was written beside the configuration, the empty rules file made; no
  // temporary file is left.
  EXPECT_EQ(run_command("ls -A " + home.file(".quenda")),
            ".quendafolders\n.quendarc\n.quendarc.lock\n.quendarules\n");
}

TEST(Startup, FatalSignalRunsTheEmergencyPath) {
  temp_dir home;
  write_known_config(home);
  quenda_process q(env_for(home), home.file("out.log"));
  ASSERT_NE(wait_window("Quenda", 10000), "") << q.output();
  settle_boxes(700, 10000);
  q.signal(SIGSEGV);
  EXPECT_EQ(q.wait_exit(10000), 1) << q.output();
  EXPECT_NE(q.output().find("The application crashed due to fatal error\n"
                            "All unfinished messages was saved"),
            std::string::npos)
      << q.output();
  // The configuration was saved, complete, on the way out.
  std::string conf = read_file(home.file(".quenda/.quendarc"));
  EXPECT_NE(conf.find("from=Tester <tester@host.example.org>\n"), std::string::npos) << conf;
  EXPECT_NE(conf.find("quendaversion=1.1\n"), std::string::npos) << conf;
  EXPECT_NE(conf.find("statlen="), std::string::npos) << "keys read at start are saved: " << conf;
}

TEST(Startup, TerminateWhileTakingMailFromTheSpoolEndsTheCycleFirst) {
  // The spool's dot-lock once outlived an orderly shutdown in the middle of the new-mail
  // cycle: the delivery agent and the next start were locked out until it went stale.
  temp_dir home;
  std::string spool = home.file("spool");
  std::string mbox;
  const int count = 3000;
  for (int i = 0; i < count; ++i)
    mbox += "From s" + std::to_string(i) + "@example.com Sat Dec 19 10:00:00 2026\n"
            "From: s" + std::to_string(i) + "@example.com\nTo: tester@host.example.org\n"
            "Subject: bulk " + std::to_string(i) + "\n\nline of text\nline of text\n\n";
  home.write("spool", mbox);
  // An existing mail directory: no box about creating it holds the start.
  home.write("Mail/work/1", "From: a@example.com\nSubject: old\n\ntext\n");
  write_known_config(home, "spool=" + spool + "\ninctime=1\n");
  quenda_process q(env_for(home), home.file("out.log"));
  ASSERT_NE(wait_window("1 unread", 10000), "") << q.output();
  std::string lock = spool + ".lock";
  struct stat st;
  bool seen = false;
  for (int waited = 0; waited < 15000 && !seen; waited += 5) {
    seen = ::stat(lock.c_str(), &st) == 0;
    if (!seen) ::usleep(5000);
  }
  ASSERT_TRUE(seen) << "the new-mail cycle did not start: " << q.output();
  ::usleep(200000);  // some messages are filed by now
  q.signal(SIGTERM);
  EXPECT_EQ(q.wait_exit(15000), 0) << q.output();
  EXPECT_NE(::stat(lock.c_str(), &st), 0) << "the dot-lock is left behind";
  // The signal ends the cycle the way Abort does: every message is in the inbox or still in
  // the spool, once. (It once ended the program at once, and what the cycle had filed stayed
  // in the spool as well, to come a second time at the next start.)
  std::string found = run_command("grep -h '^Subject: bulk' " + home.file("Mail/inbox") +
                                  "/* 2>/dev/null; grep '^Subject: bulk' " + spool);
  std::map<std::string, int> seen_times;
  for (size_t at = 0, lf; (lf = found.find('\n', at)) != std::string::npos; at = lf + 1)
    ++seen_times[found.substr(at, lf - at)];
  EXPECT_EQ(seen_times.size(), static_cast<size_t>(count));
  int twice = 0;
  for (const auto& [subject, times] : seen_times) twice += times > 1;
  EXPECT_EQ(twice, 0);
}

TEST(Startup, ConfigurationDirectoryThatIsAFileEndsStartup) {
  temp_dir home;
  std::string file = home.write("plainfile", "x");
  auto env = env_for(home);
  env["QUENDADIR"] = file;
  quenda_process q(env, home.file("out.log"));
  EXPECT_EQ(q.wait_exit(10000), 1);
  EXPECT_NE(q.output().find("init: " + file + " is not a directory"), std::string::npos)
      << q.output();
}

}  // namespace
