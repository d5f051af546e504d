/*
 * Checks where a login gets its password: from the stored secrets, from a form answered by
 * script_asker, or from an external command. A test builds a login_account, calls login_password
 * to fill in the password, and reports the outcome with login_accepted or login_refused, which
 * affects what the next login_password call finds. Settings and secrets are global, so the fixture
 * resets them around each test. The captured log and messages show what the user would be told and
 * that a command's password does not leak into the log.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/cfgfile.h"
#include "config/secrets.h"
#include "support/capture_sink.h"
#include "support/secret_support.h"
#include "transport/child.h"
#include "transport/login.h"
#include "transport_support.h"

namespace {

using qu::login_account;
using qu::secret_text;
using qu::test::capture_log;
using qu::test::capture_sink;
using qu::test::script_asker;

class Login : public ::testing::Test {
 protected:
  capture_sink sink;
  capture_log log;
  void SetUp() override {
    init_procs();
    qu::secrets_clear();
    b_putcfg_str(nullptr, "nettimeout", "2");
    b_putcfg_str(nullptr, "poppasscmd", "");
  }
  void TearDown() override {
    close_procs();
    qu::secrets_clear();
    cfg_free();
  }
  // keep stands for the Store Password setting; timed marks a login made by a timed job, which
  // must not open a form.
  static login_account account(bool keep, bool timed = false) {
    login_account la;
    la.acc = {"pop", "alice", "127.0.0.1", "110"};
    la.title = "POP account";
    la.label = "POP account on";
    la.keep = keep;
    la.timed = timed;
    return la;
  }
  // Matches a part of a line, so callers need not know what else the log puts around the text.
  bool logged(const std::string& part) const {
    for (auto& l : log.lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

TEST_F(Login, StorePasswordOnAsksOnceOffAsksEachTimeFilledIn) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "Store Password on" : "Store Password off");
    qu::secrets_clear();
    script_asker asker;
    asker.answer("pw1");
    asker.answer("pw1");
    // Both rounds build a new account and an empty password, so the second can know "pw1" only
    // from what login_accepted remembered. With keep on, one of the two queued answers is used;
    // with keep off, both are.
    for (int i = 0; i < 2; ++i) {
      login_account la = account(keep);
      secret_text pw;
      ASSERT_EQ(qu::login_password(&la, &pw), 0);
      EXPECT_STREQ(pw.c_str(), "pw1");
      qu::login_accepted(la, pw);
    }
    ASSERT_EQ(asker.asked.size(), keep ? 1u : 2u);
    EXPECT_EQ(asker.asked[0].title, "POP account");
    EXPECT_EQ(asker.asked[0].current, "");
    if (!keep) {
      EXPECT_EQ(asker.asked[1].current, "pw1") << "filled in with the password of the run";
    }
  }
}

TEST_F(Login, TimedJobsNeverAskAndSkipAnUnknownPassword) {
  script_asker asker;
  // This answer must stay unused. If a form did open, the login would succeed with "never" and the
  // checks below would fail.
  asker.answer("never");
  login_account la = account(false, true);
  secret_text pw;
  EXPECT_EQ(qu::login_password(&la, &pw), -1);
  EXPECT_TRUE(pw.empty());
  EXPECT_TRUE(asker.asked.empty());
  EXPECT_TRUE(logged("No password known for alice@127.0.0.1 yet"));
  qu::secret_put(la.acc, "known");
  EXPECT_EQ(qu::login_password(&la, &pw), 0) << "a known password serves a timed job";
  EXPECT_STREQ(pw.c_str(), "known");
  EXPECT_TRUE(asker.asked.empty());
}

// Three answers are queued for four calls of login_password, so the last call finds none and
// counts as cancelled.
TEST_F(Login, RefusedIsForgottenAndAskedAgainCancelledOrEmptyGivesNothing) {
  script_asker asker;
  asker.answer("wrong");
  asker.answer("right", "alice2");
  asker.answer("");
  login_account la = account(true);
  secret_text pw;
  ASSERT_EQ(qu::login_password(&la, &pw), 0);
  qu::login_accepted(la, pw);
  // The password was stored by login_accepted just before, so this shows that a refusal removes it
  // again.
  qu::login_refused(la);
  EXPECT_FALSE(qu::secret_known(la.acc));
  la.again = true;
  ASSERT_EQ(qu::login_password(&la, &pw), 0);
  EXPECT_STREQ(pw.c_str(), "right");
  EXPECT_EQ(la.acc.user, "alice2") << "the form may change the user";
  EXPECT_EQ(asker.asked[1].label, "POP account on");
  EXPECT_EQ(asker.asked[1].current, "") << "a refused password is not filled in";
  // "right" was never reported as accepted and again is still set, so the form opens once more and
  // takes the empty answer.
  EXPECT_EQ(qu::login_password(&la, &pw), -1) << "an empty answer";
  EXPECT_TRUE(sink.has(MSG_WARN, "An empty password is not sent"));
  EXPECT_EQ(qu::login_password(&la, &pw), -1) << "cancelled (no answer queued)";
  EXPECT_TRUE(pw.empty());
}

// Without windows the port cancels every form: no password, nothing to send.
TEST_F(Login, TheSilentPortGivesNoPassword) {
  login_account la = account(false);
  secret_text pw;
  EXPECT_EQ(qu::login_password(&la, &pw), -1);
  EXPECT_TRUE(pw.empty());
}

// The command's first line is the password, for timed jobs too; every failure names it and
// gives no password; what it printed is never logged.
TEST_F(Login, PasswordCommand) {
  // The commands join "Cmd" and the rest with printf, so "Cmd-pw1" appears only in their output
  // and not in the command line. That lets the last check search the log for "Cmd-pw" even if the
  // command itself is logged. The rows cover a second line, a CR LF ending and no line end at all;
  // the password of the exit 3 row is dropped, and the row starting with echo has an empty first
  // line, so pw5 is not used.
  struct {
    const char* cmd;
    const char* pw;  // null: the login fails
    const char* warning;
  } rows[] = {
      {"printf '%s-%s\\nsecond line\\n' Cmd pw1", "Cmd-pw1", nullptr},
      {"/bin/sh -c 'printf \"%s-%s\\r\\n\" Cmd pw2'", "Cmd-pw2", nullptr},
      {"printf %s-%s Cmd pw3", "Cmd-pw3", nullptr},
      {"/bin/sh -c 'printf \"%s-%s\\n\" Cmd pw4; exit 3'", nullptr, "failed (exit status 3)"},
      {"/bin/true", nullptr, "printed no password"},
      {"/bin/sh -c 'echo; printf \"%s-%s\\n\" Cmd pw5'", nullptr, "printed no password"},
      {"/nonexistent/passcmd", nullptr, "/nonexistent/passcmd"},
      {"/bin/sleep 10", nullptr, "did not finish in time"},
  };
  script_asker asker;
  for (auto& r : rows) {
    SCOPED_TRACE(r.cmd);
    // Without this, a warning from an earlier row could satisfy the checks of this one.
    sink.clear();
    b_putcfg_str(nullptr, "poppasscmd", r.cmd);
    // A timed account cannot fall back on a form, so the command alone decides the result.
    login_account la = account(false, true);
    secret_text pw;
    int rc = qu::login_password(&la, &pw);
    if (r.pw) {
      EXPECT_EQ(rc, 0);
      EXPECT_STREQ(pw.c_str(), r.pw);
      qu::login_accepted(la, pw);
      EXPECT_FALSE(qu::secret_known(la.acc)) << "a command's password is asked for each time";
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_TRUE(pw.empty());
      EXPECT_TRUE(sink.has(MSG_WARN, r.warning));
      // The first 9 characters are enough to recognise the command in a warning, for example
      // "/bin/true" or "/nonexist".
      bool named = false;
      for (auto& e : sink.of_kind(MSG_WARN))
        if (e.text.find(std::string(r.cmd).substr(0, 9)) != std::string::npos) named = true;
      EXPECT_TRUE(named);
    }
  }
  EXPECT_TRUE(asker.asked.empty());
  // Looks through the log of all rows together, failed ones included.
  for (auto& l : log.lines) EXPECT_EQ(l.find("Cmd-pw"), std::string::npos) << l;
}

}  // namespace
