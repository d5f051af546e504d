// Text of the folder and message list lines, their colours and status letters, the status line
// texts and the window title.
#include "app/lists.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "config/cfgfile.h"
#include "codec/charset.h"
#include "codec/encodings.h"
#include "store/address.h"

// Builds list lines by appending column after column to one string, each line opening with an "@C"
// colour code followed by blank-padded fields. Column widths are read from the configuration into
// the two shared structures below, and are clamped each time a line is built, so read_list_columns
// must run before the lines can follow the user's settings. Header text is decoded first and
// converted to the display character set only when it came out as UTF-8. The line builders return
// pointers into static buffers that the next call overwrites. The title code remembers the last
// total it was given, so that it reports changes only.
msg_columns show_msg;
fld_columns show_fld;

namespace {

// Widths come from the configuration file; keep them to what a list line can sensibly show.
int width(int w) { return std::clamp(w, 0, 255); }

// Measures with a first snprintf, then prints into a buffer of exactly that size. The arguments go
// through C varargs twice, so strings must be passed as c_str(). An error and an empty result both
// give an empty string.
template <typename... Args>
std::string format(const char* fmt, Args... args) {
  int n = snprintf(nullptr, 0, fmt, args...);
  if (n <= 0) return std::string();
  std::vector<char> buf(static_cast<size_t>(n) + 1);
  snprintf(buf.data(), buf.size(), fmt, args...);
  return std::string(buf.data(), static_cast<size_t>(n));
}

// The first field with that name wins, whatever its case; comparing sizes first keeps a longer
// name with the same beginning from matching. The result points into the field's own string, so it
// lasts only as long as that field is left unchanged.
const char* field_text(msg_rec* m, std::string_view name) {
  if (!m->header) return nullptr;
  for (field_rec* f = m->header->other_fields; f; f = f->next)
    if (f->f_name.size() == name.size() && strncasecmp(f->f_name.data(), name.data(), name.size()) == 0)
      return f->f_line.c_str();
  return nullptr;
}

// ---- pieces of a list line, appended to the line's one buffer --------------------------------------

// Like "%-*.*s": at most `prec` bytes of the text, padded with blanks to `width`.
void put_left(std::string& out, std::string_view text, size_t width, size_t prec) {
  // Counts bytes, not characters. With equal width and prec the column has a fixed size: "inbox"
  // in 11 gets six blanks, and a longer name is cut at 11.
  size_t n = std::min(text.size(), prec);
  out.append(text.data(), n);
  if (n < width) out.append(width - n, ' ');
}

// Like "%*s": the text, blanks before it up to `width`.
void put_right(std::string& out, std::string_view text, size_t width) {
  // Text longer than the width is appended whole, so a caller that needs a fixed column must cut
  // it first.
  if (text.size() < width) out.append(width - text.size(), ' ');
  out.append(text);
}

void put_color(std::string& out, int color) {
  out += "@C";
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, color);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

// The text as the list font shows it: decoded UTF-8 goes through `scratch`.
std::string_view in_list_font(const char* text, int charset, std::string& scratch) {
  // The range test must come before the table lookup, because callers start with charset -1 and it
  // may still be that after decoding. The returned view points at either `text` or `scratch`, so
  // both must outlive it.
  if (charset < 0 || charset >= MAX_CHARSETS ||
      supp_charsets[charset].charset_code != supp_charsets[CHARSET_UTF8].charset_code)
    return text;
  scratch = utf8_to_charset(text, get_utf8_display_code());
  return scratch;
}

// Decoded words come out in their own character set; the list font cannot show UTF-8, so
// that goes through the conversion the viewer uses (8-bit sets are shown as they are).
std::string for_list_font(std::string text, int charset) {
  if (charset < 0 || charset >= MAX_CHARSETS ||
      supp_charsets[charset].charset_code != supp_charsets[CHARSET_UTF8].charset_code)
    return text;
  return utf8_to_charset(text, get_utf8_display_code());
}

// The limit is in bytes and is applied after conversion, to the text as it will be shown.
std::string decoded_subject(msg_rec* m, size_t limit) {
  if (!m->header || m->header->subject.empty()) return std::string();
  int charset = -1;
  const char* d = rfc1522_decode(m->header->subject.c_str(), &charset);
  std::string s = for_list_font(d ? d : "", charset);
  if (s.size() > limit) s.resize(limit);
  return s;
}

// -1 stands for "no title given yet"; no real count equals it, so the first count is always
// reported as a change.
int last_total = -1;

}  // namespace

