// The quotation, introduction templates, recipient filter, text splicers and read receipts.
#include "msgwin/reply.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

#include "base/fileutil.h"
#include "base/report.h"
#include "codec/charset.h"
#include "config/cfgfile.h"
#include "config/identity.h"
#include "filter/rules.h"
#include "mime/mime.h"
#include "msgwin/msg.h"
#include "store/address.h"
#include "store/fmail.h"
#include "store/header.h"

namespace {

// Builds the subjects and quoted text of replies, splices an original message or a plain file into
// a message's text file, and decides who belongs among the recipients and whether a read receipt
// needs a question. insert_orig has get_reply_text decode the original into a temporary file, then
// writes the text before the offset, the quotation and the remaining text to a qu::atomic_file;
// add_file_to_msg takes the same route with a file from disk. The text file is replaced only by
// the commit at the end, so an earlier failure returns -1 without replacing it. Quoting style and
// recipient exclusions are read from conf_name at each call.
constexpr size_t QUOTE_PIECE = 254;
// Both size limits are tested with `>`: 65535 bytes go in without a question, 65536 ask first, and
// 3072000 are refused outright.
constexpr long INSERT_REFUSE = 3071999;
constexpr long INSERT_ASK = 65535;
// Longest line add_file_to_msg writes from the inserted file, in bytes and without its line feed.
constexpr int INSERT_LINE = 127;

const char* const kOrigFollows = "-------------Original message follows----------------------\n";
const char* const kOrigEnd = "-----------------------------------------------------------\n";

// A string shorter than `p` cannot match, because the comparison stops at its terminating zero.
bool starts_with_nocase(const std::string& s, const char* p) {
  return strncasecmp(s.c_str(), p, std::strlen(p)) == 0;
}

// Appends at most `room` bytes of `s` to `out` (which never grows past EXPAND_STR_LEN - 1).
void put_bounded(std::string* out, std::string_view s, size_t cap = EXPAND_STR_LEN - 1,
                 bool utf8 = false) {
  // Must come before the subtraction: the sizes are unsigned, so a longer `out` would make `room`
  // wrap to a huge number.
  if (out->size() >= EXPAND_STR_LEN - 1) return;
  size_t room = EXPAND_STR_LEN - 1 - out->size();
  // The smallest of the three limits wins. With `utf8`, n then steps back while the first byte
  // left out is a continuation byte: if a two-byte character fills bytes 63 and 64 and the cap is
  // 64, n drops to 63 and the whole character is left out.
  size_t n = std::min({s.size(), room, cap});
  // UTF-8 text is cut between characters.
  while (utf8 && n > 0 && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  out->append(s.substr(0, n));
}

std::string utc_time(time_t t, const char* fmt) {
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[48];
  // strftime returns 0 and leaves the buffer unspecified when the result does not fit, so the
  // string is built from n and becomes empty then.
  size_t n = strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

// Two missing addresses are not equal: null on either side gives false. Display names play no
// part, and case is ignored in the whole address.
bool same_addr(const addr_rec* a, const addr_rec* b) {
  return a && b && strcasecmp(a->addr.c_str(), b->addr.c_str()) == 0;
}

bool in_list(const addr_rec* list, const addr_rec* a) {
  for (; list; list = list->next)
    if (same_addr(list, a)) return true;
  return false;
}

std::string quote_prefix() {
  std::string p = b_getcfg_str(conf_name, "prefix", ">");
  // Keeps the prefix bounded whatever the setting holds; write_quotation measures the line width
  // against this shortened form.
  if (p.size() > MAX_QUOTE_PREFIX) p.resize(MAX_QUOTE_PREFIX);
  return p;
}

// A stream over a file, closed on destruction.
struct stream {
  FILE* fp = nullptr;
  stream() = default;
  explicit stream(FILE* f) : fp(f) {}
  // A copy would close the same FILE twice.
  stream(const stream&) = delete;
  stream& operator=(const stream&) = delete;
  ~stream() {
    if (fp) std::fclose(fp);
  }
  explicit operator bool() const { return fp != nullptr; }
};

// Copies `in` to `out` up to byte `offset` (or its end). When the offset is reached inside the
// file a line feed follows the bytes before it.
bool copy_up_to(FILE* in, FILE* out, long offset) {
  char buf[QUOTE_PIECE];
  long done = 0;
  while (done < offset) {
    size_t want = static_cast<size_t>(std::min<long>(sizeof buf, offset - done));
    size_t n = std::fread(buf, 1, want, in);
    // The file ended before the offset: that is success, with everything copied and no line feed
    // added. Only a read error fails.
    if (n == 0) return !std::ferror(in);
    if (std::fwrite(buf, 1, n, out) != n) return false;
    done += static_cast<long>(n);
  }
  // Reached for an offset of 0 too, where nothing is copied and the line feed comes first. `in`
  // now stands at the splice point, which is where copy_rest carries on.
  return std::fputc('\n', out) != EOF;
}

// True when the rest of the stream is UTF-8 text; the stream is put back where it was.
bool utf8_stream(FILE* fp) {
  long start = std::ftell(fp);
  std::string all;
  char b[4096];
  size_t n;
  while ((n = std::fread(b, 1, sizeof b, fp)) > 0) all.append(b, n);
  // Seeking back also clears the end-of-file state left by the loop, so the caller can read the
  // same bytes again.
  std::fseek(fp, start, SEEK_SET);
  return is_utf8_text(all);
}

bool copy_rest(FILE* in, FILE* out) {
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
    if (std::fwrite(buf, 1, n, out) != n) return false;
  return !std::ferror(in);
}

// Control characters other than tab and line feed become '_', and so do bytes of 128 and above
// unless the text is UTF-8. True when anything changed.
bool text_graph(char* buf, size_t n, bool utf8) {
  bool changed = false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(buf[i]);
    if ((c < 32 && c != '\t' && c != '\n') || c == 127 || (c >= 128 && !utf8)) {
      buf[i] = '_';
      changed = true;
    }
  }
  return changed;
}

// The splice file beside `textfile`; committed over it at the end.
bool open_splice(qu::atomic_file* out, const char* textfile) {
  if (out->open(textfile)) return true;
  display_msg(MSG_WARN, "Can not open message file", "%s", textfile);
  return false;
}

int commit_splice(qu::atomic_file* out, const char* textfile) {
  if (out->commit()) return 0;
  if (errno == ENOSPC)
    display_msg(MSG_WARN, "update", "DISK FULL!");
  else
    display_msg(MSG_WARN, "Can not rename", "%s to %s", out->temp_path().c_str(), textfile);
  return -1;
}

}  // namespace

std::string reply_subject(const std::string& subject) {
  // An existing mark in any case is kept as it is, so "Re: x" stays "Re: x" and marks do not pile
  // up, while "x" becomes "RE: x".
  return starts_with_nocase(subject, "RE:") ? subject : "RE: " + subject;
}

std::string fwd_subject(const std::string& subject) {
  return starts_with_nocase(subject, "FW:") ? subject : "FW: " + subject;
}

std::string vac_subject(const std::string& subject) {
  return starts_with_nocase(subject, "RE:") ? "I'm on vacation (" + subject + ")"
                                            : "I'm on vacation (RE: " + subject + ")";
}

std::string text_for_quoting(msg_rec* orig, const std::string& utf8) {
  bool high = false;
  for (unsigned char c : utf8) high = high || c >= 0x80;
  mime_part* part = orig ? get_any_text_part(orig) : nullptr;
  const charset_rec* cs = part ? part->charset : nullptr;
  // The text goes back unchanged when it is pure ASCII, when the original has no text part or no
  // known character set, or when that set is ASCII or UTF-8.
  if (!high || !cs || cs->charset_code == supp_charsets[CHARSET_US_ASCII].charset_code ||
      cs->charset_code == supp_charsets[CHARSET_UTF8].charset_code)
    return utf8;
  std::string out;
  if (qu::convert_exactly("UTF-8", cs->charset_name.c_str(), utf8, &out)) return out;
  // Empty means the text could not be converted to the original's set; expand_str takes that as
  // its cue to fall back on the undecoded header forms.
  return "";
}

namespace {

// The escapes of expand_str expanded, %f and %s decoded into UTF-8, or (`decoded` false) in
// ASCII: the sender's address and the subject as it stands in the header.
std::string expanded(msg_rec* msg, const char* text, bool decoded) {
  // Not checked here: expand_str has already refused a message without a header.
  msg_head* h = msg->header;
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p != '%') {
      put_bounded(&out, std::string_view(p, 1));
      continue;
    }
    char e = *++p;
    if (!e) break;  // a final % ends the text
    switch (e) {
      case 'd':
        put_bounded(&out, utc_time(h->snt_time, "%d-%b-%y"), 47);
        break;
      case 't':
        put_bounded(&out, utc_time(h->snt_time, "%T"));
        break;
      case 'f': {
        addr_rec* a = h->from ? h->from : h->sender;
        // The first of these that exists is used: the display name, the comment, the bare address.
        // The undecoded form goes straight to the address, since names may need characters the
        // target set lacks.
        std::string who = !a ? "unknown"
                          : !decoded ? a->addr.str()
                          : !a->name.empty() ? header_to_utf8(qu::unescaped_phrase(a->name))
                          : !a->comment.empty() ? header_to_utf8(qu::unescaped_phrase(a->comment))
                                                : a->addr.str();
        put_bounded(&out, who, 64, decoded);
        break;
      }
      case 'i': {
        field_rec* f = find_field(msg, "Message-ID");
        put_bounded(&out, f ? f->f_line : h->subject, 64);
        break;
      }
      case 'n':
        put_bounded(&out, "\n");
        break;
      case 's':
        put_bounded(&out,
                    h->subject.empty() ? std::string("* No Subject *")
                    : decoded          ? header_to_utf8(h->subject.str())
                                       : h->subject.str(),
                    64, decoded);
        break;
      case '%':
        put_bounded(&out, "%");
        break;
      default:
        // An unknown escape is copied with its percent sign, so "%x" stays "%x".
        put_bounded(&out, std::string_view(p - 1, 2));
    }
  }
  return out;
}

}  // namespace

