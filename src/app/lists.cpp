// Text of the folder and message list lines, their colours and status letters, the status line
// texts and the window title.
#include "app/lists.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "config/cfgfile.h"
#include "codec/charset.h"
#include "codec/encodings.h"
#include "store/address.h"

msg_columns show_msg;
fld_columns show_fld;

namespace {

// Widths come from the configuration file; keep them to what a list line can sensibly show.
int width(int w) { return std::clamp(w, 0, 255); }

template <typename... Args>
std::string format(const char* fmt, Args... args) {
  int n = snprintf(nullptr, 0, fmt, args...);
  if (n <= 0) return std::string();
  std::vector<char> buf(static_cast<size_t>(n) + 1);
  snprintf(buf.data(), buf.size(), fmt, args...);
  return std::string(buf.data(), static_cast<size_t>(n));
}

const char* field_text(msg_rec* m, const char* name) {
  if (!m->header) return nullptr;
  for (field_rec* f = m->header->other_fields; f; f = f->next)
    if (strcasecmp(f->f_name.c_str(), name) == 0) return f->f_line.c_str();
  return nullptr;
}

// Decoded words come out in their own character set; the list font cannot show UTF-8, so
// that goes through the conversion the viewer uses (8-bit sets are shown as they are).
std::string for_list_font(std::string text, int charset) {
  if (charset < 0 || charset >= MAX_CHARSETS ||
      supp_charsets[charset].charset_code != supp_charsets[CHARSET_UTF8].charset_code)
    return text;
  return utf8_to_charset(text, get_utf8_display_code());
}

std::string decoded_subject(msg_rec* m, size_t limit) {
  if (!m->header || m->header->subject.empty()) return std::string();
  int charset = -1;
  const char* d = rfc1522_decode(m->header->subject.c_str(), &charset);
  std::string s = for_list_font(d ? d : "", charset);
  if (s.size() > limit) s.resize(limit);
  return s;
}

std::string short_sender(addr_rec* a) {
  std::string s = get_short_addr_line(a);
  if (!a || (a->name.empty() && a->comment.empty())) return s;
  int charset = -1;
  rfc1522_decode((a->name.empty() ? a->comment : a->name).c_str(), &charset);
  return for_list_font(s, charset);
}

int last_total = -1;

}  // namespace

void read_list_columns() {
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
  if (!ct) return false;
  while (*ct == ' ' || *ct == '\t') ++ct;
  if (strncasecmp(ct, "text/plain", 10) != 0) return true;
  char after = ct[10];
  return !(after == '\0' || after == ';' || after == ' ' || after == '\t');
}

int get_msg_color(msg_rec* msg) {
  if (!msg) return COL_BLACK;
  if (msg->flags & MF_UNREAD) return COL_RED;
  if (msg == current_message) return COL_CURRENT;
  if (msg->flags & MF_SEND_FAILED) return COL_MAGENTA;
  if (msg->flags & (MF_MARKED | MF_SEARCH_MARK)) return COL_TOMATO;
  return COL_BLACK;
}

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
  static std::string line;
  if (!msg || !msg->header) return "";
  int statlen = width(show_msg.statlen), datelen = width(show_msg.datelen);
  int sizelen = width(show_msg.sizelen), fromlen = width(show_msg.fromlen);
  int subjlen = width(show_msg.subjlen);

  std::string status = statlen ? msg_status_letters(msg) : std::string();
  if (status.size() > static_cast<size_t>(statlen)) status.resize(static_cast<size_t>(statlen));

  char date[32] = "";
  if (datelen) {
    time_t t = msg->header->snt_time;
    struct tm tm;
    if (localtime_r(&t, &tm)) strftime(date, 16, "%h-%d %H:%M ", &tm);
  }

  std::string size;
  if (sizelen) {
    unsigned long len = msg->msg_len;
    if (msg->flags & MF_REMOTE_BODY) {
      const char* cl = field_text(msg, "Content-Length");
      len = cl ? strtoul(cl, nullptr, 10) : 0;
    }
    size = len > 9999 ? format("%luK ", len / 1024) : format("%lu ", len);
  }

  addr_rec* who = (current_folder && current_folder == sentm) ? msg->header->to : msg->header->from;
  std::string sender = short_sender(who);
  std::string subject = decoded_subject(msg, 127);

  int color = get_msg_color(msg);
  if (msg->flags & MF_THREADED) {
    int indent = std::clamp(msg->ref_level, 0, 255);
    line = format("@C%d%*.*s%*s %-*.*s%-*.*s%-*.*s %.*s", color, indent, indent, "", statlen,
                  status.c_str(), datelen, datelen, date, sizelen, sizelen, size.c_str(), fromlen,
                  fromlen, sender.c_str(), subjlen, subject.c_str());
  } else {
    line = format("@C%d%*s %-*.*s%-*.*s%-*.*s %.*s", color, statlen, status.c_str(), datelen, datelen,
                  date, sizelen, sizelen, size.c_str(), fromlen, fromlen, sender.c_str(), subjlen,
                  subject.c_str());
  }
  return line.c_str();
}

std::string msg_status_text(msg_rec* msg) {
  if (!msg || !msg->header) return std::string();
  std::string subject = decoded_subject(msg, 127);
  std::string from = get_full_addr_line(msg->header->from);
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
    if (last_total == 0) c.icon = 1;
  }
  last_total = total;
  return c;
}

void reset_title_state() { last_total = -1; }
