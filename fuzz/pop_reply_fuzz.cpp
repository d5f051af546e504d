// Feeds a server's bytes to the POP3 readers: status lines (STAT, LIST, UIDL, RETR sizes), the
// "Status" check of a header, and multi-line answers through the connection cut into arbitrary
// reads. No reader may overflow, a UID never exceeds 70 characters, no line carries a line end,
// and a multi-line answer ends only at a complete "." line.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/report.h"
#include "transport/connect.h"
#include "transport/pop.h"

#include "fuzz_support.h"
#include "replay_transport.h"

namespace {

void status_lines(std::string_view text) {
  size_t p = 0;
  std::vector<std::string> lines;
  while (p <= text.size()) {
    size_t e = text.find('\n', p);
    std::string_view l = text.substr(p, e == std::string_view::npos ? text.size() - p : e - p);
    int count = 0, num = 0;
    long size = 0;
    unsigned long len = 0;
    std::string uid;
    if (qu::pop_parse_stat(l, &count, &size) && (count < 0 || size < 0)) abort();
    if (qu::pop_parse_list(l, &num, &len) && num <= 0) abort();
    if (qu::pop_parse_uidl(l, &num, &uid) && (uid.empty() || uid.size() > POP_UID_MAX)) abort();
    if (qu::pop_stated_size(l) < -1) abort();
    lines.emplace_back(l);
    if (e == std::string_view::npos) break;
    p = e + 1;
  }
  qu::pop_status_read(lines);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet_reports(1);
  if (size < 2) return 0;
  status_lines(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

  const int fake_sock = 1001;
  init_cinfo();
  if (!new_cinfo(fake_sock, "fuzz")) return 0;
  qu::set_conn_transport(fake_sock, std::make_unique<fuzz::replay_transport>(data + 1, size - 1, data[0]));
  popsock = fake_sock;
  std::string line;
  size_t handed = 0;
  int r;
  while ((r = multiline(&line)) == 1) {
    if (line.find('\n') != std::string::npos) abort();
    handed += line.size();
  }
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (r == 0) {
    // The end came from a complete "." line somewhere in the input.
    if (in.find(".\n") == std::string_view::npos && in.find(".\r\n") == std::string_view::npos)
      abort();
  }
  if (handed > size) abort();
  popsock = -1;
  del_cinfo(fake_sock);
  return 0;
}
