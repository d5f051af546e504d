// The rule table and its file, matching, and filing by rules, over a real mail directory.
#include "filter/rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/cfgfile.h"
#include "config/identity.h"
#include "filter/vacation.h"
#include "store/fmail.h"
#include "store/maildir_support.h"
#include "support/capture_log.h"

using namespace qu::test;

namespace {

// What the action hooks were asked to do.
struct action_log {
  // One text for each hook call, the action first and then its addresses or data.
  std::vector<std::string> calls;
  // What the forward, resend, vacation and execute hooks return; a test sets -1 to make the action
  // fail.
  int result = 0;
};
// The hooks capture nothing, so they reach the log of the running fixture through this pointer,
// which is set only between SetUp and TearDown.
action_log* actions = nullptr;

std::string addrs(addr_rec* a) {
  std::string s;
  for (; a; a = a->next) s += (s.empty() ? "" : ",") + a->addr;
  return s;
}

class Rules : public ::testing::Test {
 protected:
  void SetUp() override {
    snprintf(configdir, sizeof configdir, "%s", md.conf.c_str());
    // Makes the directory work exist before md.open, as the tests look up a folder of that name.
    md.tmp.write("Mail/work/.keep", "");
    ASSERT_EQ(md.open(), 0);
    b_putcfg_str(conf_name, "from", "Me <me@home.org>");
    for (auto& r : rules) init_rule(&r);
    actions = &log;
    auto& h = qu::rule_actions();
    h.forward = [](msg_rec*, addr_rec* to) {
      actions->calls.push_back("forward " + addrs(to));
      return actions->result;
    };
    h.resend = [](msg_rec*, addr_rec* to) {
      actions->calls.push_back("resend " + addrs(to));
      return actions->result;
    };
    h.vacation = [](msg_rec*, const char* data) {
      actions->calls.push_back(std::string("vacation ") + data);
      return actions->result;
    };
    h.execute = [](msg_rec*, const char* cmd) {
      actions->calls.push_back(std::string("execute ") + cmd);
      return actions->result;
    };
    h.save_addresses = [](msg_rec* m) {
      actions->calls.push_back("save " + addrs(m->header->from));
    };
  }
  // The hooks, the import flag, the rule table and the keys outlive the fixture, so they are put
  // back here. The pointer is cleared last, after the hooks that use it are gone.
  void TearDown() override {
    qu::rule_actions() = qu::rule_action_hooks{};
    qu::rules_filing_import = 0;
    for (auto& r : rules) init_rule(&r);
    for (const char* k : {"from", "saveaddr", "vacdays"}) b_delcfg_str(conf_name, k);
    actions = nullptr;
  }
  // Fills one entry and leaves the rest alone. An action of 0 marks an unused entry, so tests fill
  // the table from index 0 without gaps.
  void rule(int i, const char* name, int action, int flags, const char* field, const char* pattern,
            const char* data) {
    rules[i].name = name;
    rules[i].action = action;
    rules[i].flags = flags;
    rules[i].field = field;
    rules[i].pattern = pattern;
    rules[i].data = data;
  }
  // A new message in the scratch folder, as the filing chain hands it over.
  msg_rec* incoming(const std::string& header, const std::string& body = "hello\n") {
    // Static, so the numbers run on through all tests of the process, beginning with 101, and no
    // two messages share one.
    static long num = 100;
    // The header texts end in a newline of their own; the one added here makes the blank line that
    // separates header and body.
    md.put(".ftemp", ++num, header + "\n" + body, true);
    msg_rec* m = get_message(num, ftemp);
    EXPECT_NE(m, nullptr);
    m->next = ftemp->messages;
    ftemp->messages = m;
    // Marks the message as new mail, which makes match_msg pass over rules with R_NOTINCOMING.
    // Tests of later filing take the flag off again.
    m->flags |= MF_RECENT;
    return m;
  }
  // Looks for files named 1 to 299 on disk and does not ask the folder record, so a move that is
  // only scheduled does not count, nor does .keep.
  static int count(folder_rec* f) {
    int n = 0;
    for (long i = 1; i < 300; ++i)
      n += exists(f->fold_path + "/" + std::to_string(i)) ? 1 : 0;
    return n;
  }
  mail_dir md;
  capture_sink sink;
  action_log log;
};

// The parts hold words of their own, such as Example, daily and meeting, so a match tells which
// part was read. URGENT is in capitals for the rows about case.
const char* kMsg =
    "From: Ann Example <ann@x.org>\n"
    "To: me@home.org\n"
    "Cc: The List <list@lists.org> (daily)\n"
    "Subject: URGENT meeting\n";

TEST_F(Rules, FileRoundTripKeepsDataWithBlanks) {
  rule(0, "pipe", R_EXECUTE, R_KEEP, "Subject", "report now", "/usr/bin/logger -t mail");
  rule(1, "tolist", R_MOVE, R_NOCASE, "Recipients", "list", "work");
  rule(2, "bye", R_DISCARD, 0, "From", "spam@", "trash");
  rule(3, "empty", R_MOVE, 0, "Header", "", "");
  ASSERT_EQ(save_rules(), 0);
  // A rule takes two lines: '@', name, action, flags, data and field, then the pattern. Data may
  // hold blanks because the field is the last word: in the first rule "/usr/bin/logger -t mail" is
  // the data and Subject the field. Empty data leaves two blanks before Header.
  EXPECT_EQ(read_file(md.conf + "/.quendarules"),
            "@pipe 6 2 /usr/bin/logger -t mail Subject\nreport now\n"
            "@tolist 2 1 work Recipients\nlist\n"
            "@bye 1 0 trash From\nspam@\n"
            "@empty 2 0  Header\n\n");
  // Copied first, because load_rules writes into the same table.
  std::vector<rule_rec> before(rules, rules + 4);
  ASSERT_EQ(load_rules(), 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rules[i].name, before[i].name);
    EXPECT_EQ(rules[i].data, before[i].data) << i;
    EXPECT_EQ(rules[i].field, before[i].field) << i;
    EXPECT_EQ(rules[i].pattern, before[i].pattern) << i;
    EXPECT_EQ(rules[i].action, before[i].action);
    EXPECT_EQ(rules[i].flags, before[i].flags);
  }
  EXPECT_EQ(rules[4].action, 0);
}

