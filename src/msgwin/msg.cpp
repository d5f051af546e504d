// The message window table and what a viewer does with the message it shows: field texts,
// reading state, stepping, deleting, moving, and writing the message to files.
#include "msgwin/msg.h"
#include "msgwin/answer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "config/identity.h"
#include "base/fileutil.h"
#include "base/report.h"
#include "base/window_port.h"
#include "config/cfgfile.h"
#include "codec/charset.h"
#include "codec/encodings.h"
#include "store/address.h"
#include "store/fmail.h"
#include "store/header.h"
#include "store/mbox_quote.h"

// Keeps the table of message windows and does the display-free work on the message each one holds.
// A slot that is not null is a window, and its msg may be null for a while, because deleting,
// moving and closing detach the record before a folder can free it. While a message is shown it
// carries MF_LOCKED: mark_viewed sets the flag, leave_message clears it, and delete or move pass
// it on to the message shown next. Redrawing goes through the window port, and the main list's
// order comes from the installed hooks. Text for the screen is collected by view_text, while the
// file writers at the end work from the message's own print and get_file slots.
msg_window* mf_arr[MAX_MSG_WINDOWS] = {};
int mf_x = 800;
int mf_y = 600;

namespace qu {

msgwin_host& msgwin_hooks() {
  static msgwin_host host;
  return host;
}

namespace {

void redraw_msg_line(msg_rec* msg) { port().redraw_msg(msg); }
void redraw_folder_line(folder_rec* f) {
  if (f) port().redraw_folder_line(f);
}
void redraw_folder(folder_rec* f) {
  if (f) port().redraw_folder(f);
}
void refresh_title() { port().update_title(); }

// The first message after `msg` in its folder's list that no window holds.
msg_rec* unlocked_successor(msg_rec* msg) {
  // Looks forward only, so the last message has no successor even when earlier ones are free. It
  // reads msg->next and must therefore run before the message leaves its folder.
  for (msg_rec* m = msg->next; m; m = m->next)
    if (!(m->flags & MF_LOCKED)) return m;
  return nullptr;
}

bool in_folder_list(folder_rec* f, msg_rec* msg) {
  if (!f) return false;
  for (msg_rec* m = f->messages; m; m = m->next)
    if (m == msg) return true;
  return false;
}

}  // namespace

// ---- the window table ----------------------------------------------------------------------------

void read_msgform_size() {
  const char* s = b_getcfg_str(conf_name, "msgformsize", "800 600");
  int x = 0, y = 0;
  // Both numbers are accepted or neither is: "50 600" fails the lower bound and gives 800 x 600,
  // not 50 or 100 x 600.
  if (s && std::sscanf(s, "%d %d", &x, &y) == 2 && x >= 100 && y >= 100 && x <= 10000 &&
      y <= 10000) {
    mf_x = x;
    mf_y = y;
  } else {
    mf_x = 800;
    mf_y = 600;
  }
}

void save_msgform_size() {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d %d", mf_x, mf_y);
  b_putcfg_str(conf_name, "msgformsize", buf);
}

int find_msg_window(msg_rec* msg) {
  // A window whose message was just deleted has a null msg, so a null argument would otherwise
  // match it.
  if (!msg) return -1;
  for (int i = 0; i < MAX_MSG_WINDOWS; ++i)
    if (mf_arr[i] && mf_arr[i]->msg == msg) return i;
  return -1;
}

int free_msg_slot() {
  for (int i = 0; i < MAX_MSG_WINDOWS; ++i)
    if (!mf_arr[i]) return i;
  return -1;
}

int reusable_viewer() {
  // A busy viewer is passed over because something still depends on the message it shows.
  for (int i = 0; i < MAX_MSG_WINDOWS; ++i)
    if (mf_arr[i] && (mf_arr[i]->mode & MW_VIEW) && !(mf_arr[i]->mode & MW_BUSY)) return i;
  return -1;
}

// ---- the fields at the top -----------------------------------------------------------------------

viewer_fields get_viewer_fields(msg_rec* msg) {
  viewer_fields v;
  // Set before the early return, so that a message without a header still gets a usable title.
  v.title = "*No Subject*";
  if (!msg || !msg->header) return v;
  msg_head* h = msg->header;
  get_charset_addr_line(nullptr, h->from, &v.from_charset);  // the set for the field's font
  v.from = addr_line_utf8(nullptr, h->from);
  if (h->sender) v.sender = addr_line_utf8(nullptr, h->sender);
  // The Date field is shown as written. X-RDate comes next, and only when both are absent is the
  // stored sending time formatted, in local time.
  if (field_rec* f = find_field(msg, "Date")) {
    v.date = f->f_line;
  } else if (field_rec* r = find_field(msg, "X-RDate")) {
    v.date = r->f_line;
  } else if (h->snt_time > 0) {
    char buf[128];
    struct tm tmv;
    time_t t = h->snt_time;
    if (localtime_r(&t, &tmv) && std::strftime(buf, sizeof buf, "%c", &tmv) > 0) v.date = buf;
  }
  if (!h->subject.empty()) {
    rfc1522_decode(h->subject.c_str(), &v.subject_charset);
    v.subject = header_to_utf8(h->subject.str());
    if (v.subject.size() > static_cast<size_t>(VIEW_SUBJECT_LEN)) {
      // not inside a character
      size_t n = VIEW_SUBJECT_LEN;
      while (n > 0 && (static_cast<unsigned char>(v.subject[n]) & 0xC0) == 0x80) --n;
      // n is the first byte dropped. The loop above steps back while that byte continues a UTF-8
      // character: with a three-byte character at 997 to 999, byte 998 is a continuation, so n
      // becomes 997 and the whole character goes.
      v.subject.resize(n);
    }
    // An encoded word may decode to control characters; a title must stay one line.
    for (char& c : v.subject)
      if (static_cast<unsigned char>(c) < 32) c = ' ';
    if (!v.subject.empty()) v.title = v.subject;
  }
  return v;
}

std::vector<std::string> recipient_lines(msg_rec* msg, int* charset) {
  std::vector<std::string> out;
  int cs = -1;
  if (msg && msg->header) {
    struct {
      addr_rec* chain;
      const char* prefix;
    } groups[] = {{msg->header->to, "To: "}, {msg->header->cc, "Cc: "}, {msg->header->bcc, "Bcc:"}};
    for (auto& g : groups)
      for (addr_rec* a = g.chain; a; a = a->next) {
        // Asked again for each address until one names a character set; after that the first
        // answer stands for the whole list.
        if (cs < 0) get_charset_addr_line(g.prefix, a, &cs);
        out.push_back(addr_line_utf8(g.prefix, a));
      }
  }
  if (charset) *charset = cs;
  return out;
}

// ---- the text ------------------------------------------------------------------------------------

quote_style read_quote_style() {
  quote_style q;
  q.markincl = b_getcfg_int(conf_name, "markincl", 0);
  q.headcolor = b_getcfg_int(conf_name, "headcolor", 4);
  const char* p = b_getcfg_str(conf_name, "prefix", ">");
  q.prefix = p ? p : "";
  // Bounds what the configuration can supply. An empty prefix is allowed and leaves only the fixed
  // quote characters to be tested.
  if (q.prefix.size() > 16) q.prefix.resize(16);
  return q;
}

bool is_quoted_line(const std::string& line, const std::string& prefix) {
  if (!prefix.empty() && line.compare(0, prefix.size(), prefix) == 0) return true;
  size_t i = 0;
  // One blank or tab is skipped and no more: " > x" counts as quoted, "  > x" does not.
  if (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i < line.size() && (line[i] == ':' || line[i] == '>' || line[i] == '|');
}

void view_text::add_header_line(const std::string& line) {
  lines_.push_back({line, style_.headcolor});
}

void view_text::new_line(const std::string& s) {
  int color = 0;
  // A markincl of 0 turns the marking off, and the line keeps colour 0, the window's own.
  if (style_.markincl && is_quoted_line(s, style_.prefix)) color = style_.markincl;
  lines_.push_back({s, color});
}

void view_text::cut_short() {
  // The flag makes the warning appear once per text, and it also makes add_decoded and add_flushed
  // refuse whatever comes later.
  if (too_big_) return;
  too_big_ = true;
  display_msg(MSG_WARN, "view",
              "Quenda can not show the whole message since it's too big\nuse external viewer.");
}

bool view_text::add_decoded(const char* data, size_t len) {
  if (too_big_) return false;
  size_t pos = 0;
  while (pos < len) {
    const void* nl = std::memchr(data + pos, '\n', len - pos);
    size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data) : len;
    size_t seg = end - pos;
    // Counts pieces, not finished lines: a line arriving in two pieces uses two of the 4096.
    // Newlines are not counted as characters. The piece that would pass a limit is dropped whole,
    // while those before it in the same call stay.
    if (segments_ + 1 > VIEW_MAX_LINES || chars_ + static_cast<long>(seg) > VIEW_MAX_CHARS) {
      cut_short();
      return false;
    }
    ++segments_;
    chars_ += static_cast<long>(seg);
    std::string s(data + pos, seg);
    // Continues the line the previous piece left open: "ab\ncd" followed by "ef\n" gives "ab" and
    // "cdef". The colour was chosen from the first piece and is not looked at again. The
    // comparison with body_start_ keeps body text from being joined to the last header line.
    if (open_ && static_cast<int>(lines_.size()) > body_start_) {
      lines_.back().text += s;
    } else {
      new_line(s);
    }
    open_ = !nl;
    pos = nl ? end + 1 : len;
  }
  return true;
}

void view_text::add_flushed(const char* data, size_t len) {
  if (too_big_ || !data || len <= 1) return;
  // Starts a line of its own even when the previous one is still open, and does not count towards
  // the limits.
  new_line(std::string(data, len));
  open_ = false;
}

// ---- reading and leaving -------------------------------------------------------------------------

void mark_viewed(msg_rec* msg) {
  if (!msg) return;
  if (msg->flags & MF_UNREAD) {
    msg->flags &= ~MF_UNREAD;
    // The count is lowered only for a message really in the folder's list, and not below zero. The
    // unread flag is cleared first, so showing the message again does not count it twice.
    if (msg->folder && in_folder_list(msg->folder, msg) && msg->folder->unread_num > 0)
      msg->folder->unread_num--;
    // The read state goes to the file at once (in place: the status digits and the time
    // stamps), so that it survives whatever happens to the window.
    if (msg->has_op(&qu::message_ops::update)) msg->update(msg);
    refresh_title();
  }
  msg->flags |= MF_LOCKED;
  redraw_msg_line(msg);
  redraw_folder_line(msg->folder);
}

void leave_message(msg_rec* msg) {
  if (!msg) return;
  msg->flags &= ~MF_LOCKED;
  if (msg->has_op(&qu::message_ops::free_text)) msg->free_text(msg);
  if (msg->has_op(&qu::message_ops::update)) msg->update(msg);
  redraw_msg_line(msg);
}

msg_rec* find_step(msg_rec* msg, int which) {
  if (!msg) return nullptr;
  msgwin_host& h = msgwin_hooks();
  switch (which) {
    case STEP_PREV_UNREAD:
      // The first argument of the hooks is unread_only: 1 skips messages already read, 0 takes the
      // neighbour whatever its state.
      return h.prev_msg ? h.prev_msg(1, msg) : nullptr;
    case STEP_PREV:
      return h.prev_msg ? h.prev_msg(0, msg) : nullptr;
    case STEP_NEXT:
      return h.next_msg ? h.next_msg(0, msg) : nullptr;
    case STEP_NEXT_UNREAD:
      return h.next_msg ? h.next_msg(1, msg) : nullptr;
    default:
      return nullptr;
  }
}

msg_rec* viewer_delete(int i) {
  if (i < 0 || i >= MAX_MSG_WINDOWS || !mf_arr[i] || !mf_arr[i]->msg) return nullptr;
  msg_window* w = mf_arr[i];
  msg_rec* msg = w->msg;
  msg->flags &= ~MF_LOCKED;
  // The record may be freed by what follows: the window lets go of it first.
  w->msg = nullptr;
  if (msg->flags & MF_TEMPORARY) {
    if (trash && trash->move && trash->move(msg, trash) == 0) redraw_folder(trash);
    return nullptr;
  }
  msg_rec* next = nullptr;
  if (msgwin_hooks().delete_msg) {
    next = msgwin_hooks().delete_msg(msg);
  } else {
    // The folder and the successor are fetched before mdelete, since the record may be gone
    // afterwards.
    folder_rec* f = msg->folder;
    next = unlocked_successor(msg);
    // A non-zero result means the message is still there, so it is returned as its own successor.
    // Below, it is then locked again and given back to the window.
    if (msg->has_op(&qu::message_ops::mdelete) && msg->mdelete(msg) != 0) next = msg;
    redraw_folder(trash);
    redraw_folder(f);
  }
  if (next) next->flags |= MF_LOCKED;
  if (next == msg) w->msg = msg;  // not deleted: the window keeps it
  return next;
}

msg_rec* viewer_move(int i, folder_rec* folder) {
  if (i < 0 || i >= MAX_MSG_WINDOWS || !mf_arr[i] || !mf_arr[i]->msg) return nullptr;
  msg_window* w = mf_arr[i];
  msg_rec* msg = w->msg;
  // Moving to the folder it is already in changes nothing: the message stays locked and in its
  // window.
  if (!folder || folder == msg->folder) return msg;
  msg->flags &= ~MF_LOCKED;
  w->msg = nullptr;
  msg_rec* next = nullptr;
  if (msgwin_hooks().move_message) {
    // As with deletion, a hook that returns msg itself makes the window keep it.
    next = msgwin_hooks().move_message(msg, folder);
  } else {
    folder_rec* from = msg->folder;
    next = unlocked_successor(msg);
    if (!folder->move || folder->move(msg, folder) != 0) {
      next = msg;  // not moved: the window keeps it
    } else {
      redraw_folder(from);
      redraw_folder(folder);
      // Redraws the title only when the trash is the source or the destination.
      if ((from && (from->status & FF_TRASH)) || (folder->status & FF_TRASH)) refresh_title();
    }
  }
  if (next) next->flags |= MF_LOCKED;
  if (next == msg) w->msg = msg;
  return next;
}

void release_window_msg(int i) {
  if (i < 0 || i >= MAX_MSG_WINDOWS || !mf_arr[i]) return;
  msg_window* w = mf_arr[i];
  msg_rec* msg = w->msg;
  // Detached first, so that the table no longer points to a record that the steps below may free.
  w->msg = nullptr;
  if (!msg) return;
  release_reply_link(msg);
  // Must come before the deletion or move, because it still uses the record: it unlocks it, frees
  // its text and writes its status.
  leave_message(msg);
  // The flags are tried in this order, and one action at most is taken: a temporary message is
  // removed for good, even if MF_DELETE is set as well, and MF_MOVE sends a message to the drafts
  // only when neither of the others is set.
  if (msg->flags & MF_TEMPORARY) {
    msg->flags &= ~MF_TEMPORARY;
    msg->flags |= MF_DELETE_PERMANENT;
    if (msg->has_op(&qu::message_ops::mdelete)) msg->mdelete(msg);
  } else if (msg->flags & MF_DELETE) {
    // Deleted while shown: it goes the ordinary way, to the trash unless its folder keeps none.
    folder_rec* f = msg->folder;
    if (msg->has_op(&qu::message_ops::mdelete)) msg->mdelete(msg);
    redraw_folder(trash);
    redraw_folder(f);
  } else if ((msg->flags & MF_MOVE) && draft && draft->move) {
    folder_rec* from = msg->folder;
    if (draft->move(msg, draft) == 0) {
      redraw_folder(from);
      redraw_folder(draft);
    }
  }
}

// ---- writing ------------------------------------------------------------------------------------

std::string mbox_separator(msg_rec* msg) {
  std::string addr = "unknown";
  time_t t = 0;
  if (msg && msg->header) {
    if (msg->header->from) addr = get_addr_addr(msg->header->from);
    // The time received is preferred, then the time sent; if neither is positive, the current time
    // is used.
    t = msg->header->rcv_time ? msg->header->rcv_time : msg->header->snt_time;
  }
  if (t <= 0) t = std::time(nullptr);
  char date[64];
  if (!ctime_r(&t, date)) std::strcpy(date, "Thu Jan  1 00:00:00 1970\n");
  // An address with blanks would make the separator unreadable for mbox readers.
  for (char& c : addr)
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = '_';
  // No newline is added here because the text from ctime_r already ends with one.
  return "From " + addr + "  " + date;
}

int print_message_mbox(msg_rec* msg, FILE* fp, int send) {
  if (!msg || !fp || !msg->has_op(&qu::message_ops::print)) return -1;
  char* buf = nullptr;
  size_t size = 0;
  // The message is printed into memory first, so a print slot that fails leaves nothing in fp, not
  // even a separator.
  FILE* mem = open_memstream(&buf, &size);
  if (!mem) return -1;
  int r = msg->print(msg, mem, send);
  // buf and size are dependable only after the stream is flushed or closed, so this must precede
  // any use of them. The buffer then has to be freed on each path.
  if (std::fclose(mem) != 0) r = -1;
  if (r != 0) {
    std::free(buf);
    return -1;
  }
  std::string sep = mbox_separator(msg);
  std::fputs(sep.c_str(), fp);
  // A line beginning with "From " would be taken for the start of the next message, so it is
  // quoted: in the body, and in the header too (a field named "From " with a blank). Lines
  // already quoted get one more '>', so that import gives every line back as it was.
  size_t pos = 0;
  std::string out;
  while (pos < size) {
    const char* nl = static_cast<const char*>(std::memchr(buf + pos, '\n', size - pos));
    size_t end = nl ? static_cast<size_t>(nl - buf) : size;
    out.clear();
    qu::mbox_quote_line(std::string_view(buf + pos, end - pos), &out);
    // Each line gets its newline back, and a last line without one gains it. In that case end
    // equals size, pos becomes size + 1 and the loop ends.
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), fp);
    pos = end + 1;
  }
  std::free(buf);
  std::fputc('\n', fp);
  return std::ferror(fp) ? -1 : 0;
}

