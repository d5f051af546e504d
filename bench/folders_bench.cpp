// Folder benchmark: builds a corpus in a fresh directory under $TMPDIR (a folder of 2047 realistic
// messages with threads, encoded subjects and attachments, and a mail directory of 127 folders
// with a few hundred messages each). Every contestant runs as its own process, interleaved round
// by round, and is measured by the CPU time the kernel reports for it (medians):
//   - opening and listing the big folder with the core (this program in "open" mode), against
//     nmh's `scan` of the same folder (private MH profile) and the raw floor of opening each file
//     and reading 4 KB of it;
//   - start-up over the 127 folders (open_all_folders), against the floor of reading every folder
//     and stat-ing every file in it;
// plus, in process, sorting by date and threading, and the memory held per message.
//
//   folders_bench [--rounds N] [--scan PATH] [--keep]
//   folders_bench --child open|startup|floor|raw|sort DIR [--repeat-open N]
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/lists.h"
#include "base/report.h"
#include "bench_util.h"
#include "corpus.h"
#include "store/folders.h"
#include "store/sort.h"

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point t0) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

class quiet_sink : public qu::report_sink {
 public:
  void alert(int, const char*, const char* title, const char* text) override {
    fprintf(stderr, "warning: %s: %s\n", title ? title : "", text);
  }
  int question(const char*, const char*) override { return 0; }
  void status(const char*) override {}
  void message(const char*, const char*) override {}
};

quiet_sink sink;

void core_init(const std::string& conf) {
  qu::set_report_sink(&sink);
  init = 1;
  set_folders_conf_dir(conf.c_str());
}

// ---- the child modes: each is one whole process measured from outside ---------------------------

// Opens the mail directory that holds the big folder, opens it and builds every list line.
// Prints the messages loaded and the bytes held per message.
int child_open(const std::string& dir, const std::string& conf, int repeat) {
  core_init(conf);
  // as the program starts on its first folder: counted by its opening only
  if (open_all_folders(dir.c_str(), "big") != 0) return 1;
  folder_rec* big = get_mh_folder_by_name("big");
  if (!big) return 1;
  current_folder = big;
  sort_type = 16;
  malloc_trim(0);
  struct mallinfo2 before = mallinfo2();
  if (big->open(big, 0) != 0) return 1;
  struct mallinfo2 after = mallinfo2();
  size_t chars = 0;
  for (msg_rec* m = big->messages; m; m = m->next) chars += strlen(get_msg_line(m));
  if (chars == 0) return 1;
  for (int r = 0; r < repeat; ++r) {  // for profiling
    big->close(big);
    big->open(big, 0);
    for (msg_rec* m = big->messages; m; m = m->next) chars += strlen(get_msg_line(m));
  }
  printf("%d %.0f\n", big->num_msg,
         static_cast<double>(after.uordblks - before.uordblks) / std::max(1, big->num_msg));
  return 0;
}

// Sorting by date and threading, timed in process (there is nothing to compare them with).
int child_sort(const std::string& dir, const std::string& conf) {
  core_init(conf);
  if (open_all_folders(dir.c_str()) != 0) return 1;
  folder_rec* big = get_mh_folder_by_name("big");
  if (!big || big->open(big, 0) != 0) return 1;
  current_folder = big;
  sort_type = 0x11;
  big->status &= ~FF_SORTED;
  auto t0 = clock_type::now();
  sort_folder(big);
  double t_s = ms_since(t0);
  sort_type = 0x51;
  t0 = clock_type::now();
  sort_folder(big);
  double t_t = ms_since(t0);
  int threaded = 0;
  for (msg_rec* m = big->messages; m; m = m->next) threaded += (m->flags & MF_THREADED) != 0;
  printf("%.3f %.3f %d\n", t_s, t_t, threaded);
  return 0;
}

int child_startup(const std::string& dir, const std::string& conf) {
  core_init(conf);
  if (open_all_folders(dir.c_str()) != 0) return 1;
  int total = 0;
  for (int i = 0; i < folders_num; ++i) total += mailbox[i]->num_msg;
  printf("%d %d\n", folders_num, total);
  return 0;
}

