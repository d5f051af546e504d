// SMTP delivery: the reply reader, the DATA writer, and whole dialogues against aiosmtpd,
// OpenSMTPD and a scripted peer for what the real servers cannot be made to do.
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "app/sending.h"
#include "send_fixture.h"
#include "store/header.h"
#include "support/secret_support.h"
#include "support/smtp_sink.h"
#include "support/test_certs.h"
#include "transport_support.h"

namespace {

using qu::test::aiosmtpd_options;
using qu::test::aiosmtpd_sink;
using qu::test::scripted_smtp;
using qu::test::send_store;
using qu::test::smtp_step;

// Checks the SMTP client from its parts up to whole deliveries. The first tests feed lines
// straight to the reply reader, the EHLO parser and the DATA writer. The Smtp fixture then sends
// real messages from an outbox to a server on a port of its own, chosen with use(), and compares
// what arrived, the dialogue in the log, the warnings and the folders. aiosmtpd and OpenSMTPD
// stand for ordinary servers; scripted_smtp plays fixed answers and can drop the connection.
// Settings and the script_asker must be in place before send_message, since the dialogue runs
// within that call.
TEST(SmtpReply, MultiLineRepliesAndCodes) {
  struct row {
    std::vector<const char*> lines;
    int code;
    const char* last;
    const char* why;
  };
  // A dash after the code announces a further line, anything else ends the reply. A line without a
  // number also ends it, with code -1, so the reader does not wait for more from a peer that talks
  // nonsense.
  const row rows[] = {
      {{"220 ready"}, 220, "220 ready", "one line"},
      {{"220-first", "220-second", "220 last"}, 220, "220 last", "continuation lines"},
      {{"250-a", "250"}, 250, "250", "a last line of the code alone"},
      {{"hello"}, -1, "hello", "no number"},
      {{"99999999999999 x"}, 999, "99999999999999 x", "only three digits are read"},
      {{""}, -1, "", "an empty line"},
  };
  for (const row& r : rows) {
    qu::smtp_reply rep;
    bool done = false;
    for (const char* l : r.lines) {
      // Tested before each line is fed, so a reader that stops at a continuation line is caught
      // there.
      EXPECT_FALSE(done) << r.why;
      done = qu::smtp_reply_line(rep, l);
    }
    EXPECT_TRUE(done) << r.why;
    EXPECT_EQ(rep.code, r.code) << r.why;
    // Of a reply with several lines, `text` holds the last one.
    EXPECT_EQ(rep.text, r.last) << r.why;
  }
}

TEST(SmtpReply, EhloKeywords) {
  struct row {
    std::vector<const char*> lines;
    bool plain, login;
  };
  // Keywords are matched without regard to case, and "auth=login" counts like "AUTH LOGIN". A
  // mechanism the client does not know, such as CRAM-MD5, sets neither flag.
  const row rows[] = {
      {{"250-mx hello", "250-SIZE 100", "250-AUTH LOGIN PLAIN", "250 8BITMIME"}, true, true},
      {{"250-mx", "250-auth=login"}, false, true},
      {{"250-mx", "250 AUTH CRAM-MD5"}, false, false},
      {{"250 mx AUTH PLAIN"}, false, false},  // the greeting line holds no keyword
  };
  // The lines gather in one reply first, and parse_ehlo then looks at the reply as a whole.
  for (const row& r : rows) {
    qu::smtp_reply rep;
    for (const char* l : r.lines) qu::smtp_reply_line(rep, l);
    qu::ehlo_caps c = qu::parse_ehlo(rep);
    EXPECT_EQ(c.auth_plain, r.plain) << r.lines.back();
    EXPECT_EQ(c.auth_login, r.login) << r.lines.back();
  }
}

TEST(SmtpDataWriter, StuffingLineEndsAndLongLines) {
  struct row {
    std::string in;
    std::string out;
    int broken;
    const char* why;
  };
  // One line exactly at the limit and one a single character above it.
  const std::string l998(998, 'x'), l999(999, 'y');
  // A CR or LF within a line is dropped, so "a\rb" goes out as "ab" and cannot start a line of its
  // own. The limit is applied to the line before stuffing: a dot and 997 letters are 998
  // characters and stay whole, though 999 go out. The line of 999 is cut into 998 and 1.
  const row rows[] = {
      {".", "..\r\n", 0, "a lone dot does not end the data"},
      {"..", "...\r\n", 0, "two dots get a third"},
      {"a.b", "a.b\r\n", 0, "only a leading dot"},
      {"text\r", "text\r\n", 0, "a CR LF line end"},
      {"a\rb", "ab\r\n", 0, "a bare CR inside a line"},
      {"a\nb", "ab\r\n", 0, "a LF inside a line"},
      {l998, l998 + "\r\n", 0, "998 characters go whole"},
      {"." + std::string(997, 'z'), ".." + std::string(997, 'z') + "\r\n", 0,
       "stuffing does not count toward the limit"},
      {l999, std::string(998, 'y') + "\r\ny\r\n", 1, "a longer line is broken"},
  };
  for (const row& r : rows) {
    std::string got;
    qu::data_out out(&got);
    ASSERT_EQ(out.line(r.in), 0);
    // The flush comes before the comparison, because output may still be held back until then.
    ASSERT_EQ(out.flush(), 0);
    EXPECT_EQ(got, r.out) << r.why;
    EXPECT_EQ(out.broken_lines(), r.broken) << r.why;
  }
}

// Sends over SMTP to loopback, with the store, log and warnings of send_store. "smtpsend" selects
// this route over the sendmail program. The port is left to each test, since the servers pick
// theirs when they start.
class Smtp : public ::testing::Test {
 protected:
  void SetUp() override {
    b_putcfg_int(conf_name, "smtpsend", 1);
    b_putcfg_str(conf_name, "smtphost", "127.0.0.1");
  }
  void TearDown() override {
    // Prints the client's log for failed tests alone; it usually shows at which step the dialogue
    // broke off.
    if (HasFailure())
      for (auto& l : st.log.lines) std::fprintf(stderr, "log: %s\n", l.c_str());
  }
  void use(const std::string& service) { b_putcfg_str(conf_name, "smtport", service.c_str()); }
  // The log lines of the dialogue the client wrote, in order.
  std::vector<std::string> sent() const {
    std::vector<std::string> r;
    // The prefix "smtp: -> " marks what the client sent and is 9 characters long, so substr(9)
    // leaves the bare command.
    for (auto& l : st.log.lines)
      if (l.rfind("smtp: -> ", 0) == 0) r.push_back(l.substr(9));
    return r;
  }
  send_store st;
};

// Keeps the CR LF after the last field, so that searches for "\r\nName: " and for a field's end
// work on the last field as well. Like body_of, it needs data that holds the blank line.
std::string header_of(const std::string& data) { return data.substr(0, data.find("\r\n\r\n") + 2); }
std::string body_of(const std::string& data) { return data.substr(data.find("\r\n\r\n") + 4); }

TEST(SmtpDataWriter, LongHeaderLineGoesOnAsAContinuation) {
  std::string got;
  qu::data_out out(&got);
  out.set_header(true);
  // 12 characters of name and 1500 of value make 1512. The first 998 go out, then a line end and a
  // space, then the other 514. The space makes the rest a continuation; without it the receiver
  // would take it for a new field or for the end of the header.
  std::string field = "References: " + std::string(1500, 'r');
  ASSERT_EQ(out.line(field), 0);
  out.flush();
  EXPECT_EQ(got, field.substr(0, 998) + "\r\n " + field.substr(998) + "\r\n");
  EXPECT_EQ(out.broken_lines(), 1);
}

TEST_F(Smtp, DeliversToAiosmtpdWithTheWholeDialogue) {
  aiosmtpd_sink sink;
  if (!sink.ok()) GTEST_SKIP() << "aiosmtpd is not available";
  use(sink.service());
  std::string long990(990, 'L'), long1200(1200, 'M');
  // The dot lines try the stuffing, 990 characters must pass whole, and 1200 must arrive as 998
  // and 202.
  std::string body = ".\n..\n.hidden\nplain\n" + long990 + "\n" + long1200 + "\nend\n";
  // The names and the subject hold raw ISO-8859-1 bytes, to be encoded on the way. The subject's
  // literal is split before the "e" because a hex escape would otherwise take that letter as
  // another digit.
  msg_rec* m = st.put(outbox,
                      "From: =?ISO-8859-1?Q?J=F6rg?= <joe@example.org>\n"
                      "To: \"M\xfcller, Hans\" <hans@example.org>, Ann Long-Name-Of-Someone "
                      "<ann.long.address@example.org>, Bob Another-Long-Name <bob.long.address@example.org>\n"
                      "Subject: Gr\xfc\xdf" "e\n"
                      "Bcc: secret@example.org\n"
                      "X-RDate: Mon, 01 Jan 2024 00:00:00 +0000\n"
                      "Content-Type: text/plain; charset=ISO-8859-1\n",
                      body);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(send_message(m), 0);
  ASSERT_TRUE(sink.wait_messages(1));
  auto got = sink.messages();
  ASSERT_EQ(got.size(), 1u);
  const auto& r = got[0];
  EXPECT_FALSE(r.esmtp);  // no "smtpuser": HELO, exactly as before
  EXPECT_EQ(r.helo, "client.example.org");
  EXPECT_EQ(r.mail_from, "joe@example.org");
  // The envelope lists To first and then Bcc, each address bare, without its name.
  EXPECT_EQ(r.rcpt, (std::vector<std::string>{"hans@example.org", "ann.long.address@example.org",
                                                "bob.long.address@example.org",
                                                "secret@example.org"}));
  std::string head = header_of(r.data);
  EXPECT_EQ(head.find("Bcc"), std::string::npos) << head;
  EXPECT_EQ(head.find("X-RDate"), std::string::npos);
  EXPECT_EQ(head.find("QUENDAstatus"), std::string::npos);
  EXPECT_NE(head.find("\r\nSubject: =?iso-8859-1?Q?Gr=FC=DFe?=\r\n"), std::string::npos) << head;
  // Field order: Sender, From, To, Subject.
  size_t se = head.find("\r\nSender: "), fr = head.find("\r\nFrom: "), to = head.find("\r\nTo: "),
         su = head.find("\r\nSubject: ");
  EXPECT_TRUE(se < fr && fr < to && to < su) << head;
  // The To field is folded and every address is there once; the comma inside the encoded name
  // does not split it.
  std::string to_field = head.substr(to + 2, su - to - 2);
  EXPECT_NE(to_field.find(",\r\n "), std::string::npos) << to_field;
  EXPECT_NE(to_field.find("To: =?iso-8859-1?Q?M=FCller=2C_Hans?= <hans@example.org>,"),
            std::string::npos) << to_field;
  for (const char* a : {"<hans@example.org>", "<ann.long.address@example.org>", "<bob.long.address@example.org>"})
    EXPECT_NE(to_field.find(a), std::string::npos) << a;
  // Three at signs mean three addresses, so the folding has neither lost nor doubled one.
  EXPECT_EQ(std::count(to_field.begin(), to_field.end(), '@'), 3);
  EXPECT_EQ(body_of(r.data),
            ".\r\n..\r\n.hidden\r\nplain\r\n" + long990 + "\r\n" + std::string(998, 'M') + "\r\n" +
                std::string(202, 'M') + "\r\nend\r\n");
  // The dialogue as the log shows it.
  std::vector<std::string> s = sent();
  // Nine entries are HELO, MAIL, four RCPT, DATA, the closing dot and QUIT. The message text
  // itself is not among them, which is why the dot follows DATA directly.
  ASSERT_GE(s.size(), 9u);
  EXPECT_EQ(s[0], "HELO client.example.org");
  EXPECT_EQ(s[1], "MAIL FROM: <joe@example.org>");
  EXPECT_EQ(s[2], "RCPT TO: <hans@example.org>");
  EXPECT_EQ(s[5], "RCPT TO: <secret@example.org>");
  EXPECT_EQ(s[6], "DATA");
  EXPECT_EQ(s[7], ".");
  EXPECT_EQ(s[8], "QUIT");
  EXPECT_TRUE(st.log.contains("smtp: 1 line(s) longer than 998 characters were broken"));
  // Filed with its Bcc.
  EXPECT_TRUE(st.files(outbox).empty());
  ASSERT_EQ(st.files(sentm).size(), 1u);
  EXPECT_NE(st.files(sentm)[0].find("Bcc: secret@example.org"), std::string::npos);
}

TEST_F(Smtp, RecipientAnswers) {
  aiosmtpd_options o;
  o.refuse = {"nobody@example.org"};
  o.forward = {"moved@example.org"};
  aiosmtpd_sink sink(o);
  if (!sink.ok()) GTEST_SKIP() << "aiosmtpd is not available";
  use(sink.service());
  // 251 (the server forwards) is a success; 550 fails and the message stays, marked.
  msg_rec* fwd = st.put(outbox, "From: joe@example.org\nTo: moved@example.org\n");
  ASSERT_EQ(send_message(fwd), 0);
  ASSERT_TRUE(sink.wait_messages(1));
  // The first recipient is good and the second is refused. The whole message must then fail, or a
  // repeated send would reach the first one twice.
  msg_rec* bad = st.put(outbox, "From: joe@example.org\nTo: ann@example.org\nCc: nobody@example.org\n");
  bad->flags |= MF_SEND;
  // Sent through the folder update, like a scheduled message, to see the failure mark set on the
  // record.
  outbox->update(outbox);
  EXPECT_TRUE(st.sink.has(MSG_WARN, "550 5.1.1 no such user"));
  EXPECT_TRUE(bad->flags & MF_SEND_FAILED);
  EXPECT_EQ(st.files(outbox).size(), 1u);
  EXPECT_EQ(sink.messages().size(), 1u);
  // The client takes its leave properly after a refusal too.
  EXPECT_EQ(sent().back(), "QUIT");
}

TEST_F(Smtp, AuthenticatesWithPlainOrLogin) {
  for (const char* mech : {"PLAIN", "LOGIN"}) {
    SCOPED_TRACE(mech);
    // Forgets the password of the round before; otherwise the second round could pass without a
    // question.
    qu::secrets_clear();
    aiosmtpd_options o;
    o.users = {{"joe", "s3cret pass"}};
    o.auth_required = true;
    // With both mechanisms on offer the client takes PLAIN, so PLAIN has to be withheld to bring
    // it to LOGIN.
    if (std::string(mech) == "LOGIN") o.auth_exclude = {"PLAIN"};
    aiosmtpd_sink sink(o);
    if (!sink.ok()) GTEST_SKIP() << "aiosmtpd is not available";
    use(sink.service());
    b_putcfg_str(conf_name, "smtpuser", "joe");
    qu::test::script_asker asker;
    asker.answer("s3cret pass");
    st.log.lines.clear();
    msg_rec* m = st.put(outbox, "From: joe@example.org\nTo: ann@example.org\n");
    ASSERT_EQ(send_message(m), 0);
    ASSERT_TRUE(sink.wait_messages(1));
    auto r = sink.messages()[0];
    EXPECT_TRUE(r.esmtp);
    EXPECT_EQ(r.auth_login, "joe");
    EXPECT_EQ(r.auth_mech, mech);
    ASSERT_EQ(asker.asked.size(), 1u);
    EXPECT_EQ(asker.asked[0].title, "SMTP account");
    EXPECT_EQ(asker.asked[0].label, "SMTP account on");
    EXPECT_EQ(asker.asked[0].user, "joe");
    std::vector<std::string> s = sent();
    EXPECT_EQ(s[0], "EHLO client.example.org");
    if (std::string(mech) == "PLAIN") {
      EXPECT_EQ(s[1], "AUTH PLAIN *******");
    } else {
      // LOGIN takes three messages: the command, the user name at index 2 and the password at
      // index 3. The log must show the last one masked.
      EXPECT_EQ(s[1], "AUTH LOGIN");
      EXPECT_EQ(s[3], "*******");
    }
    for (auto& l : st.log.lines) {
      EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
      EXPECT_EQ(l.find("czNjcmV0"), std::string::npos) << l;  // the password in base64
    }
    EXPECT_TRUE(qu::test::files_holding(st.tmp.path(), "s3cret").empty());
    // The send timer uses the password of this run without asking.
    supress_errors = 1;
    // A second message in the same run. `supress_errors` stands for the send timer, and the count
    // of questions must stay at one.
    msg_rec* m2 = st.put(outbox, "From: joe@example.org\nTo: ann@example.org\n");
    EXPECT_EQ(send_message(m2), 0);
    supress_errors = 0;
    EXPECT_EQ(asker.asked.size(), 1u);
    EXPECT_TRUE(sink.wait_messages(2));
  }
}

TEST_F(Smtp, PasswordFromTheCommand) {
  aiosmtpd_options o;
  o.users = {{"joe", "from-cmd"}};
  o.auth_required = true;
  aiosmtpd_sink sink(o);
  if (!sink.ok()) GTEST_SKIP() << "aiosmtpd is not available";
  use(sink.service());
  b_putcfg_str(conf_name, "smtpuser", "joe");
  std::string cmd = st.tmp.write("pw.sh", "#!/bin/sh\necho from-cmd\n");
  ::chmod(cmd.c_str(), 0700);
  b_putcfg_str(conf_name, "smtppasscmd", cmd.c_str());
  // Installed without an answer, so that a question would be recorded and fail the test.
  qu::test::script_asker asker;
  supress_errors = 1;  // as from the send timer: the command serves, nobody is asked
  msg_rec* m = st.put(outbox, "From: joe@example.org\nTo: ann@example.org\n");
  EXPECT_EQ(send_message(m), 0);
  supress_errors = 0;
  EXPECT_TRUE(asker.asked.empty());
  ASSERT_TRUE(sink.wait_messages(1));
  EXPECT_EQ(sink.messages()[0].auth_login, "joe");
}

TEST_F(Smtp, RefusedLoginForgetsThePasswordAndKeepsTheMessage) {
  aiosmtpd_options o;
  o.users = {{"joe", "right"}};
  o.auth_required = true;
  aiosmtpd_sink sink(o);
  if (!sink.ok()) GTEST_SKIP() << "aiosmtpd is not available";
  use(sink.service());
  b_putcfg_str(conf_name, "smtpuser", "joe");
  qu::test::script_asker asker;
  // One wrong answer is prepared. The second send below must therefore fail for want of a password
  // and not because of another wrong one.
  asker.answer("wrong");
  msg_rec* m = st.put(outbox, "From: joe@example.org\nTo: ann@example.org\n");
  EXPECT_EQ(send_message(m), -1);
  EXPECT_TRUE(st.sink.has(MSG_WARN, "535"));
  // A password is filed under protocol, user, host and port. The refusal has to remove it, or
  // later sends would go on offering the wrong one.
  EXPECT_FALSE(qu::secret_known({"smtp", "joe", "127.0.0.1", sink.service()}));
  EXPECT_EQ(st.files(outbox).size(), 1u);
  // The send timer never asks: without a password nothing is sent and the log says why.
  supress_errors = 1;
  EXPECT_EQ(send_message(m), -1);
  supress_errors = 0;
  // Still the one question from the first attempt.
  EXPECT_EQ(asker.asked.size(), 1u);
  EXPECT_TRUE(st.log.contains("smtp: No password for SMTP user joe: the message is not sent"));
  EXPECT_EQ(sink.messages().size(), 0u);
  EXPECT_EQ(st.files(outbox).size(), 1u);
}

TEST_F(Smtp, ScriptedPeers) {
  const std::string ok_tail_from = "MAIL FROM: <joe@example.org>";
  struct row {
    const char* why;
    std::vector<smtp_step> steps;
    const char* user;
    int result;
    const char* warning;
  };
  // In each step the peer speaks first and then waits, so a step's `say` answers the `expect` of
  // the step before. In the first row "220 ready" ends the greeting, HELO is awaited, and "250
  // hello" answers that HELO. The 20 in the last row makes the peer close after 20 bytes of the
  // message.
  std::vector<row> rows = {
      {"multi-line greeting",
       {{"HELO client.example.org", "220-mx.example.org first\r\n220-second line\r\n220 ready"},
        {ok_tail_from, "250 hello"},
        {"RCPT TO: <ann@example.org>", "250 ok"},
        {"DATA", "250 ok"},
        {".", "354 go"},
        {"QUIT", "250 queued"},
        {"", "221 bye"}},
       "", 0, nullptr},
      {"EHLO refused with 502 falls back to HELO",
       {{"EHLO client.example.org", "220 mx"},
        {"HELO client.example.org", "502 not implemented"},
        {"QUIT", "250 hello"},
        {"", "221 bye"}},
       "joe", -1, "Server does not support AUTH PLAIN or LOGIN"},
      {"no AUTH offered",
       {{"EHLO client.example.org", "220 mx"},
        {"QUIT", "250-mx\r\n250-SIZE 1000\r\n250 8BITMIME"},
        {"", "221 bye"}},
       "joe", -1, "Server does not support AUTH PLAIN or LOGIN"},
      {"a reply without a code",
       {{"HELO client.example.org", "220 mx"}, {"", "hello there"}},
       "", -1, "hello there"},
      {"connection dropped in the middle of DATA",
       {{"HELO client.example.org", "220 mx"},
        {ok_tail_from, "250 ok"},
        {"RCPT TO: <ann@example.org>", "250 ok"},
        {"DATA", "250 ok"},
        {"", "354 go", 20}},
       "", -1, nullptr},
  };
  for (row& r : rows) {
    SCOPED_TRACE(r.why);
    st.sink.clear();
    scripted_smtp peer(r.steps);
    use(peer.service());
    // An empty user gives a dialogue with HELO and no login; with "joe" the client begins with
    // EHLO and needs AUTH.
    b_putcfg_str(conf_name, "smtpuser", r.user);
    msg_rec* m = st.put(outbox, "From: joe@example.org\nTo: ann@example.org\n", "line\n");
    EXPECT_EQ(send_message(m), r.result);
    EXPECT_TRUE(peer.finished()) << peer.failure();
    if (r.warning) {
      EXPECT_TRUE(st.sink.has(MSG_WARN, r.warning));
    }
    // A delivered message leaves the outbox, while one that failed stays there.
    EXPECT_EQ(st.files(outbox).size(), r.result == 0 ? 0u : 1u);
    // The socket must be closed and reset however the dialogue ended, or the next row would start
    // on a dead connection.
    EXPECT_EQ(smtpsock, -1);
    if (r.result != 0) {
      // Deletes the message that stayed behind, since the next row counts files from an empty
      // outbox.
      m->flags |= MF_DELETE | MF_DELETE_PERMANENT;
      outbox->update(outbox);
    }
  }
}

TEST_F(Smtp, MessageLeftByADroppedConnectionGoesOnceOnTheNextSend) {
  aiosmtpd_sink sink;
  if (!sink.ok()) GTEST_SKIP() << "aiosmtpd is not available";
  st.put(outbox, "From: joe@example.org\nTo: ann@example.org\n", std::string(5000, 'x') + "\n");
  {
    // Goes through the dialogue up to DATA, reads 100 bytes of a body of over 5000 and closes. The
    // client gets no reply to its data and may not treat the message as sent.
    scripted_smtp peer({{"HELO", "220 mx"},
                        {"MAIL", "250 ok"},
                        {"RCPT", "250 ok"},
                        {"DATA", "250 ok"},
                        {"", "354 go", 100}});
    use(peer.service());
    send_all();
    EXPECT_TRUE(peer.finished()) << peer.failure();
  }
  ASSERT_EQ(st.files(outbox).size(), 1u);
  use(sink.service());
  // Tries the message left in the outbox again, now with a server that accepts it. The call after
  // that must find nothing more to send.
  send_all();
  ASSERT_TRUE(sink.wait_messages(1));
  send_all();
  EXPECT_EQ(sink.messages().size(), 1u);
  EXPECT_TRUE(st.files(outbox).empty());
  EXPECT_EQ(st.files(sentm).size(), 1u);
}

// "encheader" decides for both routes alike: the SMTP server and the sendmail program get the
// same header texts, encoded with 1 and as they are with 0.
TEST_F(Smtp, EncheaderIsTheSameOnBothRoutes) {
  aiosmtpd_sink sink;
  if (!sink.ok()) GTEST_SKIP() << "aiosmtpd is not available";
  use(sink.service());
  qu::test::fake_sendmail sm(st.tmp);
  b_putcfg_str(conf_name, "sendmail", sm.path().c_str());
  const std::string header =
      "From: J\xf6rg <joe@example.org>\nTo: \"M\xfcller, Hans\" <hans@example.org>\n"
      "Subject: Gr\xfc\xdf" "e\nOrganization: Caf\xe9 Ltd\n"
      "Content-Type: text/plain; charset=ISO-8859-1\n";
  // The lines that carry the user's texts.
  auto texts = [](std::string head) {
    // The SMTP copy has CR LF line ends and the piped one bare LF; without the CRs the two can be
    // compared as strings.
    for (size_t p; (p = head.find('\r')) != std::string::npos;) head.erase(p, 1);
    std::string r;
    size_t p = 0;
    for (size_t e; (e = head.find('\n', p)) != std::string::npos; p = e + 1) {
      std::string l = head.substr(p, e - p);
      // The space stands for continuation lines, so that folded fields are compared in full.
      for (const char* k : {"From:", "To:", "Subject:", "Organization:", " "})
        if (l.rfind(k, 0) == 0) r += l + "\n";
    }
    return r;
  };
  int n = 0;
  for (int enc : {1, 0}) {
    SCOPED_TRACE(enc);
    b_putcfg_int(conf_name, "encheader", enc);
    b_putcfg_int(conf_name, "smtpsend", 1);
    ASSERT_EQ(send_message(st.put(outbox, header)), 0);
    // The sink keeps the messages of both rounds, so the number to wait for grows with each.
    ASSERT_TRUE(sink.wait_messages(++n));
    std::string by_smtp = texts(header_of(sink.messages().back().data));
    // Switches the same message to the sendmail program; the loop sets it back to 1 for the next
    // round.
    b_putcfg_int(conf_name, "smtpsend", 0);
    ASSERT_EQ(send_message(st.put(outbox, header)), 0);
    std::string piped = sm.input(sm.runs());
    // The + 1 keeps the line end of the last field, as `texts` takes up only lines that have one.
    std::string by_sendmail = texts(piped.substr(0, piped.find("\n\n") + 1));
    EXPECT_EQ(by_smtp, by_sendmail);
    // The byte of the u umlaut from "To" survives only when nothing was encoded.
    bool raw = by_smtp.find("\xfc") != std::string::npos;
    EXPECT_EQ(raw, enc == 0) << by_smtp;
    EXPECT_EQ(by_smtp.find("Caf\xe9") != std::string::npos, enc == 0) << by_smtp;
  }
}

// The first IPv4 address of this machine that is not loopback, or "".
std::string outside_address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return "";
  std::string r;
  for (ifaddrs* i = list; i && r.empty(); i = i->ifa_next) {
    // An interface may come without an address, and the list also holds other families.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    auto* a = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
    if ((ntohl(a->sin_addr.s_addr) >> 24) == 127) continue;
    char buf[INET_ADDRSTRLEN];
    r = ::inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
  }
  ::freeifaddrs(list);
  return r;
}