void read_list_columns() {
  // Values are stored as configured, even negative or huge ones; width() brings them into 0 to 255
  // where they are used.
  show_msg.statlen = b_getcfg_int(nullptr, "statlen", 2);
  show_msg.datelen = b_getcfg_int(nullptr, "datelen", 13);
  show_msg.sizelen = b_getcfg_int(nullptr, "sizelen", 5);
  show_msg.fromlen = b_getcfg_int(nullptr, "fromlen", 18);
  show_msg.subjlen = b_getcfg_int(nullptr, "subjlen", 100);
  show_fld.foldlen = b_getcfg_int(nullptr, "foldlen", 11);
  show_fld.fnumlen = b_getcfg_int(nullptr, "fnumlen", 4);
  show_fld.funrlen = b_getcfg_int(nullptr, "funrlen", 4);
}

// ---- folder list --------------------------------------------------------------------------------

int get_fld_color(folder_rec* folder) {
  if (!folder) return COL_BLACK;
  // A folder's own colour, anything but -1, beats all the status colours; after that the first
  // matching test decides, so a marked system folder is magenta, not red.
  if (folder->color != -1) return folder->color;
  if (folder->status & (FF_SEARCH | FF_MARKED | FF_TEMP_MARK)) return COL_MAGENTA;
  if (folder->status & FF_SYSTEM) return COL_RED;
  if (folder->status & F_IMAP) return COL_IMAP;
  return COL_BLACK;
}

const char* get_fld_line(folder_rec* folder) {
  static std::string line;
  if (!folder) return "";
  int color = folder == current_folder ? COL_CURRENT : get_fld_color(folder);
  int fl = width(show_fld.foldlen);
  // The name is cut to its column, but the numbers are not: with width 4, 12 gives two leading
  // blanks, while 12345 pushes the rest of the line to the right.
  line = format("@C%d %-*.*s%*d%*d", color, fl, fl, folder->sname.c_str(), width(show_fld.fnumlen),
                folder->num_msg, width(show_fld.funrlen), folder->unread_num);
  return line.c_str();
}

std::string fld_status_text(folder_rec* folder) {
  if (!folder) return std::string();
  std::string flags;
  if (folder->status & FF_READONLY) flags += " READ-ONLY";
  if (folder->status & FF_SYSTEM) flags += " SYSTEM";
  if (folder->status & FF_CACHED) flags += " CACHED";
  if (folder->status & FF_TRASH) flags += " TRASH";
  // Each flag brings a leading blank, and the first blank becomes the bracket: " SYSTEM TRASH"
  // turns into "(SYSTEM TRASH". The closing bracket is in the format strings below, so no flags at
  // all shows "()".
  if (flags.empty())
    flags = "(";
  else
    flags[0] = '(';
  const char* type = (folder->status & F_IMAP) ? "IMAP" : "MH";
  if (!folder->descr.empty())
    return format("%-.64s (%-.64s): Type: %s Flags: %s) Messages: %d Unread: %d",
                  folder->fold_path.c_str(), folder->descr.c_str(), type, flags.c_str(),
                  folder->num_msg, folder->unread_num);
  return format("%-.64s: Type: %s Flags: %s) Messages: %d Unread: %d", folder->fold_path.c_str(), type,
                flags.c_str(), folder->num_msg, folder->unread_num);
}

// ---- message list -------------------------------------------------------------------------------

