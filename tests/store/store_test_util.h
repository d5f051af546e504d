// Helpers for the mail store tests: messages parsed from text or fixtures, dumps of address
// chains and field names, folders in temporary directories.
#pragma once

#include <memory>
#include <string>

#include "store/store.h"
#include "support/capture_sink.h"

namespace qu::test {

struct msg_deleter {
  void operator()(msg_rec* m) const { discard_message(m); }
};
using msg_ptr = std::unique_ptr<msg_rec, msg_deleter>;

// A message record (no file behind it) holding the header parsed from `text`.
inline msg_ptr parsed(const std::string& text, unsigned flags = 0, int* ended = nullptr) {
  msg_ptr m(new msg_rec);
  m->header = qu::parse_header_text(text.data(), text.size(), flags, ended);
  m->flags = m->header->flags & ~MF_SHORT_HEADER;
  return m;
}

inline std::string read_fixture(const std::string& name) {
  return read_file(std::string(QUENDA_TEST_DATA) + "/headers/" + name);
}

inline msg_ptr fixture(const std::string& name) { return parsed(read_fixture(name)); }

// "[name|addr|comment]" for each record of a chain.
inline std::string addr_dump(const addr_rec* a) {
  std::string s;
  for (; a; a = a->next) s += "[" + a->name + "|" + a->addr + "|" + a->comment + "]";
  return s;
}

// The names of the kept fields, comma separated (raw lines as "<raw>").
inline std::string field_names(msg_rec* m) {
  std::string s;
  for (field_rec* f = m->header->other_fields; f; f = f->next) {
    if (!s.empty()) s += ",";
    s += f->f_name.empty() ? "<raw>" : f->f_name;
  }
  return s;
}

// A local folder over a temporary directory.
inline folder_rec make_folder(const temp_dir& dir, const char* name = "test") {
  folder_rec f;
  f.fold_path = dir.path();
  f.sname = name;
  f.status = F_MH;
  return f;
}

}  // namespace qu::test
