// SMTP replies as a server may send them, read line by line as the dialogue reads them: codes
// stay within three digits, texts within their limit, and the EHLO keyword list is taken from
// any reply. The same bytes as a message body through the DATA writer: no line it sends is
// longer than the limit, ends the data early, or holds a bare CR or LF.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "transport/smtp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);

  qu::smtp_reply r;
  size_t start = 0;
  while (start <= in.size()) {
    size_t lf = in.find('\n', start);
    size_t end = lf == std::string::npos ? in.size() : lf;
    // The connection hands out lines without their end, cut at the reply limit.
    std::string line = in.substr(start, std::min<size_t>(end - start, SMTP_REPLY_LEN));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = line.c_str();  // a NUL ends the line as the reader sees it
    if (qu::smtp_reply_line(r, line.c_str())) {
      if (r.code < -1 || r.code > 999) std::abort();
      if (r.text.size() > static_cast<size_t>(SMTP_REPLY_LEN)) std::abort();
      if (r.lines.size() > qu::SMTP_REPLY_MAX_LINES) std::abort();
      qu::ehlo_caps c = qu::parse_ehlo(r);
      for (const std::string& k : c.keywords)
        if (k.empty()) std::abort();
      r = qu::smtp_reply{};
    }
    if (lf == std::string::npos) break;
    start = lf + 1;
  }

  std::string sent;
  qu::data_out out(&sent);
  start = 0;
  while (start < in.size()) {
    size_t lf = in.find('\n', start);
    size_t end = lf == std::string::npos ? in.size() : lf;
    if (out.line(in.data() + start, end - start) != 0) std::abort();
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  if (out.flush() != 0) std::abort();
  for (size_t p = 0; p < sent.size();) {
    size_t e = sent.find("\r\n", p);
    if (e == std::string::npos) std::abort();  // every line ends with CR LF
    std::string l = sent.substr(p, e - p);
    if (l.find('\r') != std::string::npos || l.find('\n') != std::string::npos) std::abort();
    if (l == ".") std::abort();
    size_t text = l.size() - (l.size() && l[0] == '.' ? 1 : 0);
    if (text > static_cast<size_t>(SMTP_MAX_LINE)) std::abort();
    p = e + 2;
  }
  return 0;
}
