/*
 * Checks how the program finds its configuration directory, moves the files of an older layout
 * into it, settles on a host name and fills in key defaults. The fixture points the global homedir
 * at a temp_dir, so that the tests work on files there. State passes from call to call through
 * globals such as homedir, configdir, conf_name and myname, so a test sets what its calls read
 * beforehand. A full start goes in the order setup_configdir, migrate_old_layout, setup_conf_name,
 * b_loadcfg, migrate_address_books.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "config/cfgfile.h"
#include "config/cfgkeys.h"
#include "config/identity.h"
#include "support/capture_sink.h"
#include "support/test_port.h"

namespace {

using qu::test::capture_sink;
using qu::test::read_file;
using qu::test::temp_dir;

TEST(IdentityFrom, AddressCheck) {
  struct row {
    const char* from;
    int want;
  } rows[] = {
      {"Tester <tester@host.example.org>", 0},
      {"tester@host.example.org", 0},
      {"tester@host.example.org (Tester)", 0},
      {"Tester <tester@localhost>", -1},  // no dot after the '@'
      {"tester.name@localhost", -1},      // a dot before the '@' does not count
      {"tester", -1},
      {"", -1},
      {"Tester <>", -1},
  };
  for (const row& r : rows) EXPECT_EQ(check_from_address(r.from), r.want) << r.from;
}

class IdentityDirs : public ::testing::Test {
 protected:
  temp_dir home;
  // A QUENDADIR inherited from the shell would win over homedir and lead setup_configdir out of
  // the temporary directory, so it is removed first.
  void SetUp() override {
    std::snprintf(homedir, sizeof homedir, "%s", home.path().c_str());
    unsetenv("QUENDADIR");
  }
  // The environment and the loaded configuration belong to the process and would otherwise reach
  // the next test.
  void TearDown() override {
    unsetenv("QUENDADIR");
    cfg_free();
  }
};

TEST_F(IdentityDirs, CreatesThePrivateDirectoryOnce) {
  bool created = false;
  ASSERT_EQ(setup_configdir(&created), 0);
  EXPECT_TRUE(created);
  EXPECT_EQ(std::string(configdir), home.path() + "/.quenda");
  struct stat st;
  ASSERT_EQ(stat(configdir, &st), 0);
  // The mask drops the file type bits; what is left must give access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The second call succeeds as well but has to write false over the true left by the first.
  ASSERT_EQ(setup_configdir(&created), 0);
  EXPECT_FALSE(created);
}

TEST_F(IdentityDirs, PlainFileIsRefused) {
  std::string file = home.write("conf", "x");
  setenv("QUENDADIR", file.c_str(), 1);
  bool created = false;
  testing::internal::CaptureStderr();
  EXPECT_EQ(setup_configdir(&created), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "init: " + file + " is not a directory\n");
}

TEST_F(IdentityDirs, OldLayoutIsMovedIntoTheDirectory) {
  home.write(".quendarules", "rules");
  home.write(".quendarc", "sort=3\n");
  home.write(".quendabook", "book");
  home.write(".quendabook.work", "work book");
  bool created = false;
  ASSERT_EQ(setup_configdir(&created), 0);
  ASSERT_TRUE(migrate_old_layout());
  setup_conf_name();
  EXPECT_EQ(std::string(conf_name), home.path() + "/.quenda/.quendarc");
  EXPECT_EQ(read_file(home.file(".quenda/.quendarules")), "rules");
  EXPECT_EQ(read_file(home.file(".quenda/.quendarc")), "sort=3\n");
  // The old name must be gone, which tells a move from a copy.
  EXPECT_NE(access(home.file(".quendarules").c_str(), F_OK), 0);
  ASSERT_EQ(b_loadcfg(conf_name), 0);
  migrate_address_books();
  EXPECT_EQ(read_file(home.file(".quenda/.quendabook.work")), "work book");
  EXPECT_EQ(read_file(home.file(".quenda/.quendabook")), "book");
}

// A lone .quendarc is no reason to migrate: it stays where it is, even though the new directory
// has just been made.
TEST_F(IdentityDirs, NoOldLayoutMovesNothing) {
  home.write(".quendarc", "sort=3\n");
  bool created = false;
  ASSERT_EQ(setup_configdir(&created), 0);
  EXPECT_FALSE(migrate_old_layout());
  EXPECT_EQ(read_file(home.file(".quendarc")), "sort=3\n");
}

TEST_F(IdentityDirs, TheStoredHostNameIsUsedAndAnAnswerIsKept) {
  capture_sink sink;
  std::string conf = home.write(".quendarc", "hostname=mail.example.org\n");
  ASSERT_EQ(b_loadcfg(conf.c_str()), 0);
  // myname outlives a test, so it is emptied before each lookup; otherwise a name found earlier
  // could answer in place of the configuration.
  myname[0] = '\0';
  EXPECT_STREQ(getmyhostname(), "mail.example.org");
  cfg_free();
  // A name without a dot that was kept at an earlier start is not asked for again.
  conf = home.write(".quendarc", "hostname=nodot\n");
  ASSERT_EQ(b_loadcfg(conf.c_str()), 0);
  myname[0] = '\0';
  {
    qu::test::test_port port;
    port.answer_text("asked.example.org");
    EXPECT_STREQ(getmyhostname(), "nodot");
    EXPECT_EQ(port.asked("text"), 0);
  }
  cfg_free();

  // Without a stored name: the answer is stored; a cancelled box keeps the system's name.
  for (bool cancel : {false, true}) {
    conf = home.write(".quendarc", "");
    ASSERT_EQ(b_loadcfg(conf.c_str()), 0);
    myname[0] = '\0';
    qu::test::test_port port;
    if (cancel)
      port.answer_text(std::nullopt);
    else
      port.answer_text("asked.example.org");
    std::string name = getmyhostname();
    int asked = port.asked("text");
    // Whether the question comes up depends on the machine. Where the system's name is good
    // enough, asked is 0 and the round checks nothing further.
    if (asked) {  // the system's name has no dot here
      if (!cancel) {
        EXPECT_EQ(name, "asked.example.org");
      }
      // This holds for the cancelled box too: the system's own name is stored then, so cancelling
      // also ends the asking.
      EXPECT_STREQ(b_getcfg_str(nullptr, "hostname", ""), name.c_str()) << "kept for the next start";
      myname[0] = '\0';
      EXPECT_EQ(getmyhostname(), name);
      EXPECT_EQ(port.asked("text"), asked) << "not asked again";
    }
    cfg_free();
  }
  myname[0] = '\0';
}

TEST_F(IdentityDirs, KeyDefaultsFillInHomeAndUser) {
  std::snprintf(user_n, sizeof user_n, "tester");
  EXPECT_EQ(cfg_default("maildir"), home.path() + "/Mail");
  EXPECT_EQ(cfg_default("spool"), "/usr/spool/mail/tester");
  EXPECT_EQ(cfg_default("replystr"), "On %d %f wrote:%n");
  // An unknown key gives an empty string, not an error.
  EXPECT_EQ(cfg_default("nosuchkey"), "");
}

}  // namespace
