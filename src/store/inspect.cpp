/*
 * Turns one message file into a JSON object on a single line. inspect_file makes the file look
 * like message 1 of a read-only folder and keeps the resulting record. A caller puts that record
 * into an inspect_ctx, and inspect_object runs a list of emitters over it, each appending its
 * value to one shared string. The emitters follow msg and its header without a test, so msg() must
 * be checked for null first and the inspect_file must outlive the output.
 */
#include "store/inspect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "store/fmail.h"

namespace qu {

void json_string(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20 || c >= 0x80) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

namespace {

void text_or_null(std::string& out, const std::string& s) {
  if (s.empty())
    out += "null";
  else
    json_string(out, s);
}

// An absent chain gives null, not []. Each record becomes a triple of name, address and comment,
// where the address stays a string even when empty.
void address_list(std::string& out, const addr_rec* a) {
  if (!a) {
    out += "null";
    return;
  }
  out += '[';
  for (bool first = true; a; a = a->next, first = false) {
    if (!first) out += ',';
    out += '[';
    text_or_null(out, a->name);
    out += ',';
    json_string(out, a->addr);
    out += ',';
    text_or_null(out, a->comment);
    out += ']';
  }
  out += ']';
}

// The chain is a template argument, so each instance is a plain function that fits
// inspect_emit_fn.
template <addr_rec* msg_head::*chain>
void emit_chain(std::string& out, const inspect_ctx& c) {
  address_list(out, c.msg->header->*chain);
}

void emit_number(std::string& out, long long v) { out += std::to_string(v); }

}  // namespace

// Built on the first call and shared afterwards. The order here is the order in the output; to add
// members, copy the vector and append to the copy.
const std::vector<inspect_member>& store_inspect_members() {
  static const std::vector<inspect_member> members = {
      {"file", [](std::string& o, const inspect_ctx& c) { json_string(o, c.file); }},
      {"header_len",
       [](std::string& o, const inspect_ctx& c) {
         emit_number(o, static_cast<long long>(c.msg->header->header_len));
       }},
      {"flags",
       [](std::string& o, const inspect_ctx& c) {
         emit_number(o, c.msg->header->flags & MF_PERSISTENT_MASK);
       }},
      {"subject",
       [](std::string& o, const inspect_ctx& c) { text_or_null(o, c.msg->header->subject); }},
      {"date",
       [](std::string& o, const inspect_ctx& c) {
         emit_number(o, static_cast<long long>(c.msg->header->snt_time));
       }},
      {"rcv_time",
       [](std::string& o, const inspect_ctx& c) {
         emit_number(o, static_cast<long long>(c.msg->header->rcv_time));
       }},
      {"from", emit_chain<&msg_head::from>},
      {"to", emit_chain<&msg_head::to>},
      {"cc", emit_chain<&msg_head::cc>},
      {"bcc", emit_chain<&msg_head::bcc>},
      {"sender", emit_chain<&msg_head::sender>},
      {"fields",
       [](std::string& o, const inspect_ctx& c) {
         o += '[';
         // Tracks names written, not list position, so a skipped raw line at the head leaves no
         // stray comma.
         bool first = true;
         for (const field_rec* f = c.msg->header->other_fields; f; f = f->next) {
           if (f->f_name.empty()) continue;  // a raw line, not a field
           if (!first) o += ',';
           first = false;
           json_string(o, f->f_name);
         }
         o += ']';
       }},
  };
  return members;
}

std::string inspect_object(const inspect_ctx& ctx, const std::vector<inspect_member>& members) {
  std::string out = "{";
  bool first = true;
  for (const auto& m : members) {
    if (!first) out += ',';
    first = false;
    json_string(out, m.name);
    out += ':';
    m.emit(out, ctx);
  }
  out += '}';
  return out;
}

inspect_file::inspect_file(const std::string& path) {
  // The file is read through a private directory holding a link to it named like a message, so
  // that every message operation (mapping the text, MIME scans) works on it unchanged.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    error_ = std::strerror(errno);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    error_ = "not a regular file";
    return;
  }
  if (st.st_size == 0) {
    error_ = "empty file";
    return;
  }
  if (::access(path.c_str(), R_OK) != 0) {
    error_ = std::strerror(errno);
    return;
  }
  // A link's target is resolved from the link's own directory, so a relative path would point into
  // the temporary one.
  char* abs = ::realpath(path.c_str(), nullptr);
  if (!abs) {
    error_ = std::strerror(errno);
    return;
  }
  std::string target = abs;
  std::free(abs);
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/quenda-inspect.XXXXXX";
  // mkdtemp fills in the X's in place, so tmpl holds the real name afterwards.
  if (!::mkdtemp(tmpl.data())) {
    error_ = std::strerror(errno);
    return;
  }
  dir_ = tmpl;
  link_ = dir_ + "/1";
  if (::symlink(target.c_str(), link_.c_str()) != 0) {
    error_ = std::strerror(errno);
    // Cleared so that the destructor unlinks nothing; dir_ stays set and is still removed.
    link_.clear();
    return;
  }
  folder_.fold_path = dir_;
  folder_.sname = "inspect";
  folder_.status = F_MH | FF_READONLY;
  msg_ = get_message(1, &folder_);
  if (!msg_) error_ = "can not read the message";
  // Set even when the reading failed, since that too may have moved the access time. The stamps
  // come from the stat made before reading.
  target_ = target;
  times_[0] = st.st_atim;
  times_[1] = st.st_mtim;
  restore_times();
}

// Reading moves the access time, which holds the read state: put it back.
void inspect_file::restore_times() const {
  if (!target_.empty()) ::utimensat(AT_FDCWD, target_.c_str(), times_, 0);
}

// The link goes before the directory, because rmdir needs it empty. Both names are empty if
// construction stopped earlier.
inspect_file::~inspect_file() {
  if (msg_) discard_message(msg_);
  restore_times();
  if (!link_.empty()) ::unlink(link_.c_str());
  if (!dir_.empty()) ::rmdir(dir_.c_str());
}

}  // namespace qu
