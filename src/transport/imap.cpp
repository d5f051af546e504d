// The IMAP4 protocol engine: tags, sending commands (with literals after the server's
// go-ahead), reading and dispatching responses, response codes, capabilities, logging in,
// keeping the connection alive and opening it again after a break.
#include "transport/imap.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/evloop.h"
#include "base/report.h"
#include "config/cfgfile.h"
#include "store/folders.h"
#include "transport/connect.h"
#include "transport/imap_private.h"
#include "transport/login.h"

// Commands reach the server through imap_command_args, which sends the first piece of the line and
// leaves the later pieces in g_pending, or through the separate LOGIN sender. Both then enter
// read_responses, which picks a handler for each line from the imap_responces table and lets it
// update the shared state (ifold, icap, search_res, istate) until the line with the command's own
// tag arrives. rcommand is nonzero while responses are read, and a further command is refused
// then, so code that reopens the connection clears it first. A lost connection is rebuilt by
// imap_reconnect from the saved istate and ifold, but the interrupted command is not sent again.
int imapsock = -1;
// As the code here uses it: 0 no session, 1 connected but not logged in, 2 logged in, 3 a folder
// is selected, 4 the server said BYE or a reconnection is under way. In state 4 only the greeting
// can be read; sending a command fails.
int istate = 0;
unsigned icap = 0;
folder_rec* ifold = nullptr;
msg_rec* imsg = nullptr;
folder_rec* iinbox = nullptr;
folder_rec* itrash = nullptr;
std::vector<long> search_res;
// The command whose responses are being read, option bits included, or 0. Each way out of
// read_responses must leave it 0, or later commands are refused as still in progress.
int rcommand = 0;
int ntag = 0;

namespace qu {
// The static inside the function is built on the first call, so it is ready even for code that
// runs during static initialization, and all callers share the one instance.
imap_hooks_t& imap_hooks() {
  static imap_hooks_t h;
  return h;
}
}  // namespace qu

