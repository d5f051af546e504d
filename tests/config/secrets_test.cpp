/*
 * Checks that passwords are held in memory, in a store keyed by account, and stay out of
 * configuration entries, saved files and the log. The first fixture works on the store through
 * calls such as secret_put and secret_find; SecretsConfig adds a .quendarc in a temp_dir that is
 * loaded with b_loadcfg and written with b_savecfg. Loading moves an old file's password into the
 * store, and saving leaves its key with an empty value. The store and the loaded configuration are
 * shared by the whole process, so the fixture clears them around each test.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/shutdown.h"
#include "config/cfgfile.h"
#include "config/cfgkeys.h"
#include "config/secrets.h"
#include "support/capture_log.h"
#include "support/capture_sink.h"
#include "support/secret_support.h"
#include "base/log.h"

namespace {

using qu::secret_account;
using qu::secret_text;
using qu::test::capture_log;
using qu::test::capture_sink;
using qu::test::files_holding;
using qu::test::read_file;
using qu::test::temp_dir;

// Protocol, user, host and port, the port as text. The test of the old password writes the same
// values as popuser, pophost and popoport, so the password it loads must turn up under this
// account.
const secret_account pop_alice{"pop", "alice", "mail.example", "110"};

class Secrets : public ::testing::Test {
 protected:
  void SetUp() override { qu::secrets_clear(); }
  void TearDown() override {
    qu::secrets_clear();
    cfg_free();
  }
};

TEST_F(Secrets, EachPartOfTheAccountTellsSecretsApart) {
  struct {
    secret_account acc;
    const char* why;
  } rows[] = {
      {{"imap", "alice", "mail.example", "110"}, "another protocol"},
      {{"pop", "bob", "mail.example", "110"}, "another user"},
      {{"pop", "alice", "other.example", "110"}, "another host"},
      {{"pop", "alice", "mail.example", "995"}, "another port"},
  };
  qu::secret_put(pop_alice, "alice-pw");
  // Each row differs from pop_alice in one part, so a key that left this part out would make the
  // account known already. The reason doubles as the row's password, which shows up any mix-up
  // between entries.
  for (auto& r : rows) {
    EXPECT_FALSE(qu::secret_known(r.acc)) << r.why;
    qu::secret_put(r.acc, r.why);
  }
  secret_text got;
  ASSERT_TRUE(qu::secret_find(pop_alice, &got));
  EXPECT_STREQ(got.c_str(), "alice-pw");
  for (auto& r : rows) {
    ASSERT_TRUE(qu::secret_find(r.acc, &got)) << r.why;
    EXPECT_STREQ(got.c_str(), r.why);
  }
  // pop_alice and the four rows make 5.
  EXPECT_EQ(qu::secrets_count(), 5);
  qu::secret_put(pop_alice, "newer");
  EXPECT_EQ(qu::secrets_count(), 5) << "a second put replaces";
  ASSERT_TRUE(qu::secret_find(pop_alice, &got));
  EXPECT_STREQ(got.c_str(), "newer");
  qu::secret_put(pop_alice, "");
  ASSERT_TRUE(qu::secret_find(pop_alice, &got)) << "an empty password is never kept";
  EXPECT_STREQ(got.c_str(), "newer");
}

TEST_F(Secrets, ForgettingAndClearingDropEverything) {
  qu::secret_put(pop_alice, "one");
  qu::secret_put({"imap", "alice", "h", "143"}, "two");
  qu::secret_forget(pop_alice);
  EXPECT_FALSE(qu::secret_known(pop_alice));
  EXPECT_TRUE(qu::secret_known({"imap", "alice", "h", "143"}));
  qu::secrets_clear();
  EXPECT_EQ(qu::secrets_count(), 0);
  EXPECT_FALSE(qu::secret_known({"imap", "alice", "h", "143"}));
}

// The bytes of a secret are overwritten when it is cleared or replaced, not only released.
TEST_F(Secrets, SecretTextZeroesItsBytes) {
  const std::string pw(40, 'S');  // longer than the short-string buffer: a heap block
  secret_text t(pw.c_str());
  const char* p = t.c_str();
  t.clear();  // keeps the block, so its bytes may be looked at
  for (size_t i = 0; i < pw.size(); ++i) ASSERT_EQ(p[i], '\0') << i;
  secret_text u(pw.c_str());
  p = u.c_str();
  u.assign(std::string(45, 'x').c_str());  // the same block is reused after the wipe
  EXPECT_EQ(std::string(u.c_str()), std::string(45, 'x'));
  std::string s = pw;
  qu::wipe_string(&s);
  EXPECT_TRUE(s.empty());
}

class SecretsConfig : public Secrets {
 protected:
  temp_dir dir;
  // Initialised from dir, so it has to stay declared after it: members are built in the order of
  // their declaration.
  std::string path = dir.file(".quendarc");
  // Returns nothing because ASSERT_EQ can stand only in a void function; a failure there ends load
  // but not the test that called it.
  void load(const std::string& content) {
    dir.write(".quendarc", content);
    ASSERT_EQ(b_loadcfg(path.c_str()), 0);
  }
};

// The flags of the key names hold through a reload, puts of new and old entries, and saves.
TEST_F(SecretsConfig, FlagsOfTheTableSurviveLoadsPutsAndSaves) {
  load("placement=1 1 1 1\nsort=1\nsfolder=inbox\nfbrowser=180\npopasswd=\n");
  // The values differ from round to round, since the file may already hold those of round 0 after
  // the save and reload, and putting the same text again would prove nothing about changed.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round ? "after a reload" : "first load");
    changed = 0;
    b_putcfg_str(nullptr, "placement", round ? "7 7 7 7" : "5 5 800 415");
    b_putcfg_str(nullptr, "msgformsize", round ? "1 1" : "640 480");  // a new entry
    // Starts afresh once msgformsize exists. The three puts that follow give existing entries a
    // new value, and none of them may set changed.
    changed = 0;
    b_putcfg_str(nullptr, "msgformsize", round ? "2 2" : "641 481");
    b_putcfg_str(nullptr, "sfolder", round ? "a" : "b");
    b_putcfg_str(nullptr, "fbrowser", round ? "90" : "100");
    EXPECT_EQ(changed, 0);
    b_putcfg_str(nullptr, "popasswd", "typed-in");
    EXPECT_STREQ(b_getcfg_str(nullptr, "popasswd", "x"), "") << "no entry holds a secret";
    EXPECT_EQ(changed, 0);
    b_setcfg_flags("popasswd", 0);  // a caller's flags cannot take the name's flags away
    // Success is 1 here, while b_loadcfg and save_cfg_file are expected to give 0.
    ASSERT_EQ(b_savecfg(0), 1);
    EXPECT_EQ(read_file(path).find("typed-in"), std::string::npos);
    ASSERT_EQ(b_loadcfg(path.c_str()), 0);
  }
  EXPECT_EQ(cfg_key_flags("popasswd"), CFG_SECRET | CFG_NOCOPY | CFG_NOCHANGE);
  EXPECT_EQ(cfg_key_flags("placement=1 2 3 4"), CFG_NOCHANGE) << "an entry's text names it too";
  // The whole name has to match; a longer one that begins with popasswd gets no flags.
  EXPECT_EQ(cfg_key_flags("popasswdx"), 0);
}

// An old file's password goes to memory for the run, keyed by the account in the same file;
// the log says so once.
TEST_F(SecretsConfig, OldPasswordMovesIntoMemoryWithOneLogLine) {
  capture_sink sink;
  capture_log log;
  load("popuser=alice\npophost=mail.example\npoport=110\npopasswd=from-old-file\n"
       "imapuser=bob\nimaphost=imap.example\nimaport=143\nimapwd=imap-old\n");
  secret_text got;
  ASSERT_TRUE(qu::secret_find(pop_alice, &got));
  EXPECT_STREQ(got.c_str(), "from-old-file");
  ASSERT_TRUE(qu::secret_find({"imap", "bob", "imap.example", "143"}, &got));
  EXPECT_STREQ(got.c_str(), "imap-old");
  EXPECT_STREQ(b_getcfg_str(nullptr, "popasswd", "x"), "");
  EXPECT_EQ(changed, 0) << "moving it is no change the user made";
  ASSERT_EQ(b_loadcfg(path.c_str()), 0);  // the file still holds it: a reload logs nothing new
  int lines = 0;
  for (auto& l : log.lines)
    if (l.find("popasswd") != std::string::npos) ++lines;
  // Counted over both loads, so 1 shows that the move was logged and that the reload kept quiet.
  EXPECT_EQ(lines, 1);
  ASSERT_EQ(b_savecfg(0), 1);
  std::string saved = read_file(path);
  // The newline right after the '=' is what proves the value empty.
  EXPECT_NE(saved.find("popasswd=\n"), std::string::npos);
  EXPECT_EQ(saved.find("from-old-file"), std::string::npos);
}

// Every path that writes below the configuration directory or into the log, searched for the
// password afterwards.
TEST_F(SecretsConfig, NoPathWritesThePassword) {
  const std::string pw = "Tp-9d1e-secret";
  capture_sink sink;
  capture_log log;
  // The log lies below dir too, so files_holding searches it along with the configuration files.
  ASSERT_EQ(log_open_file(dir.file("quenda.log").c_str()), 0);
  struct {
    const char* what;
    const char* file;
  } paths[] = {
      {"save with Store Password on", "popstorpwd=1\npopasswd="},
      {"save with Store Password off", "popstorpwd=0\nimapstorpwd=0\nimapwd="},
      {"save after Load", "popstorpwd=1\npopasswd="},
      {"copy for the bug report", "popstorpwd=1\nimapwd="},
      {"migration from an old file", "popstorpwd=1\npopasswd="},
  };
  for (auto& p : paths) {
    SCOPED_TRACE(p.what);
    load(std::string(p.file) + pw + "\nsort=1\n");
    b_putcfg_str(nullptr, "popasswd", pw.c_str());  // what an account form once did
    b_putcfg_str(nullptr, "imapwd", pw.c_str());
    // Two of the rows, the one with Store Password on and the migration, take no branch below:
    // loading and saving is their whole path.
    std::string what = p.what;
    if (what == "save after Load") {
      ASSERT_EQ(b_loadcfg(path.c_str()), 0);
    } else if (what == "copy for the bug report") {
      ASSERT_EQ(save_cfg_file(dir.file("bugreport.cfg").c_str(), 1), 0);
    } else if (what == "save with Store Password off") {
      ASSERT_EQ(save_cfg_file(dir.file("full.cfg").c_str(), 0), 0);
    }
    // load itself puts the password on disk, so the search makes sense only after this save has
    // rewritten the file.
    ASSERT_EQ(b_savecfg(0), 1);
    EXPECT_EQ(files_holding(dir.path(), pw), std::vector<std::string>{});
  }
  log_close_fd();
  EXPECT_EQ(files_holding(dir.path(), pw), std::vector<std::string>{});
  for (auto& l : log.lines) EXPECT_EQ(l.find(pw), std::string::npos) << l;
}

// The emergency save after a fatal signal writes the file the same way.
TEST_F(SecretsConfig, EmergencySaveAfterAFatalSignalHoldsNoPassword) {
  const std::string pw = "Crash-7a5b-secret";
  dir.write(".quendarc", "popstorpwd=1\npopasswd=" + pw + "\n");
  // The crash happens in a child because it ends the process. Codes 3 and 4 stand for a failed
  // load and for a raise that came back, so neither passes for the 1 expected below.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (b_loadcfg(path.c_str()) != 0) _exit(3);
    log_enable(true);
    log_open_file(dir.file("quenda.log").c_str());
    b_putcfg_str(nullptr, "popasswd", pw.c_str());
    init = 1;
    install_signal_handlers();
    ::raise(SIGSEGV);
    // The child is a copy of the test runner: _exit keeps it from going on with later tests and
    // from flushing output buffers copied from the parent.
    _exit(4);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
  // The file began with the password after the '=', so an empty value shows that it was rewritten.
  EXPECT_NE(read_file(path).find("popasswd=\n"), std::string::npos) << "it was saved";
  EXPECT_EQ(files_holding(dir.path(), pw), std::vector<std::string>{});
}

}  // namespace
