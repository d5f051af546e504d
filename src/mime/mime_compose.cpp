// Building a message file from its chain of parts: the MIME fields of the header, the
// single-part or multipart/mixed layout, the boundary, each part encoded with its transfer
// encoding, and attaching files without a dialog.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

#include "base/fileutil.h"
#include "base/report.h"
#include "mime/mime.h"
#include "mime/mime_private.h"
#include "store/fmail.h"
#include "store/header.h"

namespace {

// These fields are taken out of the message header before a rebuild, and make_single or
// make_multipart adds the ones the new layout needs.
const char* const mime_fields[] = {"Content-Type",        "MIME-Version", "Content-Transfer-Encoding",
                                   "Content-Description", "Content-ID",   "Content-Length",
                                   "Content-Disposition"};

constexpr size_t SOURCE_CHUNK = 150;  // bytes of a source file per encoder call

bool is_text_type(const mailcap_rec* m) { return m && m->type_code == MC_TEXT; }

// Every code except quoted-printable and base64 counts as identity, "none" and binary included; a
// null encoding does not.
bool is_identity(const encoding_rec* e) {
  return e && e->enc_code != ENC_QPRT && e->enc_code != ENC_BASE64;
}

const char* charset_name_of(const mime_part* p) {
  return p->charset ? p->charset->charset_name.c_str() : supp_charsets[0].charset_name.c_str();
}

// The inner loop searches again after each deletion, so a field that occurs several times goes
// completely.
void delete_mime_fields(msg_rec* msg) {
  for (const char* name : mime_fields)
    while (field_rec* f = find_field(msg, name)) delete_field(msg, f);
}

// The header as it is in the file again, after the MIME fields were deleted in memory.
void reload_header(msg_rec* msg) {
  msg->flags |= MF_SHORT_HEADER;
  if (msg->has_op(&qu::message_ops::get_header)) msg->get_header(msg);
}

// On a read error *out may hold the bytes read so far, so it is usable only after true.
bool read_whole(const char* path, std::string* out) {
  qu::unique_fd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  out->clear();
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
}

// Writes text to a stream with the column count of base64 output: a line feed is put in once a
// line has `width` characters (0: never).
struct column_writer {
  FILE* fp;
  int width;
  int col = 0;
  char last = '\n';
  void put(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      char c = s[i];
      // The break is put before the character that would overflow, not after a full line: with
      // width 76 the 77th character triggers it. A line that is exactly full therefore still has
      // col 76, and the caller must end it.
      if (c != '\n' && width > 0 && col >= width) {
        std::fputc('\n', fp);
        col = 0;
      }
      std::fputc(c, fp);
      col = c == '\n' ? 0 : col + 1;
      last = c;
    }
  }
};

// A system "Linux" on "x86_64" gives "Linux-x86_64", 12 characters. The cut at 16 bounds the
// length of the boundary built from this token.
std::string platform_token() {
  struct utsname u;
  std::string t = ::uname(&u) == 0 ? std::string(u.sysname) + "-" + u.machine : "unix";
  std::string out;
  for (char c : t)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') out += c;
  if (out.empty()) out = "unix";
  if (out.size() > 16) out.resize(16);
  return out;
}

}  // namespace

namespace qu {

std::string cte_name(const encoding_rec* e) {
  if (!e) return "8bit";
  return e->enc_code == ENC_NONE ? "8bit" : e->enc_name;
}

// A line break in the value becomes a space, so a file name can not split the header line. For
// example, a"b becomes "a\"b" with its quotes.
std::string quoted_param(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\r' || c == '\n') c = ' ';
    out += c;
  }
  return out + "\"";
}

std::string make_boundary() {
  char stamp[32];
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  std::strftime(stamp, sizeof stamp, "%y%m%d%H%M%S", &tmv);
  char buf[128];
  // The fixed text takes 16 characters up to the platform, which adds at most 16; with two colons,
  // a 12-digit stamp, a process id of up to 10 digits and "=_" the result has at most 58, below
  // MAX_BOUNDARY_LEN. Quoted-printable output can not contain "=_", because there "=" is followed
  // by hex digits or a line end.
  std::snprintf(buf, sizeof buf, "_=Quenda.%s.%s.%s:%s:%d=_", "1.1", "p0", platform_token().c_str(),
                stamp, static_cast<int>(::getpid()));
  return buf;
}