// The floor of a start-up that counts unread mail: read every folder, stat every file in it.
int child_floor(const std::string& dir) {
  DIR* top = opendir(dir.c_str());
  if (!top) return 1;
  long files = 0;
  while (dirent* e = readdir(top)) {
    if (e->d_name[0] == '.') continue;
    int fd = openat(dirfd(top), e->d_name, O_RDONLY | O_DIRECTORY);
    if (fd < 0) continue;
    DIR* d = fdopendir(fd);
    while (dirent* m = readdir(d)) {
      struct stat st;
      if (m->d_name[0] != '.' && fstatat(fd, m->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) ++files;
    }
    closedir(d);
  }
  closedir(top);
  printf("%ld\n", files);
  return 0;
}

// The floor of any header scan: open each message file and read up to 4 KB.
int child_raw(const std::string& dir) {
  char buf[4096];
  for (int i = 1; i <= MAX_MSG_IN_FOLDER; ++i) {
    std::string p = dir + "/" + std::to_string(i);
    int fd = open(p.c_str(), O_RDONLY | O_NOATIME);
    if (fd < 0) continue;
    if (read(fd, buf, sizeof buf) < 0) perror("read");
    close(fd);
  }
  return 0;
}

struct series {
  std::vector<double> cpu;
  void add(const bench::run_result& r, const char* what) {
    if (r.status != 0) {
      fprintf(stderr, "%s failed (status %d)\n", what, r.status);
      exit(1);
    }
    cpu.push_back(r.cpu);
  }
  double med() const { return bench::median(cpu); }
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  int repeat_open = 0;
  bool keep = false;
  std::string scan = "/usr/bin/mh/scan", child, child_dir, conf_dir;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--rounds") && i + 1 < argc) rounds = std::max(1, atoi(argv[++i]));
    else if (!strcmp(argv[i], "--runs") && i + 1 < argc) rounds = std::max(1, atoi(argv[++i]));
    else if (!strcmp(argv[i], "--scan") && i + 1 < argc) scan = argv[++i];
    else if (!strcmp(argv[i], "--repeat-open") && i + 1 < argc) repeat_open = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--conf") && i + 1 < argc) conf_dir = argv[++i];
    else if (!strcmp(argv[i], "--keep")) keep = true;
    else if (!strcmp(argv[i], "--child") && i + 2 < argc) {
      child = argv[++i];
      child_dir = argv[++i];
    }
  }
  if (!child.empty()) {
    if (conf_dir.empty()) conf_dir = child_dir + "/../conf";
    if (child == "open") return child_open(child_dir, conf_dir, repeat_open);
    if (child == "sort") return child_sort(child_dir, conf_dir);
    if (child == "startup") return child_startup(child_dir, conf_dir);
    if (child == "floor") return child_floor(child_dir);
    if (child == "raw") return child_raw(child_dir);
    fprintf(stderr, "unknown mode %s\n", child.c_str());
    return 2;
  }

  std::string base = bench::make_work_dir("folders");
  std::string big_mail = base + "/BigMail", many_mail = base + "/Mail", conf = base + "/conf";
  mkdir(big_mail.c_str(), 0700);
  mkdir(many_mail.c_str(), 0700);
  mkdir(conf.c_str(), 0700);

  printf("building the corpus in %s ...\n", base.c_str());
  fflush(stdout);
  auto tb = clock_type::now();
  bench::fill_folder(big_mail + "/big", MAX_MSG_IN_FOLDER, 1);
  // 127 regular folders: the 6 system folders plus 121 more, a few hundred messages each
  const char* sys[] = {"inbox", "outbox", "trash", "sent_mail", "draft", "template"};
  for (unsigned i = 0; i < 6; ++i) bench::fill_folder(many_mail + "/" + sys[i], 200 + 17 * i, 100 + i);
  for (int i = 0; i < 121; ++i) {
    char name[16];
    snprintf(name, sizeof name, "folder%03d", i);
    bench::fill_folder(many_mail + "/" + name, 200 + (i * 37) % 200, 1000 + i);
  }
  long big_bytes = 0;
  for (auto& e : std::filesystem::directory_iterator(big_mail + "/big"))
    if (e.is_regular_file()) big_bytes += static_cast<long>(e.file_size());
  printf("corpus built in %.1f s: big folder %d messages, %.1f MB\n", ms_since(tb) / 1000,
         MAX_MSG_IN_FOLDER, big_bytes / 1e6);

  std::string self = bench::self_exe();
  std::string mh_dir = base + "/mh", profile = mh_dir + "/profile";
  mkdir(mh_dir.c_str(), 0700);
  bench::write_text(profile, "Path: " + big_mail + "\nContext: " + mh_dir + "/context\n");
  std::vector<std::string> mh_env = {"MH=" + profile, "MHCONTEXT=" + mh_dir + "/context"};
  bool have_scan = access(scan.c_str(), X_OK) == 0;

  series open_list, scan_s, raw, startup, floor;
  std::string per_msg, loaded, counted, floor_files, sorted;
  // Round 0 warms the caches and is not counted.
  for (int r = 0; r <= rounds; ++r) {
    auto o = bench::run({self, "--child", "open", big_mail, "--conf", conf});
    bench::run_result s;
    if (have_scan) s = bench::run({scan, "+big", "-width", "120"}, mh_env, false);
    auto w = bench::run({self, "--child", "raw", big_mail + "/big"});
    auto u = bench::run({self, "--child", "startup", many_mail, "--conf", conf});
    auto f = bench::run({self, "--child", "floor", many_mail});
    if (r == 0) {
      loaded = o.out;
      counted = u.out;
      floor_files = f.out;
      continue;
    }
    open_list.add(o, "open");
    per_msg = o.out;
    if (have_scan) scan_s.add(s, "scan");
    raw.add(w, "raw read");
    startup.add(u, "start-up");
    floor.add(f, "read-and-stat floor");
  }
  sorted = bench::run({self, "--child", "sort", big_mail, "--conf", conf}).out;

  int nmsg = 0, nfold = 0, ncount = 0;
  double bytes = 0, t_sort = 0, t_thread = 0;
  int threaded = 0;
  sscanf(per_msg.c_str(), "%d %lf", &nmsg, &bytes);
  sscanf(counted.c_str(), "%d %d", &nfold, &ncount);
  sscanf(sorted.c_str(), "%lf %lf %d", &t_sort, &t_thread, &threaded);

  printf("\nCPU time of each process, medians of %d interleaved rounds (ms)\n", rounds);
  printf("  open + list the big folder (%d messages), core process       %8.2f  %6.2f us/msg\n",
         nmsg, open_list.med(), open_list.med() * 1000 / std::max(1, nmsg));
  printf("  raw: open each file and read 4 KB                             %8.2f\n", raw.med());
  if (have_scan) {
    printf("  nmh scan +big                                                 %8.2f\n", scan_s.med());
    printf("  ratio open+list / scan                                        %8.2f\n",
           open_list.med() / scan_s.med());
    printf("  ratio raw read / scan                                         %8.2f\n",
           raw.med() / scan_s.med());
  } else {
    printf("  nmh scan: not available (%s)\n", scan.c_str());
  }
  printf("  start-up: open all folders (%d folders, %d messages counted)%8.2f\n", nfold, ncount,
         startup.med());
  printf("  floor: read every folder and stat every file               %8.2f\n", floor.med());
  printf("  ratio start-up / floor                                        %8.2f\n",
         startup.med() / floor.med());
  printf("in process (wall, ms): sort by date %.2f, with threads (%d replies linked) %.2f\n",
         t_sort, threaded, t_thread);
  printf("memory held per message of the open folder                 %8.0f bytes\n", bytes);
  if (keep) {
    printf("corpus kept in %s\n", base.c_str());
  } else {
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
  }
  return 0;
}
