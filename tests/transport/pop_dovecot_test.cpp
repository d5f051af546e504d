// POP3 retrieval against a real Dovecot on loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "pop_fixture.h"
#include "support/dovecot.h"

namespace {

using qu::test::dovecot_server;
using qu::test::pop_env;

// Lines end in a bare LF, and the "\n" after `extra` makes the empty line that closes the header.
// So `extra` must be whole header lines with their own line ends, such as "Status: RO\n".
std::string mail(const std::string& subject, const std::string& body,
                 const std::string& extra = "") {
  return "From: Sender <sender@example.org>\nTo: alice@example.org\nSubject: " + subject +
         "\nDate: Mon, 01 Jan 2024 00:00:00 +0000\nMessage-ID: <" + subject +
         "@example.org>\n" + extra + "\n" + body;
}

// The body of a stored message (after the first empty line).
std::string body_of(const std::string& file) {
  size_t p = file.find("\n\n");
  return p == std::string::npos ? "" : file.substr(p + 2);
}

// The inbox message with `subject`, read from its file (the caller discards it).
msg_rec* inbox_message(const std::string& subject) {
  // A number that yields no message is passed over, not taken as the end, so gaps do no harm.
  // Messages that do not match are discarded here; the match is handed over undiscarded.
  for (long n = 1; n < 100; ++n) {
    msg_rec* m = get_message(n, inbox);
    if (!m) continue;
    if (m->header && m->header->subject == subject) return m;
    discard_message(m);
  }
  return nullptr;
}

// Each test gets its own server and, once the port is known, its own client environment. TearDown
// destroys `env` first, so the client session is closed while the server still exists.
class PopDovecot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server.available()) GTEST_SKIP() << server.error();
    env = std::make_unique<pop_env>(server.pop3_port());
  }
  void TearDown() override { env.reset(); }
  dovecot_server server;
  std::unique_ptr<pop_env> env;
};

TEST_F(PopDovecot, DefaultOrderFilesEveryMessageWholeAndLogsNoPassword) {
  // Cases that line handling can spoil: lines that begin with a dot, which POP3 doubles on the
  // wire; a lone ".", which undoubled would end the answer; lines of 600 and 5000 characters; a
  // last line without a line end.
  const std::vector<std::string> bodies = {
      "plain\n",
      ".leading dot\n..two dots\n.\n. \nend\n",
      std::string(600, 'x') + "\n" + std::string(5000, 'y') + "\n",
      "no final line end",
  };
  for (size_t i = 0; i < bodies.size(); ++i)
    server.deliver("alice", mail("m" + std::to_string(i), bodies[i]));
  env->asker.answer("secret");
  ASSERT_EQ(env->inc(), 4) << server.log();
  EXPECT_EQ(env->notify, 4);
  std::vector<std::string> want = {"USER alice", "PASS *******", "STAT", "UIDL", "LIST", "RETR 1",
                                   "UIDL"};
  std::vector<std::string> cmds = env->commands();
  // Guards the iterators below, which reach six entries in. What follows "RETR 1" is left open,
  // except that QUIT must come last.
  ASSERT_GE(cmds.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(cmds.begin(), cmds.begin() + 6),
            std::vector<std::string>(want.begin(), want.begin() + 6));
  EXPECT_EQ(cmds.back(), "QUIT");
  auto files = env->store.inbox_files();
  ASSERT_EQ(files.size(), 4u);
  std::vector<std::string> got;
  for (auto& f : files) got.push_back(body_of(f));
  std::vector<std::string> expect = bodies;
  expect[3] += "\n";  // a line end is added only to a last line that had none
  std::sort(got.begin(), got.end());
  std::sort(expect.begin(), expect.end());
  EXPECT_EQ(got, expect);
  for (auto& l : env->log.lines) EXPECT_EQ(l.find("secret"), std::string::npos) << l;
  EXPECT_EQ(server.messages("alice").size(), 4u) << "popdelete is off";
}

TEST_F(PopDovecot, PopdeleteTakesWhatWasFiledOffTheServerAndRecordsNoUids) {
  for (int i = 0; i < 3; ++i) server.deliver("alice", mail("d" + std::to_string(i), "body\n"));
  pop_env::set("popdelete", "1");
  // Mode 2 skips by the UID file, so the empty file expected below is the effect of "popdelete",
  // not of a mode that keeps no record.
  pop_env::set("popcheckretr", "2");
  env->asker.answer("secret");
  ASSERT_EQ(env->inc(), 3);
  EXPECT_EQ(env->store.inbox_files().size(), 3u);
  EXPECT_EQ(server.messages("alice").size(), 0u) << server.log();
  EXPECT_EQ(env->uidfile(), "") << "deleted messages need no record";
  std::vector<std::string> dele;
  for (auto& c : env->commands())
    if (c.rfind("DELE", 0) == 0) dele.push_back(c);
  // POP3 message numbers stay fixed during a session, so deleting 1 does not turn 2 into 1. The
  // extra parentheses keep the commas from splitting the macro's arguments.
  EXPECT_EQ(dele, (std::vector<std::string>{"DELE 1", "DELE 2", "DELE 3"}));
}

