// The structure scan over arbitrary messages: the header parsed as the message files do, the
// chain built, every part decoded and looked at the way the viewer will.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/fileutil.h"
#include "mime/mime.h"
#include "mime_fuzz_support.h"
#include "store/header.h"

namespace {

std::string g_path;

const char* fuzz_file(msg_rec*) { return g_path.c_str(); }
const qu::message_ops fuzz_message_ops{.get_file = fuzz_file};

void make_file() {
  if (!g_path.empty()) return;
  const char* tmp = std::getenv("TMPDIR");
  int fd = qu::make_private_temp(tmp && *tmp ? tmp : "/tmp", "mimescan", &g_path);
  if (fd < 0) std::abort();
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qu::fuzz::quiet_reports();
  make_file();
  {
    qu::unique_fd fd(open(g_path.c_str(), O_WRONLY | O_TRUNC));
    if (!fd || !qu::write_all(fd.get(), data, size)) std::abort();
  }
  int ended = 0;
  msg_head* h = qu::parse_header_text(reinterpret_cast<const char*>(data), size, 0, &ended);
  if (!h) return 0;
  msg_rec msg;
  msg.header = h;
  msg.msg_len = size;
  msg.ops = &fuzz_message_ops;
  mime_scan(&msg);
  if (!msg.mime) qu::fuzz::oracle_failed();  // every message gets a chain
  long last_end = 0;
  for (mime_part* p = msg.mime; p; p = p->m_next) {
    if (!p->mailcap || !p->encoding || !p->charset) qu::fuzz::oracle_failed();
    if (p->m_start < 0 || p->m_end < p->m_start || static_cast<size_t>(p->m_end) > size)
      qu::fuzz::oracle_failed();
    if (p != msg.mime && p->m_start < last_end) qu::fuzz::oracle_failed();  // in file order
    if (p != msg.mime) last_end = p->m_end;
    std::string content;
    decode_mime_part(&msg, p, &content);
    get_mime_fname(p);
    get_mime_fsize(p);
    is_mime_text(p);
  }
  get_text_part(&msg);
  get_any_text_part(&msg);
  is_mime_msg(&msg);
  discard_mime(msg.mime);
  msg.mime = nullptr;
  discard_message_header(&msg);
  return 0;
}
