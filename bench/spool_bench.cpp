// Incorporating a spool of realistic messages: the time of inc_mail (durability included),
// side by side with a plain split of the same file into message files and, when it is
// installed, with nmh's "inc -file" on the same mbox. Prints medians of several runs.
//
//   spool_bench [--count N] [--runs R] [--inc PATH-TO-NMH-INC]
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/evloop.h"
#include "bench_util.h"
#include "corpus.h"
#include "base/fileutil.h"
#include "base/report.h"
#include "store/fmail.h"
#include "store/records.h"
#include "transport/mbox_reader.h"
#include "transport/spool.h"

// Writes one corpus mbox and lets each contestant work on it in turn, round after round. Each
// contestant wipes its own work directory, prepares it, calls sync and only then starts its clock,
// so neither the set-up nor data left unwritten by the previous contestant is charged to it. The
// elapsed milliseconds come back as the return value and a message count or exit status through a
// pointer. The main loop collects the times, reports on standard error when quenda or nmh did not
// file the whole corpus, and prints medians and ratios at the end.
extern char** environ;
namespace fs = std::filesystem;

namespace {

// ---- timing helpers -------------------------------------------------------------------------------

double now_ms() { return static_cast<double>(qu::monotonic_ms()); }

// Takes the vector by value, so sorting leaves the caller's order alone. With an even number of
// runs it picks the upper middle value: for 1, 2, 3, 4 the index is 4 / 2 = 2, which gives 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void copy_file(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// ---- the three contestants --------------------------------------------------------------------------

folder_rec* make_folder(const std::string& maildir, const char* name, unsigned flags) {
  // The caller owns the record; run_quenda deletes both of its folders after each run.
  auto* f = new folder_rec;
  f->fold_path = maildir + "/" + name;
  fs::create_directories(f->fold_path);
  f->sname = name;
  f->status = F_MH | flags;
  f->move = move_to_folder;
  return f;
}

// TODO: build the folders with open_all_folders once the folder code is on main.
double run_quenda(const std::string& mbox, const std::string& work, int* filed) {
  fs::remove_all(work);
  std::string maildir = work + "/Mail";
  fs::create_directories(maildir);
  // The mail directory, inbox and ftemp are globals, set here before inc_mail is called because it
  // is given only the spool path.
  std::snprintf(mailbox_path, sizeof mailbox_path, "%s", maildir.c_str());
  inbox = make_folder(maildir, "inbox", FF_SYSTEM | FF_NOINFERIORS | FF_SHORT_HEADERS);
  ftemp = make_folder(maildir, ".ftemp", FF_SYSTEM | FF_NOINFERIORS | FF_HIDDEN);
  std::string spool = work + "/spool";
  // Each run gets a fresh copy of the spool, so the corpus stays the same for later rounds and for
  // the other contestants.
  copy_file(mbox, spool);
  ::sync();
  double t0 = now_ms();
  int notify = 0;
  *filed = inc_mail(spool.c_str(), 1, &notify);
  double t = now_ms() - t0;
  delete inbox;
  delete ftemp;
  // Clears the globals so that they do not point at deleted folders between runs.
  inbox = ftemp = nullptr;
  return t;
}

// Only the splitting: each message into its own numbered file, then (with `sync`) the same
// flush to disk.
double run_split(const std::string& mbox, const std::string& work, int* files, bool sync) {
  fs::remove_all(work);
  fs::create_directories(work + "/out");
  ::sync();
  double t0 = now_ms();
  qu::unique_fd in(::open(mbox.c_str(), O_RDONLY));
  struct stat st;
  ::fstat(in.get(), &st);
  qu::mbox_reader reader(in.get(), st.st_size);
  qu::mbox_message m;
  int n = 0;
  // Any result other than 1 ends the loop, so n counts just the messages that were delivered.
  while (reader.next(m) == 1) {
    std::string p = work + "/out/" + std::to_string(++n);
    // O_EXCL refuses an existing name, which works because the directory was emptied above and the
    // numbers rise from 1.
    qu::unique_fd out(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    qu::write_all(out.get(), m.text.data(), m.text.size());
  }
  if (sync) {
    // syncfs accepts any descriptor on a file system and flushes all of it, so one call on the
    // directory covers every file written above.
    qu::unique_fd d(::open((work + "/out").c_str(), O_RDONLY | O_DIRECTORY));
    ::syncfs(d.get());
  }
  *files = n;
  return now_ms() - t0;
}

double run_nmh(const std::string& inc, const std::string& mbox, const std::string& work,
               int* status) {
  fs::remove_all(work);
  fs::create_directories(work + "/Mail/inbox");
  std::string profile = work + "/mh_profile";
  FILE* f = std::fopen(profile.c_str(), "w");
  // This private profile, named through MH below, makes inc file into the work directory instead
  // of the user's own mail.
  std::fprintf(f, "Path: %s/Mail\n", work.c_str());
  std::fclose(f);
  std::string context = work + "/context";
  std::string spool = work + "/spool";
  copy_file(mbox, spool);
  std::string env_mh = "MH=" + profile, env_ctx = "MHCONTEXT=" + context;
  std::string env_home = "HOME=" + work;
  const char* envp[] = {env_mh.c_str(), env_ctx.c_str(), env_home.c_str(), "PATH=/usr/bin:/bin",
                        nullptr};
  // With -truncate inc empties the spool it reads, so it must be given the copy and not the
  // corpus.
  const char* argv[] = {inc.c_str(), "+inbox", "-file", spool.c_str(), "-truncate", "-silent",
                        nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Output is discarded to keep it out of the printed results, and an empty standard input means
  // inc cannot wait for an answer.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  ::sync();
  double t0 = now_ms();
  pid_t pid;
  if (posix_spawn(&pid, inc.c_str(), &fa, nullptr, const_cast<char**>(argv),
                  const_cast<char**>(envp)) != 0) {
    *status = -1;
    return 0;
  }
  ::waitpid(pid, status, 0);
  double t = now_ms() - t0;
  posix_spawn_file_actions_destroy(&fa);
  return t;
}

// The status line and boxes cost nothing here; warnings still show on standard error.
struct quiet_sink : qu::report_sink {
  // A null title is printed as an empty string, while text must not be null.
  void alert(int, const char*, const char* title, const char* text) override {
    std::fprintf(stderr, "%s: %s\n", title ? title : "", text);
  }
  int question(const char*, const char*) override { return 1; }
  void status(const char*) override {}
  void message(const char*, const char*) override {}
};

// Counts names that begin with a digit, so "12" counts and ".mh_sequences" does not. The directory
// must exist, since this form of directory_iterator throws otherwise.
size_t count_files(const std::string& dir) {
  size_t n = 0;
  for (auto& e : fs::directory_iterator(dir))
    if (std::isdigit(static_cast<unsigned char>(e.path().filename().string()[0]))) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 2000, runs = 5;
  std::string inc = "/usr/bin/mh/inc";
  // Options are read as name and value pairs; a last option without a value is ignored, so
  // "--count 500 --runs" keeps 5 runs.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--count")) count = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--inc")) inc = argv[i + 1];
  }
  ::umask(077);
  std::string base = bench::make_work_dir("spool");
  std::string mbox = base + "/corpus.mbox";
  bench::write_mbox(mbox, count);
  std::printf("corpus: %d messages, %.1f MB\n", count,
              static_cast<double>(fs::file_size(mbox)) / 1e6);

  quiet_sink sink;
  qu::set_report_sink(&sink);
  init = 1;
  std::vector<double> tq, ts, tu, tn;
  int filed = 0, files = 0, st = 0;
  bool have_nmh = ::access(inc.c_str(), X_OK) == 0;
  // The contestants alternate within a round, so a slow change in machine load affects them all
  // rather than just one.
  for (int r = 0; r < runs; ++r) {
    tq.push_back(run_quenda(mbox, base + "/q", &filed));
    if (filed != count) std::fprintf(stderr, "quenda filed %d of %d\n", filed, count);
    ts.push_back(run_split(mbox, base + "/s", &files, true));
    tu.push_back(run_split(mbox, base + "/u", &files, false));
    if (have_nmh) {
      tn.push_back(run_nmh(inc, mbox, base + "/n", &st));
      size_t got = count_files(base + "/n/Mail/inbox");
      // A failed spawn leaves status -1, which WIFEXITED does not accept as a normal exit, so it
      // is reported here too.
      if (!WIFEXITED(st) || WEXITSTATUS(st) != 0 || got != static_cast<size_t>(count))
        std::fprintf(stderr, "nmh inc: status %d, %zu messages\n", st, got);
    }
  }
  double q = median(tq), s = median(ts);
  std::printf("quenda inc_mail (durable): median %8.1f ms  (%d runs)\n", q, runs);
  std::printf("plain split + sync:        median %8.1f ms   quenda/split %.2f\n", s, s > 0 ? q / s : 0);
  std::printf("plain split, no sync:      median %8.1f ms\n", median(tu));
  if (have_nmh) {
    double n = median(tn);
    std::printf("nmh inc -file:             median %8.1f ms   quenda/nmh %.2f\n", n,
                n > 0 ? q / n : 0);
  } else {
    std::printf("nmh inc not found at %s\n", inc.c_str());
  }
  fs::remove_all(base);
  return 0;
}