TEST_F(PopDovecot, PopdmarkFetchesWithTopAndLeavesTheMail) {
  server.deliver("alice", mail("t", "line one\n.dot\n"));
  pop_env::set("popdmark", "1");
  env->asker.answer("secret");
  ASSERT_EQ(env->inc(), 1);
  auto cmds = env->commands();
  // TOP asks for the header and up to 999999 body lines, which covers this message whole. The body
  // check below also shows that the doubled dot of ".dot" was undone.
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "TOP 1 999999"), cmds.end());
  EXPECT_EQ(std::find(cmds.begin(), cmds.end(), "RETR 1"), cmds.end());
  ASSERT_EQ(env->store.inbox_files().size(), 1u);
  EXPECT_EQ(body_of(env->store.inbox_files()[0]), "line one\n.dot\n");
}

// Skipping what was seen: by the server's "Status" field (1), by the UID file (2), both (3).
TEST_F(PopDovecot, CheckRetrSkipsWhatWasSeen) {
  // Mode 1 skips "read" by its Status but does not remember "new", which is filed both times (1,
  // 1). Mode 2 ignores Status, files both and then knows both (2, 0). Mode 3 skips "read" by
  // Status and, the second time, "new" by its UID (1, 0).
  struct {
    const char* mode;
    int first, second;  // filed by the first and by the second retrieval
  } rows[] = {{"1", 1, 1}, {"2", 2, 0}, {"3", 1, 0}};
  for (auto& r : rows) {
    SCOPED_TRACE(std::string("popcheckretr ") + r.mode);
    // The old environment must go before the new one is built. Its destructor clears the secrets
    // and frees the configuration, which are global, so assigning over it would wipe what the new
    // constructor had just set.
    env.reset();
    server.clear("alice");
    env = std::make_unique<pop_env>(server.pop3_port());
    server.deliver("alice", mail("read", "seen before\n", "Status: RO\n"));
    server.deliver("alice", mail("new", "not seen\n"));
    pop_env::set("popcheckretr", r.mode);
    pop_env::set("popstorpwd", "1");
    env->asker.answer("secret");
    EXPECT_EQ(env->inc(), r.first);
    EXPECT_EQ(env->inc(), r.second);
    EXPECT_EQ(env->asker.asked.size(), 1u) << "Store Password: asked once in the run";
  }
  // The UID file holds the server's UIDs, one per line.
  std::string uids = env->uidfile();
  // `env` is still the one of mode 3, where "read" was skipped by its Status. So just the UID of
  // "new" was recorded: 16 characters and a line end make 17.
  EXPECT_EQ(std::count(uids.begin(), uids.end(), '\n'), 1);
  EXPECT_EQ(uids.size(), 17u) << uids;  // "%08Xu%08Xv" and the line end
}

