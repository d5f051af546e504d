// Feeds a server's bytes, cut into arbitrary reads, through the connection's line and block
// readers: lines never carry a line feed or exceed their limit, blocks never exceed their
// length and are the input's bytes (with CR LF pairs as LF when written to a file), and no
// byte is read twice.
#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/report.h"
#include "transport/connect.h"

#include "fuzz_support.h"
#include "replay_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet_reports(1);
  if (size < 3) return 0;
  const int fake_sock = 1000;
  init_cinfo();
  if (!new_cinfo(fake_sock, "fuzz")) return 0;
  uint8_t step = data[0];
  int limit = data[1] % 64;  // small limits reach the splitting paths often
  bool blocks = data[2] & 1;
  auto owned = std::make_unique<fuzz::replay_transport>(data + 3, size - 3, step);
  fuzz::replay_transport* source = owned.get();
  qu::set_conn_transport(fake_sock, std::move(owned));
  // where the connection stands in the input: read by the transport, less what it holds
  auto at = [&] { return source->pos - get_conn(fake_sock)->buf.size(); };
  size_t handed = 0;
  for (int round = 0; round < 10000; ++round) {
    if (blocks && (round & 1)) {
      long len = limit + 1;
      if (round % 4 == 3) {
        // into a file: CR LF pairs become LF, so none is left and nothing grows
        char* text = nullptr;
        size_t text_len = 0;
        FILE* out = open_memstream(&text, &text_len);
        if (!out) break;
        size_t from = at();
        int r = getdata(nullptr, len, fake_sock, out);
        std::fclose(out);
        std::string got(text ? text : "", text_len);
        std::free(text);
        if (r != 0) break;
        // the block's own bytes, each CR LF pair written as LF
        if (at() - from != static_cast<size_t>(len)) abort();
        std::string want;
        const uint8_t* b = data + 3 + from;
        for (long i = 0; i < len; ++i)
          if (!(b[i] == '\r' && i + 1 < len && b[i + 1] == '\n')) want += static_cast<char>(b[i]);
        if (got != want) abort();
      } else {
        std::string buf(static_cast<size_t>(len) + 1, 'x');
        size_t from = at();
        if (getdata(buf.data(), len, fake_sock, nullptr) != 0) break;
        // into memory: the block's bytes as they came
        if (buf[static_cast<size_t>(len)] != '\0' ||
            std::memcmp(buf.data(), data + 3 + from, static_cast<size_t>(len)) != 0)
          abort();
      }
      handed += static_cast<size_t>(len);
      continue;
    }
    bool alloc = round % 3 == 2;
    char line[80];
    char* got = alloc ? getline(nullptr, -(limit + 1), fake_sock) : getline(line, limit, fake_sock);
    if (!got) break;
    size_t n = std::strlen(got);
    size_t cap = alloc ? static_cast<size_t>(limit + 1) : static_cast<size_t>(limit);
    if (n > cap || std::memchr(got, '\n', n)) abort();
    if (alloc) std::free(got);
    handed += n;
  }
  if (handed > size) abort();
  del_cinfo(fake_sock);
  return 0;
}
