// Filing messages by the user's rules: the rule table and its file ".quendarules", matching a
// rule against a message, and filing new mail (or mail the user asks to re-file) by the first
// rule that applies.
#pragma once

#include <string>

struct msg_rec;
struct folder_rec;
struct addr_rec;

constexpr int MAX_RULES = 64;
constexpr size_t RULE_NAME_LEN = 15;
constexpr size_t RULE_FIELD_LEN = 31;
constexpr size_t RULE_PATTERN_LEN = 63;
constexpr size_t RULE_DATA_LEN = 63;

// Actions.
constexpr int R_DISCARD = 1, R_MOVE = 2, R_FORWARD = 3, R_VACATION = 4, R_RESEND = 5,
              R_EXECUTE = 6;
// Options.
constexpr int R_NOCASE = 0x01, R_KEEP = 0x02, R_SAVEADDR = 0x04, R_MARKREAD = 0x08,
              R_NONOTIFY = 0x10, R_NOTINCOMING = 0x20;

// One rule. The texts are held within their limits (name 15, field 31, pattern and data 63).
struct rule_rec {
  std::string name;
  std::string field;
  std::string pattern;
  std::string data;
  int action = 0;  // 0: a free slot
  int flags = 0;
};

// The table, in priority order.
extern rule_rec rules[MAX_RULES];
// The table differs from the file (for the rules window).
extern int r_modified;

// Empties the table and reads ".quendarules" (created when missing). 0, or -1 when it cannot
// be read.
int load_rules();
// Writes the table beside the file and renames it into place. 0 or -1.
int save_rules();
void init_rule(rule_rec* rule);
// The first used slot named `name` (any case), or -1.
int rule_by_name(const char* name);
// After a folder was renamed: every move rule naming `oldname` names the folder again; the
// rules are saved when any changed.
void rule_rename_folder(folder_rec* folder, const char* oldname);

// The first place of `pattern` in `text`, with or without regard to case; null when none.
// (The C library's strcasestr takes no switch.)
const char* strcasestr_opt(const char* text, const char* pattern, int nocase);
int match_addr(addr_rec* list, rule_rec* rule);
int match_rule(msg_rec* msg, rule_rec* rule);
// The first rule that applies to `msg` (only rules of `action` when it is > 0), or null.
rule_rec* match_msg(msg_rec* msg, int action);

// Files `msg` (a new message, or one the user asked to re-file) by the rules; a message no rule
// takes goes to the inbox. With `deferred` set and the message in a folder, the move is only
// scheduled (MF_MOVE). Returns 0 (filed), 1 (filed, but the rule asks for no notification) or
// -1 (nothing done, or the move failed: the record is then unlinked and freed).
int apply_rule(msg_rec* msg, int deferred);

// Puts `msg` into `folder` as a rule does: clears MF_RECENT and MF_RULE_REQUEST, then moves it
// (or schedules the move when `deferred` and the message belongs to a folder). 0 or -1 as above.
int rule_file_message(msg_rec* msg, folder_rec* folder, int deferred);

namespace qu {

// What rules do beyond filing: building and sending messages and running commands belong to
// the layers above, which install them at start-up. Each returns 0 on success; a null member
// makes that action fail (the message is then kept in the inbox).
struct rule_action_hooks {
  // Forwards `msg` to `to` (a chain the hook does not own).
  int (*forward)(msg_rec* msg, addr_rec* to) = nullptr;
  // Answers `msg` with the vacation text of the file `data`.
  int (*vacation)(msg_rec* msg, const char* data) = nullptr;
  // Sends a copy of `msg` to `to`.
  int (*resend)(msg_rec* msg, addr_rec* to) = nullptr;
  // Starts `command` in the background with the message file on its standard input.
  int (*execute)(msg_rec* msg, const char* command) = nullptr;
  // Adds the message's addresses to the default address book.
  void (*save_addresses)(msg_rec* msg) = nullptr;
};
rule_action_hooks& rule_actions();

// While nonzero, messages are filed without their forward, vacation, resend and execute
// actions (mail imported from a mailbox file is not new mail to answer).
extern int rules_filing_import;

// What kind of mail `msg` is, by its header: list mail (a "List-" field), bulk mail
// ("Precedence" bulk, list or junk), mail a program sent ("Auto-Submitted" other than "no").
bool is_list_mail(msg_rec* msg);
bool is_bulk_mail(msg_rec* msg);
bool is_auto_submitted(msg_rec* msg);

// Whether a rule may send anything about `msg` (forward, resend, vacation): not when it carries
// our "X-Loop" line or "Auto-Submitted" other than "no".
bool rule_may_send_about(msg_rec* msg);
// The user's own address, as "X-Loop" carries it.
std::string rule_loop_address();

// For a new message (MF_RECENT) whose file is not written yet: the local folder the rules file
// it in, when filing it there is all they do with it and its header is all they look at; else
// null, and the message must go through apply_rule with its file. Changes nothing; *rule is
// the rule that applies, or null.
folder_rec* plain_filing_folder(msg_rec* msg, rule_rec** rule);
// The rest of what apply_rule does for such a message once its file is in that folder: the
// addresses saved where asked, MF_RECENT cleared. 0, or 1 when the rule asks for no notification.
int plain_filing_done(msg_rec* msg, rule_rec* rule);

}  // namespace qu