// A message at the size limit comes as header only, flagged, with the server's UID; opening it
// fetches the body; deleting it locally deletes the server copy.
TEST_F(PopDovecot, SizeLimitHeaderOnlyThenBodyThenServerCopyDeleted) {
  std::string big_body;
  // Adds up to 51390 bytes, well above the limit of 10 kilobytes set below, while "small" stays
  // under it.
  for (int i = 0; i < 2100; ++i) big_body += "line " + std::to_string(i) + " of the big one\n";
  server.deliver("alice", mail("big", big_body, "X-UIDL: sender-made\n"));
  server.deliver("alice", mail("small", "small\n"));
  pop_env::set("popmaxmsg", "10");  // kilobytes
  pop_env::set("popstorpwd", "1");
  pop_env::set("popcheckretr", "2");
  env->asker.answer("secret");
  ASSERT_EQ(env->inc(), 2);
  msg_rec* big = inbox_message("big");
  ASSERT_NE(big, nullptr);
  std::unique_ptr<msg_rec, void (*)(msg_rec*)> own_big(big, discard_message);
  EXPECT_TRUE(big->flags & MF_REMOTE_BODY);
  std::string file = qu::test::read_file(get_msg_file(big));
  EXPECT_EQ(body_of(file), "");
  EXPECT_EQ(qu::test::count_fields(file, "X-UIDL"), 1);
  EXPECT_EQ(file.find("sender-made"), std::string::npos) << "only the server's UID is kept";
  std::string uid = qu::test::field_of(file, "X-UIDL");
  EXPECT_EQ(uid.size(), 16u);
  EXPECT_NE(env->uidfile().find(uid + "\n"), std::string::npos) << "the server's UID is recorded";

  ASSERT_EQ(pop_getfull_msg(big), 0);
  EXPECT_FALSE(big->flags & MF_REMOTE_BODY);
  file = qu::test::read_file(get_msg_file(big));
  EXPECT_EQ(body_of(file), big_body);
  EXPECT_EQ(big->msg_len, file.size());
  EXPECT_EQ(server.messages("alice").size(), 2u);

  // A header-only message deleted locally: the server copy goes too.
  ASSERT_EQ(env->inc(), 0) << "nothing new";
  // Empties the mailbox so that the final count speaks for "big2" alone. The size limit is still
  // set, so "big2" comes as a header too.
  server.clear("alice");
  server.deliver("alice", mail("big2", big_body));
  ASSERT_EQ(env->inc(), 1);
  msg_rec* again = inbox_message("big2");
  ASSERT_NE(again, nullptr);
  std::unique_ptr<msg_rec, void (*)(msg_rec*)> own_again(again, discard_message);
  ASSERT_TRUE(again->flags & MF_REMOTE_BODY);
  ASSERT_EQ(pop_delmsg_by_uidl(again), 0);
  EXPECT_EQ(server.messages("alice").size(), 0u) << server.log();
}

TEST_F(PopDovecot, RefusedPasswordIsForgottenAndAskedAgain) {
  server.deliver("alice", mail("a", "a\n"));
  pop_env::set("popstorpwd", "1");
  // Answers are used in order: one retrieval is refused with the first, asks again and logs in
  // with the second, hence two forms and two PASS commands.
  env->asker.answer("Wrong-pw-1");
  env->asker.answer("secret");
  ASSERT_EQ(env->inc(), 1);
  ASSERT_EQ(env->asker.asked.size(), 2u);
  EXPECT_EQ(env->asker.asked[0].title, "POP account");
  EXPECT_EQ(env->asker.asked[0].host, "127.0.0.1");
  EXPECT_EQ(env->asker.asked[0].user, "alice");
  EXPECT_TRUE(env->sink.has(MSG_WARN, "Authentication failed"));
  auto cmds = env->commands();
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "PASS *******"), 2);
  for (auto& l : env->log.lines) EXPECT_EQ(l.find("Wrong-pw-1"), std::string::npos) << l;
  // Refused twice: the retrieval ends, nothing is filed, and nothing is remembered.
  server.deliver("alice", mail("b", "b\n"));
  // The accepted password is still stored from the first retrieval. Without this the login would
  // succeed and the wrong answers would not be used.
  qu::secrets_clear();
  env->asker.answer("Wrong-pw-1");
  env->asker.answer("Wrong-pw-1");
  EXPECT_EQ(env->inc(), -1);
  EXPECT_EQ(qu::secrets_count(), 0);
  EXPECT_EQ(popsock, -1) << "the session was closed";
}

// Store Password on: asked once in the run; off: asked at every retrieval, filled in.
TEST_F(PopDovecot, StorePasswordDecidesHowOftenTheFormComes) {
  for (const char* keep : {"1", "0"}) {
    SCOPED_TRACE(std::string("popstorpwd ") + keep);
    env.reset();
    env = std::make_unique<pop_env>(server.pop3_port());
    pop_env::set("popstorpwd", keep);
    env->asker.answer("secret");
    // With "1" this second answer is left over and goes away with `env`. The mailbox is empty, so
    // 0 means a login with nothing to file, where -1 would be a failure.
    env->asker.answer("secret");
    EXPECT_EQ(env->inc(), 0);
    EXPECT_EQ(env->inc(), 0);
    ASSERT_EQ(env->asker.asked.size(), keep[0] == '1' ? 1u : 2u);
    if (keep[0] == '0') {
      EXPECT_EQ(env->asker.asked[1].current, "secret") << "filled in with the run's password";
    }
  }
}

