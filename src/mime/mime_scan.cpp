// Scanning a message into its chain of MIME parts.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/fileutil.h"
#include "base/report.h"
#include "mime/mime.h"
#include "mime/mime_private.h"
#include "store/header.h"

namespace qu::mime {

// An empty file points data_ at a literal, so mapped_ and not the pointer decides whether there is
// anything to unmap.
mapped_file::~mapped_file() {
  if (mapped_) munmap(const_cast<char*>(data_), size_);
}

// Call it once per object, since the fields hold a single mapping. An empty or null path fails as
// ENOENT before any system call.
bool mapped_file::open(const char* path) {
  if (!path || !*path) {
    errno = ENOENT;
    return false;
  }
  unique_fd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return false;
  // The size comes from st_size, which describes the content of regular files, so pipes, devices
  // and directories are refused.
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  size_ = static_cast<size_t>(st.st_size);
  // mmap rejects a length of 0, so an empty file gets a non-null pointer to an empty string
  // instead.
  if (size_ == 0) {
    data_ = "";
    return true;
  }
  void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (p == MAP_FAILED) {
    size_ = 0;
    return false;
  }
  data_ = static_cast<const char*>(p);
  mapped_ = true;
  return true;
}

// "--" and the boundary, optionally "--", then only blanks up to the line end: a body line
// that merely contains the boundary does not count.
int is_boundary_view(std::string_view boundary, std::string_view line) {
  // The length test must come first: it keeps line[0], line[1] and the substr positions inside the
  // line.
  if (boundary.empty() || line.size() < boundary.size() + 2) return 0;
  if (line[0] != '-' || line[1] != '-' || line.substr(2, boundary.size()) != boundary) return 0;
  std::string_view rest = line.substr(2 + boundary.size());
  // Returns 1 for a separator and 2 for the closing line. With the boundary "ab", "--ab" gives 1,
  // "--ab--" gives 2, and "--abc" or "--ab-" gives 0 because of the characters left over.
  int kind = 1;
  if (rest.size() >= 2 && rest[0] == '-' && rest[1] == '-') {
    kind = 2;
    rest.remove_prefix(2);
  }
  for (char c : rest)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return 0;
  return kind;
}

}  // namespace qu::mime

using qu::mime::is_boundary_view;
using qu::mime::line_cursor;
using qu::mime::strip_line_end;