bool msg_is_mime(msg_rec* msg) {
  const char* ct = msg ? field_text(msg, "Content-Type") : nullptr;
  // a short header keeps only the answer
  if (!ct) return msg && msg->header && msg->header->mime_type;
  while (*ct == ' ' || *ct == '\t') ++ct;
  // Ten matching characters guarantee that ct[10] is readable, if only as the terminator. Checking
  // it makes "text/plain; charset=x" plain, while "text/plainer" counts as MIME.
  if (strncasecmp(ct, "text/plain", 10) != 0) return true;
  char after = ct[10];
  return !(after == '\0' || after == ';' || after == ' ' || after == '\t');
}

// The order is the priority: an unread message stays red even when it is the current one.
int get_msg_color(msg_rec* msg) {
  if (!msg) return COL_BLACK;
  if (msg->flags & MF_UNREAD) return COL_RED;
  if (msg == current_message) return COL_CURRENT;
  if (msg->flags & MF_SEND_FAILED) return COL_MAGENTA;
  if (msg->flags & (MF_MARKED | MF_SEARCH_MARK)) return COL_TOMATO;
  return COL_BLACK;
}

// For the first letter later tests overwrite earlier ones: a locked, marked message shows '+', and
// with a pending move 'M'. `msg` must not be null.
std::string msg_status_letters(msg_rec* msg) {
  unsigned f = msg->flags;
  char first = ' ';
  if (f & MF_LOCKED)
    first = 'L';
  else if (f & MF_UNREAD)
    first = 'N';
  if (f & (MF_MARKED | MF_SEARCH_MARK)) first = '+';
  if (f & MF_MOVE)
    first = 'M';
  else if (f & MF_DELETE)
    first = 'D';

  // Here the first match wins instead, so '/' appears only when nothing above applies. The MIME
  // test comes after the flag tests because it has to search the header fields.
  char second = ' ';
  if (f & MF_ANSWERED)
    second = 'A';
  else if (f & MF_FORWARDED)
    second = 'F';
  else if (f & (MF_PGP_SIGNED | MF_PGP_ENCRYPTED))
    second = 'P';
  else if (f & MF_URGENT)
    second = '!';
  else if (msg_is_mime(msg))
    second = 'M';
  else if (f & MF_REMOTE_BODY)
    second = '/';
  return std::string{first, second};
}

