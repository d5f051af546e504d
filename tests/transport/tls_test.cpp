// Encrypted connections and the password rule: the rule as a table, scripted peers for what real
// servers do not do (no STARTTLS, a refused upgrade, bytes after the answer, a stalled
// handshake), and POP3 and IMAP against Dovecot with TLS (upgrades, implicit TLS, refused
// certificates) and without it (passwords kept off the plain link).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <link.h>
#include <netinet/in.h>

#include <cstring>

#include <memory>
#include <string>
#include <vector>

#include "config/cfgfile.h"
#include "config/secrets.h"
#include "imap_peer.h"
#include "pop_fixture.h"
#include "pop_peer.h"
#include "store/folders.h"
#include "support/dovecot.h"
#include "support/test_certs.h"
#include "transport/connect.h"
#include "transport/imap.h"
#include "transport/login.h"

namespace {

using qu::test::certificates;
using qu::test::dovecot_server;
using qu::test::peer_step;
using qu::test::pop_env;
using qu::test::pop_peer;

const std::string OK = "+OK\r\n";
const std::string GREETING = "+OK fake POP3 ready\r\n";

// Matches a substring of a line, so "USER" finds "USER alice" as well; an empty list gives false.
bool contains(const std::vector<std::string>& lines, const std::string& part) {
  for (auto& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// Whether the TLS library is mapped into this process.
bool tls_library_loaded() {
  // A nonzero result stops the walk over the loaded objects at the first match. The name pointer
  // is tested first because strstr must not be given null.
  auto seen = [](dl_phdr_info* info, size_t, void*) -> int {
    return info->dlpi_name && std::strstr(info->dlpi_name, "/libssl.so") ? 1 : 0;
  };
  // dl_iterate_phdr returns what the last callback returned: 1 when the walk stopped at libssl, 0
  // when it ran to the end without a match.
  return dl_iterate_phdr(seen, nullptr) == 1;
}
// Taken while the globals are set up, before a test has made a connection. Asked inside a test,
// the answer would depend on which tests had run earlier.
const bool tls_library_at_start = tls_library_loaded();

// ---- the password rule ----------------------------------------------------------------------

TEST(PasswordRule, ByPeerAddressEncryptionAndKeys) {
  struct row {
    const char* addr;
    bool encrypted;
    const char* proto;
    int clearpwlocal, popclearpw, imapclearpw;
    bool ok;
    const char* why;
  } rows[] = {
      {"127.0.0.1", false, "pop", 1, 0, 0, true, "loopback while clearpwlocal is 1"},
      {"127.3.4.5", false, "pop", 1, 0, 0, true, "all of 127/8 is loopback"},
      {"::1", false, "imap", 1, 0, 0, true, "IPv6 loopback"},
      {"::ffff:127.0.0.1", false, "smtp", 1, 0, 0, true, "IPv4 loopback mapped into IPv6"},
      {"127.0.0.1", false, "pop", 0, 0, 0, false, "clearpwlocal 0 refuses loopback too"},
      {"::1", false, "imap", 0, 0, 0, false, "clearpwlocal 0, IPv6"},
      {"127.0.0.1", false, "pop", 0, 1, 0, true, "popclearpw allows it"},
      {"192.0.2.7", false, "pop", 1, 0, 0, false, "outside loopback, unencrypted"},
      {"::ffff:192.0.2.7", false, "pop", 1, 0, 0, false, "a mapped outside address"},
      {"2001:db8::5", false, "imap", 1, 0, 0, false, "IPv6 outside loopback"},
      {"192.0.2.7", false, "pop", 1, 1, 0, true, "popclearpw: any server"},
      {"192.0.2.7", false, "imap", 1, 1, 0, false, "popclearpw does not speak for IMAP"},
      {"2001:db8::5", false, "imap", 0, 0, 1, true, "imapclearpw: any server"},
      {"192.0.2.7", false, "smtp", 1, 1, 1, false, "only smtpclearpw speaks for SMTP"},
      {"192.0.2.7", true, "smtp", 0, 0, 0, true, "encrypted: always"},
      {"127.0.0.1", true, "pop", 0, 0, 0, true, "encrypted loopback with clearpwlocal 0"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    // sockaddr_storage has room and alignment for both address families. Zeroing it leaves port
    // and scope at 0, so rows differ only in family and address.
    sockaddr_storage ss{};
    if (std::string(r.addr).find(':') != std::string::npos) {
      auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
      a6->sin6_family = AF_INET6;
      ASSERT_EQ(inet_pton(AF_INET6, r.addr, &a6->sin6_addr), 1);
    } else {
      auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
      a4->sin_family = AF_INET;
      ASSERT_EQ(inet_pton(AF_INET, r.addr, &a4->sin_addr), 1);
    }
    // All the keys are written again for each row, so no setting carries over from the row before.
    b_putcfg_int(nullptr, "clearpwlocal", r.clearpwlocal);
    b_putcfg_int(nullptr, "popclearpw", r.popclearpw);
    b_putcfg_int(nullptr, "imapclearpw", r.imapclearpw);
    // Stays 0 throughout, so the unencrypted SMTP row with the other three keys at 1 shows that
    // none of them lets an SMTP password out.
    b_putcfg_int(nullptr, "smtpclearpw", 0);
    bool loopback = qu::address_is_loopback(reinterpret_cast<sockaddr*>(&ss));
    EXPECT_EQ(qu::password_link_ok(r.proto, r.encrypted, loopback), r.ok);
  }
  cfg_free();
}

// ---- scripted POP3 peers --------------------------------------------------------------------

// Sets abortbutton once the status line shows the handshake.
struct abort_in_handshake {
  // The hook is handed this object's address, so the object must stay in place until its
  // destructor removes the hook.
  explicit abort_in_handshake(const qu::test::capture_sink* s) : sink(s) {
    qu::the_core_loop().set_pass_hook(hook, this);
  }
  ~abort_in_handshake() { qu::the_core_loop().set_pass_hook(nullptr, nullptr); }
  static void hook(void* self) {
    auto* a = static_cast<abort_in_handshake*>(self);
    // Waiting for the status text puts the abort inside the handshake; set earlier, it would
    // interrupt the connect or the CAPA exchange instead.
    if (a->sink->has(MSG_STAT, "TLS handshake with")) abortbutton = 1;
  }
  // Borrowed, not owned: the sink has to outlive this object, because the hook reads it on each
  // pass.
  const qu::test::capture_sink* sink;
};

// Every way an upgrade can fail ends the session before USER: the warning, what the client
// sent, and that no password was asked for.
TEST(PopStls, EveryFailedUpgradeEndsTheSessionBeforeTheLogin) {
  // USER is offered beside STLS, so a client that fell back to the plain login could do so, and
  // the checks for USER and PASS would catch it.
  const std::string capa_stls = "+OK\r\nUSER\r\nSTLS\r\n.\r\n";
  struct row {
    // Each step pairs the command waited for with the reply to it. The first command is empty
    // because a POP3 server speaks first, with its greeting.
    std::vector<peer_step> script;
    bool abort;
    const char* title;  // "" for no warning
    std::string text;   // a part of the warning
    std::string sent;   // what the client wrote, exactly (before any handshake bytes)
    const char* why;
  } rows[] = {
      {{{"", GREETING}, {"CAPA", "+OK\r\nUSER\r\n.\r\n"}, {"QUIT", OK}}, false, "TLS",
       "127.0.0.1 does not offer STARTTLS", "CAPA\r\nQUIT\r\n", "STLS not in CAPA"},
      {{{"", GREETING}, {"CAPA", "-ERR what\r\n"}, {"QUIT", OK}}, false, "TLS",
       "127.0.0.1 does not offer STARTTLS", "CAPA\r\nQUIT\r\n", "no CAPA at all"},
      {{{"", GREETING}, {"CAPA", capa_stls}, {"STLS", "-ERR not now\r\n"}, {"QUIT", OK}}, false,
       "TLS", "127.0.0.1 refused STLS: -ERR not now", "CAPA\r\nSTLS\r\nQUIT\r\n",
       "the upgrade refused: no fall-back to the plain login"},
      {{{"", GREETING}, {"CAPA", capa_stls}, {"STLS", "+OK begin\r\n+OK fake\r\n"}}, false, "TLS",
       "127.0.0.1 sent more than its answer to STARTTLS", "CAPA\r\nSTLS\r\n",
       "bytes with the answer would pass for encrypted ones"},
      {{{"", GREETING}, {"CAPA", capa_stls}, {"STLS", "+OK begin\r\n", peer_step::silent}}, false,
       "TLS", "127.0.0.1 did not finish the TLS handshake within 1 seconds", "CAPA\r\nSTLS\r\n",
       "a stalled handshake meets the time limit"},
      {{{"", GREETING}, {"CAPA", capa_stls}, {"STLS", "+OK begin\r\n", peer_step::silent}}, true,
       "", "", "CAPA\r\nSTLS\r\n", "Abort during the handshake"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    pop_peer peer({r.script});
    pop_env env(peer.port());
    pop_env::set("poptls", "2");
    // One second keeps the stalled row short, and its expected warning quotes this number: "within
    // 1 seconds".
    pop_env::set("nettimeout", "1");
    // A password is ready to be given, so an empty asked list later means that the client never
    // asked, not that it got no answer.
    env.asker.answer("pw");
    long long t0 = qu::monotonic_ms();
    {
      // Lives only in this inner block: the hook is in place during inc() and gone before the
      // checks, and before env takes its sink away.
      std::unique_ptr<abort_in_handshake> press;
      if (r.abort) press = std::make_unique<abort_in_handshake>(&env.sink);
      EXPECT_EQ(env.inc(), -1);
    }
    // The one-second limit plus slack for slow machines. It would also hold if the abort row
    // merely timed out; the log line checked below tells the two apart.
    EXPECT_LT(qu::monotonic_ms() - t0, 4000);
    EXPECT_EQ(popsock, -1);
    EXPECT_TRUE(env.asker.asked.empty());
    auto w = env.sink.of_kind(MSG_WARN);
    // An empty title marks the abort row, where the user ended the session: no warning may appear,
    // only the log line.
    if (*r.title) {
      ASSERT_FALSE(w.empty());
      EXPECT_EQ(w[0].title, r.title);
      EXPECT_NE(w[0].text.find(r.text), std::string::npos) << w[0].text;
    } else {
      // gtest evaluates the streamed text only when the check fails, and then w has an element, so
      // w[0] is not read from an empty list.
      EXPECT_TRUE(w.empty()) << w[0].text;
      EXPECT_TRUE(contains(env.log.lines, "TLS handshake with 127.0.0.1 aborted by user"));
    }
    std::string got = peer.received().at(0);
    // Only the start is compared, since raw handshake bytes may follow "STLS". If less arrived,
    // substr returns the shorter string and the comparison fails without throwing.
    EXPECT_EQ(got.substr(0, r.sent.size()), r.sent);
    // Searches all that the client wrote, handshake bytes included, so a login sent after the
    // expected commands is caught too.
    EXPECT_EQ(got.find("USER"), std::string::npos);
    EXPECT_EQ(got.find("PASS"), std::string::npos);
  }
}

// ---- scripted IMAP peers --------------------------------------------------------------------

class ImapScripted : public ::testing::Test {
 protected:
  // The process and connection tables are set up before the folders are opened, and TearDown goes
  // the other way round. The folders live in a temporary directory belonging to the fixture.
  void SetUp() override {
    init_procs();
    init_cinfo();
    ASSERT_EQ(open_all_folders((dir.path() + "/Mail").c_str()), 0);
    set_folders_conf_dir(dir.path().c_str());
    b_putcfg_str(nullptr, "nettimeout", "5");
    b_putcfg_str(nullptr, "imaphost", "127.0.0.1");
    b_putcfg_str(nullptr, "imapuser", "alice");
    b_putcfg_int(nullptr, "imapstorpwd", 1);
  }
  void TearDown() override {
    // The connection is closed while the folders and the configuration still exist; they are
    // released after it.
    imap_close(1);
    close_all_folders();
    qu::secrets_clear();
    cfg_free();
    close_procs();
  }
  qu::test::capture_sink sink;
  qu::test::temp_dir dir;
};

// In the scripts, "C:" entries are what the client must send and "S:" entries what the peer
// answers. The "R:" entry spells out its own line ends, so the injected line travels together with
// the tagged answer.
TEST_F(ImapScripted, NoStartTlsOfferedAndLoginDisabledSendNoLogin) {
  struct row {
    const char* imaptls;
    std::vector<std::string> script;
    const char* title;
    const char* text;
    const char* why;
  } rows[] = {
      {"2",
       {"S: * OK fake", "C: A001 CAPABILITY", "S: * CAPABILITY IMAP4rev1 AUTH=PLAIN",
        "S: A001 OK done", "Q:"},
       "TLS", "127.0.0.1 does not offer STARTTLS", "STARTTLS required and not offered"},
      {"2",
       {"S: * OK fake", "C: A001 CAPABILITY", "S: * CAPABILITY IMAP4rev1 STARTTLS",
        "S: A001 OK done", "C: A002 STARTTLS", "S: A002 NO not today", "Q:"},
       "TLS", "127.0.0.1 refused STARTTLS: not today", "the upgrade refused"},
      {"2",
       {"S: * OK fake", "C: A001 CAPABILITY", "S: * CAPABILITY IMAP4rev1 STARTTLS",
        "S: A001 OK done", "C: A002 STARTTLS", "R: A002 OK go\r\n* OK injected\r\n", "Q:"},
       "TLS", "127.0.0.1 sent more than its answer to STARTTLS", "bytes after the answer"},
      {"0",
       {"S: * OK fake", "C: A001 CAPABILITY", "S: * CAPABILITY IMAP4rev1 LOGINDISABLED",
        "S: A001 OK done", "Q:"},
       "IMAP login", "127.0.0.1 does not allow LOGIN", "LOGINDISABLED honoured"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    qu::test::imap_peer peer(r.script);
    b_putcfg_str(nullptr, "imaport", peer.port().c_str());
    b_putcfg_str(nullptr, "imaptls", r.imaptls);
    // The entry is keyed by protocol, user, host and port, so it is stored anew for each row's
    // peer. With the password at hand, a missing LOGIN is a refusal to send it and not a lack of
    // one.
    qu::secret_put({"imap", "alice", "127.0.0.1", peer.port()}, "pw");
    // Each script starts at tag A001. Without this reset the second row would carry on from the
    // first row's tags and miss its script.
    ntag = 1;
    // Drops the warnings of the previous row, as w[0] below has to be this row's first one.
    sink.clear();
    EXPECT_EQ(imap_init(), -1);
    EXPECT_TRUE(peer.finished()) << peer.error();
    EXPECT_EQ(imapsock, -1);
    // These are the client's lines only, so the peer's own "LOGINDISABLED" cannot trip the search.
    for (auto& l : peer.received()) EXPECT_EQ(l.find("LOGIN"), std::string::npos) << l;
    auto w = sink.of_kind(MSG_WARN);
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w[0].title, r.title);
    EXPECT_NE(w[0].text.find(r.text), std::string::npos) << w[0].text;
  }
}

// ---- Dovecot with TLS -----------------------------------------------------------------------

std::string mail(const std::string& subject) {
  // The subject also becomes the Message-ID, so different subjects give different messages, and it
  // should hold no spaces. The empty line ends the headers.
  return "From: Sender <sender@example.org>\nTo: alice@example.org\nSubject: " + subject +
         "\nDate: Mon, 01 Jan 2024 00:00:00 +0000\nMessage-ID: <" + subject +
         "@example.org>\n\nbody of " + subject + "\n";
}

// Counts alice's logins in the server's whole log. Earlier tests on a shared server count too, so
// callers compare the number before and after a step.
int logins(const dovecot_server& s) {
  std::string log = s.log();
  int n = 0;
  // Stepping p one past the start of a match keeps find from returning the same match again.
  for (size_t p = 0; (p = log.find("Login: user=<alice>", p)) != std::string::npos; ++p) ++n;
  return n;
}

// One server is started for the whole suite and shared by its tests, so each test starts by
// emptying alice's mailbox. Its log is not reset, which is why logins are compared as differences.
class DovecotTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without certificates no server is created and the pointer stays null.
    if (!certificates().error.empty()) return;
    server = new dovecot_server({{"alice", "secret"}}, certificates().trusted);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    // Has to come before the next line: when the certificates failed, server is null and must not
    // be dereferenced.
    if (!certificates().error.empty()) GTEST_SKIP() << certificates().error;
    if (!server->available()) GTEST_SKIP() << server->error();
    server->clear("alice");
  }
  // A POP3 session set up for `host` and `port` with "poptls" `mode`.
  std::unique_ptr<pop_env> pop(const char* host, int port, int mode, bool trust) {
    auto env = std::make_unique<pop_env>(port);
    pop_env::set("pophost", host);
    pop_env::set("poptls", std::to_string(mode));
    pop_env::set("tlscafile", trust ? certificates().trusted.cert : "");
    env->asker.answer("secret");
    return env;
  }
  static dovecot_server* server;
};
dovecot_server* DovecotTls::server = nullptr;

TEST_F(DovecotTls, PopRetrievesOverStlsAndImplicitTls) {
  struct row {
    // Mode 2 upgrades a plain connection with STLS; mode 3 speaks TLS from the first byte and so
    // needs the other port.
    int mode;
    bool implicit_port;
    const char* why;
  } rows[] = {{2, false, "STLS on the pop3 port"}, {3, true, "implicit TLS on the pop3s port"}};
  // The library is loaded by the first secure connection, not by the program's start.
  EXPECT_FALSE(tls_library_at_start);
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    server->deliver("alice", mail(std::string("tls") + std::to_string(r.mode)));
    auto env = pop("localhost", r.implicit_port ? server->pop3s_port() : server->pop3_port(),
                   r.mode, true);
    int before = logins(*server);
    // One message was delivered for this row, so inc() has to return 1.
    EXPECT_EQ(env->inc(), 1) << env->sink.of_kind(MSG_WARN).size();
    EXPECT_EQ(env->notify, 1);
    // Exactly one more login, so the mail came through a single authenticated session.
    EXPECT_EQ(logins(*server), before + 1);
    EXPECT_TRUE(contains(env->log.lines, "connect: TLS TLSv1.3 ")) << server->log();
    EXPECT_TRUE(contains(env->log.lines, " with localhost"));
    auto cmds = env->commands();
    ASSERT_FALSE(cmds.empty());
    // With STLS the log starts with the two plain commands of the upgrade. With implicit TLS there
    // is nothing to negotiate, and the login is the first command.
    if (r.mode == 2) {
      EXPECT_EQ(cmds[0], "CAPA");
      EXPECT_EQ(cmds[1], "STLS");
    } else {
      EXPECT_EQ(cmds[0], "USER alice");
    }
    EXPECT_TRUE(env->sink.of_kind(MSG_WARN).empty());
    // Together with the check before the loop, this shows that the library was mapped in while the
    // program ran.
    EXPECT_TRUE(tls_library_loaded());
    // Leaves the mailbox empty, so the next row again finds one message and not two.
    server->clear("alice");
  }
}

// A certificate that does not check out ends the connection before anything is sent: the
// server's log shows no login and no password was asked for.
TEST_F(DovecotTls, RefusedCertificatesSendNothing) {
  // Has the same account and password as the shared server, so a login would succeed if the client
  // let this certificate pass.
  dovecot_server stranger({{"alice", "secret"}}, certificates().stranger);
  if (!stranger.available()) GTEST_SKIP() << stranger.error();
  // Each row has one thing wrong: the certificate is not trusted, the host is not the one it
  // names, or the server presents a different certificate from the trusted one.
  struct row {
    const char* host;
    const dovecot_server* srv;
    bool trust;
    const char* reason;
    const char* why;
  } rows[] = {
      {"localhost", server, false, "self-signed certificate", "not in tlscafile nor the system"},
      {"127.0.0.1", server, true, "IP address mismatch", "the certificate names only localhost"},
      {"localhost", &stranger, true, "self-signed certificate", "another certificate, trusted nowhere"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    for (int mode : {2, 3}) {
      SCOPED_TRACE(mode);
      // The row keeps a const pointer, but both servers were created non-const, so casting the
      // const away is well defined.
      const_cast<dovecot_server*>(r.srv)->deliver("alice", mail("kept"));
      int before = logins(*r.srv);
      auto env = pop(r.host, mode == 3 ? r.srv->pop3s_port() : r.srv->pop3_port(), mode, r.trust);
      EXPECT_EQ(env->inc(), -1);
      auto w = env->sink.of_kind(MSG_WARN);
      ASSERT_FALSE(w.empty());
      EXPECT_EQ(w[0].title, "TLS");
      EXPECT_NE(w[0].text.find(r.host), std::string::npos) << w[0].text;
      EXPECT_NE(w[0].text.find(r.reason), std::string::npos) << w[0].text;
      EXPECT_TRUE(env->asker.asked.empty());
      EXPECT_FALSE(contains(env->commands(), "USER"));
      EXPECT_EQ(logins(*r.srv), before);
      // The message is still on the server, so nothing was fetched and removed before the refusal.
      EXPECT_EQ(r.srv->messages("alice").size(), 1u);
      const_cast<dovecot_server*>(r.srv)->clear("alice");
    }
  }
  // IMAP refuses the same way
  qu::test::temp_dir dir;
  // The fixture prepares only the server, so the IMAP part sets up and later releases the
  // program's tables, folders and configuration itself.
  init_procs();
  init_cinfo();
  ASSERT_EQ(open_all_folders((dir.path() + "/Mail").c_str()), 0);
  set_folders_conf_dir(dir.path().c_str());
  qu::test::capture_sink sink;
  b_putcfg_str(nullptr, "imaphost", "127.0.0.1");
  b_putcfg_str(nullptr, "imaport", std::to_string(server->imaps_port()).c_str());
  b_putcfg_str(nullptr, "imapuser", "alice");
  b_putcfg_str(nullptr, "imaptls", "3");
  // The trusted certificate is configured here, so the address, which it does not name, is the
  // only reason left to refuse.
  b_putcfg_str(nullptr, "tlscafile", certificates().trusted.cert.c_str());
  int before = logins(*server);
  EXPECT_EQ(imap_init(), -1);
  auto w = sink.of_kind(MSG_WARN);
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w[0].title, "TLS");
  EXPECT_NE(w[0].text.find("127.0.0.1"), std::string::npos) << w[0].text;
  EXPECT_EQ(logins(*server), before);
  close_all_folders();
  cfg_free();
  close_procs();
}

TEST_F(DovecotTls, ImapFoldersOverStartTlsAndImplicitTls) {
  qu::test::temp_dir dir;
  init_procs();
  init_cinfo();
  ASSERT_EQ(open_all_folders((dir.path() + "/Mail").c_str()), 0);
  set_folders_conf_dir(dir.path().c_str());
  qu::test::capture_sink sink;
  qu::test::capture_log log(true);
  // Delivered once for both modes: opening the folder does not remove the message, so each pass
  // counts 1.
  server->deliver("alice", mail("over-tls"));
  for (int mode : {2, 3}) {
    SCOPED_TRACE(mode);
    std::string port = std::to_string(mode == 3 ? server->imaps_port() : server->imap_port());
    b_putcfg_str(nullptr, "imaphost", "localhost");
    b_putcfg_str(nullptr, "imaport", port.c_str());
    b_putcfg_str(nullptr, "imapuser", "alice");
    b_putcfg_int(nullptr, "imapstorpwd", 1);
    b_putcfg_str(nullptr, "imaptls", std::to_string(mode).c_str());
    b_putcfg_str(nullptr, "tlscafile", certificates().trusted.cert.c_str());
    b_putcfg_str(nullptr, "nettimeout", "10");
    // The port is part of the key, and it differs between the modes, so each pass stores its own
    // entry.
    qu::secret_put({"imap", "alice", "localhost", port}, "secret");
    // Otherwise the TLS line logged in mode 2 would satisfy the check in mode 3.
    log.lines.clear();
    ASSERT_EQ(imap_init(), 0) << (sink.of_kind(MSG_WARN).empty() ? "" : sink.of_kind(MSG_WARN)[0].text);
    EXPECT_TRUE(contains(log.lines, "connect: TLS TLSv1.3"));
    folder_rec* in = find_imap_folder("INBOX");
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(in->open(in, 0), 0);
    EXPECT_EQ(in->num_msg, 1);
    if (mode == 2) {
      // the capabilities are asked again over the encrypted link
      int capas = 0;
      // Each comparison adds 0 or 1. At least two are expected: one request before STARTTLS and
      // one after it.
      for (auto& l : log.lines) capas += l.find("-> CAPABILITY") != std::string::npos;
      EXPECT_GE(capas, 2);
      EXPECT_TRUE(contains(log.lines, "-> STARTTLS"));
    }
    // Ends this session so that the next mode has to connect afresh.
    imap_close(1);
  }
  close_all_folders();
  qu::secrets_clear();
  cfg_free();
  close_procs();
}

// ---- passwords over plain links -------------------------------------------------------------

// With "clearpwlocal" 0 no password goes to the plain loopback Dovecot, and the protocol's own
// key lets it go again.
TEST(PlainDovecot, ClearPasswordKeysDecideWhetherThePasswordGoesOut) {
  // Started without a certificate, so the links below stay unencrypted.
  dovecot_server server;
  if (!server.available()) GTEST_SKIP() << server.error();
  // The value serves both as the key's setting and as the number of logins to expect: 0 adds none,
  // 1 adds one.
  for (int allow : {0, 1}) {
    SCOPED_TRACE(allow);
    server.deliver("alice", mail("plain"));
    pop_env env(server.pop3_port());
    // Switches off the loopback exception, which would otherwise let the password out in both
    // passes and hide the effect of popclearpw.
    pop_env::set("clearpwlocal", "0");
    pop_env::set("popclearpw", std::to_string(allow));
    env.asker.answer("secret");
    int before = logins(server);
    EXPECT_EQ(env.inc(), allow ? 1 : -1);
    EXPECT_EQ(contains(env.commands(), "PASS"), allow == 1);
    EXPECT_EQ(logins(server), before + allow);
    if (!allow) {
      auto w = env.sink.of_kind(MSG_WARN);
      ASSERT_FALSE(w.empty());
      EXPECT_EQ(w[0].title, "pop");
      EXPECT_EQ(w[0].text, "Password not sent: the connection to 127.0.0.1 is not encrypted");
      // The refusal has to come before the prompt, so the user is not asked for a password that
      // would then not be used.
      EXPECT_TRUE(env.asker.asked.empty()) << "no password is asked for a link that may not carry it";
    }
    server.clear("alice");
  }
  // the same for IMAP
  qu::test::temp_dir dir;
  init_procs();
  init_cinfo();
  ASSERT_EQ(open_all_folders((dir.path() + "/Mail").c_str()), 0);
  set_folders_conf_dir(dir.path().c_str());
  qu::test::capture_sink sink;
  qu::test::capture_log log(true);
  std::string port = std::to_string(server.imap_port());
  for (int allow : {0, 1}) {
    SCOPED_TRACE(allow);
    b_putcfg_str(nullptr, "imaphost", "127.0.0.1");
    b_putcfg_str(nullptr, "imaport", port.c_str());
    b_putcfg_str(nullptr, "imapuser", "alice");
    b_putcfg_int(nullptr, "imapstorpwd", 1);
    b_putcfg_int(nullptr, "clearpwlocal", 0);
    // The IMAP counterpart of popclearpw. With clearpwlocal at 0, it alone decides whether LOGIN
    // goes out.
    b_putcfg_int(nullptr, "imapclearpw", allow);
    qu::secret_put({"imap", "alice", "127.0.0.1", port}, "secret");
    int before = logins(server);
    // Log and warnings are emptied on each pass, so the checks see only what this connection
    // attempt produced.
    log.lines.clear();
    sink.clear();
    EXPECT_EQ(imap_init(), allow ? 0 : -1);
    EXPECT_EQ(contains(log.lines, "-> LOGIN"), allow == 1);
    EXPECT_EQ(logins(server), before + allow);
    if (!allow) {
      auto w = sink.of_kind(MSG_WARN);
      ASSERT_FALSE(w.empty());
      EXPECT_EQ(w[0].title, "IMAP");
      EXPECT_EQ(w[0].text, "Password not sent: the connection to 127.0.0.1 is not encrypted");
    }
    // Runs after the refused attempt as well as after the successful one, so the second pass
    // starts with no session open.
    imap_close(1);
  }
  close_all_folders();
  qu::secrets_clear();
  cfg_free();
  close_procs();
}

}  // namespace