TEST_F(Rules, LoadingRefusesWhatCannotBeARule) {
  // In order: a line before the first '@', a good rule, an action out of range, a line with too
  // few parts, a rule whose parts are all too long, and one where the file ends before its
  // pattern.
  std::string text = "junk before\n@old 2 1 inbox Subject\nhello there\n@bad 9 0 x From\np\n"
                     "@short 2\nnot a rule\n@" + std::string(40, 'n') + " 2 0 " +
                     std::string(80, 'd') + " " + std::string(40, 'f') + "\n" +
                     std::string(100, 'p') + "\n@lastnopattern 1 0 trash From";
  md.tmp.write("conf/.quendarules", text);
  ASSERT_EQ(load_rules(), 0);
  EXPECT_TRUE(sink.has(MSG_WARN, "Invalid action code 9"));
  EXPECT_EQ(rules[0].name, "old");
  EXPECT_EQ(rules[0].pattern, "hello there");
  // Refused rules take up no entry, so this one directly follows "old". Its parts are cut and not
  // refused: the name from 40 to 15 characters, the data from 80 to 63, the field from 40 to 31
  // and the pattern from 100 to 63.
  EXPECT_EQ(rules[1].name, std::string(15, 'n'));
  EXPECT_EQ(rules[1].data, std::string(63, 'd'));
  EXPECT_EQ(rules[1].field, std::string(31, 'f'));
  EXPECT_EQ(rules[1].pattern, std::string(63, 'p'));
  // The missing pattern line does not cost the rule; it is kept with an empty pattern.
  EXPECT_EQ(rules[2].name, "lastnopattern");
  EXPECT_EQ(rules[2].pattern, "");
  EXPECT_EQ(rules[3].action, 0);
}