void expand_str(msg_rec* msg, char* text) {
  // A template of more than 200 bytes is left untouched, with its escapes unexpanded.
  if (!msg || !text || !*text || std::strlen(text) > 200 || !msg->header) return;
  // Names and subjects decoded, in the set of the text they go into; when they do not fit it,
  // the address and the subject as they stand in the header.
  std::string out = text_for_quoting(msg, expanded(msg, text, true));
  if (out.empty()) out = expanded(msg, text, false);
  // The result overwrites the template and may be much longer, so the caller's array needs room
  // for EXPAND_STR_LEN bytes, not just for the template.
  std::memcpy(text, out.c_str(), out.size() + 1);
}

int incl_in_reply(msg_rec* reply, addr_rec* addr) {
  if (!reply || !addr || !reply->header) return 0;
  msg_head* h = reply->header;
  // With "replyex" on, which is the default, the reply's own From address is kept out of its
  // recipients.
  if (b_getcfg_int(conf_name, "replyex", 1) && h->from && same_addr(h->from, addr)) return 0;
  std::string ex = b_getcfg_str(conf_name, "replyexand", "");
  size_t p = 0;
  while (p < ex.size()) {
    size_t e = ex.find_first_of(";:, ", p);
    if (e == std::string::npos) e = ex.size();
    // Separators in a row give empty entries, skipped by e > p. For "aa, bb" the entries start at
    // 0, 3 and 4: "aa", an empty one at the space, then "bb".
    if (e > p && strcasecmp(ex.substr(p, e - p).c_str(), addr->addr.c_str()) == 0) return 0;
    p = e + 1;
  }
  // An address already in one of the three lists is not added twice.
  if (in_list(h->to, addr) || in_list(h->cc, addr) || in_list(h->bcc, addr)) return 0;
  return 1;
}

