// Folder benchmark: builds a corpus in a fresh temporary directory (a folder of 2047 realistic
// messages with threads, encoded subjects and attachments, and a mail directory of 127 folders
// with a few hundred messages each), then reports medians of
//   - start-up: opening all folders (the recount of every folder),
//   - opening the big folder (parsing every header) and building its list lines,
//   - sorting it by date, and threading it,
//   - memory held per message,
// beside the raw cost of opening each file and reading 4 KB of it, and, when nmh's `scan` is
// found, the time `scan` takes to list the same folder (with a private MH profile).
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/lists.h"
#include "base/report.h"
#include "store/folders.h"
#include "store/sort.h"

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point t0) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A small deterministic generator so every run builds the same corpus.
struct rng {
  unsigned long long s = 88172645463325252ULL;
  unsigned next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<unsigned>(s);
  }
  unsigned below(unsigned n) { return next() % n; }
};

const char* const first_names[] = {"Ann", "Bob", "Carla", "Dieter", "Eve", "Frank", "Gita", "Hans",
                                   "Ines", "Jorge", "Kai", "Lena", "Mona", "Nils", "Olga", "Piet"};
const char* const last_names[] = {"Meyer", "Smith", "Novak", "Rossi", "Dubois", "Silva", "Berg",
                                  "Kowalski", "Jensen", "Moreau", "Costa", "Fischer"};
const char* const topics[] = {"Quarterly budget review", "Lunch on Friday", "Release planning",
                              "Server migration", "Holiday schedule", "Bug in the parser",
                              "Conference travel", "New office layout", "Backup failures",
                              "Draft of the report", "Meeting notes", "Hiring update"};