namespace qu::imap {

long status_uidnext = -1;
std::string imap_h;

namespace {

// Indexed by the command number, so the order must follow the ICOM_ values. The number is taken
// with the mask 0x1f, which leaves room for values up to 31; the bits above it carry options.
constexpr const char* command_names[ICOM_LAST + 1] = {
    "",       "CAPABILITY", "NOOP",      "LOGOUT",      "AUTHENTICATE", "LOGIN",  "SELECT",
    "EXAMINE", "CREATE",    "DELETE",    "RENAME",      "SUBSCRIBE",    "UNSUBSCRIBE",
    "LIST",   "LSUB",       "STATUS",    "APPEND",      "CHECK",        "CLOSE",  "EXPUNGE",
    "SEARCH", "FETCH",      "STORE",     "COPY",        "UID SEARCH",   "UID COPY",
    "UID FETCH", "UID STORE", "STARTTLS"};

int g_options = 0;           // option bits of the command being read
bool g_skipping = false;     // after an unknown response: skip to the tagged line
std::string g_completion;    // text of the last tagged completion
long g_keepalive = 0;        // timer id
// Literal pieces of the command being sent, waiting for the server's "+".
std::vector<std::string> g_pending;
// A password sent as a literal goes after the "+" straight from its secret buffer.
const qu::secret_text* g_pending_secret = nullptr;

// ---- the connection as a source for the reader ---------------------------------------------------
class conn_source : public source {
 public:
  // A closed socket and a failed read both give false; read_responses then asks net_status() which
  // way to recover.
  bool next_line(std::string* line) override {
    if (imapsock < 0) return false;
    // straight from the connection's buffer; a longer line comes in pieces of the limit
    std::string_view v;
    int r = qu::next_line(imapsock, &v, IMAP_MAX_LINE);
    if (r != 1) return false;
    line->assign(v);
    return true;
  }
  // Has three modes: into a file, appended to a string, or thrown away when both are null. Returns
  // 0 on success and getdata's nonzero result otherwise.
  int read_literal(long n, std::string* out, FILE* file) override {
    if (imapsock < 0) return -1;
    if (file) return getdata(nullptr, n, imapsock, file);
    if (out) {
      size_t had = out->size();
      // The buffer gets one byte more than the literal for the read; the next resize drops it
      // again, and after a failure also drops the partial data, so the caller's earlier text stays
      // as it was.
      out->resize(had + static_cast<size_t>(n) + 1);
      int r = getdata(out->data() + had, n, imapsock, nullptr);
      out->resize(r == 0 ? had + static_cast<size_t>(n) : had);
      // texts in records have the local line ends too; a CR on its own stays
      size_t w = had;
      // Moves the text down in place, leaving out a CR that stands before an LF. The 4 bytes
      // "a\r\nb" become the 3 bytes "a\nb", so the string may grow by less than n.
      for (size_t i = had; i < out->size(); ++i)
        if (!((*out)[i] == '\r' && i + 1 < out->size() && (*out)[i + 1] == '\n')) (*out)[w++] = (*out)[i];
      out->resize(w);
      return r;
    }
    char chunk[65536];
    while (n > 0) {
      // Discarding goes in bounded parts, one byte short of the buffer: a literal of 70000 bytes
      // is read as 65535 and then 4465.
      long part = n < 65535 ? n : 65535;
      int r = getdata(chunk, part, imapsock, nullptr);
      if (r != 0) return r;
      n -= part;
    }
    return 0;
  }
};

bool silent() { return (g_options & IMAP_SILENT) != 0; }

// ---- response handlers ---------------------------------------------------------------------------

int h_nothing(int, const char*, const char*, reader&) { return 0; }

// A bracketed response code after OK, NO or BAD.
int h_code(int command, const char*, const char*, reader& r) {
  std::string text = r.rest();
  if (text.empty() || text[0] != '[') return 0;
  size_t close = text.find(']');
  if (close == std::string::npos) return 0;
  std::string code = text.substr(1, std::min<size_t>(close - 1, 125));
  std::string msg = text.substr(close + 1);
  size_t b = msg.find_first_not_of(' ');
  msg = b == std::string::npos ? "" : msg.substr(b, 64);
  std::string name = code, arg;
  if (size_t sp = code.find(' '); sp != std::string::npos) {
    name = code.substr(0, sp);
    arg = code.substr(sp + 1);
  }
  const char* n = name.c_str();
  if (strcasecmp(n, "ALERT") == 0) {
    display_msg(MSG_WARN, "IMAP ALERT", "%s", msg.c_str());
  } else if (strcasecmp(n, "PARSE") == 0) {
    display_msg(MSG_LOG, "IMAP PARSE ERROR", "%.64s", msg.c_str());
  } else if (strcasecmp(n, "READ-ONLY") == 0) {
    // EXAMINE opens a mailbox read-only by definition, so its READ-ONLY says nothing about the
    // folder itself and does not mark it.
    if (ifold && (command & 0x1f) != ICOM_EXAMINE) ifold->status |= FF_READONLY;
  } else if (strcasecmp(n, "READ-WRITE") == 0) {
    if (ifold) ifold->status &= ~FF_READONLY;
  } else if (strcasecmp(n, "TRYCREATE") == 0) {
    if (!silent())
      display_msg(MSG_WARN, "IMAP - Try to create destination mailbox", "%s", msg.c_str());
  } else if (strcasecmp(n, "NEWNAME") == 0) {
    if (!silent()) display_msg(MSG_WARN, "The mailbox has been renamed", "%s", msg.c_str());
  } else if (strcasecmp(n, "UIDVALIDITY") == 0) {
    if (arg.empty()) {
      imap_warn("IMAP", "Missing parameter in UIDVALIDITY responce");
    } else {
      char* end = nullptr;
      long long v = std::strtoll(arg.c_str(), &end, 10);
      // The whole argument must be a number from 0 to 4294967295. strtoll would also take a sign
      // or leading blanks, hence the test of the first character. A bad value is stored as -1, so
      // the old one is not kept as if still valid.
      bool ok = end && *end == '\0' && v >= 0 && v <= 0xffffffffLL &&
                std::isdigit(static_cast<unsigned char>(arg[0]));
      if (!ok) imap_warn("IMAP", "Invalid UIDVALIDITY value in OK responce");
      if (ifold) ifold->uid = ok ? static_cast<long>(v) : -1;
    }
  }
  return 0;
}

// The BYE that answers LOGOUT is caught by an earlier table row and does not come here. The -2
// tells read_responses that the connection is already gone, so it neither drains nor closes it.
int h_bye(int, const char*, const char*, reader& r) {
  std::string text = r.rest();
  display_msg(MSG_WARN, "IMAP", "Server closed connection%s%s", text.empty() ? "" : "\n",
              text.c_str());
  istate = 4;
  imap_close(0);
  return -2;
}

int h_preauth(int, const char*, const char*, reader&) {
  // During a reconnection istate is 4 when the greeting arrives; moving it to 2 here is what makes
  // imap_reconnect skip the login.
  if (istate == 1 || istate == 4) istate = 2;
  return 0;
}

int h_capability(int, const char*, const char*, reader& r) {
  // The list replaces the earlier one, so a capability the server no longer names is lost. Words
  // not known here are passed over.
  icap = 0;
  std::string w;
  while (!r.at_end() && r.get_atom(&w)) {
    const char* s = w.c_str();
    if (strcasecmp(s, "IMAP4rev1") == 0) icap |= ICAP_IMAP4REV1;
    else if (strcasecmp(s, "IMAP4") == 0) icap |= ICAP_IMAP4;
    else if (strcasecmp(s, "IMAP2") == 0) icap |= ICAP_IMAP2;
    else if (strcasecmp(s, "STATUS") == 0) icap |= ICAP_STATUS;
    else if (strcasecmp(s, "SCAN") == 0) icap |= ICAP_SCAN;
    else if (strcasecmp(s, "STARTTLS") == 0) icap |= ICAP_STARTTLS;
    else if (strcasecmp(s, "LOGINDISABLED") == 0) icap |= ICAP_LOGINDISABLED;
  }
  // A server that speaks IMAP4 may list IMAP2 as well; only one that offers nothing newer is
  // refused.
  if (!(icap & ICAP_IMAP4)) {
    if (icap & ICAP_IMAP2)
      display_msg(MSG_WARN, "IMAP", "IMAP2 is not supported");
    else
      display_msg(MSG_WARN, "IMAP", "Unsupported IMAP server version\ncan not proceed");
    // read_responses keeps this result, so the CAPABILITY command fails even though its tagged
    // completion says OK.
    return -1;
  }
  return 0;
}

// Each SEARCH line replaces the list rather than adding to it. Words that are not positive numbers
// are skipped: "2 0 x 7" gives 2 and 7. An empty result leaves an empty list.
int h_search(int, const char*, const char*, reader& r) {
  search_res.clear();
  std::string w;
  while (!r.at_end() && r.get_atom(&w)) {
    char* end = nullptr;
    long v = std::strtol(w.c_str(), &end, 10);
    if (!end || *end || v <= 0) continue;
    if (search_res.size() >= static_cast<size_t>(MAX_MSG_IN_FOLDER)) {
      imap_warn("IMAP", "Warning: SEARCH list too long, truncating");
      break;
    }
    search_res.push_back(v);
  }
  return 0;
}

bool parse_count(const char* s, long* out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  // The whole string must be digits' worth of number, from 0 to 100000000. An overflowing value
  // comes back from strtol as the largest long and so fails the upper limit too.
  if (*end || v < 0 || v > 100000000) return false;
  *out = v;
  return true;
}

int h_exists(int, const char*, const char* second, reader&) {
  long n;
  if (!parse_count(second, &n)) {
    imap_warn("IMAP", "Invalid EXISTS responce");
    return 0;
  }
  if (ifold) {
    // The count is cut to what a folder can hold, and the unread count may not exceed it: with 5
    // unread, an EXISTS of 3 lowers it to 3. A malformed count only warns, and the command goes
    // on.
    ifold->num_msg = static_cast<int>(std::min<long>(n, MAX_MSG_IN_FOLDER));
    if (ifold->unread_num > ifold->num_msg) ifold->unread_num = ifold->num_msg;
  }
  return 0;
}

// The number is checked but not stored.
int h_recent(int, const char*, const char* second, reader&) {
  long n;
  if (!parse_count(second, &n)) imap_warn("IMAP", "Invalid RECENT responce");
  return 0;
}

// The server's go-ahead for the next literal of the command being sent.
int h_continue(int, const char*, const char*, reader& r) {
  r.rest();
  if (g_pending_secret) {
    const qu::secret_text* pw = g_pending_secret;
    // Cleared before sending, so that a second "+" does not send the password again.
    g_pending_secret = nullptr;
    if (qu::login_send_secret(imapsock, pw->c_str()) != 0) {
      imap_close(0);
      return -2;
    }
    return 0;
  }
  // A "+" with nothing waiting is ignored.
  if (g_pending.empty()) return 0;
  // The piece is taken out of the queue before it is sent, so the next "+" finds the following
  // one, and clearing g_pending during a reconnection does not touch the data in use here.
  std::string piece = std::move(g_pending.front());
  g_pending.erase(g_pending.begin());
  int s = putdata(piece.data(), static_cast<long>(piece.size()), imapsock, nullptr);
  if (s == -2) {
    // imap_reconnect sends commands of its own, and imap_command_args would refuse them while
    // rcommand is set.
    rcommand = 0;
    imap_reconnect();
    return -2;
  }
  if (s < 0) {
    imap_close(0);
    return -2;
  }
  return 0;
}

int h_unknown(int, const char*, const char* second, reader& r) {
  r.rest();
  display_msg(MSG_WARN, "IMAP", "unknown responce [%s] from server", second);
  // Keeps further warnings of this command off the screen; read_responses starts each command with
  // fresh option bits.
  g_options |= IMAP_QUIET | IMAP_SILENT;
  g_skipping = true;
  return -1;
}

// The special values are negative so that they cannot be taken for a command number, which the
// mask keeps at 0 or above.
constexpr int ANY = -1;
constexpr int SELECTS = -3;  // SELECT, EXAMINE
constexpr int SEARCHES = -4;

struct response_entry {
  int command;
  const char* tag;
  const char* second;
  const char* rest;
  handler_fn handler;
};

// The first matching row wins, so order matters: the LOGOUT row for BYE stands before the general
// one, and the CAPABILITY row that stores bits before the one that ignores them. Rows with "$all"
// as tag take the completions, and the last row takes whatever is left. A new row must go above
// any broader one that would match the same line.
const response_entry imap_responces[] = {
    {ANY, "*", "OK", "$all", h_code},
    {ANY, "*", "NO", "$all", h_code},
    {ANY, "*", "BAD", "$all", h_code},
    {ICOM_LOGOUT, "*", "BYE", "$all", h_nothing},
    {ANY, "*", "BYE", "$all", h_bye},
    {ICOM_LIST, "*", "LIST", "$all", list_handler},
    {ICOM_LSUB, "*", "LSUB", "$all", list_handler},
    {ICOM_CAPABILITY, "*", "CAPABILITY", "$all", h_capability},
    {ANY, "*", "CAPABILITY", "$all", h_nothing},
    {ICOM_STATUS, "*", "STATUS", "$all", status_handler},
    {ANY, "*", "PREAUTH", "$all", h_preauth},
    {SELECTS, "*", "FLAGS", "$all", h_nothing},
    {SEARCHES, "*", "SEARCH", "$all", h_search},
    // also unsolicited ones: another client's flag changes come during any command
    {ANY, "*", "$num", "$FETCH", fetch_handler},
    {ANY, "*", "$num", "EXPUNGE", expunge_handler},
    {ANY, "+", "$all", "$all", h_continue},
    {ANY, "*", "$num", "EXISTS", h_exists},
    {ANY, "*", "$num", "RECENT", h_recent},
    {ANY, "$all", "OK", "$all", h_code},
    {ANY, "$all", "NO", "$all", h_code},
    {ANY, "$all", "BAD", "$all", h_code},
    {ANY, "$all", "$all", "$all", h_unknown},
};

bool command_matches(int want, int command) {
  int c = command & 0x1f;
  switch (want) {
    case ANY: return true;
    case SELECTS: return c == ICOM_SELECT || c == ICOM_EXAMINE;
    case SEARCHES: return c == ICOM_SEARCH || c == ICOM_UIDSEARCH;
    default: return c == want;
  }
}

handler_fn find_handler(int command, const char* tag, const char* second, const char* third) {
  for (const response_entry& e : imap_responces)
    if (command_matches(e.command, command) && token_comp(e.tag, tag) &&
        token_comp(e.second, second) && token_comp(e.rest, third))
      return e.handler;
  return h_unknown;
}

// Whatever of a response its handler left: the literals it did not read are read and thrown
// away so that the next line is the next response.
void drain(reader& r, source* src) {
  // Each literal is followed by more of the same response, which may end in another literal, so a
  // new reader is set on the continuation and the test repeated. A line that does not end in a
  // literal finishes the response.
  while (r.status() == 0 && imapsock >= 0) {
    std::string rest = r.rest();
    long n = is_literal(rest.c_str());
    if (n < 0) return;
    std::string next;
    if (src->read_literal(n, nullptr, nullptr) != 0 || !src->next_line(&next)) return;
    r = reader(src, next);
  }
}

void keepalive_fired(long, void*) {
  // The timer has fired, so its id is forgotten first; otherwise arm_keepalive, reached through
  // imap_timer_cb, would try to remove it.
  g_keepalive = 0;
  imap_timer_cb();
}

// Replaces the running timer, so there is at most one, and each command sent puts off the next
// NOOP by a full interval.
void arm_keepalive() {
  if (g_keepalive) qu::evloop().remove_timer(g_keepalive);
  g_keepalive = qu::evloop().add_timer(IMAP_KEEPALIVE_SECS * 1000L, keepalive_fired, nullptr);
}

void stop_keepalive() {
  if (g_keepalive) qu::evloop().remove_timer(g_keepalive);
  g_keepalive = 0;
}

// Splits formatted arguments at the literals imap_string made ("{n}\r\n" and n bytes): the
// first piece goes with the command line, each further one after a "+" from the server.
std::vector<std::string> split_literals(const std::string& line) {
  std::vector<std::string> pieces;
  std::string cur;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '{') {
      size_t j = i + 1;
      while (j < line.size() && std::isdigit(static_cast<unsigned char>(line[j]))) ++j;
      if (j > i + 1 && j + 2 < line.size() + 1 && line.compare(j, 3, "}\r\n") == 0) {
        long n = std::strtol(line.c_str() + i + 1, nullptr, 10);
        cur.append(line, i, j + 1 - i);
        pieces.push_back(std::move(cur));
        cur.clear();
        size_t start = j + 3;
        size_t take = std::min(line.size() - start, static_cast<size_t>(n));
        // The n bytes are copied without being looked at, so a "{5}" inside a literal is not taken
        // for another marker. The length is cut to what the line still holds.
        cur.append(line, start, take);
        i = start + take;
        continue;
      }
    }
    cur += line[i++];
  }
  pieces.push_back(std::move(cur));
  return pieces;
}

}  // namespace