// Returns the path of a temporary file holding the decoded text, or "" on failure. The caller owns
// that file and must unlink it, as insert_orig does on its way out.
std::string get_reply_text(msg_rec* orig) {
  if (!orig || !orig->has_op(&qu::message_ops::get_file) || !orig->get_file(orig)) return "";
  mime_part* part = get_any_text_part(orig);
  // Declared outside the `if` because `part` may point into it and is still used by
  // decode_mime_part below.
  qu::owned_part nested;
  if (!part) {
    nested = qu::nested_text_part(orig);
    part = nested.get();
  }
  if (!part) return "";
  std::string text;
  if (decode_mime_part(orig, part, &text) < 0) {
    display_msg(MSG_WARN, "reply", "Can not extract original text");
    return "";
  }
  const char* tmp = get_temp_file("reply");
  if (!tmp) {
    display_msg(MSG_WARN, "reply", "Can not extract original text");
    return "";
  }
  std::string path = tmp;
  // There is no O_CREAT: the file must already exist from get_temp_file. O_NOFOLLOW makes the open
  // fail if the path is a symbolic link.
  qu::unique_fd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
  if (!fd || !qu::write_all(fd.get(), text.data(), text.size())) {
    ::unlink(path.c_str());
    display_msg(MSG_WARN, "reply", "Can not extract original text");
    return "";
  }
  return path;
}

