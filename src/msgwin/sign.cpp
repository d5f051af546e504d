// The signature list, its keys, the choice for a message and the expanded text.
#include "msgwin/sign.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <vector>

#include "base/evloop.h"
#include "base/fileutil.h"
#include "base/report.h"
#include "config/cfgfile.h"
#include "config/identity.h"
#include "filter/rules.h"
#include "store/fmail.h"
#include "store/records.h"
#include "transport/child.h"
#include "transport/connect.h"

// Keeps the signatures in a linked list, mirrors it in the numbered "sign" keys of the
// configuration, and writes the fitting signature into a message's text. A key holds up to four
// words: name, file in the home directory, header field and rule. The list is loaded on first use
// by get_sign_file, which picks an entry by hand or by rule; add_signature then expands that file
// line by line into a stream, and the other writers go through it. Adding or deleting sets
// sign_list_changed, and save_signatures rewrites the keys from the list and clears it.
sign_rec* signatures = nullptr;
// Points into the list without owning anything: add_sign sets it to the new entry,
// delete_signature to the head, and free_signatures clears it.
sign_rec* ed_sign = nullptr;
// While this is not null, get_sign_file asks the chooser and ignores the rules.
void* signform = nullptr;
int sign_list_changed = 0;

// Stored in the file with its escapes unexpanded, so address, date and time are filled in each
// time the signature is used.
const char* const default_signature_text =
    "----------------------------------\nE-Mail: $m\nDate: $d\nTime: $t\n\n"
    "This message was sent by Quenda\n----------------------------------";

namespace {

sign_rec* (*g_chooser)(void* window) = nullptr;

std::string home_path(const std::string& file) { return std::string(homedir) + "/" + file; }

// One test covers both a missing file and one without read permission.
bool readable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

std::string key_of(int n) { return "sign" + std::to_string(n); }

std::string bounded(std::string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

// Creates a signature file with the default text. False on failure.
bool create_default_file(const std::string& path) {
  // O_EXCL makes the call fail when the name already exists, so a user's file is never
  // overwritten, and O_NOFOLLOW refuses a symbolic link. Only the owner may read or write the new
  // file.
  qu::unique_fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return false;
  std::string text = std::string(default_signature_text) + "\n";
  return qu::write_all(fd.get(), text.data(), text.size());
}

void append(sign_rec* s) {
  // Walking the links instead of the entries lets an empty list and a filled one be handled by the
  // same assignment.
  sign_rec** tail = &signatures;
  while (*tail) tail = &(*tail)->next;
  *tail = s;
}

// Everything the "fortune" command prints, or nothing when it cannot run.
std::string fortune_text() {
  std::string cmd = b_getcfg_str(conf_name, "fortune", "/usr/games/fortune -s");
  if (cmd.empty()) return "";
  pinfo p;
  init_pinfo(&p);
  p.out_pipe[0] = 0;
  p.flags = CHILD_NOWAIT;
  if (exec_child(cmd.c_str(), &p) != 0 || p.out_pipe[0] < 0) {
    if (p.out_pipe[0] >= 0) ::close(p.out_pipe[0]);
    return "";
  }
  std::string out;
  int fd = p.out_pipe[0];
  // The limit applies to each wait, not to the whole run. When a wait ends without data to read,
  // the loop stops and the output collected so far is used.
  long limit = qu::net_timeout_ms();
  for (;;) {
    int w = qu::wait_io(fd, 0, limit);
    if (w != 0) break;
    char buf[254];
    ssize_t n = ::read(fd, buf, sizeof buf);
    // An interrupted or premature read goes back to the wait; end of file and other errors end the
    // loop.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  check_extprocs();
  return out;
}

// The caller passes one time for the whole signature, so date and time agree on all its lines.
// Unknown escapes are kept: "$5 $$" becomes "$5 $", and a "$" at the very end stays as it is.
std::string expand_line(const std::string& line, time_t now) {
  if (line.find('$') == std::string::npos) return line;
  std::string out;
  struct tm tm;
  localtime_r(&now, &tm);
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '$' || i + 1 >= line.size()) {
      out += line[i];
      continue;
    }
    char e = line[++i];
    char buf[64];
    switch (e) {
      case 'd':
        strftime(buf, sizeof buf, "%d-%b-%y", &tm);
        out += buf;
        break;
      case 't':
        strftime(buf, sizeof buf, "%X", &tm);
        out += buf;
        break;
      case 'm':
        out += b_getcfg_str(conf_name, "from", "");
        break;
      case 'f':
        out += fortune_text();
        break;
      case '$':
        out += '$';
        break;
      default:
        out += '$';
        out += e;
    }
  }
  return out;
}

// The signature writer of the message store: new messages get their signature.
int store_writer(msg_rec* msg, FILE* fp) {
  // Unforced, so the "sattach" setting and the message's flag decide; a message that already has
  // its signature gets no second one.
  add_signature(msg, fp, 0);
  return 0;
}

}  // namespace

