// The rule table, its file, matching, and filing by rules.
#include "filter/rules.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/fileutil.h"
#include "base/report.h"
#include "config/cfgfile.h"
#include "config/identity.h"
#include "filter/vacation.h"
#include "store/address.h"
#include "store/fmail.h"
#include "store/folders.h"
#include "store/header.h"
#include "store/records.h"

rule_rec rules[MAX_RULES];
int r_modified = 0;

namespace qu {
// The hooks are built at the first call, so installing them does not depend on the order in which
// globals of different source files are set up.
rule_action_hooks& rule_actions() {
  static rule_action_hooks h;
  return h;
}
int rules_filing_import = 0;
}  // namespace qu

namespace {

std::string rules_path() { return std::string(configdir) + "/.quendarules"; }

std::string bounded(std::string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

// Splits an "@" line: name, action, flags, then the data (everything up to the last word) and
// the field (the last word). A line with four words has an empty data. False when the numbers
// are missing.
bool parse_rule_line(const std::string& line, rule_rec* r) {
  // Traced with "@work 2 1 Big Project Subject": name "work", action 2 (R_MOVE), flags 1
  // (R_NOCASE), field "Subject". After three words pos stands on the blank behind "1" and field_at
  // on the blank before "Subject"; the trimmed text between them, "Big Project", is the data.
  std::vector<std::string> words;
  std::istringstream in(line.substr(1));
  std::string w;
  while (in >> w) words.push_back(w);
  if (words.size() < 4) return false;
  char* end;
  long action = std::strtol(words[1].c_str(), &end, 10);
  if (*end) return false;
  long flags = std::strtol(words[2].c_str(), &end, 10);
  if (*end) return false;
  r->name = bounded(words[0], RULE_NAME_LEN);
  r->action = static_cast<int>(action);
  r->flags = static_cast<int>(flags);
  r->field = bounded(words.back(), RULE_FIELD_LEN);
  // The data as it stands in the line: from the fourth word to the blank before the field.
  size_t pos = 1;
  for (int i = 0; i < 3; ++i) {
    pos = line.find_first_not_of(" \t", pos);
    pos = line.find_first_of(" \t", pos);
  }
  size_t field_at = line.find_last_not_of(" \t\r");
  field_at = line.find_last_of(" \t", field_at);
  std::string data;
  // With four words and single blanks both positions are the same blank, and the data stays empty.
  // save_rules writes two blanks in a row for empty data, which leaves one blank here, trimmed to
  // nothing.
  if (pos != std::string::npos && field_at != std::string::npos && field_at > pos) {
    data = line.substr(pos, field_at - pos);
    size_t b = data.find_first_not_of(" \t");
    size_t e = data.find_last_not_of(" \t");
    data = b == std::string::npos ? "" : data.substr(b, e - b + 1);
  }
  data = bounded(data, RULE_DATA_LEN);
  // Cutting to the limit can leave a blank at the end, so the end is trimmed again.
  data.erase(data.find_last_not_of(" \t") + 1);
  r->data = data;
  return true;
}

// The caller discards the chain it gets, hence copies of the header's chains and not the chains
// themselves.
addr_rec* target_of(msg_rec* msg, const std::string& data) {
  if (data == "$sender" || data == "$s") return copy_address_chain(msg->header->sender);
  if (data == "$from" || data == "$f") return copy_address_chain(msg->header->from);
  return get_address(data.c_str(), 0);
}

// Files the message where the first move rule that applies puts it, else in the inbox.
int file_by_move_rule(msg_rec* msg, int deferred) {
  // The look-up must come before the filing: match_msg reads MF_RECENT and MF_RULE_REQUEST, which
  // rule_file_message clears.
  rule_rec* mv = match_msg(msg, R_MOVE);
  folder_rec* dest = mv ? get_folder_by_name(mv->data.c_str()) : nullptr;
  return rule_file_message(msg, dest ? dest : inbox, deferred);
}

// Deferred, the message is only marked for deletion. Otherwise mdelete runs at once, and callers
// return without touching the record again.
void discard(msg_rec* msg, int deferred) {
  msg->flags |= MF_DELETE | MF_DELETE_PERMANENT;
  if (!deferred && msg->has_op(&qu::message_ops::mdelete)) msg->mdelete(msg);
}

// One own address anywhere in the chain is enough, and apply_rule then sends to none of the others
// either.
bool own_address(const addr_rec* a) {
  std::string me = qu::rule_loop_address();
  for (; a; a = a->next)
    if (!me.empty() && strcasecmp(a->addr.c_str(), me.c_str()) == 0) return true;
  return false;
}

}  // namespace

namespace qu {

std::string rule_loop_address() {
  addr_rec* a = get_address(b_getcfg_str(conf_name, "from", ""), ADDR_SINGLE);
  std::string r = a ? a->addr.str() : std::string();
  discard_address(a);
  return r;
}

namespace {
// The first word of a field's text, up to one of `ends`.
std::string first_word(const std::string& text, const char* ends) {
  size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = text.find_first_of(ends, b);
  return text.substr(b, e == std::string::npos ? std::string::npos : e - b);
}
}  // namespace

bool is_list_mail(msg_rec* msg) {
  if (!msg || !msg->header) return false;
  for (field_rec* f = msg->header->other_fields; f; f = f->next)
    if (strncasecmp(f->f_name.c_str(), "List-", 5) == 0) return true;
  return false;
}

bool is_bulk_mail(msg_rec* msg) {
  field_rec* f = msg ? find_field(msg, "Precedence") : nullptr;
  if (!f) return false;
  const std::string& t = f->f_line;
  size_t from = t.find_first_not_of(" \t");
  std::string v = from == std::string::npos ? "" : t.substr(from, t.find_last_not_of(" \t") - from + 1);
  for (const char* p : {"bulk", "list", "junk"})
    if (strcasecmp(v.c_str(), p) == 0) return true;
  return false;
}

bool is_auto_submitted(msg_rec* msg) {
  field_rec* f = msg ? find_field(msg, "Auto-Submitted") : nullptr;
  // Only the first word counts: "no (typed)" is not automatic, "auto-replied; x" is. A field that
  // is there but empty also counts as automatic, since its first word is "".
  return f && strcasecmp(first_word(f->f_line, " \t;(").c_str(), "no") != 0;
}

bool rule_may_send_about(msg_rec* msg) {
  if (!msg || !msg->header) return false;
  std::string me = rule_loop_address();
  for (field_rec* f = msg->header->other_fields; f; f = f->next) {
    // The test for an empty address is needed because strcasestr_opt finds an empty pattern in any
    // text, so every X-Loop field would stop the rule. The loop goes through all fields, since
    // X-Loop may occur more than once.
    if (strcasecmp(f->f_name.c_str(), "X-Loop") == 0 && !me.empty() &&
        strcasestr_opt(f->f_line.c_str(), me.c_str(), 1))
      return false;
  }
  return !is_auto_submitted(msg);
}

}  // namespace qu

void init_rule(rule_rec* rule) {
  if (rule) *rule = rule_rec{};
}

int load_rules() {
  // Emptied first, so a failed read leaves no rules instead of the old ones.
  for (auto& r : rules) init_rule(&r);
  std::string path = rules_path();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // O_NOFOLLOW refuses a symbolic link in the file's place, 0600 keeps a new file to its owner,
    // and without O_TRUNC an existing file keeps its contents.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      display_msg(MSG_WARN, "Can not read rules database", "%s", path.c_str());
      return -1;
    }
    ::close(fd);
    return 0;
  }
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] != '@') continue;
    if (size_t nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
    rule_rec r;
    bool ok = parse_rule_line(line, &r);
    std::string pattern;
    // The pattern line is read even when the "@" line was bad; otherwise a pattern such as
    // "@example.org" would be taken for the start of the next rule.
    if (!std::getline(in, pattern)) pattern.clear();
    if (size_t nul = pattern.find('\0'); nul != std::string::npos) pattern.resize(nul);
    while (!pattern.empty() && pattern.back() == '\r') pattern.pop_back();
    if (!ok) continue;
    r.pattern = bounded(pattern, RULE_PATTERN_LEN);
    if (r.action < R_DISCARD || r.action > R_EXECUTE) {
      display_msg(MSG_WARN, "rules", "Invalid action code %d", r.action);
      continue;
    }
    // Slots fill from 0 in file order, which is the priority match_msg follows. With 64 rules
    // held, a further valid one ends the reading.
    if (n == MAX_RULES) {
      display_msg(MSG_WARN, "rules", "Rules file too long");
      break;
    }
    rules[n++] = r;
  }
  r_modified = 0;
  return 0;
}

