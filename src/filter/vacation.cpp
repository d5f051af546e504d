// Vacation replies follow the rules for automatic answers (RFC 3834).
#include "filter/vacation.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/fileutil.h"
#include "base/report.h"
#include "config/cfgfile.h"
#include "config/identity.h"
#include "filter/rules.h"
#include "store/header.h"
#include "store/records.h"

namespace {

// Each char goes through unsigned char because std::tolower is undefined for negative values,
// which bytes above 127 can be.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Strips spaces and tabs only. A value made of nothing else comes back as "", so vacation_refusal
// sees a blank Return-Path as an empty one.
std::string trimmed(const std::string& v) {
  size_t b = v.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return v.substr(b, v.find_last_not_of(" \t") - b + 1);
}

std::string vacation_path() { return std::string(configdir) + "/.quendavacation"; }

// A negative setting counts as 0. The default 7 gives 604800 seconds; 0 makes a sender due again
// at once, as no past entry is younger than 0 seconds.
long period_seconds() {
  long days = b_getcfg_int(conf_name, "vacdays", 7);
  if (days < 0) days = 0;
  return days * 24 * 3600;
}

struct seen_entry {
  time_t when;
  std::string addr;
};

// Each line is "seconds address". Lines that do not parse are skipped, and a file that can not be
// opened gives an empty list, so nobody counts as answered.
std::vector<seen_entry> read_seen() {
  std::vector<seen_entry> v;
  std::ifstream in(vacation_path());
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    long long t;
    std::string a;
    if (ls >> t >> a) v.push_back({static_cast<time_t>(t), lower(a)});
  }
  return v;
}

bool names_user(addr_rec* list, const std::string& me) {
  for (; list; list = list->next)
    if (strcasecmp(list->addr.c_str(), me.c_str()) == 0) return true;
  return false;
}

}  // namespace

namespace qu {

const char* vacation_refusal(msg_rec* msg, std::string* sender) {
  if (!msg || !msg->header) return "no header";
  if (!rule_may_send_about(msg)) return "automatic mail or our own loop";
  if (is_list_mail(msg)) return "list mail";
  if (is_bulk_mail(msg)) return "bulk or list mail";
  std::string from;
  // The envelope sender comes first and From is the fallback when Return-Path is absent or gives
  // no address. An empty path marks a bounce, and answering one could start a loop.
  if (field_rec* rp = find_field(msg, "Return-Path")) {
    std::string v = trimmed(rp->f_line);
    if (v.empty() || v == "<>") return "empty Return-Path";
    addr_rec* a = get_address(v.c_str(), ADDR_SINGLE);
    if (a) from = a->addr;
    discard_address(a);
  }
  if (from.empty() && msg->header->from) from = msg->header->from->addr;
  if (from.empty()) return "no sender";
  from = lower(from);
  // Without an "@" the whole address is the local part. The size test keeps the start position
  // from wrapping: "qu-request" has 10 characters, so the comparison starts at 2.
  std::string local = from.substr(0, from.find('@'));
  if (local == "mailer-daemon" || local == "postmaster" || local.rfind("owner-", 0) == 0 ||
      (local.size() > 8 && local.compare(local.size() - 8, 8, "-request") == 0))
    return "mail from a list or mail system";
  // Without an address of our own nothing can show that the mail names the user, so that refuses
  // too.
  std::string me = rule_loop_address();
  if (me.empty() || (!names_user(msg->header->to, me) && !names_user(msg->header->cc, me)))
    return "not addressed to the user";
  if (strcasecmp(from.c_str(), me.c_str()) == 0) return "mail from the user";
  if (sender) *sender = from;
  return nullptr;
}

// With 7 days, an answer 604799 seconds old still blocks and one 604800 seconds old does not. The
// file is read again on each call, so a note just written counts.
bool vacation_due(const std::string& sender, time_t now) {
  long period = period_seconds();
  for (const seen_entry& e : read_seen())
    if (e.addr == lower(sender) && now - e.when < period) return false;
  return true;
}

// Rewrites the whole file: the sender's old entry and expired ones are left out, then the new one
// is added, so an address noted here has one line. A failure is logged and not returned to the
// caller.
void vacation_note(const std::string& sender, time_t now) {
  long period = period_seconds();
  std::vector<seen_entry> v = read_seen();
  std::string who = lower(sender);
  atomic_file out;
  if (!out.open(vacation_path())) {
    display_msg(MSG_LOG, "vacation", "Can not write %s", vacation_path().c_str());
    return;
  }
  for (const seen_entry& e : v)
    if (e.addr != who && now - e.when < period)
      fprintf(out.stream(), "%lld %s\n", static_cast<long long>(e.when), e.addr.c_str());
  fprintf(out.stream(), "%lld %s\n", static_cast<long long>(now), who.c_str());
  if (!out.commit()) display_msg(MSG_LOG, "vacation", "Can not write %s", vacation_path().c_str());
}

}  // namespace qu
