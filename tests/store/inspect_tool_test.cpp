/*
 * Runs the inspect program as a child process and checks what a caller sees: one JSON line per
 * file on standard output, and the exit status. Each test goes through run_inspect, which collects
 * the lines and decodes the status.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/capture_sink.h"

namespace {

struct run_result {
  std::vector<std::string> lines;
  int status;
};

// Runs the tool with its output captured (the arguments are test paths without quotes).
run_result run_inspect(const std::string& args) {
  std::string cmd = std::string(QUENDA_INSPECT_BIN) + " " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  // The status stays -1 when the command cannot be started.
  run_result r{{}, -1};
  if (!p) return r;
  char* line = nullptr;
  size_t cap = 0;
  while (getline(&line, &cap, p) > 0) r.lines.emplace_back(line);
  // getline reuses and grows one buffer, so it is freed once, after the loop.
  free(line);
  int st = pclose(p);
  // A child ended by a signal has no exit code and gives -1.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(InspectTool, OneLinePerFileAndAnErrorStatusForUnreadableOnes) {
  std::string data = std::string(QUENDA_TEST_DATA) + "/headers/";
  qu::test::temp_dir d;
  // The missing file stands between two good ones to show that the run goes on after an error.
  run_result r = run_inspect(data + "crlf-line-ends.msg " + d.file("missing") + " " + data +
                             "eight-bit-bytes.msg");
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_EQ(r.lines[0].rfind("{\"file\":\"" + data + "crlf-line-ends.msg\",\"header_len\":128,", 0),
            0u)
      << r.lines[0];
  EXPECT_EQ(r.lines[1],
            "{\"file\":\"" + d.file("missing") + "\",\"error\":\"No such file or directory\"}\n");
  EXPECT_NE(r.lines[2].find("\"subject\":\"Gr\\u00fc\\u00dfe aus K\\u00f6ln\""), std::string::npos)
      << r.lines[2];
  EXPECT_EQ(r.status, 1);

  run_result ok = run_inspect(data + "folded-fields.msg");
  ASSERT_EQ(ok.lines.size(), 1u);
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(run_inspect("").status, 2);  // no file: usage
}

}  // namespace