int save_rules() {
  std::string path = rules_path();
  qu::atomic_file out;
  if (!out.open(path)) {
    display_msg(MSG_WARN, "Can not save rules database", "%s", path.c_str());
    return -1;
  }
  // Two lines for each used slot, the form load_rules reads. Free slots are left out, so gaps
  // close at the next load while the order stays.
  for (const rule_rec& r : rules) {
    if (!r.action) continue;
    fprintf(out.stream(), "@%s %d %d %s %s\n%s\n", r.name.c_str(), r.action, r.flags,
            r.data.c_str(), r.field.c_str(), r.pattern.c_str());
  }
  if (!out.commit()) {
    display_msg(MSG_WARN, "Can not save rules database", "%s", path.c_str());
    return -1;
  }
  r_modified = 0;
  return 0;
}

int rule_by_name(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < MAX_RULES; ++i)
    if (rules[i].action && strcasecmp(rules[i].name.c_str(), name) == 0) return i;
  return -1;
}

void rule_rename_folder(folder_rec* folder, const char* oldname) {
  if (!folder || !oldname) return;
  bool any = false;
  std::string now = bounded(get_folder_full_name(folder), RULE_DATA_LEN);
  for (auto& r : rules) {
    // Only a move rule's data is a folder name; elsewhere it can be an address, a file or a
    // command that happens to read the same.
    if (r.action == R_MOVE && r.data == oldname) {
      r.data = now;
      any = true;
    }
  }
  if (any) save_rules();
}