// Reads pieces of at most 254 bytes, so one long line may arrive in several; `column` and
// `line_start` carry over between them, and the prefix is written only where an output line
// begins.
bool write_quotation(FILE* in, FILE* out, bool indent) {
  // The sign of "editwrap" is ignored, and 0 turns wrapping off because the width must exceed the
  // prefix.
  long width = std::labs(b_getcfg_int(conf_name, "editwrap", 80));
  std::string prefix = quote_prefix();
  long pre = indent ? static_cast<long>(prefix.size()) : 0;
  // A width that leaves no room after the prefix cannot make progress: no wrapping then.
  bool wrap = width > pre;
  long column = 0;
  bool line_start = true;
  char buf[QUOTE_PIECE + 1];
  while (std::fgets(buf, sizeof buf, in)) {
    std::string_view piece(buf, std::strlen(buf));
    while (!piece.empty()) {
      if (indent && line_start) {
        std::fputs(prefix.c_str(), out);
        column = pre;
      }
      // With width 10 and prefix ">", "hello brave world" has 9 bytes of room after the prefix.
      // The last blank in "hello bra" is at 5, so ">hello" is written; the rest goes round again
      // and gives ">brave" and ">world".
      if (wrap && column + static_cast<long>(piece.size()) > width) {
        size_t room = static_cast<size_t>(width - column);
        std::string_view head = piece.substr(0, room);
        size_t blank = head.find_last_of(' ');
        // A word with no blank before the limit is cut at the limit itself.
        size_t cut = blank == std::string_view::npos ? room : blank;
        std::fwrite(piece.data(), 1, cut, out);
        std::fputc('\n', out);
        column = 0;
        line_start = true;
        piece.remove_prefix(blank == std::string_view::npos ? room : blank);
        size_t skip = piece.find_first_not_of(" \t");
        piece.remove_prefix(skip == std::string_view::npos ? piece.size() : skip);
        // The line feed just written already ends this line; writing the one left in the piece
        // would add an empty line.
        if (piece.empty() || piece[0] == '\n' || piece[0] == '\r') break;
        continue;
      }
      std::fwrite(piece.data(), 1, piece.size(), out);
      column += static_cast<long>(piece.size());
      if (piece.back() == '\n') {
        column = 0;
        line_start = true;
      } else {
        line_start = false;
      }
      break;
    }
  }
  return !std::ferror(in) && !std::ferror(out);
}

// Mode 1 puts the text between two ruled lines without a prefix, mode 0 writes the introduction
// and prefixes each line, and other values write the introduction with unprefixed text.
bool write_quoted_original(msg_rec* orig, FILE* src, FILE* out, int mode) {
  if (mode == 1) {
    std::fputs(kOrigFollows, out);
  } else {
    char intro[EXPAND_STR_LEN];
    snprintf(intro, sizeof intro, "%s", b_getcfg_str(conf_name, "replystr", "On %d %f wrote:%n"));
    expand_str(orig, intro);
    std::fputs(intro, out);
  }
  bool ok = write_quotation(src, out, mode == 0);
  if (mode == 1) std::fputs(kOrigEnd, out);
  return ok && !std::ferror(out);
}

int insert_orig(const char* textfile, msg_rec* orig, int mode, long offset) {
  if (!textfile || !orig) return -1;
  stream text(std::fopen(textfile, "r"));
  if (!text) {
    display_msg(MSG_WARN, "Can not open file", "%s", textfile);
    return -1;
  }
  std::string source = get_reply_text(orig);
  if (source.empty()) return -1;
  stream src(std::fopen(source.c_str(), "r"));
  if (!src) {
    display_msg(MSG_WARN, "reply", "Can not open %s", source.c_str());
    ::unlink(source.c_str());
    return -1;
  }
  qu::atomic_file out;
  if (!open_splice(&out, textfile)) {
    ::unlink(source.c_str());
    return -1;
  }
  // The order matters: the first and last calls share one read position in the text file, so the
  // quotation lands exactly between the two halves.
  bool ok = copy_up_to(text.fp, out.stream(), offset) &&
            write_quoted_original(orig, src.fp, out.stream(), mode) &&
            copy_rest(text.fp, out.stream());
  ::unlink(source.c_str());
  if (!ok) {
    display_msg(MSG_WARN, "update", errno == ENOSPC ? "DISK FULL!" : "Can not write %s",
                textfile);
    return -1;
  }
  return commit_splice(&out, textfile);
}

