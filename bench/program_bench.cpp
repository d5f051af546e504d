// Whole-program benchmark: the real quenda program under a private virtual X server, as a person
// starts it, measured by the CPU time of its process, side by side in the same rounds with nmh:
//   - "inconstart": taking 2000 messages from a spool at start-up, against nmh's
//     `inc -file SPOOL -truncate -silent` of the same mbox;
//   - "open": starting on a 2047-message inbox and showing its list, against nmh's `scan`;
//   - "empty": starting on an empty mail directory (the fixed cost of start-up, no nmh side).
// The program is stopped (SIGKILL) once it is idle: its CPU time stayed the same for a while and,
// for inconstart, the spool is empty. Medians of interleaved rounds (at least five).
//
//   program_bench [--rounds N] [--quenda PATH] [--inc PATH] [--scan PATH] [--count N] [--keep]
//                 [--only inconstart|open|empty] [--against PATH]
// --keep leaves the corpus and the homes in place (for profiling by hand); --only runs one
// of the measurements; --against runs another build of quenda in the same rounds, for
// before/after figures.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "corpus.h"

namespace fs = std::filesystem;

namespace {

// Starts Xvfb with -displayfd; returns the display number or -1.
int start_xvfb(pid_t* pid) {
  int p[2];
  if (pipe(p) != 0) return -1;
  std::string fd = std::to_string(p[1]);
  *pid = bench::spawn({"/usr/bin/Xvfb", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                       "-noreset", "-displayfd", fd},
                      {});
  close(p[1]);
  char buf[32] = {};
  ssize_t n = read(p[0], buf, sizeof buf - 1);
  close(p[0]);
  return n > 0 ? atoi(buf) : -1;
}

// utime + stime of a running process in clock ticks, or -1.
long proc_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t rp = s.rfind(')');
  if (rp == std::string::npos) return -1;
  std::istringstream is(s.substr(rp + 2));
  std::string f;
  long ut = 0, st = 0;
  for (int i = 3; i <= 15 && is >> f; ++i) {
    if (i == 14) ut = atol(f.c_str());
    if (i == 15) st = atol(f.c_str());
  }
  return ut + st;
}

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Runs quenda until it is idle (and `done` holds), then kills it; the CPU time of the process.
template <typename Done>
bench::run_result run_quenda(const std::string& quenda, const std::vector<std::string>& env,
                             Done done) {
  pid_t pid = bench::spawn({quenda}, env);
  long last = -1;
  long long stable_since = now_ms(), start = now_ms();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    long t = proc_ticks(pid);
    if (t < 0) break;  // it ended on its own
    if (t != last) {
      last = t;
      stable_since = now_ms();
    } else if (now_ms() - stable_since >= 400 && done()) {
      break;
    }
    if (now_ms() - start > 60000) {
      fprintf(stderr, "quenda did not settle\n");
      break;
    }
  }
  kill(pid, SIGKILL);
  return bench::reap(pid, true);
}

size_t count_messages(const std::string& dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) ++n;
  }
  return n;
}

std::string quendarc(const std::string& extra) {
  return "from=Bench <bench@host.example.org>\nquendaversion=1.1\nhostname=host.example.org\n" +
         extra;
}

