// Test helpers for the MIME tests: a message read from a fixture through the real message-file
// code, and a canonical text dump of a part chain for golden comparisons.
#pragma once

#include <cstdio>
#include <string>

#include "mime/mime.h"
#include "store/fmail.h"
#include "store/records.h"
#include "support/capture_sink.h"

namespace qu::test {

// A one-message folder in a fresh directory holding `content` as message 1.
class message_file {
 public:
  explicit message_file(const std::string& content);
  ~message_file();
  message_file(const message_file&) = delete;
  message_file& operator=(const message_file&) = delete;
  msg_rec* msg() const { return msg_; }
  std::string path() const { return dir_.file("1"); }

 private:
  temp_dir dir_;
  folder_rec folder_;
  msg_rec* msg_ = nullptr;
};

inline message_file::message_file(const std::string& content) {
  dir_.write("1", content);
  folder_.fold_path = dir_.path();
  folder_.sname = "test";
  folder_.status = F_MH;
  msg_ = get_message(1, &folder_);
}

inline message_file::~message_file() { discard_message(msg_); }

inline std::string mime_fixture(const std::string& name) {
  return read_file(std::string(QUENDA_TEST_DATA) + "/mime/scan/" + name);
}

// "MAIN|TEXT" and so on.
inline std::string part_flag_names(int flags) {
  static const struct {
    int bit;
    const char* name;
  } names[] = {{PF_PREAMBLE, "PREAMBLE"}, {PF_EPILOGUE, "EPILOGUE"}, {PF_ATTACH, "ATTACH"},
               {PF_TEXT, "TEXT"},         {PF_MAIN, "MAIN"},         {PF_TEMPFILE, "TEMPFILE"},
               {PF_ALTTEXT, "ALTTEXT"}};
  std::string out;
  for (const auto& n : names)
    if (flags & n.bit) out += (out.empty() ? "" : "|") + std::string(n.name);
  return out.empty() ? "-" : out;
}

inline std::string escaped_text(const std::string& s, size_t limit) {
  std::string out;
  for (size_t i = 0; i < s.size() && out.size() < limit; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (c == '"' || c == '\\')
      out += std::string("\\") + static_cast<char>(c);
    else if (c >= 32 && c < 127)
      out += static_cast<char>(c);
    else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    }
  }
  if (out.size() >= limit) out += "...";
  return out;
}

// One line per part: flags, type, encoding, charset, byte range, file name and the decoded
// content (escaped, shortened), followed by every report the scan made.
inline std::string dump_mime(msg_rec* msg, const capture_sink& sink) {
  std::string out;
  int i = 0;
  for (mime_part* p = msg->mime; p; p = p->m_next, ++i) {
    std::string content;
    int bad = decode_mime_part(msg, p, &content);
    const char* name = get_mime_fname(p);
    char line[512];
    std::snprintf(line, sizeof line, "part %d %s %s/%s enc=%s charset=%s range=%ld-%ld name=%s", i,
                  part_flag_names(p->flags).c_str(), p->mailcap->type_name.c_str(),
                  p->mailcap->subtype_name.c_str(), p->encoding->enc_name,
                  p->charset->charset_name.c_str(), p->m_start, p->m_end, name ? name : "-");
    out += line;
    if (bad) out += " undecoded=" + std::to_string(bad);
    out += "\n  \"" + escaped_text(content, 72) + "\"\n";
  }
  for (const report_entry& e : sink.entries)
    out += "report " + e.title + ": " + escaped_text(e.text, 200) + "\n";
  return out;
}

}  // namespace qu::test