void free_signatures() {
  while (signatures) {
    // The successor is read before the entry is deleted, as it can not be read afterwards.
    sign_rec* n = signatures->next;
    delete signatures;
    signatures = n;
  }
  ed_sign = nullptr;
  sign_list_changed = 0;
}

int count_signatures() {
  int n = 0;
  for (sign_rec* s = signatures; s; s = s->next) ++n;
  return n;
}

sign_rec* find_signature(const std::string& name) {
  for (sign_rec* s = signatures; s; s = s->next)
    if (s->sign_name == name) return s;
  return nullptr;
}

// Replaces the whole list, so pointers to earlier entries are no longer valid after this call.
// When no key gives a usable signature, a "default" one is made from the user's ".signature" or
// from a file of the program's own.
void load_signatures() {
  free_signatures();
  for (int i = 1; i <= MAX_SIGNATURES; ++i) {
    std::string key = key_of(i);
    if (!cfg_exist(key.c_str())) continue;
    std::istringstream in(b_getcfg_str(conf_name, key.c_str(), ""));
    std::string w[4];
    int n = 0;
    while (n < 4 && in >> w[n]) ++n;
    // Name and file are required, field and rule may be missing. "work .sigwork From boss" fills
    // all four; "work .sigwork" gives a signature that no rule selects.
    if (n < 2) continue;
    if (!readable(home_path(w[1]))) {
      display_msg(MSG_WARN, "load sign", "%s does not exits, skipping", w[1].c_str());
      // The key is removed with its missing file, which may leave a gap in the numbers; loading
      // passes over gaps and save_signatures numbers the keys anew.
      b_delcfg_str(conf_name, key.c_str());
      continue;
    }
    auto* s = new sign_rec;
    s->sign_name = bounded(w[0], SIGN_NAME_LEN);
    s->sign_file = bounded(w[1], SIGN_FILE_LEN);
    s->sign_field = bounded(w[2], SIGN_FIELD_LEN);
    s->sign_rule = bounded(w[3], SIGN_RULE_LEN);
    append(s);  // the keys' order is the list's order
  }
  if (signatures) return;
  std::string file = readable(home_path(".signature")) ? ".signature" : ".signature.quenda";
  if (!readable(home_path(file)) && !create_default_file(home_path(file))) {
    display_msg(MSG_WARN, "load sign", "Failed to open %s", home_path(file).c_str());
    return;
  }
  auto* s = new sign_rec;
  s->sign_name = "default";
  s->sign_file = file;
  signatures = s;
  // Written by the program, not changed by the user: no question about it at exit.
  int was_changed = changed;
  // The two blanks at the end stand where field and rule would follow, the same layout that
  // save_signatures writes.
  b_putcfg_str(conf_name, "sign1", ("default " + file + "  ").c_str());
  changed = was_changed;
}

void save_signatures() {
  // All numbers are cleared first; otherwise a list that has become shorter would leave old keys
  // behind its end, and they would be loaded again.
  for (int i = 1; i <= MAX_SIGNATURES; ++i) b_delcfg_str(conf_name, key_of(i).c_str());
  int n = 1;
  for (sign_rec* s = signatures; s && n <= MAX_SIGNATURES; s = s->next, ++n) {
    // Fields are separated by single blanks and read back as words, so an empty one in the middle
    // is lost: "work .w  boss" would return with "boss" as the field. The input checks below keep
    // such entries from arising.
    std::string v = s->sign_name + " " + s->sign_file + " " + s->sign_field + " " + s->sign_rule;
    b_putcfg_str(conf_name, key_of(n).c_str(), v.c_str());
  }
  sign_list_changed = 0;
  b_savecfg(0);
}

