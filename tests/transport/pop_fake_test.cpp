// POP3 dialogues a real server does not produce, against a scripted peer. Each test reads as a
// transcript: what the peer answers, and the exact bytes the client wrote.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pop_fixture.h"
#include "pop_peer.h"

namespace {

using qu::test::peer_step;
using qu::test::pop_env;
using qu::test::pop_peer;

const std::string OK = "+OK\r\n";
const std::string GREETING = "+OK fake POP3 ready <1.2@fake>\r\n";

// A message as the server sends it in a multi-line answer: CR LF line ends, dot-stuffed,
// closed by ".".
std::string stuffed(const std::string& text) {
  std::string out;
  size_t p = 0;
  while (p < text.size()) {
    size_t e = text.find('\n', p);
    std::string line = text.substr(p, e == std::string::npos ? std::string::npos : e - p);
    if (!line.empty() && line[0] == '.') out += ".";
    out += line + "\r\n";
    if (e == std::string::npos) break;
    p = e + 1;
  }
  return out + ".\r\n";
}

std::string mail(const std::string& subject, const std::string& body,
                 const std::string& extra = "") {
  return "From: a@example.org\nSubject: " + subject + "\nDate: Mon, 01 Jan 2024 00:00:00 +0000\n" +
         extra + "\n" + body;
}

std::string body_of(const std::string& file) {
  size_t p = file.find("\n\n");
  return p == std::string::npos ? "" : file.substr(p + 2);
}

std::vector<peer_step> login() {
  return {{"", GREETING}, {"USER alice", OK}, {"PASS pw", "+OK logged in\r\n"}};
}

std::vector<peer_step> operator+(std::vector<peer_step> a, const std::vector<peer_step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class PopFake : public ::testing::Test {
 protected:
  std::unique_ptr<pop_peer> peer;
  std::unique_ptr<pop_env> env;
  void start(std::vector<std::vector<peer_step>> sessions, size_t chunk = 0) {
    peer = std::make_unique<pop_peer>(std::move(sessions), chunk);
    env = std::make_unique<pop_env>(peer->port());
    pop_env::set("popstorpwd", "1");
    env->asker.answer("pw");
  }
  void TearDown() override {
    env.reset();
    peer.reset();
  }
};

// Lines around the old 510-character limit, and dots, reach the file unchanged whatever the
// pieces the bytes arrive in.
TEST_F(PopFake, LinesOfAnyLengthAndDotsAtEverySplit) {
  std::string body;
  for (size_t n : {0, 1, 508, 509, 510, 511, 512, 1019, 1020, 1021, 5000})
    body += std::string(n, 'a' + static_cast<char>(n % 26)) + "\n";
  for (const char* l : {".", "..", "...", ". ", ".x", "x.", "a\r"}) body += std::string(l) + "\n";
  body += "." + std::string(510, 'd') + "\n";
  std::string m = mail("long", body);
  for (size_t chunk : {1, 2, 3, 7, 509, 510, 511, 0}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    start({login() + std::vector<peer_step>{{"STAT", "+OK 1 9000\r\n"},
                                            {"RETR 1", "+OK 9000 octets\r\n" + stuffed(m)},
                                            {"QUIT", "+OK bye\r\n"}}},
          chunk);
    pop_env::set("pop2", "1");  // plain: STAT and RETR only
    ASSERT_EQ(env->inc(), 1);
    EXPECT_EQ(peer->mismatch(), "");
    EXPECT_EQ(peer->received(),
              std::vector<std::string>{"USER alice\r\nPASS pw\r\nSTAT\r\nRETR 1\r\nQUIT\r\n"});
    ASSERT_EQ(env->store.inbox_files().size(), 1u);
    EXPECT_EQ(body_of(env->store.inbox_files()[0]), body);
    TearDown();
  }
}

// "XTND XLST Status" and "TOP n 0": only a field named "Status" counts, up to the end of the
// header; a "Status:" inside other fields or after the header does not.
TEST_F(PopFake, ServerStatusLooksOnlyAtTheStatusField) {
  struct {
    const char* name;
    std::string getstat;
    std::string answer;  // what the status command gets back (multi-line part)
    bool read;
  } rows[] = {
      {"xtnd read", "1", "1 Status: RO\r\n.\r\n", true},
      {"xtnd unread", "1", "1 Status: U\r\n.\r\n", false},
      {"top read, any case", "0", "Subject: x\r\nstatus: OR\r\n\r\n.\r\n", true},
      {"in another field", "0", "X-Note: Status: RO\r\nSubject: Status: R\r\n\r\n.\r\n", false},
      {"field name only begins so", "0", "Status-Line: RO\r\n\r\n.\r\n", false},
      {"after the header", "0", "Subject: y\r\n\r\nStatus: RO\r\n.\r\n", false},
      {"folded into another field", "0", "X-A: one\r\n Status: RO\r\n\r\n.\r\n", false},
      {"a folded Status", "0", "Status:\r\n RO\r\n\r\n.\r\n", true},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::string cmd = r.getstat == "1" ? "XTND XLST Status 1" : "TOP 1 0";
    std::vector<peer_step> s = login() + std::vector<peer_step>{
                                             {"STAT", "+OK 1 100\r\n"},
                                             {cmd, "+OK\r\n" + r.answer},
                                         };
    if (!r.read)
      s = s + std::vector<peer_step>{{"UIDL", "+OK\r\n1 u1\r\n.\r\n"},
                                     {"LIST", "+OK\r\n1 100\r\n.\r\n"},
                                     {"RETR 1", "+OK\r\n" + stuffed(mail("s", "b\n"))}};
    s = s + std::vector<peer_step>{{"QUIT", "+OK\r\n"}};
    start({s});
    pop_env::set("popcheckretr", "1");
    pop_env::set("popgetstat", r.getstat);
    EXPECT_EQ(env->inc(), r.read ? 0 : 1);
    EXPECT_EQ(peer->mismatch(), "");
    TearDown();
  }
}

// A refused UIDL is silent; sizes come from "LIST n"; a big message cannot be matched later, so
// it is skipped with the warning, and the rest go on.
TEST_F(PopFake, RefusedUidlSkipsBigMessagesWithOneWarning) {
  start({login() + std::vector<peer_step>{
                       {"STAT", "+OK 2 200000\r\n"},
                       {"UIDL", "-ERR not supported\r\n"},
                       {"LIST 1", "+OK 1 199000\r\n"},
                       {"LIST 2", "+OK 2 1000\r\n"},
                       {"RETR 2", "+OK\r\n" + stuffed(mail("small", "s\n"))},
                       {"QUIT", "+OK\r\n"},
                   }});
  pop_env::set("popmaxmsg", "100");
  EXPECT_EQ(env->inc(), 1);
  EXPECT_EQ(peer->mismatch(), "");
  EXPECT_FALSE(env->sink.has(MSG_WARN, "not supported")) << "UIDL refusals are not shown";
  EXPECT_EQ(env->sink.of_kind(MSG_WARN).size(), 1u);
  EXPECT_TRUE(env->sink.has(MSG_WARN, "does not support UIDL"));
}

// The sender's "X-UIDL" (folded too) is dropped; a header-only message gets the server's.
// UIDs of 70 characters are kept whole; a longer one is refused and never recorded.
TEST_F(PopFake, OnlyTheServersUidOfUpTo70Characters) {
  std::string u70(70, 'u'), u71(71, 'v');
  std::string big = mail("big", std::string(2000, 'b') + "\n", "X-UIDL: forged\n\tcontinued\n");
  std::string small = mail("small", "s\n", "x-uidl: other-forged\n");
  start({login() + std::vector<peer_step>{
                       {"STAT", "+OK 3 5000\r\n"},
                       {"UIDL", "+OK\r\n1 " + u70 + "\r\n2 shortuid\r\n3 " + u71 + "\r\n.\r\n"},
                       {"LIST", "+OK\r\n1 2100\r\n2 100\r\n3 100\r\n.\r\n"},
                       {"TOP 1 0", "+OK\r\n" + stuffed(big.substr(0, big.find("\n\n") + 1))},
                       {"RETR 2", "+OK\r\n" + stuffed(small)},
                       {"RETR 3", "+OK\r\n" + stuffed(mail("third", "t\n"))},
                       {"QUIT", "+OK\r\n"},
                   }});
  pop_env::set("popcheckretr", "2");
  pop_env::set("popmaxmsg", "1");
  EXPECT_EQ(env->inc(), 3);
  EXPECT_EQ(peer->mismatch(), "");
  EXPECT_EQ(env->uidfile(), u70 + "\nshortuid\n");
  std::string files;
  for (auto& f : env->store.inbox_files()) files += f;
  EXPECT_EQ(files.find("forged"), std::string::npos);
  EXPECT_NE(files.find("X-UIDL: " + u70 + "\n"), std::string::npos);
  EXPECT_EQ(qu::test::count_fields(files, "X-UIDL"), 1);
}

// The connection drops in the middle of RETR 2: message 1 stays filed, nothing is recorded or
// deleted for message 2, its partial file is gone, and no QUIT is tried on the dead line.
TEST_F(PopFake, DroppedInTheMiddleOfRetrKeepsEverythingForNextTime) {
  std::string second = stuffed(mail("two", std::string(3000, 'z') + "\n"));
  start({login() + std::vector<peer_step>{
                       {"STAT", "+OK 2 4000\r\n"},
                       {"UIDL", "+OK\r\n1 uid-one\r\n2 uid-two\r\n.\r\n"},
                       {"LIST", "+OK\r\n1 100\r\n2 3100\r\n.\r\n"},
                       {"RETR 1", "+OK\r\n" + stuffed(mail("one", "1\n"))},
                       {"RETR 2", "+OK\r\n" + second.substr(0, 1500), peer_step::drop},
                   }});
  pop_env::set("popcheckretr", "2");
  EXPECT_EQ(env->inc(), -1);
  EXPECT_EQ(peer->mismatch(), "");
  EXPECT_EQ(peer->received(),
            std::vector<std::string>{"USER alice\r\nPASS pw\r\nSTAT\r\nUIDL\r\nLIST\r\nRETR 1\r\n"
                                     "RETR 2\r\n"});
  EXPECT_EQ(env->store.inbox_files().size(), 1u);
  EXPECT_TRUE(env->store.ftemp_files().empty());
  EXPECT_EQ(env->uidfile(), "uid-one\n");
  EXPECT_EQ(popsock, -1);
  EXPECT_TRUE(env->sink.has(MSG_WARN, "Error when retrieving message from server"));
}

// With "popdelete": DELE only after filing; a drop before QUIT leaves the server with both
// (POP3 deletes at QUIT), so the first comes again.
TEST_F(PopFake, DeleteIsSentOnlyForWhatWasFiled) {
  start({login() + std::vector<peer_step>{
                       {"STAT", "+OK 2 4000\r\n"},
                       {"UIDL", "+OK\r\n1 uid-one\r\n2 uid-two\r\n.\r\n"},
                       {"LIST", "+OK\r\n1 100\r\n2 100\r\n.\r\n"},
                       {"RETR 1", "+OK\r\n" + stuffed(mail("one", "1\n"))},
                       {"DELE 1", "+OK\r\n"},
                       {"RETR 2", "+OK\r\nSubject: tw", peer_step::drop},
                   }});
  pop_env::set("popdelete", "1");
  EXPECT_EQ(env->inc(), -1);
  EXPECT_EQ(peer->mismatch(), "");
  EXPECT_EQ(env->store.inbox_files().size(), 1u);
}

// A server that answers nothing: the wait ends at the time limit and the session is closed, so
// the next retrieval does not meet "POP busy".
TEST_F(PopFake, SilentServerGivesUpAtTheTimeLimit) {
  start({{{"", GREETING}, {"USER alice", "", peer_step::silent}},
         login() + std::vector<peer_step>{{"STAT", "+OK 0 0\r\n"}, {"QUIT", OK}}});
  pop_env::set("nettimeout", "1");
  long long t0 = qu::monotonic_ms();
  EXPECT_EQ(env->inc(), -1);
  long long took = qu::monotonic_ms() - t0;
  EXPECT_GE(took, 900);
  EXPECT_LT(took, 5000);
  EXPECT_EQ(popsock, -1);
  env->asker.answer("pw");  // a password no server took is not kept
  EXPECT_EQ(env->inc(), 0);
  EXPECT_FALSE(env->sink.has(MSG_WARN, "POP busy"));
}

// "-ERR" texts are shown without the "-ERR"; a failed STAT ends the session with QUIT.
TEST_F(PopFake, ErrTextsAreShownAndEveryWayOutEndsTheSession) {
  start({login() + std::vector<peer_step>{{"STAT", "-ERR [SYS/TEMP] mailbox is locked\r\n"},
                                          {"QUIT", OK}},
         login() + std::vector<peer_step>{{"STAT", "+OK garbage\r\n"}, {"QUIT", OK}},
         {{"", "-ERR go away\r\n"}}});
  EXPECT_EQ(env->inc(), -1);
  EXPECT_TRUE(env->sink.has(MSG_WARN, "[SYS/TEMP] mailbox is locked"));
  EXPECT_EQ(popsock, -1);
  EXPECT_EQ(env->inc(), -1);
  EXPECT_TRUE(env->sink.has(MSG_WARN, "STAT failed"));
  EXPECT_EQ(env->inc(), -1);
  EXPECT_TRUE(env->sink.has(MSG_WARN, "Invalid response from pop server"));
  EXPECT_EQ(peer->mismatch(), "");
  auto rx = peer->received();
  ASSERT_EQ(rx.size(), 3u);
  EXPECT_EQ(rx[0], "USER alice\r\nPASS pw\r\nSTAT\r\nQUIT\r\n");
  EXPECT_EQ(rx[1], "USER alice\r\nPASS pw\r\nSTAT\r\nQUIT\r\n");
  EXPECT_EQ(rx[2], "");
  for (auto& l : env->log.lines) EXPECT_EQ(l.find("fake POP3 ready"), std::string::npos) << l;
}

}  // namespace