const char* strcasestr_opt(const char* text, const char* pattern, int nocase) {
  if (!text || !pattern) return nullptr;
  if (!nocase) return std::strstr(text, pattern);
  size_t n = std::strlen(pattern);
  // An empty pattern is found at the start of any text, as strstr has it too, so a rule without a
  // pattern applies whenever its field has a text to search.
  if (!n) return text;
  for (const char* p = text; *p; ++p)
    if (strncasecmp(p, pattern, n) == 0) return p;
  return nullptr;
}

int match_addr(addr_rec* list, rule_rec* rule) {
  if (!rule) return 0;
  int nocase = rule->flags & R_NOCASE;
  // Address, name and comment are searched one by one, so a pattern meant to span the name and the
  // address finds nothing.
  for (addr_rec* a = list; a; a = a->next) {
    for (const qu::compact_string* s : {&a->addr, &a->name, &a->comment})
      if (strcasestr_opt(s->c_str(), rule->pattern.c_str(), nocase)) return 1;
  }
  return 0;
}

int match_rule(msg_rec* msg, rule_rec* rule) {
  if (!msg || !rule) return 0;
  const std::string& f = rule->field;
  for (const char* name : {"From", "To", "Cc", "Bcc", "Sender"})
    if (strcasecmp(f.c_str(), name) == 0) return match_addr(get_addr_by_name(msg, name), rule);
  if (strcasecmp(f.c_str(), "Recipients") == 0) {
    for (const char* name : {"To", "Cc", "Bcc"})
      if (match_addr(get_addr_by_name(msg, name), rule)) return 1;
    return 0;
  }
  int mode = 0;
  // The mode set here goes back to free_field_content with the text, and the search is over before
  // the text is released.
  char* text = get_field_content(msg, f.c_str(), &mode);
  if (!text) return 0;
  int r = strcasestr_opt(text, rule->pattern.c_str(), rule->flags & R_NOCASE) ? 1 : 0;
  free_field_content(msg, text, mode);
  return r;
}