void imap_warn(const char* title, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vdisplay_msg(silent() ? MSG_LOG : MSG_WARN, title, fmt, ap);
  va_end(ap);
}

}  // namespace qu::imap

using namespace qu::imap;

// Tags run from A000 to A999 and then start again. The result points to a static buffer that the
// next call overwrites, so callers copy it.
const char* imap_next_tag() {
  static char tag[8];
  std::snprintf(tag, sizeof tag, "A%03d", ntag);
  ntag = (ntag + 1) % 1000;
  return tag;
}

// Holds at most 63 characters, and the pointer is good only until the next tagged completion,
// which replaces the text.
const char* imap_completion_text() { return g_completion.c_str(); }

int imap_isconnected() { return imapsock >= 0 ? 1 : 0; }

// Reads the responses of the command sent with `tag` ("*": only the greeting) up to its
// tagged completion.
static int read_responses(int command, const std::string& tag) {
  const int cmd = command & 0x1f;

  rcommand = command;
  ++command_serial;
  g_options = command & (IMAP_QUIET | IMAP_SILENT);
  g_skipping = false;
  // The first nonzero result of a handler. Reading still goes on to the tagged line, since
  // stopping early would leave responses to be read as those of the next command.
  int kept = 0;
  int lines = 0;
  std::string done;  // second token of the tagged completion
  conn_source src;
  for (;;) {
    std::string line;
    if (!src.next_line(&line)) {
      bool aborted = qu::net_status() == -2;
      // Must come before imap_reconnect, whose own commands pass through this function.
      rcommand = 0;
      g_pending.clear();
      if (aborted)
        imap_reconnect();
      else
        imap_close(0);
      return -1;
    }
    if (line.empty()) {
      rcommand = 0;
      g_pending.clear();
      imap_reconnect();
      return -1;
    }
    // The widths in the format are one less than the buffers, leaving room for the terminator;
    // longer tokens are cut and only serve to choose the handler.
    char t[16] = {0}, second[16] = {0}, third[64] = {0};
    int got = std::sscanf(line.c_str(), "%15s %15s %63s", t, second, third);
    // Two tokens are the least a response can have, except for a bare "+". Anything else means the
    // stream can no longer be followed, so a fresh connection is made.
    if (got < 2 && !(got == 1 && t[0] == '+')) {
      if (!silent()) display_msg(MSG_WARN, "IMAP", "Invalid reponse from server");
      rcommand = 0;
      g_pending.clear();
      imap_reconnect();
      return -1;
    }
    const bool tagged = tag != "*" && tag == t;
    if (g_skipping) {
      if (t[0] == 'A' && std::isdigit(static_cast<unsigned char>(t[1]))) {
        // Leaves with a nonzero result, so the function returns before it looks at `done`, which
        // is still empty on this path.
        kept = kept ? kept : -1;
        break;
      }
      continue;
    }
    ++lines;
    // where the second token ends: the handler reads on from there
    size_t pos = line.find_first_not_of(' ');
    // For "* 12 EXISTS" the position goes from 0 to 1, 2 and then 4, the blank before EXISTS. In
    // "A001 OK" no blank follows the second token, so the reader starts at the end of the line.
    pos = line.find(' ', pos);
    if (pos != std::string::npos) pos = line.find_first_not_of(' ', pos);
    if (pos != std::string::npos) pos = line.find(' ', pos);
    if (pos == std::string::npos) pos = line.size();
    if (tagged || (!(g_options & IMAP_QUIET) && lines <= 14)) {
      size_t from = line.find(' ');
      display_msg(MSG_LOG, "imap", "<- %.64s",
                  from == std::string::npos ? "" : line.c_str() + from + 1);
    }
    if (tagged) {
      size_t b = line.find_first_not_of(' ', pos);
      g_completion = b == std::string::npos ? "" : line.substr(b, 63);
    }
    handler_fn h = find_handler(command, t, second, third);
    reader r(&src, line, pos);
    int hr = h(command, t, second, r);
    // The handler has already closed or replaced the connection, so the reader and the socket must
    // not be used for the rest of this response.
    if (hr == -2) {
      rcommand = 0;
      g_pending.clear();
      return -2;
    }
    if (hr && !kept) kept = hr;
    if (r.status() < 0) {
      // the connection failed while the handler read more of the response
      rcommand = 0;
      g_pending.clear();
      if (r.status() == -2)
        imap_reconnect();
      else
        imap_close(0);
      return -1;
    }
    drain(r, &src);
    if (imapsock < 0) {
      rcommand = 0;
      g_pending.clear();
      return -1;
    }
    // The greeting has no tag of its own, so with ICOM_NONE the first "*" line ends the reading.
    if (tagged || (cmd == ICOM_NONE && std::strcmp(t, "*") == 0)) {
      done = second;
      break;
    }
  }
  rcommand = 0;
  g_pending.clear();
  g_pending_secret = nullptr;
  const bool quiet_box = silent();
  if (kept) return kept;
  if (strcasecmp(done.c_str(), "OK") == 0) return 0;
  if (strcasecmp(done.c_str(), "NO") == 0) {
    if (!quiet_box) display_msg(MSG_WARN, "IMAP", "%s", g_completion.c_str());
    return 1;
  }
  if (strcasecmp(done.c_str(), "BAD") == 0) {
    if (!quiet_box) display_msg(MSG_WARN, "IMAP error", "%s", g_completion.c_str());
    return 2;
  }
  if (cmd == ICOM_NONE && (strcasecmp(done.c_str(), "PREAUTH") == 0)) return 0;
  if (!quiet_box) display_msg(MSG_WARN, "Invalid response from server", "%s", g_completion.c_str());
  return -1;
}

