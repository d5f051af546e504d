// New mail filed by the user's ".quendarules" as it comes in, through the real intake paths: a
// system spool file and a POP3 retrieval from a real Dovecot. What each rule did is read back
// from the folder directories on disk.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "config/cfgfile.h"
#include "config/identity.h"
#include "config/secrets.h"
#include "filter/rules.h"
#include "store/fmail.h"
#include "store/maildir_support.h"
#include "support/capture_sink.h"
#include "support/dovecot.h"
#include "support/secret_support.h"
#include "transport/child.h"
#include "transport/connect.h"
#include "transport/pop.h"
#include "transport/spool.h"

namespace {

using namespace qu::test;

// The rules, as the user's file holds them: "@name action flags data field", then the pattern.
const char* const kRules =
    "# written by hand\n"
    "@boss 2 1 work From\n"          // move, any case
    "boss@example.org\n"
    "@prizes 1 0 trash Subject\n"    // discard
    "WIN A PRIZE\n"
    "@devlist 2 8 lists List-Id\n"   // move and mark read
    "dev.lists.example.org\n"
    "@later 2 32 work Subject\n"     // not for incoming mail
    "read later\n";

struct incoming {
  const char* subject;
  const char* extra;   // header lines
  const char* folder;  // where it must be filed; null: nowhere (discarded)
  bool unread;
};
const incoming kMail[] = {
    {"Quarterly numbers", "From: The Boss <BOSS@Example.ORG>\n", "work", true},
    {"WIN A PRIZE today", "From: spam@example.net\n", nullptr, true},
    {"Build broken", "From: ci@example.com\nList-Id: Dev <dev.lists.example.org>\n", "lists", false},
    {"Something to read later", "From: ann@example.org\n", "inbox", true},
    {"Lunch", "From: ann@example.org\n", "inbox", true},
};

std::string message(const incoming& m) {
  std::string from = std::string(m.extra).find("From:") == std::string::npos ? "From: x@example.org\n" : "";
  return from + m.extra + "To: alice@example.org\nSubject: " + m.subject +
         "\nDate: Mon, 01 Jan 2024 00:00:00 +0000\nMessage-ID: <" + std::to_string(std::hash<std::string>{}(m.subject)) +
         "@example.org>\n\nbody of " + m.subject + "\n";
}

class IntakeRules : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"work", "lists"}) md.tmp.write(std::string("Mail/") + f + "/.keep", "");
    ASSERT_EQ(md.open(), 0);
    std::snprintf(configdir, sizeof configdir, "%s", md.conf.c_str());
    md.tmp.write("conf/.quendarules", kRules);
    ASSERT_EQ(load_rules(), 0);
    ASSERT_EQ(rule_by_name("later"), 3);
    init_procs();
    init_cinfo();
  }
  void TearDown() override {
    for (auto& r : rules) init_rule(&r);
    close_procs();
  }

  struct place {
    std::string folder;
    long num = 0;
  };
  // Subject -> folder directory and file, for every message file below the mail directory.
  std::map<std::string, place> filed() const {
    std::map<std::string, place> out;
    for (const char* f : {"inbox", "work", "lists", "trash", ".ftemp"}) {
      DIR* d = ::opendir(md.path(f).c_str());
      if (!d) continue;
      while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::string text = read_file(md.path(f) + "/" + e->d_name);
        size_t s = text.find("\nSubject: ");
        std::string subject = s == std::string::npos ? "?" : text.substr(s + 10, text.find('\n', s + 1) - s - 10);
        EXPECT_EQ(out.count(subject), 0u) << subject << " filed twice";
        out[subject] = {f, std::atol(e->d_name)};
      }
      ::closedir(d);
    }
    return out;
  }
  // Every message is where its rule put it, read or unread as the rule left it.
  void expect_filed() {
    std::map<std::string, place> got = filed();
    for (const incoming& m : kMail) {
      SCOPED_TRACE(m.subject);
      if (!m.folder) {
        EXPECT_EQ(got.count(m.subject), 0u) << "discarded, not kept anywhere";
        continue;
      }
      ASSERT_EQ(got.count(m.subject), 1u);
      EXPECT_EQ(got[m.subject].folder, m.folder);
      folder_rec* f = get_folder_by_name(m.folder);
      ASSERT_NE(f, nullptr);
      msg_rec* r = get_message(got[m.subject].num, f);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ((r->flags & MF_UNREAD) != 0, m.unread);
      discard_message(r);
    }
  }

  capture_sink sink;
  mail_dir md;
};

TEST_F(IntakeRules, SpoolMailIsFiledByTheRulesFile) {
  std::string spool;
  for (const incoming& m : kMail)
    spool += "From x@example.org Mon Jan  1 00:00:00 2024\n" + message(m) + "\n";
  std::string path = md.tmp.write("spool", spool);
  int notify = 0;
  ASSERT_GE(inc_mail(path.c_str(), 1, &notify), 0) << (sink.entries.empty() ? "" : sink.entries.back().text);
  expect_filed();
  EXPECT_EQ(read_file(path), "") << "the spool is emptied once everything is filed";
}

TEST_F(IntakeRules, PopMailFromDovecotIsFiledByTheRulesFile) {
  dovecot_server server;
  if (!server.available()) GTEST_SKIP() << server.error();
  qu::secrets_clear();
  qu::set_uidfile_path(md.conf + "/.quendapopuid");
  b_putcfg_str(conf_name, "pophost", "127.0.0.1");
  b_putcfg_str(conf_name, "poport", std::to_string(server.pop3_port()).c_str());
  b_putcfg_str(conf_name, "popuser", "alice");
  b_putcfg_str(conf_name, "nettimeout", "5");
  b_putcfg_str(conf_name, "popcheckretr", "2");
  for (const incoming& m : kMail) server.deliver("alice", message(m));
  {
    script_asker asker;
    asker.answer("secret");
    asker.answer("secret");
    int notify = 0;
    ASSERT_GE(pop_inc(&notify), 0) << server.log();
    expect_filed();
    // The second retrieval knows them all: nothing comes twice.
    ASSERT_GE(pop_inc(&notify), 0);
    expect_filed();
    pop_close();
  }
  close_uidfile();
  qu::set_uidfile_path("");
  qu::secrets_clear();
  for (const char* k : {"pophost", "poport", "popuser", "nettimeout", "popcheckretr"})
    b_delcfg_str(conf_name, k);
}

}  // namespace