void report(const char* what, const std::vector<double>& q, const std::vector<double>& n,
            const char* nmh, double goal) {
  double mq = bench::median(q), mn = bench::median(n);
  printf("  %-12s quenda %8.1f ms   %-28s %8.1f ms   ratio %5.2f (goal <= %.2f)\n", what, mq,
         nmh, mn, mn > 0 ? mq / mn : 0, goal);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5, count = 2000;
  const char* b = std::getenv("QUENDA_BUILD");
  std::string quenda = std::string(b && *b ? b : "build") + "/quenda", against;
  std::string inc = "/usr/bin/mh/inc", scan = "/usr/bin/mh/scan";
  bool keep = false;
  std::string only;
  for (int i = 1; i < argc; ++i)
    if (!strcmp(argv[i], "--keep")) keep = true;
  for (int i = 1; i + 1 < argc; ++i) {
    if (!strcmp(argv[i], "--only")) only = argv[i + 1];
    if (!strcmp(argv[i], "--rounds")) rounds = std::max(1, atoi(argv[i + 1]));
    if (!strcmp(argv[i], "--quenda")) quenda = argv[i + 1];
    if (!strcmp(argv[i], "--inc")) inc = argv[i + 1];
    if (!strcmp(argv[i], "--scan")) scan = argv[i + 1];
    if (!strcmp(argv[i], "--count")) count = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "--against")) against = fs::absolute(argv[i + 1]).string();
  }
  auto wanted = [&](const char* what) { return only.empty() || only == what; };
  quenda = fs::absolute(quenda).string();
  if (access(quenda.c_str(), X_OK) != 0 || access(inc.c_str(), X_OK) != 0 ||
      access(scan.c_str(), X_OK) != 0 || (!against.empty() && access(against.c_str(), X_OK) != 0)) {
    fprintf(stderr, "needs %s, %s and %s\n", quenda.c_str(), inc.c_str(), scan.c_str());
    return 1;
  }
  ::umask(077);
  std::string base = bench::make_work_dir("program");
  std::string mbox = base + "/corpus.mbox";
  bench::write_mbox(mbox, count);
  std::string big = base + "/open/Mail/inbox";
  fs::create_directories(base + "/open/Mail");
  bench::fill_folder(big, 2047, 1);
  printf("corpus in %s: a spool of %d messages (%.1f MB), an inbox of 2047 messages\n",
         base.c_str(), count, static_cast<double>(fs::file_size(mbox)) / 1e6);

  pid_t xvfb = -1;
  int display = start_xvfb(&xvfb);
  if (display < 0) {
    fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  std::string disp = "DISPLAY=:" + std::to_string(display);

  // quenda's homes
  std::string inc_home = base + "/inc", open_home = base + "/open", empty_home = base + "/empty";
  fs::create_directories(inc_home + "/.quenda");
  fs::create_directories(open_home + "/.quenda");
  fs::create_directories(empty_home + "/.quenda");
  fs::create_directories(empty_home + "/Mail");
  std::string spool = inc_home + "/spool";
  bench::write_text(inc_home + "/.quenda/.quendarc", quendarc("inconstart=1\nspool=" + spool + "\n"));
  bench::write_text(open_home + "/.quenda/.quendarc", quendarc(""));
  bench::write_text(empty_home + "/.quenda/.quendarc", quendarc(""));
  auto env_of = [&](const std::string& home) {
    return std::vector<std::string>{"HOME=" + home, "USER=bench", "QUENDADIR=", "QUENDARC=", disp};
  };

  // nmh's private profiles
  std::string nmh = base + "/nmh";
  fs::create_directories(nmh);
  bench::write_text(nmh + "/profile", "Path: " + nmh + "/Mail\n");
  bench::write_text(nmh + "/scan_profile", "Path: " + open_home + "/Mail\n");
  std::vector<std::string> inc_env = {"MH=" + nmh + "/profile", "MHCONTEXT=" + nmh + "/context",
                                      "HOME=" + nmh};
  std::vector<std::string> scan_env = {"MH=" + nmh + "/scan_profile",
                                       "MHCONTEXT=" + nmh + "/scan_context", "HOME=" + nmh};

  std::vector<double> q_inc, n_inc, q_open, n_scan, q_empty, a_inc, a_open, a_empty;
  long rss_open = 0;
  for (int r = 0; r <= rounds; ++r) {  // round 0 warms the caches
    if (wanted("inconstart")) {
      auto take_new_mail = [&](const std::string& program) {
        fs::remove_all(inc_home + "/Mail");
        fs::create_directories(inc_home + "/Mail");
        fs::copy_file(mbox, spool, fs::copy_options::overwrite_existing);
        auto q = run_quenda(program, env_of(inc_home), [&] { return fs::file_size(spool) == 0; });
        size_t filed = count_messages(inc_home + "/Mail/inbox");
        if (filed != static_cast<size_t>(count) || fs::file_size(spool) != 0) {
          fprintf(stderr, "%s filed %zu of %d messages\n", program.c_str(), filed, count);
          q.cpu = -1;
        }
        return q;
      };
      auto q = take_new_mail(quenda);
      if (q.cpu < 0) return 1;
      if (!against.empty()) {
        auto a = take_new_mail(against);
        if (a.cpu < 0) return 1;
        if (r > 0) a_inc.push_back(a.cpu);
      }
      fs::remove_all(nmh + "/Mail");
      fs::create_directories(nmh + "/Mail/inbox");
      std::string nspool = nmh + "/spool";
      fs::copy_file(mbox, nspool, fs::copy_options::overwrite_existing);
      auto n = bench::run({inc, "+inbox", "-file", nspool, "-truncate", "-silent"}, inc_env, false);
      if (n.status != 0 || count_messages(nmh + "/Mail/inbox") != static_cast<size_t>(count)) {
        fprintf(stderr, "nmh inc failed\n");
        return 1;
      }
      if (r > 0) {
        q_inc.push_back(q.cpu);
        n_inc.push_back(n.cpu);
      }
    }
    if (wanted("open")) {  // the big inbox at start-up
      auto o = run_quenda(quenda, env_of(open_home), [] { return true; });
      if (!against.empty()) {
        auto a = run_quenda(against, env_of(open_home), [] { return true; });
        if (r > 0) a_open.push_back(a.cpu);
      }
      auto s = bench::run({scan, "+inbox", "-width", "120"}, scan_env, false);
      if (s.status != 0) {
        fprintf(stderr, "scan failed\n");
        return 1;
      }
      if (r > 0) {
        q_open.push_back(o.cpu);
        n_scan.push_back(s.cpu);
        rss_open = o.max_rss;
      }
    }
    if (wanted("empty")) {
      auto e = run_quenda(quenda, env_of(empty_home), [] { return true; });
      if (!against.empty()) {
        auto a = run_quenda(against, env_of(empty_home), [] { return true; });
        if (r > 0) a_empty.push_back(a.cpu);
      }
      if (r > 0) q_empty.push_back(e.cpu);
    }
  }
  kill(xvfb, SIGTERM);
  bench::reap(xvfb, true);

  printf("\nCPU time of each process, medians of %d interleaved rounds\n", rounds);
  if (!q_inc.empty()) report("inconstart", q_inc, n_inc, "nmh inc -file -silent", 0.75);
  if (!q_open.empty()) report("open inbox", q_open, n_scan, "nmh scan +inbox", 0.5);
  if (!q_empty.empty())
    printf("  %-12s quenda %8.1f ms   (start-up alone, no mail)\n", "empty start",
           bench::median(q_empty));
  if (!a_inc.empty()) report("inc against", a_inc, n_inc, against.c_str(), 0.75);
  if (!a_open.empty()) report("open against", a_open, n_scan, against.c_str(), 0.5);
  if (!a_empty.empty())
    printf("  %-12s quenda %8.1f ms   (%s)\n", "empty agnst", bench::median(a_empty),
           against.c_str());
  if (!q_open.empty())
    printf("  quenda's maximum resident size with the open inbox: %ld KB\n", rss_open);
  if (keep) {
    printf("kept %s (homes inc/, open/ and empty/, spool corpus.mbox)\n", base.c_str());
    return 0;
  }
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