const encoding_rec* carrying_encoding(const std::string& content, const encoding_rec* enc,
                                      bool text) {
  if (!enc) enc = get_encoding_by_code(ENC_8BIT);
  // Empty content fits under any encoding, and this return also keeps content.back() below from
  // being called on an empty string.
  if (!is_identity(enc) || enc->enc_code == ENC_BINARY || content.empty()) return enc;
  bool seven = enc->enc_code == ENC_7BIT;
  // A missing final line feed rules an identity encoding out because encode_source would have to
  // add one, and the decoded part would differ from its source.
  bool ok = content.back() == '\n';
  size_t line = 0;
  for (size_t i = 0; ok && i < content.size(); ++i) {
    // The line counter moves in the last test of the condition, so a carriage return before a line
    // feed is counted too: 997 characters plus "\r" pass, 998 plus "\r" do not.
    unsigned char c = static_cast<unsigned char>(content[i]);
    if (c == '\n') {
      line = 0;
      continue;
    }
    // A carriage return stands only before a line feed; NUL bytes never; 8-bit bytes not
    // under 7bit; lines at most 998 characters.
    if (c == 0 || (c == '\r' && (i + 1 >= content.size() || content[i + 1] != '\n')) ||
        (seven && c > 127) || ++line > 998)
      ok = false;
  }
  if (ok) return enc;
  return get_encoding_by_code(text ? ENC_QPRT : ENC_BASE64);
}

// The whole file is read to check its bytes; when that fails, the proposal is the type's usual
// encoding, unchecked.
const encoding_rec* proposed_encoding(const char* path, const mailcap_rec* type) {
  const encoding_rec* e = get_encoding_by_code(type ? type->att_encoding : ENC_BASE64);
  std::string content;
  if (!path || !read_whole(path, &content)) return e;
  return carrying_encoding(content, e, is_text_type(type));
}

mailcap_rec* mailcap_by_ext(const char* name) {
  const char* base = name ? std::strrchr(name, '/') : nullptr;
  // The directory is cut off first, so that a dot in it is not taken for an extension:
  // "/a.d/readme" has none. Only the last dot counts, so "x.tar.gz" looks for "gz".
  base = base ? base + 1 : name;
  const char* dot = base ? std::strrchr(base, '.') : nullptr;
  if (dot && dot[1] && std::strlen(dot + 1) <= 4) {
    for (int i = 0; i < MAX_MAILCAP && mailcap[i].type_code != MC_ONFLY; ++i)
      if (!mailcap[i].ext.empty() && strcasecmp(mailcap[i].ext.c_str(), dot + 1) == 0)
        return &mailcap[i];
  }
  return find_mailcap("application", "octet-stream");
}

}  // namespace qu

mime_part* create_mime() {
  auto* p = new (std::nothrow) mime_part;
  if (!p) {
    display_msg(MSG_WARN, "MIME", "malloc failed");
    return nullptr;
  }
  p->version = 10;
  // The type, encoding and character set point to shared table entries, so changing a new part
  // means pointing it at another entry, not editing the entry.
  p->mailcap = &mailcap[0];
  p->encoding = get_encoding_by_code(ENC_8BIT);
  p->charset = &supp_charsets[0];
  return p;
}