namespace {

// Every pointer gets a usable default and the range starts out empty at the given offset.
// PF_ATTACH stands for an ordinary body part; the scan replaces it for a preamble or epilogue.
mime_part* new_part(const std::string& boundary, long at) {
  auto* p = new mime_part;
  p->mailcap = &mailcap[0];
  p->encoding = get_encoding_by_code(ENC_8BIT);
  p->charset = &supp_charsets[0];
  p->version = 10;
  p->boundary = boundary;
  p->m_start = p->m_end = at;
  p->flags = PF_ATTACH;
  return p;
}

// Turns the part into plain 8-bit text but keeps its byte range. Since the boundary is cleared,
// decode_mime_part skips no header and takes the range from its start.
void make_plain_text(mime_part* p) {
  // mailcap[0] is an entry of the shared table, so it is not handed to discard_mailcap.
  if (p->mailcap != &mailcap[0]) discard_mailcap(p->mailcap);
  p->mailcap = &mailcap[0];
  p->encoding = get_encoding_by_code(ENC_8BIT);
  p->charset = &supp_charsets[0];
  p->boundary.clear();
  p->flags = PF_TEXT;
}

void fill_ids(mime_part* p, field_rec* id, field_rec* descr, field_rec* len) {
  p->c_id = id ? id->f_line.str() : std::string();
  p->c_descr = descr ? descr->f_line.str() : std::string();
  // strtol gives 0 for text without leading digits; negative lengths are raised to 0 below.
  p->c_len = len ? std::strtol(len->f_line.c_str(), nullptr, 10) : 0;
  if (p->c_len < 0) p->c_len = 0;
}

// Type, encoding and character set of a body part from its own fields.
void fill_from_fields(mime_part* p) {
  // A null message makes the lookups work from the part's own fields; mime_scan calls the same
  // functions the other way round.
  mailcap_rec* m = get_mailcap_entry(nullptr, p);
  p->mailcap = m ? m : &mailcap[0];
  p->encoding = get_mime_encoding(nullptr, p);
  p->charset = get_mime_charset(nullptr, p);
  fill_ids(p, find_mime_field(p, "Content-ID"), find_mime_field(p, "Content-Description"),
           find_mime_field(p, "Content-Length"));
}

bool starts_blank(std::string_view l) { return !l.empty() && (l[0] == ' ' || l[0] == '\t'); }

// Reads one part at the cursor; null at the end of the text.
mime_part* scan_part_at(const std::string& boundary, line_cursor& c) {
  std::string_view line;
  mime_part* p = new_part(boundary, static_cast<long>(c.pos));
  if (!c.next(line)) {
    delete p;
    return nullptr;
  }
  line = strip_line_end(line);
  if (line.empty()) {
    // One empty line before a boundary line belongs to it.
    if (!c.next(line)) {
      delete p;
      return nullptr;
    }
    line = strip_line_end(line);
    p->m_start = p->m_end = static_cast<long>(c.pos);
  }
  int kind = is_boundary_view(boundary, line);
  if (kind == 0) {
    p->flags = PF_PREAMBLE;
    // The preamble runs up to the start of the next boundary line, or to the end of the text if
    // there is none.
    while (true) {
      size_t before = c.pos;
      if (!c.next(line)) {
        p->m_end = static_cast<long>(c.len);
        break;
      }
      if (is_boundary_view(boundary, strip_line_end(line))) {
        p->m_end = static_cast<long>(before);
        break;
      }
    }
    return p;
  }
  if (kind == 2) {
    // Nothing after the closing boundary is examined: the epilogue takes the rest of the text.
    p->flags = PF_EPILOGUE;
    p->m_end = static_cast<long>(c.len);
    return p;
  }

  // The part's header.
  bool at_end = false, empty_part = false;
  std::string text;
  while (true) {
    size_t before = c.pos;
    if (!c.next(line)) {
      at_end = true;
      break;
    }
    line = strip_line_end(line);
    if (line.empty()) break;
    // A boundary line inside the header ends the part without a body. The fields read so far are
    // kept and still decide its type.
    if (is_boundary_view(boundary, line)) {
      p->m_end = static_cast<long>(before);
      empty_part = true;
      break;
    }
    text.assign(line);
    field_rec* f = get_field(text.c_str());
    if (!f) continue;
    // Continuation lines; beyond the length limit they are passed over, not taken as fields.
    while (true) {
      // The position is remembered because a line that does not start with a blank belongs to the
      // next field or ends the header, and must be read again. A boundary line starts with "-", so
      // it is never swallowed here.
      size_t b2 = c.pos;
      std::string_view l2;
      if (!c.next(l2) || !starts_blank(l2)) {
        c.pos = b2;
        break;
      }
      l2 = strip_line_end(l2);
      // The length is tested before appending, so the field may exceed the limit by one line. Each
      // continuation is joined with a single space in place of its own indentation.
      if (f->f_line.size() <= MAX_PART_FIELD_LEN) {
        size_t k = l2.find_first_not_of(" \t");
        f->f_line += ' ';
        if (k != std::string_view::npos) f->f_line.append(l2.substr(k));
      }
    }
    f->next = p->m_fields;
    p->m_fields = f;
  }
  if (!empty_part) {
    if (at_end) {
      p->m_end = static_cast<long>(c.len);
    } else {
      // The empty line just before a boundary belongs to the boundary, not to the content. In
      // "hello\n\n--b\n" the candidate is offset 6 and the boundary line starts at 7, so the part
      // ends at 6. With several empty lines just the last one is cut off, since cand_at moves
      // along.
      bool candidate = false;
      size_t cand_at = 0;
      bool found = false;
      while (true) {
        size_t before = c.pos;
        if (!c.next(line)) break;
        line = strip_line_end(line);
        if (is_boundary_view(boundary, line)) {
          p->m_end = static_cast<long>(candidate ? cand_at : before);
          found = true;
          break;
        }
        candidate = line.empty();
        if (candidate) cand_at = before;
      }
      if (!found) p->m_end = static_cast<long>(c.len);
    }
  }
  fill_from_fields(p);
  return p;
}

bool is_digest(const mime_part* p) {
  return p->mailcap && p->mailcap->type_code == MC_MULTIPART && p->mailcap->subtype_code == 6;
}

}  // namespace

int is_boundary(const char* boundary, const char* line) {
  if (!boundary || !line) return 0;
  return is_boundary_view(boundary, line);
}

mime_part* scan_part(const char* boundary, FILE* fp) {
  if (!boundary || !fp) return nullptr;
  long start = std::ftell(fp);
  if (start < 0) return nullptr;
  std::string rest;
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) rest.append(buf, n);
  line_cursor c{rest.data(), rest.size(), 0};
  mime_part* p = scan_part_at(boundary, c);
  // The end is taken before the shift, so that start is added just once in the seek. With start
  // 500 and a part ending at 120, the part ends at 620 in the file and reading resumes there. With
  // no part, the stream is left at the end of the text.
  long end = p ? p->m_end : static_cast<long>(rest.size());
  if (p) {
    p->m_start += start;
    p->m_end += start;
  }
  std::fseek(fp, start + end, SEEK_SET);
  return p;
}