rule_rec* match_msg(msg_rec* msg, int action) {
  if (!msg) return nullptr;
  for (auto& r : rules) {
    if (!r.action) continue;
    if (action > 0 && r.action != action) continue;
    // A message the user asked to re-file meets only rules with R_NOTINCOMING, a new one only
    // rules without it. A message with neither flag is tried against both kinds.
    if ((msg->flags & MF_RULE_REQUEST) && !(r.flags & R_NOTINCOMING)) continue;
    if ((r.flags & R_NOTINCOMING) && (msg->flags & MF_RECENT)) continue;
    if (match_rule(msg, &r)) return &r;
  }
  return nullptr;
}

int rule_file_message(msg_rec* msg, folder_rec* folder, int deferred) {
  if (!msg) return -1;
  msg->flags &= ~(MF_RECENT | MF_RULE_REQUEST);
  // The record's folder becomes the destination, and MF_MOVE marks the move as still to be done. A
  // message without a folder is moved at once even when deferred.
  if (deferred && msg->folder) {
    msg->folder = folder;
    msg->flags |= MF_MOVE;
    return 0;
  }
  if (!folder || !folder->move || folder->move(msg, folder) != 0) {
    // Unlinked before it is freed, so that no message list keeps a pointer to it. After -1 the
    // caller must not use the record.
    unlink_message(msg);
    discard_message(msg);
    return -1;
  }
  return 0;
}

namespace qu {

// Makes the same choice as apply_rule without acting on it. The field test below compares only the
// beginning, so a rule on "Message-ID" gives null too; that merely sends the message the longer
// way through apply_rule.
folder_rec* plain_filing_folder(msg_rec* msg, rule_rec** rule) {
  *rule = nullptr;
  if (!msg || !msg->header || (msg->flags & (MF_RULE_REQUEST | MF_RECENT)) != MF_RECENT)
    return nullptr;
  // Rules on the text of the message need its file, even when an earlier rule decides.
  for (const rule_rec& r : rules)
    if (r.action)
      for (const char* text : {"Message", "Body", "Header"})
        if (strncasecmp(r.field.c_str(), text, std::strlen(text)) == 0) return nullptr;
  rule_rec* r = match_msg(msg, 0);
  folder_rec* dest = inbox;
  if (r) {
    // Marking read changes the status after the header was written; other actions are more.
    if (r->action != R_MOVE || (r->flags & R_MARKREAD)) return nullptr;
    if (folder_rec* f = get_folder_by_name(r->data.c_str())) dest = f;
  }
  // The source writes the file into the folder itself, so only an MH folder with the ordinary
  // move_to_folder qualifies, not the scratch folder nor one already at its message limit.
  if (!dest || dest == ftemp || (dest->status & F_TYPE_MASK) != F_MH || dest->move != move_to_folder ||
      dest->num_msg >= MAX_MSG_IN_FOLDER)
    return nullptr;
  *rule = r;
  return dest;
}

int plain_filing_done(msg_rec* msg, rule_rec* rule) {
  auto& hooks = rule_actions();
  // The rule's option decides when there is a rule, the "saveaddr" setting only when there is
  // none, as in apply_rule. R_MARKREAD needs no step here, because plain_filing_folder refuses
  // such rules.
  bool save = rule ? (rule->flags & R_SAVEADDR) != 0 : b_getcfg_int(conf_name, "saveaddr", 0) != 0;
  if (save && hooks.save_addresses) hooks.save_addresses(msg);
  msg->flags &= ~(MF_RECENT | MF_RULE_REQUEST);
  return rule && (rule->flags & R_NONOTIFY) ? 1 : 0;
}

}  // namespace qu