namespace {

// The content of a part's source file, and the encoding that can carry it: a part whose
// content its encoding cannot carry unchanged is written quoted-printable (text) or base64,
// and its field says so.
void settle_encoding(mime_part* part, const std::string& content) {
  // The unchanged case is recognised by pointer, since carrying_encoding hands back the same
  // record when it fits. A part without an encoding gets one here, so after this call
  // part->encoding can be used by encode_source.
  const encoding_rec* e = qu::carrying_encoding(content, part->encoding, is_text_type(part->mailcap));
  if (e == part->encoding) return;
  part->encoding = e;
  if (find_mime_field(part, "Content-Transfer-Encoding"))
    replace_mime_field(part, "Content-Transfer-Encoding", qu::cte_name(e).c_str());
}

bool chain_is_single(msg_rec* msg) { return msg->mime && !msg->mime->m_next; }

// The body of a part from the current message file, as it stands there.
int copy_part_body(mime_part* part, msg_rec* msg, FILE* stream) {
  const char* path = msg->has_op(&qu::message_ops::get_file) ? msg->get_file(msg) : nullptr;
  qu::mime::mapped_file file;
  if (!file.open(path)) {
    display_msg(MSG_WARN, "MIME", "Can not open %s", path ? path : "");
    return -1;
  }
  // Offsets are clamped to the file, as it may be shorter than when it was scanned; a start behind
  // the end is an error, not an empty body.
  size_t start = part->m_start < 0 ? 0 : static_cast<size_t>(part->m_start);
  size_t end = part->m_end < 0 ? 0 : static_cast<size_t>(part->m_end);
  if (end > file.size()) end = file.size();
  if (start > end) {
    display_msg(MSG_WARN, "MIME", "Can not read from %s", path);
    return -1;
  }
  qu::mime::line_cursor c{file.data(), end, start};
  // A part inside a multipart starts at its boundary line, so everything up to the first empty
  // line is skipped; write_part has already printed its fields. A PF_MAIN record starts at the
  // body itself, where such a skip would lose the first paragraph. Without an empty line the
  // cursor reaches the end and the body is empty.
  if (!part->boundary.empty() && !(part->flags & PF_MAIN)) {
    std::string_view line;
    while (c.next(line))
      if (qu::mime::strip_line_end(line).empty()) break;
  }
  size_t n = end - c.pos;
  if (n && std::fwrite(file.data() + c.pos, 1, n, stream) != n) return -1;
  // The next boundary line must start a line of its own.
  if (n && file.data()[end - 1] != '\n') std::fputc('\n', stream);
  return std::ferror(stream) ? -1 : 0;
}

int encode_source(mime_part* part, FILE* stream) {
  std::string content;
  if (!read_whole(part->src_file.c_str(), &content)) {
    display_msg(MSG_WARN, "MIME", "Can not open %s", part->src_file.c_str());
    return -1;
  }
  // Repeated here because the single-part path of write_part does not settle the encoding itself;
  // a second call with the same content changes nothing.
  settle_encoding(part, content);
  const encoding_rec* enc = part->encoding;
  if (is_identity(enc)) {
    // Written as it is: an identity encoding inserts nothing.
    if (!content.empty() && std::fwrite(content.data(), 1, content.size(), stream) != content.size())
      return -1;
    if (!content.empty() && content.back() != '\n') std::fputc('\n', stream);
    return std::ferror(stream) ? -1 : 0;
  }
  if (enc->enc_code == ENC_BASE64) {  // straight into lines of 76, 1024 lines at a time
    // 57 bytes make one line of 76 characters (57 / 3 * 4). PIECE is a multiple of 57, so each
    // piece but the last ends on a full line and no padding falls in the middle.
    constexpr size_t PIECE = 57 * 1024;
    std::string lines(base64_lines_size(PIECE), '\0');
    for (size_t i = 0; i < content.size(); i += PIECE) {
      size_t n = base64_encode_lines(content.data() + i, std::min(PIECE, content.size() - i),
                                     lines.data());
      if (std::fwrite(lines.data(), 1, n, stream) != n) return -1;
    }
    return std::ferror(stream) ? -1 : 0;
  }
  // Width 0 means no breaks are inserted here; the writer only tracks the column, which tells
  // below whether the last line is still open.
  column_writer out{stream, 0};
  // The same call after the loop fetches the encoder's remaining output; here its result is
  // dropped, so that nothing from an earlier run gets into this part.
  enc->encode(nullptr, 0);
  for (size_t i = 0; i < content.size(); i += SOURCE_CHUNK) {
    int n = static_cast<int>(std::min(SOURCE_CHUNK, content.size() - i));
    const char* r = enc->encode(content.data() + i, n);
    if (!r) {
      display_msg(MSG_WARN, "MIME", "Encoding failed");
      return -1;
    }
    out.put(r, std::strlen(r));  // encoder output is plain ASCII, never a NUL
  }
  const char* r = enc->encode(nullptr, 0);
  if (r) out.put(r, std::strlen(r));
  if (out.col != 0) {
    // Quoted-printable text without a final line feed ends in a soft line break, so that
    // decoding adds none.
    if (enc->enc_code == ENC_QPRT) std::fputc('=', stream);
    std::fputc('\n', stream);
  }
  return std::ferror(stream) ? -1 : 0;
}

}  // namespace