TEST_F(Rules, CarriageReturnsEndingAPatternAreAllDropped) {
  // One of them was kept, and the next save and load lost it (found by the fuzz target).
  md.tmp.write("conf/.quendarules", "@crlf 2 0 inbox Subject\r\nhello\r\r\n");
  ASSERT_EQ(load_rules(), 0);
  EXPECT_EQ(rules[0].pattern, "hello");
  // The field ends its line, so a carriage return left there would become part of the field name.
  EXPECT_EQ(rules[0].field, "Subject");
}

TEST_F(Rules, SixtyFourRulesAndOneMore) {
  std::string text;
  // r0 to r63 fill the table exactly, which must not bring the warning yet.
  for (int i = 0; i < 64; ++i) text += "@r" + std::to_string(i) + " 2 0 inbox From\nx\n";
  md.tmp.write("conf/.quendarules", text);
  ASSERT_EQ(load_rules(), 0);
  EXPECT_TRUE(sink.of_kind(MSG_WARN).empty());
  EXPECT_EQ(rules[63].name, "r63");
  md.tmp.write("conf/.quendarules", text + "@extra 2 0 inbox From\nx\n");
  ASSERT_EQ(load_rules(), 0);
  EXPECT_TRUE(sink.has(MSG_WARN, "Rules file too long"));
  // Found under a capital R, so names are looked up in any case. The rule too many is dropped and
  // the 64 before it stay.
  EXPECT_EQ(rule_by_name("R63"), 63);
  EXPECT_EQ(rule_by_name("extra"), -1);
}

TEST_F(Rules, MissingFileIsCreatedEmpty) {
  // A missing file counts as success with no rules, not as an error.
  ASSERT_EQ(load_rules(), 0);
  EXPECT_TRUE(exists(md.conf + "/.quendarules"));
  EXPECT_EQ(rules[0].action, 0);
}

TEST_F(Rules, MatchRuleByField) {
  msg_rec* m = incoming(kMsg, "the body says hello\n");
  struct {
    const char* field;
    const char* pattern;
    int flags;
    int match;
    const char* why;
  } rows[] = {
      {"From", "Example", 0, 1, "display name of From"},
      {"from", "ann@x", 0, 1, "field name in any case"},
      {"To", "ann", 0, 0, "not in To"},
      {"Cc", "daily", 0, 1, "comment of Cc"},
      {"Recipients", "list", 0, 1, "Recipients covers Cc"},
      {"Recipients", "ann", 0, 0, "Recipients is not From"},
      {"Subject", "Urgent", 0, 0, "case sensitive"},
      {"Subject", "Urgent", R_NOCASE, 1, "case insensitive"},
      {"Body", "says hello", 0, 1, "the body"},
      {"Header", "meeting", 0, 1, "the whole header"},
      {"X-Missing", "a", R_NOCASE, 0, "a field the message lacks"},
  };
  for (auto& r : rows) {
    // match_rule looks only at the record it is given, so the rule need not be in the table.
    rule_rec rr;
    rr.field = r.field;
    rr.pattern = r.pattern;
    rr.flags = r.flags;
    rr.action = R_MOVE;
    EXPECT_EQ(match_rule(m, &rr), r.match) << r.why;
  }
}

TEST_F(Rules, FirstApplicableRuleWins) {
  rule(0, "late", R_MOVE, R_NOTINCOMING, "Subject", "meeting", "trash");
  rule(1, "first", R_MOVE, 0, "From", "ann", "work");
  rule(2, "second", R_MOVE, 0, "Subject", "meeting", "trash");
  msg_rec* m = incoming(kMsg);
  // rules[1] and rules[2] both match; the lower index wins.
  EXPECT_EQ(match_msg(m, 0), &rules[1]) << "Not for incoming is passed over for new mail";
  // Asks for rules with this action only, and all three are R_MOVE; 0 accepts any action.
  EXPECT_EQ(match_msg(m, R_DISCARD), nullptr);
  m->flags &= ~MF_RECENT;
  EXPECT_EQ(match_msg(m, 0), &rules[0]);
  m->flags |= MF_RULE_REQUEST;
  EXPECT_EQ(match_msg(m, 0), &rules[0]);
  // rules[1] and rules[2] still match the text, but they lack R_NOTINCOMING.
  rules[0].pattern = "nothing like it";
  EXPECT_EQ(match_msg(m, 0), nullptr) << "on request only Not-for-incoming rules count";
}