int imap_command(int command, const char* format, ...) {
  std::string args;
  if (format) {
    va_list ap;
    va_start(ap, format);
    va_list ap2;
    // The first vsnprintf only measures and uses up its argument list, so the second one needs a
    // copy.
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    if (n > 0) {
      args.resize(static_cast<size_t>(n) + 1);
      std::vsnprintf(args.data(), args.size(), format, ap2);
      args.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    // A format that yields nothing counts as no arguments, which sends the bare command without a
    // trailing blank.
    if (n == 0) format = nullptr;
  }
  return imap_command_args(command | (format ? 0 : 0x100), args);
}

namespace {
// A counter and not a flag, because a command that loses its connection calls imap_reconnect,
// which sends commands from within; the end of an inner one must not make the engine look idle.
int g_in_command = 0;  // imap_command_args or the LOGIN sender is running
struct in_command {
  in_command() { ++g_in_command; }
  ~in_command() { --g_in_command; }
};
}  // namespace

// The counter covers the time when rcommand is still or again 0, such as while waiting changes are
// flushed or the connection is reopened.
bool qu::imap::engine_busy() { return g_in_command > 0 || rcommand != 0; }

int imap_command_args(int command_and_opts, const std::string& args) {
  in_command guard;
  const bool no_args = command_and_opts & 0x100;
  int command = command_and_opts & 0xff;
  const int cmd = command & 0x1f;
  if (rcommand) {
    display_msg(MSG_WARN, "IMAP", "command still in progress");
    return -1;
  }
  if (imapsock < 0) return -1;
  // Changes waiting go first, so that the server sees them in the order they were made. Not
  // before the session is set up, nor before the commands during which `ifold` is not yet
  // (or not) the selected folder.
  // A download or an upload does not depend on them and lets them gather.
  const bool independent = cmd == ICOM_APPEND ||
                           ((cmd == ICOM_FETCH || cmd == ICOM_UIDFETCH) &&
                            args.find("FLAGS") == std::string::npos);
  if (cmd != ICOM_NONE && cmd != ICOM_CAPABILITY && cmd != ICOM_LOGIN && cmd != ICOM_STARTTLS &&
      cmd != ICOM_SELECT && cmd != ICOM_EXAMINE && cmd != ICOM_STATUS && !independent &&
      updates_waiting(nullptr)) {
    imap_flush_updates();
    // Flushing sends commands too and may have lost the connection.
    if (imapsock < 0) return -1;
  }
  arm_keepalive();

  std::string tag = "*";
  if (cmd != ICOM_NONE) {
    // The greeting passes because it sends nothing. Other commands are refused until
    // imap_reconnect or imap_starttls has moved istate away from 4.
    if (istate == 4) return -1;
    if (cmd > ICOM_LAST) {
      display_msg(MSG_WARN, "IMAP", "unknown command");
      return -1;
    }
    tag = imap_next_tag();
    std::vector<std::string> pieces =
        no_args && args.empty() ? std::vector<std::string>{""} : split_literals(args);
    std::string first = tag + " " + command_names[cmd];
    if (!(no_args && args.empty())) first += " " + pieces[0];
    if (cmd == ICOM_LOGIN) {
      // The log gets only what stands before the first blank, since the password follows it.
      std::string user = pieces[0].substr(0, pieces[0].find(' '));
      display_msg(MSG_LOG, "imap", "-> LOGIN %.64s ******", user.c_str());
    } else {
      std::string shown = pieces[0];
      for (size_t i = 1; i < pieces.size(); ++i) shown += " ...";
      display_msg(MSG_LOG, "imap", "-> %s %-.127s", command_names[cmd], shown.c_str());
    }
    // Queued before the line goes out, so the pieces are ready when the server's "+" is read.
    g_pending.assign(pieces.begin() + 1, pieces.end());
    int s = putdata(first.data(), static_cast<long>(first.size()), imapsock, nullptr);
    if (s == -2) {
      g_pending.clear();
      imap_reconnect();
      // Even after a successful reconnection the result is -1: the command was not carried out,
      // and repeating it is up to the caller.
      return -1;
    }
    if (s < 0) {
      g_pending.clear();
      imap_close(0);
      return -1;
    }
    // Here 0 means only that the line was sent. A later command that meets this completion sees a
    // tag other than its own, hands it to h_code and reads on.
    if (command & IMAP_NOWAIT) return 0;
  }
  return read_responses(command, tag);
}

// ---- connection ----------------------------------------------------------------------------------

void imap_disconnect() {
  if (imapsock >= 0) host_disconnect(&imapsock);
  imapsock = -1;
  rcommand = 0;
  g_pending.clear();
}

static int imap_starttls();
// Set when an upgrade forgot the capabilities: a reconnection asks for them again.
static bool g_caps_forgotten = false;

// An open connection is kept and gives 0 at once. Otherwise the order is fixed: implicit TLS
// before the greeting, which already comes encrypted, and STARTTLS after it, as it is an ordinary
// command.
int imap_connect() {
  if (imapsock >= 0) return 0;
  g_caps_forgotten = false;
  const char* host = b_getcfg_str(nullptr, "imaphost", "127.0.0.1");
  const char* port = b_getcfg_str(nullptr, "imaport", "143");
  std::string h = host ? host : "127.0.0.1", p = port ? port : "143";
  int s = host_connect(h.c_str(), p.c_str(), nullptr);
  if (s < 0) {
    // A connection attempt the user broke off needs no message.
    if (qu::net_status() != -2)
      display_msg(MSG_WARN, "IMAP connect", "Failed to connect to IMAP server");
    return -1;
  }
  imapsock = s;
  int tls = qu::tls_mode("imaptls");
  if (tls == qu::TLS_IMPLICIT && qu::conn_start_tls(imapsock) != 0) {
    imap_disconnect();
    return -1;
  }
  // the greeting: "* OK", or "* PREAUTH" when the server knows us already
  if (imap_command(ICOM_NONE, nullptr) != 0 || imapsock < 0) {
    if (imapsock >= 0) display_msg(MSG_WARN, "IMAP connect", "no greeting from IMAP server");
    imap_disconnect();
    return -1;
  }
  if (tls != qu::TLS_IMPLICIT && qu::tls_upgrade_required(tls, imapsock))
    return imap_starttls();
  return 0;
}

// Upgrades the session with STARTTLS when the server offers it; the capabilities are then
// forgotten, to be asked again over the encrypted link. 0, or -1 with the connection ended
// (never a plain session after a refused or failed upgrade).
static int imap_starttls() {
  // commands go out during a reconnection too
  int saved = istate;
  // imap_command_args refuses commands in state 4. The closing lambda puts 4 back only if istate
  // is still 1, so a change made meanwhile is kept.
  if (istate == 4) istate = 1;
  auto done = [saved](int r) {
    if (saved == 4 && istate == 1) istate = 4;
    if (r != 0) imap_disconnect();
    return r;
  };
  // Cleared so that the STARTTLS test below rests on this answer alone.
  icap = 0;
  if (imap_command(ICOM_CAPABILITY | IMAP_SILENT, nullptr) != 0 || imapsock < 0) return done(-1);
  if (!(icap & ICAP_STARTTLS)) {
    qu::tls_not_offered(imapsock);
    return done(-1);
  }
  if (imap_command(ICOM_STARTTLS | IMAP_SILENT, nullptr) != 0 || imapsock < 0) {
    if (imapsock >= 0) {
      errno = 0;
      // The host and the completion text must be read here, before done() disconnects.
      display_msg(MSG_WARN, "TLS", "%s refused STARTTLS: %s", get_conn(imapsock)->host,
                  imap_completion_text());
    }
    return done(-1);
  }
  icap = 0;
  g_caps_forgotten = true;
  if (qu::conn_start_tls(imapsock) != 0) return done(-1);
  return done(0);
}

// LOGIN with the password straight from its secret buffer: quoted on the command line, or as
// a literal after the server's go-ahead.
static int send_login(const std::string& user, const qu::secret_text& pw) {
  in_command guard;
  if (rcommand) {
    display_msg(MSG_WARN, "IMAP", "command still in progress");
    return -1;
  }
  if (imapsock < 0 || istate == 4) return -1;
  arm_keepalive();
  std::string tag = imap_next_tag();
  std::string head = tag + " LOGIN " + imap_string(user.c_str()) + " ";
  display_msg(MSG_LOG, "imap", "-> LOGIN %.64s ******", user.c_str());
  std::string quoted = imap_quoted(pw.c_str());
  int s;
  // A result that does not begin with a quote means the password cannot be written as a quoted
  // string. Its length then goes out as a marker, "{5}" for five bytes, and h_continue sends the
  // bytes.
  if (quoted[0] == '"') {
    qu::secret_text line((head + quoted).c_str());
    qu::wipe_string(&quoted);
    s = qu::login_send_secret(imapsock, line.c_str());
  } else {
    qu::wipe_string(&quoted);
    head += "{" + std::to_string(pw.size()) + "}";
    // Points to the caller's buffer, which outlives the exchange because the "+" is handled inside
    // read_responses below. It is reset on each way out, so no pointer to a dead buffer remains.
    g_pending_secret = &pw;
    s = putdata(head.data(), static_cast<long>(head.size()), imapsock, nullptr);
  }
  if (s != 0) {
    g_pending_secret = nullptr;
    if (s == -2) imap_reconnect(); else imap_close(0);
    return -1;
  }
  int r = read_responses(ICOM_LOGIN | IMAP_SILENT, tag);
  g_pending_secret = nullptr;
  return r;
}

// Does not change istate; the caller sets it to 2 on success, as imap_reconnect does. On failure
// the connection is closed.
int imap_login() {
  qu::login_account la;
  const char* u = b_getcfg_str(nullptr, "imapuser", "");
  std::string user = u && *u ? u : (getenv("USER") ? getenv("USER") : "");
  if (user.size() > 31) user.resize(31);
  const char* host = b_getcfg_str(nullptr, "imaphost", "127.0.0.1");
  const char* port = b_getcfg_str(nullptr, "imaport", "143");
  la.acc = {"imap", user, host ? host : "", port ? port : ""};
  la.title = "IMAP account";
  la.label = "IMAP account on";
  la.keep = b_getcfg_int(nullptr, "imapstorpwd", 0) != 0;
  la.timed = supress_errors != 0;
  la.sock = imapsock;
  // Tested before a password is asked for, as the server would refuse it anyway.
  if (icap & ICAP_LOGINDISABLED) {
    errno = 0;
    display_msg(MSG_WARN, "IMAP login", "%s does not allow LOGIN on this connection",
                la.acc.host.c_str());
    if (imapsock >= 0) imap_close(0);
    return -1;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    qu::secret_text pw;
    if (qu::login_password(&la, &pw) != 0) break;
    int r = send_login(la.acc.user, pw);
    if (r == 0) {
      qu::login_accepted(la, pw);
      return 0;
    }
    // Only NO, result 1, means the password was refused and earns the second try. BAD or a lost
    // connection would not be cured by another password.
    if (r != 1 || imapsock < 0) break;
    qu::login_refused(la);
    la.again = true;
  }
  display_msg(MSG_WARN, "IMAP login", "login failed");
  if (imapsock >= 0) imap_close(0);
  return -1;
}

// From a selected folder, istate goes 3, 4, then 1 after the greeting, 2 after the login and 3
// after SELECT; it goes only as far as the session had been. The old state and folder are saved
// first because the steps below overwrite them.
int imap_reconnect() {
  int sel_state = istate;
  folder_rec* sel = ifold;
  imap_disconnect();
  // State 4 means a reconnection is already running or the server said BYE, so a failure inside
  // one does not start another. The 0 returned here does not mean that a connection exists;
  // callers look at imapsock.
  if (sel_state == 4 || sel_state == 0) return 0;
  istate = 4;
  if (imap_connect() != 0) {
    display_msg(MSG_WARN, "IMAP reconnect", "Failed to reconnect");
    istate = 0;
    return -1;
  }
  if (istate == 4) istate = 1;
  // an upgraded connection forgot what the server offers
  if (g_caps_forgotten && imap_command(ICOM_CAPABILITY, nullptr) != 0) {
    display_msg(MSG_WARN, "IMAP reconnect", "Failed to reconnect");
    if (imapsock >= 0) imap_disconnect();
    istate = 0;
    return -1;
  }
  if (istate == 1 && sel_state != 1) {
    if (imap_login() != 0) {
      display_msg(MSG_WARN, "IMAP reconnect", "Failed to log in");
      return -1;
    }
    istate = 2;
  }
  if (sel_state == 3 && sel) {
    // ifold still points to the folder during SELECT, so the EXISTS count and the response codes
    // are stored in it. If SELECT fails the session stays logged in with no folder.
    if (imap_command(ICOM_SELECT, "%s", imap_string(sel->fold_path.c_str()).c_str()) != 0) {
      ifold = nullptr;
      istate = 2;
      return -1;
    }
    ifold = sel;
    istate = 3;
  }
  return 0;
}

void imap_timer_cb() {
  if (imapsock < 0) {
    stop_keepalive();
    return;
  }
  // a timer may fire while a command waits to be sent or answered
  if (engine_busy() || busy) {
    // Waits another full interval instead of sending in the middle of other work. On the normal
    // path the NOOP itself sets the timer again, through imap_command_args.
    arm_keepalive();
    return;
  }
  imap_command(ICOM_NOOP | IMAP_QUIET, nullptr);
}