std::string b64(const std::string& in) {
  static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += t[v & 63];
  }
  if (i < in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (i + 1 < in.size() ? (unsigned char)in[i + 1] << 8 : 0);
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += i + 1 < in.size() ? t[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string encoded_subject(rng& r, const std::string& plain) {
  switch (r.below(4)) {
    case 0:
      return "=?UTF-8?B?" + b64("Gr\xc3\xbc\xc3\x9f" "e: " + plain) + "?=";
    case 1: {
      std::string q = "=?ISO-8859-1?Q?Caf=E9_";
      for (char c : plain) q += c == ' ' ? '_' : c;
      return q + "?=";
    }
    default:
      return plain;
  }
}

// One message file: Received lines, addresses, subject, date, ids, MIME, a body or attachment.
std::string make_message(rng& r, int i, int thread_root, time_t date, bool unread) {
  std::string from_first = first_names[r.below(16)], from_last = last_names[r.below(12)];
  std::string topic = topics[thread_root % 12];
  std::string s;
  for (int k = 0; k < 3; ++k) {
    char buf[256];
    snprintf(buf, sizeof buf,
             "Received: from relay%d.example.net (relay%d.example.net [192.0.2.%u])\n"
             "\tby mx%d.example.org (Postfix) with ESMTPS id %08X%04X\n\tfor <me@example.org>; "
             "Tue, 5 Mar 2024 14:%02d:%02d +0100\n",
             k, k, r.below(250), k, r.next(), r.below(65536), r.below(60), r.below(60));
    s += buf;
  }
  s += "Return-Path: <" + from_first + "." + from_last + "@example.com>\n";
  s += "QUENDAstatus: " + std::string(unread ? "0002" : "0000") + "\n";
  s += "From: " + from_first + " " + from_last + " <" + from_first + "." + from_last + "@example.com>\n";
  s += "To: Me Myself <me@example.org>, team@example.org\n";
  if (r.below(3) == 0) s += "Cc: " + std::string(first_names[r.below(16)]) + " <cc@example.net>\n";
  std::string subject = (i == thread_root ? "" : "Re: ") + topic + " #" + std::to_string(thread_root);
  s += "Subject: " + (i == thread_root ? encoded_subject(r, subject) : subject) + "\n";
  char date_buf[64];
  struct tm tm;
  gmtime_r(&date, &tm);
  strftime(date_buf, sizeof date_buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  s += std::string("Date: ") + date_buf + "\n";
  s += "Message-ID: <" + std::to_string(i) + ".bench@example.com>\n";
  if (i != thread_root) {
    int parent = i - 1;
    s += "In-Reply-To: <" + std::to_string(parent) + ".bench@example.com>\n";
    s += "References: <" + std::to_string(thread_root) + ".bench@example.com> <" +
         std::to_string(parent) + ".bench@example.com>\n";
  }
  s += "MIME-Version: 1.0\nUser-Agent: Bench/1.0\nX-Spam-Score: 0.1\n";
  std::string body;
  for (unsigned k = 0, n = 8 + r.below(30); k < n; ++k)
    body += "This is line " + std::to_string(k) + " of a message about " + topic + ".\n";
  if (i % 5 == 0) {
    s += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\n\n";
    s += "--b" + std::to_string(i) + "\nContent-Type: text/plain; charset=us-ascii\n\n" + body;
    std::string blob;
    for (unsigned k = 0, n = 3000 + r.below(6000); k < n; ++k) blob += static_cast<char>(r.next());
    std::string enc = b64(blob);
    s += "--b" + std::to_string(i) +
         "\nContent-Type: application/pdf; name=\"report.pdf\"\nContent-Transfer-Encoding: base64\n"
         "Content-Disposition: attachment; filename=\"report.pdf\"\n\n";
    for (size_t k = 0; k < enc.size(); k += 76) s += enc.substr(k, 76) + "\n";
    s += "--b" + std::to_string(i) + "--\n";
  } else {
    s += "Content-Type: text/plain; charset=us-ascii\n\n" + body;
  }
  return s;
}

void write_file(const std::string& path, const std::string& text, bool unread) {
  FILE* fp = fopen(path.c_str(), "w");
  if (!fp) {
    perror(path.c_str());
    exit(1);
  }
  fwrite(text.data(), 1, text.size(), fp);
  fclose(fp);
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct timeval tv[2] = {now, now};
  tv[unread ? 0 : 1].tv_sec -= 1;
  utimes(path.c_str(), tv);
}

void fill_folder(const std::string& dir, int count, unsigned seed) {
  mkdir(dir.c_str(), 0700);
  rng r;
  r.s ^= seed * 0x9E3779B97F4A7C15ULL;
  int root = 1;
  time_t date = 1700000000;
  for (int i = 1; i <= count; ++i) {
    if (r.below(4) == 0 || i == 1) root = i;
    date += 60 + r.below(7200);
    bool unread = r.below(5) == 0;
    write_file(dir + "/" + std::to_string(i), make_message(r, i, root, date, unread), unread);
  }
}

// Opens each message file and reads up to 4 KB: the floor of any header scan.
double raw_read(const std::string& dir, int count) {
  auto t0 = clock_type::now();
  char buf[4096];
  for (int i = 1; i <= count; ++i) {
    std::string p = dir + "/" + std::to_string(i);
    int fd = open(p.c_str(), O_RDONLY | O_NOATIME);
    if (fd < 0) continue;
    if (read(fd, buf, sizeof buf) < 0) perror("read");
    close(fd);
  }
  return ms_since(t0);
}

// Runs a command with its output thrown away; returns the wall time in ms or -1.
double run_timed(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> a, e;
  for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (char** p = environ; *p; ++p) e.push_back(*p);
  for (auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  auto t0 = clock_type::now();
  pid_t pid;
  if (posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data()) != 0) return -1;
  int st;
  waitpid(pid, &st, 0);
  double t = ms_since(t0);
  posix_spawn_file_actions_destroy(&fa);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? t : -1;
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

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  int repeat_open = 0;  // for profiling: open the big folder this many times more
  const char* scan = "/usr/bin/mh/scan";
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(1, atoi(argv[++i]));
    else if (!strcmp(argv[i], "--scan") && i + 1 < argc) scan = argv[++i];
    else if (!strcmp(argv[i], "--repeat-open") && i + 1 < argc) repeat_open = atoi(argv[++i]);
  }
  quiet_sink sink;
  qu::set_report_sink(&sink);
  init = 1;

  char tmpl[] = "/tmp/quenda-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string base = tmpl;
  std::string big_mail = base + "/BigMail", many_mail = base + "/Mail";
  mkdir(big_mail.c_str(), 0700);
  mkdir(many_mail.c_str(), 0700);
  std::string conf = base + "/conf";
  mkdir(conf.c_str(), 0700);
  set_folders_conf_dir(conf.c_str());

  printf("building the corpus in %s ...\n", base.c_str());
  fflush(stdout);
  auto tb = clock_type::now();
  fill_folder(big_mail + "/big", MAX_MSG_IN_FOLDER, 1);
  // 127 regular folders: the 6 system folders plus 121 more, a few hundred messages each
  const char* sys[] = {"inbox", "outbox", "trash", "sent_mail", "draft", "template"};
  for (unsigned i = 0; i < 6; ++i) fill_folder(many_mail + "/" + sys[i], 200 + 17 * i, 100 + i);
  for (int i = 0; i < 121; ++i) {
    char name[16];
    snprintf(name, sizeof name, "folder%03d", i);
    fill_folder(many_mail + "/" + name, 200 + (i * 37) % 200, 1000 + i);
  }
  long big_bytes = 0;
  for (auto& e : std::filesystem::directory_iterator(big_mail + "/big"))
    if (e.is_regular_file()) big_bytes += static_cast<long>(e.file_size());
  printf("corpus built in %.1f s: big folder %d messages, %.1f MB\n", ms_since(tb) / 1000,
         MAX_MSG_IN_FOLDER, big_bytes / 1e6);

  // ---- start-up over 127 folders -------------------------------------------------------------
  std::vector<double> t_startup;
  int total_msgs = 0;
  for (int r = 0; r <= runs; ++r) {
    auto t0 = clock_type::now();
    if (open_all_folders(many_mail.c_str()) != 0) return 1;
    double t = ms_since(t0);
    if (r) t_startup.push_back(t);  // the first run warms the caches
    total_msgs = 0;
    for (int i = 0; i < folders_num; ++i) total_msgs += mailbox[i]->num_msg;
  }
  int nfolders = folders_num;
  close_all_folders();

  // ---- the big folder ------------------------------------------------------------------------
  std::vector<double> t_open, t_lines, t_sort, t_thread, t_raw;
  double bytes_per_msg = 0;
  if (open_all_folders(big_mail.c_str()) != 0) return 1;
  folder_rec* big = get_mh_folder_by_name("big");
  current_folder = big;
  for (int r = 0; r <= runs; ++r) {
    big->close(big);
    malloc_trim(0);
    struct mallinfo2 before = mallinfo2();
    sort_type = 16;
    auto t0 = clock_type::now();
    big->open(big, 0);
    double t_o = ms_since(t0);
    struct mallinfo2 after = mallinfo2();
    t0 = clock_type::now();
    size_t chars = 0;
    for (msg_rec* m = big->messages; m; m = m->next) chars += strlen(get_msg_line(m));
    double t_l = ms_since(t0);
    if (chars == 0) return 1;
    sort_type = 0x11;
    big->status &= ~FF_SORTED;
    t0 = clock_type::now();
    sort_folder(big);
    double t_s = ms_since(t0);
    sort_type = 0x51;
    t0 = clock_type::now();
    sort_folder(big);
    double t_t = ms_since(t0);
    double t_r = raw_read(big->fold_path, MAX_MSG_IN_FOLDER);
    if (r) {
      t_open.push_back(t_o);
      t_lines.push_back(t_l);
      t_sort.push_back(t_s);
      t_thread.push_back(t_t);
      t_raw.push_back(t_r);
      bytes_per_msg = static_cast<double>(after.uordblks - before.uordblks) / big->num_msg;
    }
  }
  for (int r = 0; r < repeat_open; ++r) {
    big->close(big);
    big->open(big, 0);
  }
  int threaded = 0;
  for (msg_rec* m = big->messages; m; m = m->next) threaded += (m->flags & MF_THREADED) != 0;
  int loaded = big->num_msg;

  // ---- nmh's scan of the same folder ---------------------------------------------------------
  std::vector<double> t_scan;
  if (access(scan, X_OK) == 0) {
    std::string mh_dir = base + "/mh";
    mkdir(mh_dir.c_str(), 0700);
    std::string profile = mh_dir + "/profile";
    FILE* fp = fopen(profile.c_str(), "w");
    fprintf(fp, "Path: %s\nContext: %s/context\n", big_mail.c_str(), mh_dir.c_str());
    fclose(fp);
    std::vector<std::string> env = {"MH=" + profile, "MHCONTEXT=" + mh_dir + "/context"};
    for (int r = 0; r <= runs; ++r) {
      double t = run_timed({scan, "+big", "-width", "120"}, env);
      if (t < 0) {
        fprintf(stderr, "scan failed\n");
        t_scan.clear();
        break;
      }
      if (r) t_scan.push_back(t);
    }
  }

  printf("\nmedians of %d runs (ms)\n", runs);
  printf("  start-up: open all folders (%d folders, %d messages counted)  %8.2f\n", nfolders,
         total_msgs, median(t_startup));
  printf("  open the big folder (%d headers parsed)                       %8.2f\n", loaded,
         median(t_open));
  printf("  build its %d list lines                                       %8.2f\n", loaded,
         median(t_lines));
  printf("  open + list                                                    %8.2f\n",
         median(t_open) + median(t_lines));
  printf("  sort by date                                                   %8.2f\n", median(t_sort));
  printf("  sort by date with threads (%d replies linked)                %8.2f\n", threaded,
         median(t_thread));
  printf("  raw: open each file and read 4 KB                              %8.2f\n", median(t_raw));
  printf("  memory held per message                                   %8.0f bytes\n", bytes_per_msg);
  if (!t_scan.empty()) {
    double s = median(t_scan);
    printf("  nmh scan +big                                                  %8.2f\n", s);
    printf("  ratio open+list / scan                                         %8.2f\n",
           (median(t_open) + median(t_lines)) / s);
    printf("  ratio raw read / scan                                          %8.2f\n", median(t_raw) / s);
  } else {
    printf("  nmh scan: not available (%s)\n", scan);
  }
  close_all_folders();
  std::error_code ec;
  std::filesystem::remove_all(base, ec);
  return 0;
}
