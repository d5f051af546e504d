// What the program made of a message file, as one JSON object (the quenda-inspect tool, golden
// tests). Members are emitted from a list, so other code can add its own.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "store/records.h"

namespace qu {

// A JSON string of raw bytes: each byte from 0x80 to 0xFF is written as \u0080..\u00ff, so the
// bytes can be recovered exactly.
void json_string(std::string& out, std::string_view s);

struct inspect_ctx {
  const char* file;  // the name as given
  msg_rec* msg;
};
// Appends the member's JSON value (not its name).
using inspect_emit_fn = void (*)(std::string& out, const inspect_ctx& ctx);
struct inspect_member {
  const char* name;
  inspect_emit_fn emit;
};

// file, header_len, flags, subject, date, rcv_time, from, to, cc, bcc, sender, fields.
const std::vector<inspect_member>& store_inspect_members();

// The object for one message, on one line, without a line feed.
std::string inspect_object(const inspect_ctx& ctx, const std::vector<inspect_member>& members);

// A message file at any path read into a record, without changing the file (not even its time
// stamps, which hold its read state). The record lives as long as this object.
class inspect_file {
 public:
  explicit inspect_file(const std::string& path);
  ~inspect_file();
  inspect_file(const inspect_file&) = delete;
  inspect_file& operator=(const inspect_file&) = delete;
  msg_rec* msg() const { return msg_; }
  const std::string& error() const { return error_; }

 private:
  folder_rec folder_;
  msg_rec* msg_ = nullptr;
  std::string dir_, link_, error_, target_;
  struct timespec times_[2] = {};
  void restore_times() const;
};

}  // namespace qu