int append_message_to_file(msg_rec* msg, const char* path) {
  if (!msg || !path || !*path) return -1;
  unique_fd fd(::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) {
    display_msg(MSG_WARN, "add", "Can not open %s", path);
    return -1;
  }
  FILE* fp = ::fdopen(fd.get(), "a");
  if (!fp) {
    display_msg(MSG_WARN, "add", "Can not open %s", path);
    return -1;
  }
  // From here the stream owns the descriptor and fclose closes it. Without the release it would be
  // closed twice; released before fdopen, it would leak when fdopen fails.
  fd.release();
  int r = print_message_mbox(msg, fp, 0);
  // Buffered output can fail as late as here, so flushing, syncing and closing are each checked
  // before success is returned. The stream is closed even after an earlier error.
  if (std::fflush(fp) != 0 || ::fsync(fileno(fp)) != 0) r = -1;
  if (std::fclose(fp) != 0) r = -1;
  if (r != 0) display_msg(MSG_WARN, "add", "Can not write to %s", path);
  return r;
}

int save_message_to_file(msg_rec* msg, const char* path) {
  if (!msg || !path || !*path) return -1;
  // Brings the file's status up to date before it is copied.
  if (msg->has_op(&qu::message_ops::update)) msg->update(msg);
  const char* src = msg->has_op(&qu::message_ops::get_file) ? msg->get_file(msg) : nullptr;
  struct stat st;
  if (!src || ::stat(src, &st) != 0) {
    display_msg(MSG_WARN, "stat", "Failed to stat %s", src ? src : "message");
    return -1;
  }
  unique_fd in(::open(src, O_RDONLY | O_CLOEXEC));
  atomic_file out;
  if (!in || !out.open(path)) {
    display_msg(MSG_WARN, "copy", "Failed to copy");
    return -1;
  }
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    // A read error and a short write end the same way: the partial output is discarded, and path
    // is not replaced, since that happens only in commit.
    if (n < 0 || (n > 0 && std::fwrite(buf, 1, static_cast<size_t>(n), out.stream()) !=
                               static_cast<size_t>(n))) {
      out.discard();
      display_msg(MSG_WARN, "copy", "Failed to copy");
      return -1;
    }
    if (n == 0) break;
  }
  if (!out.commit()) {
    display_msg(MSG_WARN, "copy", "Failed to copy");
    return -1;
  }
  return 0;
}

}  // namespace qu