// Splits the message body at the boundary and appends the parts behind part. Returns -1 with part
// untouched if the boundary or the file is unusable, and 0 otherwise, even when no part is found.
int process_multipart(msg_rec* msg, mime_part* part) {
  if (!msg || !part) return -1;
  field_rec* ct = find_field(msg, "Content-Type");
  if (!ct) return -1;
  const char* b = get_fld_param(ct->f_line.c_str(), "boundary");
  if (!b || !*b || std::strcmp(b, "exists") == 0) {
    display_msg(MSG_WARN, "MIME", "Can not find boundary for multipart");
    return -1;
  }
  if (std::strlen(b) > MAX_BOUNDARY_LEN) {
    display_msg(MSG_WARN, "MIME", "Boundary too long");
    return -1;
  }
  std::string boundary = b;
  const char* path = msg->has_op(&qu::message_ops::get_file) ? msg->get_file(msg) : nullptr;
  qu::mime::mapped_file file;
  if (!file.open(path)) {
    display_msg(MSG_WARN, "MIME", "Can not open %s", path ? path : "");
    return -1;
  }
  size_t body = msg->header ? msg->header->header_len : 0;
  if (body > file.size()) {
    display_msg(MSG_WARN, "MIME", "Can not seek in %s", path);
    return -1;
  }
  // mime_scan has marked a non-text main part PF_ATTACH before calling here; as a container it
  // must not count as an attachment itself.
  part->flags &= ~PF_ATTACH;
  part->boundary = boundary;

  line_cursor c{file.data(), file.size(), body};
  bool have_text = false;
  // Appended at a kept tail: a message of many small parts must not cost a walk per part.
  mime_part* tail = part;
  while (tail->m_next) tail = tail->m_next;
  while (mime_part* p = scan_part_at(boundary, c)) {
    tail->m_next = p;
    tail = p;
    // The scan has already read past the boundary line that ended this part. Going back to m_end
    // lets the next call see that line, and the empty line before it, as the start of its own
    // part.
    c.pos = static_cast<size_t>(p->m_end);
    if (is_digest(part) && (p->flags & PF_ATTACH) && !find_mime_field(p, "Content-Type")) {
      // Parts of a digest are messages unless they say otherwise.
      discard_mailcap(p->mailcap);
      p->mailcap = find_mailcap("message", "rfc822");
    } else if (!have_text && (p->flags & PF_ATTACH) && is_mime_text(p)) {
      // Just the first text part gets PF_TEXT. Preamble and epilogue lack PF_ATTACH and so cannot
      // take its place.
      p->flags |= PF_TEXT;
      have_text = true;
    }
    if (p->flags & PF_EPILOGUE) break;
  }
  return 0;
}

void mime_scan(msg_rec* msg) {
  if (!msg) return;
  discard_mime(msg->mime);
  // Cleared before the header test, so that a message without a header is left with no chain and
  // not with a stale pointer.
  msg->mime = nullptr;
  if (!msg->header) return;
  auto* p = new mime_part;
  p->m_start = static_cast<long>(msg->header->header_len);
  p->m_end = static_cast<long>(msg->msg_len);
  if (!is_mime(msg)) {
    // Set before the call because make_plain_text compares the old entry with mailcap[0] and
    // discards any other.
    p->mailcap = &mailcap[0];
    make_plain_text(p);
    p->version = 10;
    msg->mime = p;
    return;
  }
  p->version = get_mime_version(msg);
  mailcap_rec* m = get_mailcap_entry(msg, nullptr);
  // A type that cannot be resolved still leaves the message readable as text.
  p->mailcap = m ? m : &mailcap[0];
  p->encoding = get_mime_encoding(msg, nullptr);
  p->charset = get_mime_charset(msg, nullptr);
  static const char* const copied[] = {"Content-Transfer-Encoding", "Content-Type",
                                       "Content-ID",                "Content-Description",
                                       "Content-Length",            "Content-Disposition"};
  for (const char* name : copied)
    if (field_rec* f = find_field(msg, name)) {
      // The part gets copies, so that linking them through next leaves the message's own field
      // list alone. Each goes to the front, which reverses the order of the names.
      field_rec* c = copy_field(f);
      c->next = p->m_fields;
      p->m_fields = c;
    }
  fill_ids(p, find_field(msg, "Content-ID"), find_field(msg, "Content-Description"),
           find_field(msg, "Content-Length"));
  p->flags = PF_MAIN;
  msg->mime = p;
  // The flags must be complete before process_func runs, because process_multipart takes PF_ATTACH
  // away again.
  p->flags |= is_mime_text(p) ? PF_TEXT : PF_ATTACH;
  if (p->mailcap->process_func && p->mailcap->process_func(msg, p) == -1) {
    display_msg(MSG_WARN, "MIME", "Failed to process MIME message, interpreting as text");
    // Falls back to one text part over the whole body: the link to further parts is cut, and
    // make_plain_text replaces all flags, PF_MAIN included.
    discard_mime(p->m_next);
    p->m_next = nullptr;
    make_plain_text(p);
  }
}