TEST_F(Rules, ApplyRuleMovesAndNotifies) {
  folder_rec* work = get_folder_by_name("work");
  ASSERT_NE(work, nullptr);
  rule(0, "gone", R_MOVE, R_NONOTIFY | R_MARKREAD, "Subject", "to gone", "no such folder");
  rule(1, "work", R_MOVE, R_SAVEADDR, "Subject", "URGENT", "work");
  // "URGENT meeting" does not contain "to gone", so rules[1] files it in work, and its R_SAVEADDR
  // calls the save hook with the sender.
  EXPECT_EQ(apply_rule(incoming(kMsg), 0), 0);
  EXPECT_EQ(count(work), 1);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"save ann@x.org"}));
  // The 1 sets the rule with R_NONOTIFY apart from the 0 of the other calls.
  EXPECT_EQ(apply_rule(incoming("From: b@y.org\nSubject: to gone\n"), 0), 1);
  EXPECT_EQ(count(inbox), 1) << "a rule's missing folder means the inbox";
  // With this key set the sender is saved even when no rule matches, as with the subject "other",
  // and the message goes to the inbox.
  b_putcfg_int(conf_name, "saveaddr", 1);
  EXPECT_EQ(apply_rule(incoming("From: c@y.org\nSubject: other\n"), 0), 0);
  EXPECT_EQ(count(inbox), 2);
  EXPECT_EQ(log.calls.back(), "save c@y.org");
}

TEST_F(Rules, DeferredFilingOnlySchedules) {
  rule(0, "work", R_MOVE, R_NOTINCOMING, "From", "ann", "work");
  msg_rec* m = incoming(kMsg);
  m->flags &= ~MF_RECENT;
  m->flags |= MF_RULE_REQUEST;
  m->folder = ftemp;
  // With 1 as the second argument no file is touched: the request flag gives way to MF_MOVE and
  // m->folder already names the destination, while the count in work stays 0.
  EXPECT_EQ(apply_rule(m, 1), 0);
  EXPECT_TRUE(m->flags & MF_MOVE);
  EXPECT_FALSE(m->flags & MF_RULE_REQUEST);
  EXPECT_EQ(m->folder, get_folder_by_name("work"));
  EXPECT_EQ(count(get_folder_by_name("work")), 0);
  msg_rec* other = incoming("From: z@y.org\nSubject: x\n");
  other->flags = (other->flags & ~MF_RECENT) | MF_RULE_REQUEST;
  EXPECT_EQ(apply_rule(other, 1), -1) << "no rule on request: nothing done";
}