int add_file_to_msg(const char* textfile, const char* file, long offset) {
  if (!textfile || !file) return -1;
  struct stat st;
  if (stat(file, &st) != 0) {
    display_msg(MSG_WARN, "Can not access file", "%s", file);
    return -1;
  }
  if (st.st_size > INSERT_REFUSE) {
    display_msg(MSG_WARN, "Insert file", "File is too big, can not insert");
    return -1;
  }
  if (st.st_size > INSERT_ASK &&
      !display_msg(MSG_QUEST, "File is too big , use MIME to attach big files",
                   "Are you still want to insert it?"))
    return -1;
  stream in(std::fopen(file, "r"));
  if (!in) {
    display_msg(MSG_WARN, "Can not open file", "%s", file);
    return -1;
  }
  stream text(std::fopen(textfile, "r"));
  if (!text) {
    display_msg(MSG_WARN, "Can not open file", "%s", textfile);
    return -1;
  }
  qu::atomic_file out;
  if (!open_splice(&out, textfile)) return -1;
  FILE* o = out.stream();
  bool ok = copy_up_to(text.fp, o, offset);
  // A UTF-8 text keeps its characters; other 8-bit bytes are not text.
  bool utf8 = utf8_stream(in.fp);
  bool warned_binary = false;
  bool warned_long = false;
  long column = 0;
  char buf[127];
  size_t n;
  // One byte of the buffer is kept for the terminating zero, so a piece holds at most 126 bytes.
  while (ok && (n = std::fread(buf, 1, sizeof buf - 1, in.fp)) > 0) {
    buf[n] = '\0';
    if (text_graph(buf, n, utf8) && !warned_binary) {
      warned_binary = true;
      display_msg(MSG_WARN, "insert file", "This is not a text file\nand it could be inserted incorrectly");
    }
    std::string_view piece(buf, n);
    while (true) {
      size_t nl = piece.find('\n');
      long line = static_cast<long>(nl == std::string_view::npos ? piece.size() : nl);
      // Only the first line of a piece can be too long, as it continues from `column`; later ones
      // start at 0 and fit within 126 bytes. A line of 300 bytes comes out as 127, 127 and 46.
      if (column + line <= INSERT_LINE) break;
      if (!warned_long) {
        warned_long = true;
        display_msg(MSG_WARN, "insert file", "Some lines in this file are too long\nand will be splitted");
      }
      size_t take = static_cast<size_t>(INSERT_LINE - column);
      std::fwrite(piece.data(), 1, take, o);
      std::fputc('\n', o);
      column = 0;
      piece.remove_prefix(take);
    }
    std::fwrite(piece.data(), 1, piece.size(), o);
    size_t last = piece.rfind('\n');
    // Without a line feed the piece extends the current line; otherwise only the bytes after the
    // last one count, so "ab\ncde" leaves column at 3.
    column = last == std::string_view::npos ? column + static_cast<long>(piece.size())
                                            : static_cast<long>(piece.size() - last - 1);
    ok = !std::ferror(o);
  }
  ok = ok && !std::ferror(in.fp) && copy_rest(text.fp, o);
  if (!ok) {
    display_msg(MSG_WARN, "update", errno == ENOSPC ? "DISK FULL!" : "Can not write %s",
                textfile);
    return -1;
  }
  return commit_splice(&out, textfile);
}

field_rec* need_read_confirm(msg_rec* msg) {
  if (!msg || !msg->header) return nullptr;
  for (const char* name : {"X-Quenda-Return-To", "X-Chameleon-Return-To", "X-Confirm-Reading-To",
                           "Disposition-Notification-To"}) {
    // The first of these fields that is present settles the matter: if it is empty the result is
    // null, and later names are not tried.
    if (field_rec* f = find_field(msg, name)) return f->f_line.empty() ? nullptr : f;
  }
  return nullptr;
}

int is_automatic_mail(msg_rec* msg) {
  return qu::is_list_mail(msg) || qu::is_bulk_mail(msg) || qu::is_auto_submitted(msg);
}

// Gives 1 only for mail that is not automatic and asks for a receipt to a single address matching
// its From or Return-Path. Every other case gives 0.
int read_confirm_without_asking(msg_rec* msg) {
  field_rec* req = need_read_confirm(msg);
  if (!req || is_automatic_mail(msg)) return 0;
  addr_rec* to = get_address(req->f_line.c_str(), 0);
  // A request naming several addresses is never answered unasked, even if one of them is the
  // sender's.
  if (!to || to->next || to->addr.empty()) {
    discard_address(to);
    return 0;
  }
  // The header needs no check here, since need_read_confirm returns null without one.
  bool same = same_addr(to, msg->header->from);
  if (!same) {
    if (field_rec* rp = find_field(msg, "Return-Path")) {
      addr_rec* r = get_address(rp->f_line.c_str(), ADDR_SINGLE);
      same = same_addr(to, r);
      discard_address(r);
    }
  }
  discard_address(to);
  return same ? 1 : 0;
}