int apply_rule(msg_rec* msg, int deferred) {
  if (!msg) return -1;
  rule_rec* rule = match_msg(msg, 0);
  // A re-file request that no rule takes leaves the message where it is; without the request it
  // would go to the inbox below.
  if (!rule && (msg->flags & MF_RULE_REQUEST)) return -1;
  int result = 0;
  auto& hooks = qu::rule_actions();
  // These steps come before the filing, which clears MF_RECENT and may free the record.
  if (msg->flags & MF_RECENT) {
    if (rule) {
      if ((rule->flags & R_SAVEADDR) && hooks.save_addresses) hooks.save_addresses(msg);
      if (rule->flags & R_MARKREAD) msg->flags &= ~MF_UNREAD;
      if (rule->flags & R_NONOTIFY) result = 1;
    } else if (b_getcfg_int(conf_name, "saveaddr", 0) && hooks.save_addresses) {
      hooks.save_addresses(msg);
    }
  }
  if (!rule) return rule_file_message(msg, inbox, deferred) < 0 ? -1 : result;

  switch (rule->action) {
    case R_MOVE: {
      folder_rec* dest = get_folder_by_name(rule->data.c_str());
      return rule_file_message(msg, dest ? dest : inbox, deferred) < 0 ? -1 : result;
    }
    case R_DISCARD:
      discard(msg, deferred);
      return result;
    default:
      break;
  }

  // Forward, vacation, resend and execute. Whatever fails, the message is never lost: it is
  // filed in the inbox and still counts as filed. A vacation reply that is not due (automatic
  // mail, a sender answered lately) is no failure.
  int done = -1;
  if (qu::rules_filing_import) {
    display_msg(MSG_LOG, "rules", "rule %s: not applied to imported mail", rule->name.c_str());
  } else if (rule->action == R_EXECUTE) {
    done = hooks.execute ? hooks.execute(msg, rule->data.c_str()) : -1;
  } else if (rule->action == R_VACATION) {
    std::string sender;
    if (const char* why = qu::vacation_refusal(msg, &sender)) {
      display_msg(MSG_LOG, "vacation", "no reply: %s", why);
      // Zero counts as acted, so R_KEEP decides below what becomes of the message, just as after a
      // reply that was sent.
      done = 0;
    } else if (!qu::vacation_due(sender, std::time(nullptr))) {
      display_msg(MSG_LOG, "vacation", "no reply: %s was answered lately", sender.c_str());
      done = 0;
    } else {
      done = hooks.vacation ? hooks.vacation(msg, rule->data.c_str()) : -1;
      // Noted only after a successful reply, so a failed one does not use up the sender's turn.
      if (done == 0) qu::vacation_note(sender, std::time(nullptr));
    }
  } else if (!qu::rule_may_send_about(msg)) {
    display_msg(MSG_LOG, "rules", "rule %s: the message is automatic or came back, nothing sent",
                rule->name.c_str());
  } else {
    addr_rec* to = target_of(msg, rule->data);
    if (!to) {
      display_msg(MSG_LOG, "rules", "rule %s: no address to send to", rule->name.c_str());
    } else if (own_address(to)) {
      display_msg(MSG_LOG, "rules", "rule %s: nothing is sent to the user's own address",
                  rule->name.c_str());
    } else {
      // Only R_FORWARD and R_RESEND get here: the switch returned for move and discard, and
      // execute and vacation have branches above. The hook does not own the chain, which is
      // discarded below.
      auto fn = rule->action == R_FORWARD ? hooks.forward : hooks.resend;
      done = fn ? fn(msg, to) : -1;
    }
    discard_address(to);
  }
  // Still -1 when the mail is imported, sending was refused, no usable address was found or the
  // hook is missing. The message then stays in the inbox even without R_KEEP.
  if (done != 0) {
    display_msg(MSG_LOG, "rules", "rule %s did not act; the message is kept in the inbox",
                rule->name.c_str());
    return rule_file_message(msg, inbox, deferred) < 0 ? -1 : result;
  }
  // This rule was the first match of any kind, so a move rule found now stands later in the table.
  // Without R_KEEP the message is deleted once the action has succeeded.
  if (rule->flags & R_KEEP) return file_by_move_rule(msg, deferred) < 0 ? -1 : result;
  discard(msg, deferred);
  return result;
}
