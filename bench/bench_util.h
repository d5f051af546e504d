// Helpers shared by the benchmark programs: a private work directory under $TMPDIR, running a
// program as its own process and taking its CPU time from the kernel, medians and ratios.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// A fresh directory made with mkdtemp under $TMPDIR (or /tmp when it is unset).
inline std::string make_work_dir(const char* tag) {
  const char* t = std::getenv("TMPDIR");
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/quenda-" + tag + "-XXXXXX";
  std::vector<char> b(tmpl.begin(), tmpl.end());
  b.push_back('\0');
  if (!mkdtemp(b.data())) {
    perror("mkdtemp");
    std::exit(1);
  }
  return b.data();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double cpu_ms(const rusage& ru) {
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

struct run_result {
  int status = -1;     // exit status, or -1 when it did not run or did not exit cleanly
  double cpu = 0;      // user + system CPU time of the process, ms
  double user = 0;     // user CPU, ms
  long max_rss = 0;    // KB
  std::string out;     // its standard output (when captured)
};

// Starts argv[0] with extra environment entries; its standard output goes to `out_fd` (or
// /dev/null when < 0), standard error to /dev/null unless `keep_stderr`.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   int out_fd = -1, bool keep_stderr = false) {
  std::vector<char*> a, e;
  for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  for (char** p = environ; *p; ++p) {
    std::string kv = *p;
    bool overridden = false;
    for (auto& s : env)
      if (kv.compare(0, s.find('=') + 1, s, 0, s.find('=') + 1) == 0) overridden = true;
    if (!overridden) e.push_back(*p);
  }
  e.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (!keep_stderr) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Waits for a child and takes its CPU time from wait4.
inline run_result reap(pid_t pid, bool killed_ok = false) {
  run_result r;
  if (pid <= 0) return r;
  int st = 0;
  rusage ru{};
  if (wait4(pid, &st, 0, &ru) != pid) return r;
  r.cpu = cpu_ms(ru);
  r.user = (ru.ru_utime.tv_sec * 1e3 + ru.ru_utime.tv_usec / 1e3);
  r.max_rss = ru.ru_maxrss;
  if (WIFEXITED(st))
    r.status = WEXITSTATUS(st);
  else if (killed_ok && WIFSIGNALED(st))
    r.status = 0;
  return r;
}

// Runs a program to its end, capturing its standard output.
inline run_result run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                      bool keep_stderr = true) {
  int p[2];
  if (pipe(p) != 0) return {};
  pid_t pid = spawn(argv, env, p[1], keep_stderr);
  close(p[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(p[0]);
  run_result r = reap(pid);
  r.out = out;
  return r;
}

// This program's own file, to start it again as a child in another mode.
inline std::string self_exe() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = '\0';
  return buf;
}

inline void write_text(const std::string& path, const std::string& text) {
  FILE* fp = std::fopen(path.c_str(), "w");
  if (!fp) {
    perror(path.c_str());
    std::exit(1);
  }
  std::fwrite(text.data(), 1, text.size(), fp);
  std::fclose(fp);
}

}  // namespace bench