TEST_F(Rules, ActionsKeepOrDiscardAndNeverLoseMail) {
  folder_rec* work = get_folder_by_name("work");
  rule(0, "fwd", R_FORWARD, 0, "Subject", "fwd me", "$from");
  rule(1, "fwdkeep", R_FORWARD, R_KEEP, "Subject", "keep me", "boss@x.org, other@x.org");
  rule(2, "park", R_MOVE, 0, "Subject", "keep", "work");
  rule(3, "pipe", R_EXECUTE, 0, "Subject", "pipe me", "/bin/cat");
  rule(4, "self", R_RESEND, 0, "Subject", "to me", "me@home.org");
  msg_rec* fwd = incoming("From: ann@x.org\nSubject: fwd me\n");
  EXPECT_EQ(apply_rule(fwd, 0), 0);
  EXPECT_EQ(log.calls.back(), "forward ann@x.org");
  EXPECT_EQ(count(inbox) + count(work), 0) << "forwarded without Keep: the message goes";

  // "keep me" matches rules[1] first. After the forward R_KEEP looks for a move rule, and rules[2]
  // with its pattern "keep" supplies the folder.
  EXPECT_EQ(apply_rule(incoming("From: ann@x.org\nSubject: keep me\n"), 0), 0);
  EXPECT_EQ(log.calls.back(), "forward boss@x.org,other@x.org");
  EXPECT_EQ(count(work), 1) << "Keep files it by the first move rule that applies";

  // Neither "fwd me" nor "pipe me" has R_KEEP, so the failure alone brings the two messages into
  // the inbox; apply_rule still returns 0.
  log.result = -1;  // the forward cannot be sent
  EXPECT_EQ(apply_rule(incoming("From: ann@x.org\nSubject: fwd me\n"), 0), 0);
  EXPECT_EQ(count(inbox), 1) << "a failed forward keeps the message in the inbox";
  EXPECT_EQ(apply_rule(incoming("From: ann@x.org\nSubject: pipe me\n"), 0), 0);
  EXPECT_EQ(count(inbox), 2) << "a command that cannot start keeps the message";

  log.result = 0;
  // From here on no hook may run, so the number of calls must stay at this value while each
  // further message adds one to the inbox: 3, then 5 after two more, then 6.
  size_t calls = log.calls.size();
  EXPECT_EQ(apply_rule(incoming("From: ann@x.org\nSubject: to me\n"), 0), 0);
  EXPECT_EQ(log.calls.size(), calls) << "nothing is resent to the user's own address";
  EXPECT_EQ(count(inbox), 3);
  EXPECT_EQ(apply_rule(incoming("From: ann@x.org\nX-Loop: me@home.org\nSubject: fwd me\n"), 0), 0);
  EXPECT_EQ(log.calls.size(), calls) << "a message that came back is not forwarded again";
  EXPECT_EQ(apply_rule(incoming("From: ann@x.org\nAuto-Submitted: auto-replied\nSubject: fwd me\n"),
                       0),
            0);
  EXPECT_EQ(log.calls.size(), calls) << "automatic mail is not forwarded";
  EXPECT_EQ(count(inbox), 5);

  // Stays set until TearDown. The message below has the same header as the one forwarded at the
  // start and now ends up in the inbox.
  qu::rules_filing_import = 1;
  EXPECT_EQ(apply_rule(incoming("From: ann@x.org\nSubject: fwd me\n"), 0), 0);
  EXPECT_EQ(log.calls.size(), calls) << "imported mail is never forwarded";
  EXPECT_EQ(count(inbox), 6);
}

TEST_F(Rules, DiscardNeverGoesToTrash) {
  rule(0, "bye", R_DISCARD, 0, "From", "spam", "trash");
  msg_rec* m = incoming("From: spam@x.org\nSubject: buy\n");
  // Taken before the rule runs, because the message is discarded by it.
  std::string file = get_msg_file(m);
  EXPECT_EQ(apply_rule(m, 0), 0);
  EXPECT_FALSE(exists(file));
  // The rule names trash as its data, but a discard makes no use of it.
  EXPECT_EQ(count(trash), 0);
}