// A chain of one part is written as a bare body, because its fields stand in the message header.
// In a longer chain a part gets its boundary line, fields, body and an empty line, while preamble
// and epilogue are fixed texts.
int write_part(mime_part* part, msg_rec* msg, FILE* stream) {
  if (!part || !msg || !stream || !msg->mime) return -1;
  bool single = chain_is_single(msg);
  if (single && part != msg->mime) return -1;
  if (!single) {
    if (part->flags & PF_PREAMBLE) {
      std::fputs("This message is in MIME format\n", stream);
      return std::ferror(stream) ? -1 : 0;
    }
    if (part->flags & PF_EPILOGUE) {
      if (part->boundary.empty()) return -1;
      std::fprintf(stream, "--%s--\n", part->boundary.c_str());
      std::fputs("End of MIME message\n", stream);
      return std::ferror(stream) ? -1 : 0;
    }
  }
  std::string content;
  bool framed = !single && !part->boundary.empty();
  if (framed) {
    // A source that can not be read is passed over here, since encode_source reads it again,
    // reports the failure and makes this call return -1.
    if (!part->src_file.empty() && read_whole(part->src_file.c_str(), &content))
      settle_encoding(part, content);  // before the header says which encoding it is
    std::fprintf(stream, "--%s\n", part->boundary.c_str());
    print_mime_header(part, stream);
  }
  // A part without a source file is copied in the encoding it already has, from the current
  // message file. Its offsets hold for that file only, so the file must not be replaced before the
  // last part is written.
  int r = part->src_file.empty() ? copy_part_body(part, msg, stream) : encode_source(part, stream);
  if (r != 0) return -1;
  // In MIME the line break before a boundary line belongs to the boundary, so this extra one keeps
  // the body's own final line feed part of the content.
  if (framed) std::fputc('\n', stream);
  return std::ferror(stream) ? -1 : 0;
}

namespace {

// The old preamble and epilogue carry neither flag and are dropped; make_multipart creates new
// ones when they are needed.
bool part_kept(mime_part* p) { return (p->flags & (PF_ATTACH | PF_TEXT)) != 0; }

// Sifts the chain: drops what the new layout does not need. -1 when an attached file can no
// longer be read (the rebuild stops).
int sift_chain(msg_rec* msg) {
  // pp points to the link that leads to p, so the head is removed like any other record. After -1
  // the chain is only partly sifted, and update_mime discards it.
  mime_part** pp = &msg->mime;
  while (mime_part* p = *pp) {
    bool drop = !part_kept(p);
    if (!drop && !p->src_file.empty()) {
      struct stat st;
      if (::stat(p->src_file.c_str(), &st) != 0 || ::access(p->src_file.c_str(), R_OK) != 0) {
        display_msg(MSG_WARN, "MIME", "Can not read attachment %s", p->src_file.c_str());
        return -1;
      }
      if (st.st_size == 0) {
        drop = true;
      } else if (st.st_size > MAX_MSG_LEN) {
        display_msg(MSG_WARN, "MIME", "Attachment is too big");
        drop = true;
      } else {
        std::string content;
        if (!read_whole(p->src_file.c_str(), &content)) {
          display_msg(MSG_WARN, "MIME", "Can not read attachment %s", p->src_file.c_str());
          return -1;
        }
        // Settled before the layout is made, because make_single and make_multipart write the
        // encoding into the fields.
        settle_encoding(p, content);
      }
    }
    if (drop) {
      *pp = p->m_next;
      // Cut from the chain first, so that discard_mime gets this record alone.
      p->m_next = nullptr;
      if (p->flags & (PF_TEXT | PF_TEMPFILE)) {
        // An empty or oversized source of our own is not needed any more.
        if (!p->src_file.empty()) ::unlink(p->src_file.c_str());
      }
      discard_mime(p);
      continue;
    }
    pp = &p->m_next;
  }
  return 0;
}

std::string text_content_type(const mime_part* p) {
  return p->mailcap->type_name + "/" + p->mailcap->subtype_name + "; charset=" + charset_name_of(p);
}

void make_multipart(msg_rec* msg) {
  std::string boundary = qu::make_boundary();
  add_field(msg, "Content-Type", ("multipart/mixed; boundary=\"" + boundary + "\"").c_str());
  add_field(msg, "MIME-Version", "1.0");
  for (mime_part* p = msg->mime; p; p = p->m_next) {
    // An empty boundary marks a record that starts at the body. The flag must be set before the
    // boundary is assigned, or copy_part_body would take the body's start for part fields and skip
    // it.
    if (p->boundary.empty()) p->flags |= PF_MAIN;
    p->boundary = boundary;
  }
  mime_part* text = nullptr;
  for (mime_part* p = msg->mime; p; p = p->m_next)
    if (p->flags & PF_TEXT) {
      text = p;
      break;
    }
  if (text) {
    // The text part's fields are made anew from its current encoding and character set, so old
    // values can not contradict the record.
    discard_field_chain(text->m_fields);
    text->m_fields = nullptr;
    add_mime_field(text, "Content-Transfer-Encoding", qu::cte_name(text->encoding).c_str());
    add_mime_field(text, "Content-Type", text_content_type(text).c_str());
    // The text goes first.
    for (mime_part** pp = &msg->mime; *pp; pp = &(*pp)->m_next)
      if (*pp == text) {
        *pp = text->m_next;
        break;
      }
    text->m_next = msg->mime;
    msg->mime = text;
  }
  mime_part* pre = create_mime();
  mime_part* epi = create_mime();
  if (!pre || !epi) {
    discard_mime(pre);
    discard_mime(epi);
    return;
  }
  pre->flags = PF_PREAMBLE;
  pre->boundary = boundary;
  epi->flags = PF_EPILOGUE;
  epi->boundary = boundary;
  pre->m_next = msg->mime;
  msg->mime = pre;
  // The walk starts at the new preamble, so there is always a record to hang the epilogue on.
  mime_part* tail = pre;
  while (tail->m_next) tail = tail->m_next;
  tail->m_next = epi;
}

void make_single(msg_rec* msg) {
  mime_part* p = msg->mime;
  add_field(msg, "MIME-Version", "1.0");
  if (is_mime_text(p)) {
    add_field(msg, "Content-Transfer-Encoding", qu::cte_name(p->encoding).c_str());
    add_field(msg, "Content-Type", text_content_type(p).c_str());
    return;
  }
  // The part's own fields become the message's, in the order they stand.
  std::vector<field_rec*> fields;
  // m_fields has the newest field first; collecting the pointers and walking them backwards adds
  // the oldest one first.
  for (field_rec* f = p->m_fields; f; f = f->next) fields.push_back(f);
  for (auto it = fields.rbegin(); it != fields.rend(); ++it)
    add_field(msg, (*it)->f_name.c_str(), (*it)->f_line.c_str());
}

}  // namespace