const char* get_msg_line(msg_rec* msg) {
  static std::string line, sender_scratch, converted_scratch, subject_scratch;
  if (!msg || !msg->header) return "";
  size_t statlen = static_cast<size_t>(width(show_msg.statlen));
  size_t datelen = static_cast<size_t>(width(show_msg.datelen));
  size_t sizelen = static_cast<size_t>(width(show_msg.sizelen));
  size_t fromlen = static_cast<size_t>(width(show_msg.fromlen));
  size_t subjlen = static_cast<size_t>(width(show_msg.subjlen));

  line.clear();
  put_color(line, get_msg_color(msg));
  if (msg->flags & MF_THREADED) line.append(static_cast<size_t>(std::clamp(msg->ref_level, 0, 255)), ' ');
  std::string status = statlen ? msg_status_letters(msg) : std::string();
  // A width of 1 keeps only the first letter; a width above 2 puts blanks in front.
  put_right(line, std::string_view(status).substr(0, statlen), statlen);
  line += ' ';

  char date[32] = "";
  if (datelen) {
    time_t t = msg->header->snt_time;
    struct tm tm;
    // The month is checked because it indexes the name table below; if the conversion fails, the
    // date stays empty and the column is filled with blanks.
    if (localtime_r(&t, &tm) && tm.tm_mon >= 0 && tm.tm_mon < 12) {
      // "%h-%d %H:%M " of the C time locale (the program sets only the character type),
      // written here: strftime was a tenth of the list's formatting
      static constexpr char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
      auto two = [](char* p, int v) {
        p[0] = static_cast<char>('0' + v / 10 % 10);
        p[1] = static_cast<char>('0' + v % 10);
      };
      // Three letters per month: tm_mon 4 starts at offset 12, "May". The whole text, such as
      // "May-07 09:05 ", is 13 characters, which is the default datelen.
      std::memcpy(date, months + 3 * tm.tm_mon, 3);
      date[3] = '-';
      two(date + 4, tm.tm_mday);
      date[6] = ' ';
      two(date + 7, tm.tm_hour);
      date[9] = ':';
      two(date + 10, tm.tm_min);
      date[12] = ' ';
      date[13] = '\0';
    }
  }
  put_left(line, date, datelen, datelen);

  char size[32];
  size_t size_n = 0;
  if (sizelen) {
    unsigned long len = msg->msg_len;
    // The body is still on the server, so the size comes from the Content-Length field, or is 0
    // without one.
    if (msg->flags & MF_REMOTE_BODY) {
      const char* cl = field_text(msg, "Content-Length");
      len = cl ? strtoul(cl, nullptr, 10) : 0;
    }
    // Two bytes are held back for the 'K' and the blank. 9999 shows as "9999 ", while 12345 is
    // divided by 1024 and shows as "12K ".
    auto r = std::to_chars(size, size + sizeof size - 2, len > 9999 ? len / 1024 : len);
    size_n = static_cast<size_t>(r.ptr - size);
    if (len > 9999) size[size_n++] = 'K';
    size[size_n++] = ' ';
  }
  put_left(line, std::string_view(size, size_n), sizelen, sizelen);

  // In the sent folder the recipient is shown in place of the sender.
  addr_rec* who = (current_folder && current_folder == sentm) ? msg->header->to : msg->header->from;
  std::string_view sender = get_short_addr_line(who);
  if (who && (!who->name.empty() || !who->comment.empty())) {
    const std::string& raw = who->name.empty() ? who->comment : who->name;
    // "=?" opens an encoded word; names without it skip the decoding.
    if (raw.find("=?") != std::string::npos) {
      // The decoder's buffer is shared: keep the text before asking for its character set.
      sender_scratch.assign(sender);
      int charset = -1;
      // Called only for the character set it reports; the text shown is the copy made above.
      rfc1522_decode(raw.c_str(), &charset);
      sender = in_list_font(sender_scratch.c_str(), charset, converted_scratch);
    }
  }
  put_left(line, sender, fromlen, fromlen);
  line += ' ';

  if (!msg->header->subject.empty()) {
    int charset = -1;
    const char* d = rfc1522_decode(msg->header->subject.c_str(), &charset);
    std::string_view subject = in_list_font(d ? d : "", charset, subject_scratch);
    // The last column, so it is not padded; it is cut at subjlen or 127 bytes, whichever is
    // smaller.
    put_left(line, subject.substr(0, std::min<size_t>(127, subjlen)), 0, subjlen);
  }
  return line.c_str();
}

std::string msg_status_text(msg_rec* msg) {
  if (!msg || !msg->header) return std::string();
  std::string subject = decoded_subject(msg, 127);
  int charset = -1;
  std::string from =
      msg->header->from ? get_charset_addr_line(nullptr, msg->header->from, &charset) : "";
  from = for_list_font(from, charset);
  // The placeholder also appears when a subject decodes to nothing.
  return format("From: %.64s Subject: %.114s", from.c_str(),
                subject.empty() ? "* No Subject *" : subject.c_str());
}

// ---- title --------------------------------------------------------------------------------------

title_change next_title(int total) {
  title_change c;
  if (total == last_total) return c;
  c.changed = true;
  if (total == 0) {
    c.title = "Quenda";
    c.icon = 0;
  } else {
    c.title = format("%d unread", total);
    // The icon is set to 1 only on going from zero to some unread mail; going from 3 to 5 changes
    // just the title.
    if (last_total == 0) c.icon = 1;
  }
  last_total = total;
  return c;
}

// Makes the next call to next_title report a change even if the total is the same as before.
void reset_title_state() { last_total = -1; }