TEST_F(Rules, VacationRefusals) {
  // Each refused row changes or adds one thing compared with the plain message of the first row,
  // so the refusal can be traced to it. Auto-Submitted with the value no shows that the header
  // alone is not enough.
  struct {
    std::string header;
    bool refused;
    const char* why;
  } rows[] = {
      {"From: ann@x.org\nTo: me@home.org\n", false, "a person writing to the user"},
      {"From: ann@x.org\nCc: Me <ME@home.org>\n", false, "the user in Cc"},
      {"From: ann@x.org\nTo: other@x.org\n", true, "not addressed to the user"},
      {"From: ann@x.org\nTo: me@home.org\nAuto-Submitted: auto-generated\n", true, "automatic"},
      {"From: ann@x.org\nTo: me@home.org\nAuto-Submitted: no\n", false, "Auto-Submitted no"},
      {"From: ann@x.org\nTo: me@home.org\nPrecedence: bulk\n", true, "bulk"},
      {"From: ann@x.org\nTo: me@home.org\nPrecedence: junk\n", true, "junk"},
      {"From: ann@x.org\nTo: me@home.org\nList-Unsubscribe: <mailto:u@x.org>\n", true, "list"},
      {"From: ann@x.org\nTo: me@home.org\nReturn-Path: <>\n", true, "empty Return-Path"},
      {"From: MAILER-DAEMON@x.org\nTo: me@home.org\n", true, "mail system"},
      {"From: postmaster@x.org\nTo: me@home.org\n", true, "postmaster"},
      {"From: owner-list@x.org\nTo: me@home.org\n", true, "list owner"},
      {"From: list-request@x.org\nTo: me@home.org\n", true, "list request address"},
      {"From: me@home.org\nTo: me@home.org\n", true, "the user's own mail"},
      {"From: ann@x.org\nTo: me@home.org\nX-Loop: me@home.org\n", true, "our own loop"},
  };
  for (auto& r : rows) {
    std::string who;
    // Null means that a reply may go out; otherwise the text is the reason, which is added to the
    // failure message below.
    const char* why = qu::vacation_refusal(incoming(r.header), &who);
    EXPECT_EQ(why != nullptr, r.refused) << r.why << (why ? std::string(": ") + why : "");
  }
}

TEST_F(Rules, VacationOncePerSenderAndPeriod) {
  rule(0, "away", R_VACATION, R_KEEP, "To", "me@", "/tmp/vacation.txt");
  EXPECT_EQ(apply_rule(incoming("From: Ann <ann@x.org>\nTo: me@home.org\nSubject: a\n"), 0), 0);
  EXPECT_EQ(apply_rule(incoming("From: ann@X.org\nTo: me@home.org\nSubject: b\n"), 0), 0);
  EXPECT_EQ(apply_rule(incoming("From: bob@x.org\nTo: me@home.org\nSubject: c\n"), 0), 0);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"vacation /tmp/vacation.txt",
                                                 "vacation /tmp/vacation.txt"}));
  EXPECT_EQ(count(inbox), 3) << "Keep files every message";
  EXPECT_FALSE(qu::vacation_due("ann@x.org", std::time(nullptr)));
  // vacdays is not set here, so the default period applies; it must be over 8 * 24 * 3600 = 691200
  // seconds from now.
  EXPECT_TRUE(qu::vacation_due("ann@x.org", std::time(nullptr) + 8 * 24 * 3600));
  // A period of 0 days makes the sender due again at once.
  b_putcfg_int(conf_name, "vacdays", 0);
  EXPECT_TRUE(qu::vacation_due("ann@x.org", std::time(nullptr)));
}

TEST_F(Rules, RenamingAFolderRewritesItsMoveRules) {
  rule(0, "a", R_MOVE, 0, "From", "x", "work");
  rule(1, "b", R_FORWARD, 0, "From", "y", "work");
  rule(2, "c", R_MOVE, 0, "From", "z", "other");
  folder_rec* work = get_folder_by_name("work");
  rule_rename_folder(work, "work");  // the folder's name as it is now stands for the new one
  EXPECT_EQ(rules[0].data, get_folder_full_name(work));
  // A forward keeps its data even when the text equals a folder name, since only move rules name a
  // folder there.
  EXPECT_EQ(rules[1].data, "work");
  // The test never calls save_rules, so finding the rule in the file shows that the renaming saved
  // it.
  EXPECT_NE(read_file(md.conf + "/.quendarules").find("@a 2 0"), std::string::npos);
}

TEST_F(Rules, StrcasestrOpt) {
  // The result points into the searched text, so it shows that text's capitals and not those of
  // the pattern.
  EXPECT_STREQ(strcasestr_opt("Hello World", "world", 1), "World");
  EXPECT_EQ(strcasestr_opt("Hello World", "world", 0), nullptr);
  // An empty pattern is found at the very start, while a null text gives null.
  EXPECT_STREQ(strcasestr_opt("abc", "", 0), "abc");
  EXPECT_EQ(strcasestr_opt(nullptr, "a", 1), nullptr);
}

}  // namespace
