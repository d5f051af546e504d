// Runs a command as its own process with its output thrown away and prints the CPU time
// (user + system, ms) the kernel reports for it: the measure the shell benchmarks compare.
//
//   cputime_bench COMMAND [ARGS...]
#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s COMMAND [ARGS...]\n", argv[0]);
    return 2;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  bench::run_result r = bench::reap(bench::spawn(args, {}));
  if (r.status != 0) {
    std::fprintf(stderr, "%s: exit status %d\n", argv[1], r.status);
    return 1;
  }
  std::printf("%.3f\n", r.cpu);
  return 0;
}