// The MIME fields are deleted, the chain is sifted and laid out, then header and parts are written
// to a new file while the old one still supplies the bodies. When sifting leaves no part, only the
// header is written.
int update_mime(msg_rec* msg) {
  if (!msg) return -1;
  if (!msg->mime) mime_scan(msg);
  if (!msg->mime) return -1;
  if ((msg->flags & MF_SHORT_HEADER) && msg->has_op(&qu::message_ops::get_header))
    msg->get_header(msg);

  // By now the header in memory has lost its MIME fields and the chain may be half changed, so
  // both are given up together. Every failure after this point has to go through here.
  auto give_up = [&]() {
    discard_mime(msg->mime);
    msg->mime = nullptr;
    reload_header(msg);
    return -1;
  };
  delete_mime_fields(msg);
  if (sift_chain(msg) != 0) return give_up();
  int parts = 0;
  for (mime_part* p = msg->mime; p; p = p->m_next) ++parts;
  if (parts > 1)
    make_multipart(msg);
  else if (parts == 1)
    make_single(msg);

  const char* file = msg->has_op(&qu::message_ops::get_file) ? msg->get_file(msg) : nullptr;
  if (!file) return give_up();
  std::string path = file;
  qu::atomic_file out;
  if (!out.open(path)) {
    display_msg(MSG_WARN, "MIME", "Can not open %s", path.c_str());
    return give_up();
  }
  FILE* fp = out.stream();
  // The error code comes in as an argument, taken before display_msg or the clean-up can change
  // errno. Callers set errno to 0 first, so an old ENOSPC is not reported as a full disk.
  auto failed = [&](int err) {
    if (err == ENOSPC)
      display_msg(MSG_WARN, "MIME", "DISK FULL!");
    else
      display_msg(MSG_WARN, "MIME", "Failed to update MIME message");
    out.discard();
    return give_up();
  };
  // The status line reflects the flags in memory.
  msg->header->flags = msg->flags & MF_PERSISTENT_MASK;
  errno = 0;
  if (print_message_header(msg, fp) != 0) return failed(errno);
  // The position right behind the header is its length; it is kept aside until the new file is in
  // place.
  long hlen = std::ftell(fp);
  std::vector<std::string> consumed;
  for (mime_part* p = msg->mime; p; p = p->m_next) {
    errno = 0;
    if (write_part(p, msg, fp) != 0) return failed(errno);
    // Only text and temporary sources are noted for removal; a file the user attached, with
    // PF_ATTACH alone, stays on disk.
    if (!p->src_file.empty() && (p->flags & (PF_TEXT | PF_TEMPFILE))) consumed.push_back(p->src_file);
    long size = std::ftell(fp);
    // Checked after each part on the size so far, header included, so a message that is too big
    // stops before the remaining parts are written.
    if (size > MAX_MSG_LEN) {
      display_msg(MSG_WARN, "MIME", "Message can not be bigger then %d Kb", 3000);
      out.discard();
      return give_up();
    }
  }
  long total = std::ftell(fp);
  if (msg->has_op(&qu::message_ops::free_text)) msg->free_text(msg);
  errno = 0;
  // The positions are tested before commit, so a failed ftell leaves the old file in place.
  if (hlen < 0 || total < 0 || !out.commit()) return failed(errno);
  msg->header->header_len = static_cast<unsigned long>(hlen);
  msg->msg_len = static_cast<unsigned long>(total);
  // The sources of our own go only now that their copy is safe.
  for (const std::string& s : consumed) ::unlink(s.c_str());
  discard_mime(msg->mime);
  msg->mime = nullptr;
  touch_message(msg);
  return 0;
}