// The result lives in a static string and is valid until the next call. Null means no signature:
// either none could be loaded or none was chosen by hand.
const char* get_sign_file(msg_rec* msg) {
  static std::string result;
  if (!signatures) load_signatures();
  if (!signatures) return nullptr;
  if (signform) {
    // Chosen by hand; nothing chosen means no signature this time.
    sign_rec* s = g_chooser ? g_chooser(signform) : nullptr;
    if (!s) return nullptr;
    result = home_path(s->sign_file);
    return result.c_str();
  }
  // The head of the list is the fallback, and an entry named "default" takes its place when found.
  // The search goes on after it, because a rule further down may still match; the first matching
  // rule wins and ends it.
  sign_rec* chosen = signatures;
  for (sign_rec* s = signatures; s; s = s->next) {
    if (s->sign_name == "default") {
      chosen = s;
      // Without a message no rule can be tested, so nothing after the default entry matters.
      if (!msg) break;
      continue;
    }
    if (msg && !s->sign_field.empty() && !s->sign_rule.empty()) {
      rule_rec r;
      init_rule(&r);
      r.field = bounded(s->sign_field, RULE_FIELD_LEN);
      r.pattern = bounded(s->sign_rule, RULE_PATTERN_LEN);
      // The rule serves only for the match; its action is not carried out here.
      r.action = R_MOVE;
      if (match_rule(msg, &r)) {
        chosen = s;
        break;
      }
    }
  }
  result = home_path(chosen->sign_file);
  return result.c_str();
}

void add_signature(msg_rec* msg, FILE* stream, int force) {
  if (!stream) return;
  // `force` skips both tests: the setting, which must be 2, and the flag that marks a message as
  // already signed.
  if (!force && (b_getcfg_int(conf_name, "sattach", 2) != 2 || (msg && (msg->flags & MF_SIGNATURE))))
    return;
  const char* path = get_sign_file(msg);
  if (!path) return;
  FILE* in = std::fopen(path, "r");
  if (!in) {
    display_msg(MSG_WARN, "Can not open signature file for reading", "%s", path);
    return;
  }
  time_t now = std::time(nullptr);
  // After text the signature starts on a line of its own; an empty text needs no empty line.
  long pos = std::ftell(stream);
  if (pos != 0) std::fputc('\n', stream);
  if (b_getcfg_int(conf_name, "signprefix", 0)) std::fputs("---\n", stream);
  char buf[255];
  int lines = 0;
  std::string line;
  // The limit counts whole lines, not reads. A line of 600 characters arrives in pieces of 254,
  // 254 and 92, is joined, expanded and counted once, so an escape cut by the buffer's end still
  // works. A last line without a line feed is written because the end of file was reached.
  while (lines < SIGN_MAX_LINES && std::fgets(buf, sizeof buf, in)) {
    line += buf;
    if (line.back() != '\n' && !std::feof(in)) continue;  // the rest of a long line
    std::fputs(expand_line(line, now).c_str(), stream);
    line.clear();
    ++lines;
  }
  std::fclose(in);
  // Remembered for forced signatures as well, so a later unforced call adds nothing.
  if (msg) msg->flags |= MF_SIGNATURE;
}

std::string signature_text(msg_rec* msg, const std::string& text) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* mem = open_memstream(&buf, &len);
  if (!mem) return "";
  // Stands for the text before it, so that the leading line feed is decided as for a file.
  if (!text.empty()) std::fputc('x', mem);
  // Forced, as the text is asked for directly. The message, if there is one, is marked as signed
  // although only a string is returned.
  add_signature(msg, mem, 1);
  std::fclose(mem);
  std::string r(buf, len);
  std::free(buf);
  return text.empty() ? r : r.substr(1);
}

int add_signature_to_msg(msg_rec* msg, const char* textfile) {
  if (!textfile) return -1;
  FILE* fp = std::fopen(textfile, "a");
  if (!fp) {
    display_msg(MSG_WARN, "signature", "Can not open %s", textfile);
    return -1;
  }
  // Forced, so it signs whatever "sattach" says. When no signature is available nothing is
  // appended, and the result is still 0 if the file closes well.
  add_signature(msg, fp, 1);
  bool ok = std::fclose(fp) == 0;
  if (!ok) display_msg(MSG_WARN, "signature", "Can not write %s", textfile);
  return ok ? 0 : -1;
}

// Null means that the name is acceptable; otherwise the reason is returned for display. Letters
// and digits only, because the name is the first blank-separated word of its key. The text about
// an existing name is held in a static string that the next such refusal overwrites.
const char* check_new_signature(const std::string& name) {
  if (count_signatures() >= MAX_SIGNATURES) return "Can not have more then 16 sigantures";
  if (name.size() > SIGN_NAME_LEN) return "Signature name too long";
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) return "Invalid character in signature name";
  if (find_signature(name)) {
    static std::string why;
    why = "Signature " + name + " already exists";
    return why.c_str();
  }
  return nullptr;
}