TEST_F(PopDovecot, TimedRetrievalWithoutAPasswordSendsNothing) {
  server.deliver("alice", mail("a", "a\n"));
  // Queued before the timed retrieval, so an empty `asked` shows that the form did not come at
  // all. The retrieval by hand then uses this answer.
  env->asker.answer("secret");
  supress_errors = 1;
  EXPECT_EQ(env->inc(), -1);
  EXPECT_TRUE(env->asker.asked.empty());
  EXPECT_TRUE(env->commands().empty()) << "not even USER";
  bool said = false;
  for (auto& l : env->log.lines) said |= l.find("skipped until mail is retrieved by hand") != std::string::npos;
  EXPECT_TRUE(said);
  supress_errors = 0;
  EXPECT_EQ(env->inc(), 1) << "by hand it asks";
  supress_errors = 1;
  server.deliver("alice", mail("b", "b\n"));
  // "a" is still on the server because "popdelete" is off, and without a check for seen mail it
  // may come again along with "b". Hence a lower bound, not an exact count.
  pop_env::set("popcheckretr", "0");
  EXPECT_GE(env->inc(), 1) << "once known, a timed retrieval uses it";
  EXPECT_EQ(env->asker.asked.size(), 1u);
}

// A password command serves even timed retrievals; nothing is asked.
TEST_F(PopDovecot, PasswordCommandLogsInWithoutAsking) {
  server.deliver("alice", mail("a", "a\n"));
  pop_env::set("poppasscmd", "printf '%s\\n' secret");
  supress_errors = 1;
  EXPECT_EQ(env->inc(), 1);
  EXPECT_TRUE(env->asker.asked.empty());
}

// Killed (SIGKILL) in the middle of a retrieval with "popdelete": every message is afterwards
// in the inbox or still on the server. POP3 deletes only at QUIT, so what was filed before the
// kill is still on the server and comes a second time.
TEST_F(PopDovecot, KilledDuringRetrievalLosesNothing) {
  const int total = 40;
  for (int i = 0; i < total; ++i)
    server.deliver("alice", mail("k" + std::to_string(i), std::string(40000, 'k') + "\n"));
  pop_env::set("popdelete", "1");
  pop_env::set("popstorpwd", "1");
  qu::secret_put({"pop", "alice", "127.0.0.1", std::to_string(server.pop3_port())}, "secret");
  int kills = 0;
  auto filed = [&] {
    // Counts files on disk, since what the child changes in its own memory is not visible here.
    // Names that begin with a dot are left out.
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(env->store.maildir + "/inbox"))
      n += e.path().filename().string()[0] != '.';
    return n;
  };
  // The count goes on from the first run: if that left 1 file, the second child is killed once 11
  // more are filed.
  for (int kill_after : {1, 12}) {
    SCOPED_TRACE("killed after " + std::to_string(kill_after) + " filed");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child works on a copy of the parent's memory. _exit skips destructors and exit
      // handlers, which could otherwise act on the server and mail store the parent still uses.
      int n = 0;
      pop_inc(&n);
      _exit(0);
    }
    long long end = qu::monotonic_ms() + 20000;
    while (filed() < static_cast<size_t>(kill_after) && qu::monotonic_ms() < end) ::usleep(200);
    ::kill(pid, SIGKILL);
    // WIFSIGNALED is false for a child that had already exited by itself, so `kills` counts just
    // the real interruptions.
    int st = 0;
    ::waitpid(pid, &st, 0);
    // On a slow machine the retrieval may end before the kill: the checks below hold either way.
    kills += WIFSIGNALED(st) ? 1 : 0;
    // Joins what is in the inbox and on the server. A message may be in both, so the test looks
    // for each subject instead of comparing totals.
    std::vector<std::string> here;
    for (auto& f : env->store.inbox_files()) here.push_back(qu::test::field_of(f, "Subject"));
    for (auto& f : server.messages("alice")) here.push_back(qu::test::field_of(f, "Subject"));
    for (int i = 0; i < total; ++i)
      EXPECT_NE(std::find(here.begin(), here.end(), "k" + std::to_string(i)), here.end()) << i;
  }
  EXPECT_GE(kills, 1) << "no retrieval was killed in the middle";
  // Runs to the end undisturbed. How many messages it files depends on the killed runs, so any
  // success is accepted; its QUIT is what empties the server.
  EXPECT_GE(env->inc(), 0);
  EXPECT_EQ(server.messages("alice").size(), 0u);
  std::vector<std::string> subjects;
  for (auto& f : env->store.inbox_files()) {
    subjects.push_back(qu::test::field_of(f, "Subject"));
    EXPECT_EQ(body_of(f), std::string(40000, 'k') + "\n");
  }
  for (int i = 0; i < total; ++i)
    EXPECT_NE(std::find(subjects.begin(), subjects.end(), "k" + std::to_string(i)),
              subjects.end()) << i;
  EXPECT_TRUE(env->store.ftemp_files().empty() || env->store.ftemp_files().size() <= 2u)
      << "at most the killed runs' partial files stay in the scratch folder";
}

}  // namespace