mime_part* attach_file(msg_rec* msg, const char* path, mailcap_rec* type, int encoding, int flags) {
  if (!msg || !path || !*path) return nullptr;
  // The existing parts must be in the chain before the new one is linked, otherwise a rebuild
  // would write the attachment alone.
  if (!msg->mime) mime_scan(msg);
  if (!msg->mime) return nullptr;
  struct stat st;
  if (::stat(path, &st) != 0) return nullptr;
  mime_part* p = create_mime();
  if (!p) {
    display_msg(MSG_WARN, "MIME", "Can not create new attachment");
    return nullptr;
  }
  if (!type) type = find_mailcap("application", "octet-stream");
  // A part owns a type record made on the fly, so it gets its own copy and the caller keeps the
  // one passed in.
  if (type && type->type_code == MC_ONFLY) type = copy_mailcap(type);
  p->mailcap = type ? type : &mailcap[0];
  const encoding_rec* e = get_encoding_by_code(encoding <= 0 ? ENC_BASE64 : encoding);
  if (!e) e = get_encoding_by_code(ENC_BASE64);
  if (e->enc_code == ENC_NONE) e = get_encoding_by_code(ENC_8BIT);
  p->encoding = e;
  p->src_file = path;
  p->flags = PF_ATTACH;
  const char* slash = std::strrchr(path, '/');
  std::string name = slash ? slash + 1 : path;
  std::string qname = qu::quoted_param(name);
  if (!(flags & 2)) add_mime_field(p, "Content-Disposition", ("attachment; filename=" + qname).c_str());
  add_mime_field(p, "Content-Transfer-Encoding", qu::cte_name(p->encoding).c_str());
  std::string ct = p->mailcap->type_name + "/" + p->mailcap->subtype_name;
  if (is_text_type(p->mailcap)) ct += std::string("; charset=") + charset_name_of(p);
  // For an image/gif file "a.gif" of 1200 bytes the field reads: image/gif; name="a.gif";
  // SizeOnDisk=1200.
  if (!(flags & 4)) ct += "; name=" + qname + "; SizeOnDisk=" + std::to_string(st.st_size);
  add_mime_field(p, "Content-Type", ct.c_str());
  // Put at the head; make_multipart later moves the text part in front, so the new attachment
  // comes before the older ones.
  p->m_next = msg->mime;
  msg->mime = p;
  // Nothing is written yet: the part belongs to the chain, and the message file changes only with
  // a later update_mime.
  if (flags & 1) return p;
  // On failure update_mime has already discarded the chain with the new part in it, so p must not
  // be freed or used here.
  if (update_mime(msg) != 0) {
    display_msg(MSG_WARN, "MIME", "Mime update failed");
    return nullptr;
  }
  // update_mime leaves no chain behind, and the old offsets would not fit the new file, so it is
  // scanned again.
  mime_scan(msg);
  return msg->mime;
}