// A blank inside a value would split it into two words when the key is read back and shift what
// follows, so it is refused here, as are lengths that loading would cut.
const char* check_sign_input(const std::string& value, bool is_field) {
  if (value.find_first_of(" \t") != std::string::npos)
    return is_field ? "A field name can not hold a blank" : "A rule can not hold a blank";
  if (value.size() > (is_field ? SIGN_FIELD_LEN : SIGN_RULE_LEN))
    return is_field ? "Field name too long" : "Rule too long";
  return nullptr;
}

const char* check_sign_rule(const std::string& field, const std::string& rule) {
  if (const char* why = check_sign_input(field, true)) return why;
  if (const char* why = check_sign_input(rule, false)) return why;
  // A rule without a field would come back from the configuration in the field's place.
  if (!rule.empty() && field.empty()) return "A rule needs a field";
  return nullptr;
}

// Refusals are shown to the user, except for one: a file that is missing while `create` is false
// gives a silent null. Nothing is written to the configuration until save_signatures runs.
sign_rec* add_sign(const std::string& name, const std::string& file, bool create) {
  if (const char* why = check_new_signature(name)) {
    display_msg(MSG_WARN, "add signature", "%s", why);
    return nullptr;
  }
  // Only the last path component is kept, as signature files are looked up in the home directory:
  // "/tmp/.sig" becomes ".sig", and a path ending in "/" leaves nothing and is refused.
  std::string base = file.substr(file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1);
  if (base.empty() || base.size() > SIGN_FILE_LEN || base.find_first_of(" \t") != std::string::npos) {
    display_msg(MSG_WARN, "add signature", "Invalid signature file name %s", base.c_str());
    return nullptr;
  }
  for (sign_rec* s = signatures; s; s = s->next) {
    if (s->sign_file == base) {
      display_msg(MSG_WARN, "add signature", "File %s already used by signature %s", base.c_str(),
                  s->sign_name.c_str());
      return nullptr;
    }
  }
  std::string path = home_path(base);
  if (!readable(path)) {
    if (!create) return nullptr;
    if (!create_default_file(path)) {
      display_msg(MSG_WARN, "add signature", "Failed to create %s", path.c_str());
      return nullptr;
    }
  }
  auto* s = new sign_rec;
  s->sign_name = name;
  s->sign_file = base;
  // New entries go to the front, unlike loaded ones, so their rules are tried before the older
  // ones.
  s->next = signatures;
  signatures = s;
  ed_sign = s;
  sign_list_changed = 1;
  return s;
}

int delete_signature(sign_rec* s, bool remove_file) {
  if (!s) return -1;
  // The default entry is what get_sign_file falls back on when no rule matches, so it has to stay.
  if (s->sign_name == "default") {
    display_msg(MSG_WARN, "Delete signature", "Can not delete default signature");
    return -1;
  }
  if (remove_file) ::unlink(home_path(s->sign_file).c_str());
  for (int i = 1; i <= MAX_SIGNATURES; ++i) {
    std::string key = key_of(i);
    if (!cfg_exist(key.c_str())) continue;
    std::istringstream in(b_getcfg_str(conf_name, key.c_str(), ""));
    std::string first;
    in >> first;
    // The key is found by its name and not by the entry's position, since additions at the front
    // make the list and the key numbers differ until the next save.
    if (first == s->sign_name) {
      b_delcfg_str(conf_name, key.c_str());
      break;
    }
  }
  for (sign_rec** pp = &signatures; *pp; pp = &(*pp)->next) {
    if (*pp == s) {
      *pp = s->next;
      break;
    }
  }
  delete s;
  // The entry being edited may be the one just deleted, so the pointer moves to the head, which is
  // null if the list is now empty.
  ed_sign = signatures;
  sign_list_changed = 1;
  return 0;
}

std::string sign_path(const sign_rec* s) { return s ? home_path(s->sign_file) : std::string(); }

namespace qu {
void install_signature_writer() { set_signature_writer(store_writer); }
// Until a chooser is set, get_sign_file returns no signature while signform is in use.
void set_sign_chooser(sign_rec* (*choose)(void* window)) { g_chooser = choose; }
}  // namespace qu