// A server outside loopback: by default the dialogue must be upgraded, and with the plain
// dialogue the password goes only where "smtpclearpw" lets it.
TEST_F(Smtp, OutsideLoopbackNeedsStartTlsOrTheClearPasswordKey) {
  std::string addr = outside_address();
  if (addr.empty()) GTEST_SKIP() << "no address outside loopback";
  // Three settings against the same offer of AUTH without STARTTLS. "smtptls" 1 insists on the
  // upgrade off loopback, 0 keeps the plain dialogue, and "smtpclearpw" 1 then allows the password
  // on it. In the first two rows the client says QUIT right after the EHLO reply, so no AUTH is
  // tried.
  struct row {
    const char* smtptls;
    const char* clearpw;
    std::vector<smtp_step> script;
    const char* title;  // of the first warning; "" for none
    std::string warning;
    int result;
    const char* why;
  } rows[] = {
      {"1", "0", {{"EHLO", "220 mx"}, {"QUIT", "250-mx\r\n250 AUTH PLAIN LOGIN"}, {"", "221 bye"}},
       "TLS", addr + " does not offer STARTTLS", -1, "automatic: STARTTLS off loopback"},
      {"0", "0", {{"EHLO", "220 mx"}, {"QUIT", "250-mx\r\n250 AUTH PLAIN LOGIN"}, {"", "221 bye"}},
       "smtp", "Password not sent: the connection to " + addr + " is not encrypted", -1,
       "plain dialogue: no password in the clear"},
      {"0", "1",
       {{"EHLO", "220 mx"},
        {"AUTH PLAIN", "250-mx\r\n250 AUTH PLAIN LOGIN"},
        {"MAIL", "235 ok"},
        {"RCPT", "250 ok"},
        {"DATA", "250 ok"},
        {".", "354 go"},
        {"QUIT", "250 queued"},
        {"", "221 bye"}},
       "", "", 0, "the user allowed the clear password"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    qu::secrets_clear();
    // The second argument binds the peer to all addresses; on loopback alone it could not be
    // reached under `addr`.
    scripted_smtp peer(r.script, true);
    b_putcfg_str(conf_name, "smtphost", addr.c_str());
    b_putcfg_str(conf_name, "smtptls", r.smtptls);
    b_putcfg_str(conf_name, "smtpclearpw", r.clearpw);
    use(peer.service());
    b_putcfg_str(conf_name, "smtpuser", "joe");
    qu::test::script_asker asker;
    // An answer is ready in every row, so an empty list of questions shows that the client stopped
    // before asking.
    asker.answer("pw");
    st.sink.clear();
    msg_rec* m = st.put(outbox, "From: joe@example.org\nTo: ann@example.org\n");
    EXPECT_EQ(send_message(m), r.result);
    EXPECT_TRUE(peer.finished()) << peer.failure();
    auto w = st.sink.of_kind(MSG_WARN);
    if (*r.title) {
      ASSERT_FALSE(w.empty());
      EXPECT_EQ(w[0].title, r.title);
      EXPECT_EQ(w[0].text, r.warning);
      EXPECT_TRUE(asker.asked.empty()) << "no password is asked for a link that may not carry it";
    } else {
      EXPECT_TRUE(w.empty());
    }
  }
  b_putcfg_str(conf_name, "smtptls", "1");
  b_putcfg_str(conf_name, "smtpclearpw", "0");
}

// aiosmtpd with STARTTLS and with TLS from the first byte, AUTH offered only over TLS: the
// client upgrades (or starts encrypted), greets again and logs in.
TEST_F(Smtp, AuthenticatesOverStartTlsAndImplicitTls) {
  const auto& certs = qu::test::certificates();
  if (!certs.error.empty()) GTEST_SKIP() << certs.error;
  // The first round upgrades a plain connection, the second is encrypted from the start.
  for (bool implicit : {false, true}) {
    SCOPED_TRACE(implicit ? "implicit TLS" : "STARTTLS");
    qu::secrets_clear();
    aiosmtpd_options o;
    o.users = {{"joe", "s3cret"}};
    o.auth_required = true;
    o.tls_cert = certs.trusted.cert;
    o.tls_key = certs.trusted.key;
    o.implicit_tls = implicit;
    aiosmtpd_sink sink(o);
    if (!sink.ok()) GTEST_SKIP() << "aiosmtpd is not available";
    use(sink.service());
    b_putcfg_str(conf_name, "smtphost", "localhost");
    // 3 means TLS from the first byte, 2 means STARTTLS.
    b_putcfg_str(conf_name, "smtptls", implicit ? "3" : "2");
    // The sink's own certificate serves as the CA file, so that the client can verify the server.
    b_putcfg_str(conf_name, "tlscafile", certs.trusted.cert.c_str());
    b_putcfg_str(conf_name, "smtpuser", "joe");
    qu::test::script_asker asker;
    asker.answer("s3cret");
    st.log.lines.clear();
    st.sink.clear();
    msg_rec* m = st.put(outbox, "From: joe@example.org\nTo: ann@example.org\n");
    ASSERT_EQ(send_message(m), 0) << (st.sink.of_kind(MSG_WARN).empty() ? "" : st.sink.of_kind(MSG_WARN)[0].text);
    ASSERT_TRUE(sink.wait_messages(1));
    auto r = sink.messages()[0];
    EXPECT_TRUE(r.tls);
    EXPECT_EQ(r.auth_login, "joe");
    std::vector<std::string> s = sent();
    // After STARTTLS the client must greet again, since what the server offered before the upgrade
    // no longer counts; here AUTH appears only in the second reply. With implicit TLS one greeting
    // is enough.
    std::vector<std::string> want =
        implicit ? std::vector<std::string>{"EHLO client.example.org", "AUTH PLAIN *******"}
                 : std::vector<std::string>{"EHLO client.example.org", "STARTTLS",
                                            "EHLO client.example.org", "AUTH PLAIN *******"};
    ASSERT_GE(s.size(), want.size());
    // Compares just the opening of the dialogue, as the delivery that follows is covered by other
    // tests.
    EXPECT_EQ(std::vector<std::string>(s.begin(), s.begin() + static_cast<long>(want.size())), want);
    bool logged = false;
    // The prefix ends after "TLSv1.", so the minor version may differ between machines.
    for (auto& l : st.log.lines) logged |= l.rfind("connect: TLS TLSv1.", 0) == 0;
    EXPECT_TRUE(logged);
  }
  b_putcfg_str(conf_name, "smtptls", "1");
  b_putcfg_str(conf_name, "smtphost", "127.0.0.1");
}

TEST_F(Smtp, DeliversToOpenSmtpd) {
  qu::test::opensmtpd_sink sink;
  if (!sink.ok()) GTEST_SKIP() << sink.why();
  use(sink.service());
  // Dot lines and a line just under the limit, for a second server that was written independently
  // of the first.
  std::string body = ".\n..\n" + std::string(990, 'x') + "\nend\n";
  msg_rec* m = st.put(outbox, "From: joe@example.org\nTo: ann@example.org\nBcc: hid@example.org\nSubject: strict\n",
                      body);
  ASSERT_EQ(send_message(m), 0);
  ASSERT_TRUE(sink.wait_messages(1, 10000));
  std::string got = sink.messages()[0];
  EXPECT_NE(got.find("Subject: strict"), std::string::npos);
  EXPECT_EQ(got.find("Bcc:"), std::string::npos);
  // The delivery agent gets local line ends.
  EXPECT_NE(got.find("\n\n.\n..\n" + std::string(990, 'x') + "\nend\n"), std::string::npos) << got;
}

// The program killed in the middle of DATA: the message is still in the outbox.
TEST_F(Smtp, KilledWhileSendingLosesNothing) {
  // Closes after 10 bytes of the message, so the client never gets the reply that would let it
  // file the message as sent.
  scripted_smtp peer({{"HELO", "220 mx"},
                      {"MAIL", "250 ok"},
                      {"RCPT", "250 ok"},
                      {"DATA", "250 ok"},
                      {"", "354 go", 10}});
  use(peer.service());
  st.put(outbox, "From: joe@example.org\nTo: ann@example.org\n", "body\n");
  // The child does the sending on its copy of the store, while the peer's thread goes on running
  // in the parent.
  pid_t pid = ::fork();
  if (pid == 0) {
    send_message(outbox->messages);
    ::_exit(0);
  }
  // Waits until the peer has read its 10 bytes and closed, so the kill does not come before DATA
  // has begun. The child may have ended by itself by then; waitpid collects it either way.
  peer.finished();
  ::kill(pid, SIGKILL);
  int status;
  ::waitpid(pid, &status, 0);
  auto out = st.files(outbox);
  ASSERT_EQ(out.size() + st.files(sentm).size(), 1u);
  // Stricter than the sum above: with no confirmation from the server, the outbox is the one place
  // where the message may be.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].find("\n\nbody\n"), std::string::npos);
}

}  // namespace
