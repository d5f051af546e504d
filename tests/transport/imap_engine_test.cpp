// The IMAP engine against a scripted server: what the client sends, byte for byte, and what it
// makes of the replies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/evloop.h"
#include "config/cfgfile.h"
#include "config/secrets.h"
#include "store/fmail.h"
#include "store/folders.h"
#include "store/header.h"
#include "support/capture_log.h"
#include "support/capture_sink.h"
#include "transport/child.h"
#include "transport/connect.h"
#include "transport/imap.h"
#include "imap_peer.h"

namespace {

using qu::test::capture_sink;
using qu::test::imap_peer;
using qu::test::temp_dir;

// Opens the scripts below. The server speaks first, before the client has used a tag, so the first
// command after it carries A000.
const char* kGreeting = "S: * OK [CAPABILITY IMAP4rev1] ready";

// The cases drive the engine through its globals: ntag for the next tag, istate for the session
// state and ifold for the current folder. They set these by hand instead of going through a full
// login, so a script holds just the commands under test.
class ImapEngine : public ::testing::Test {
 protected:
  // The port and the password are missing here because they depend on the peer, which a case
  // creates later; connect_to supplies them.
  void SetUp() override {
    init_procs();
    init_cinfo();
    // Makes the tags predictable, as the scripts compare them literally.
    ntag = 0;
    b_putcfg_str(nullptr, "imaphost", "127.0.0.1");
    b_putcfg_str(nullptr, "imapuser", "alice");
    b_putcfg_int(nullptr, "imapstorpwd", 1);
    b_putcfg_str(nullptr, "nettimeout", "5");
  }
  void TearDown() override {
    // The connection goes first. After it ifold is cleared, since cases point it at a folder_rec
    // of their own that is gone by the next case.
    imap_disconnect();
    istate = 0;
    ifold = nullptr;
    qu::secrets_clear();
    b_delcfg_str(nullptr, "nettimeout");
    close_procs();
  }
  // Connects to the peer and reads its greeting; the state is then "connected".
  int connect_to(imap_peer& p) {
    // A case may create several peers with different ports, so port and secret are written anew
    // for each connection.
    b_putcfg_str(nullptr, "imaport", p.port().c_str());
    qu::secret_put({"imap", "alice", "127.0.0.1", p.port()}, password.c_str());
    // imap_connect is run in state 4. Afterwards 1 is filled in just when the 4 is still there, so
    // a state set during the connection is not overwritten.
    istate = 4;
    int r = imap_connect();
    if (istate == 4) istate = 1;
    return r;
  }
  capture_sink sink;
  // Read by connect_to, so a case that wants another password has to assign it before connecting.
  std::string password = "secret";
};

TEST_F(ImapEngine, TagsCountUpAndWrapAfterA999) {
  // The number has three digits: 998 and 999 are used up, then it starts again at 000 instead of
  // growing to A1000.
  ntag = 998;
  EXPECT_STREQ(imap_next_tag(), "A998");
  EXPECT_STREQ(imap_next_tag(), "A999");
  EXPECT_STREQ(imap_next_tag(), "A000");
}

TEST_F(ImapEngine, CapabilityCases) {
  struct row {
    const char* caps;
    int result;
    const char* warning;  // null: none
  } rows[] = {
      {"IMAP4rev1 STATUS", 0, nullptr},
      {"IMAP4rev1 IMAP2", 0, nullptr},  // a newer server that also lists IMAP2
      {"IMAP4 IMAP2", 0, nullptr},
      {"IMAP2", -1, "IMAP2 is not supported"},
      {"AUTH=PLAIN", -1, "Unsupported IMAP server version\ncan not proceed"},
  };
  // IMAP4rev1 or IMAP4 in the list is enough, whatever else is there. IMAP2 alone and a list
  // without any version are refused with different warnings.
  for (const row& r : rows) {
    sink.clear();
    // Each row talks to a new peer whose script starts at A000 again.
    ntag = 0;
    imap_peer peer({kGreeting, "C: A000 CAPABILITY", std::string("S: * CAPABILITY ") + r.caps,
                    "S: A000 OK done"});
    ASSERT_EQ(connect_to(peer), 0) << r.caps;
    // The server answers OK in all rows, so the -1 comes from the client's judgement of the list
    // and not from the reply.
    EXPECT_EQ(imap_command(ICOM_CAPABILITY, nullptr), r.result) << r.caps;
    EXPECT_TRUE(peer.finished()) << peer.error();
    if (r.warning)
      EXPECT_TRUE(sink.has(MSG_WARN, r.warning)) << r.caps;
    else
      EXPECT_TRUE(sink.of_kind(MSG_WARN).empty()) << r.caps;
    imap_disconnect();
  }
}

TEST_F(ImapEngine, LoginQuotesOrSendsALiteralAndMasksThePassword) {
  // The dialogue lists the client's lines after the greeting. Quotes and backslashes are escaped,
  // and NIL is quoted so that it is not taken for the empty value. Bytes above 127 do not fit a
  // quoted string, so that password goes as a literal: p, two bytes for the umlaut, s and s make
  // {5}, sent after the server's "+".
  struct row {
    const char* password;
    std::vector<std::string> dialogue;
  } rows[] = {
      {"secret", {"C: A000 LOGIN alice \"secret\""}},
      {"with space", {"C: A000 LOGIN alice \"with space\""}},
      {"q\"uo\\te", {"C: A000 LOGIN alice \"q\\\"uo\\\\te\""}},
      {"NIL", {"C: A000 LOGIN alice \"NIL\""}},
      {"p\xc3\xa4ss", {"C: A000 LOGIN alice {5}", "S: + go ahead", "C: p\xc3\xa4ss"}},
  };
  for (const row& r : rows) {
    ntag = 0;
    qu::test::capture_log log(true);
    password = r.password;
    std::vector<std::string> script = {kGreeting};
    script.insert(script.end(), r.dialogue.begin(), r.dialogue.end());
    script.push_back("S: A000 OK logged in");
    imap_peer peer(script);
    ASSERT_EQ(connect_to(peer), 0);
    EXPECT_EQ(imap_login(), 0) << r.password;
    EXPECT_TRUE(peer.finished()) << r.password << ": " << peer.error();
    // Asked for separately, because the check that the password is absent would also pass with an
    // empty log.
    bool masked = false;
    for (const std::string& l : log.lines) {
      EXPECT_EQ(l.find(r.password), std::string::npos) << l;
      masked |= l.find("-> LOGIN alice ******") != std::string::npos;
    }
    EXPECT_TRUE(masked);
    imap_disconnect();
  }
}

TEST_F(ImapEngine, ResponseCodesDuringSelectAndExamine) {
  // Stands in for the selected folder; the engine writes the counts and flags of the replies into
  // it through ifold.
  folder_rec f;
  f.fold_path = "INBOX";
  imap_peer peer({kGreeting, "C: A000 SELECT INBOX", "S: * 5 EXISTS", "S: * 2 RECENT",
                  "S: * OK [UIDVALIDITY 3857529045] UIDs valid",
                  "S: * OK [ALERT] System shutdown in 10 minutes",
                  "S: A000 OK [READ-ONLY] SELECT done", "C: A001 EXAMINE INBOX",
                  "S: * OK [READ-ONLY] read only", "S: A001 OK [READ-ONLY] EXAMINE done",
                  "C: A002 SELECT INBOX", "S: * OK [UIDVALIDITY x12] bad",
                  "S: A002 OK [READ-WRITE] done", "C: A003 COPY 1 nowhere",
                  "S: A003 NO [TRYCREATE] No such mailbox"});
  ASSERT_EQ(connect_to(peer), 0);
  ifold = &f;
  EXPECT_EQ(imap_command(ICOM_SELECT, "INBOX"), 0);
  EXPECT_EQ(f.num_msg, 5);
  // The value is above 2147483647, so it would come out negative if it were read into a signed
  // 32-bit number.
  EXPECT_EQ(f.uid, 3857529045L);
  EXPECT_TRUE(f.status & FF_READONLY);
  EXPECT_TRUE(sink.has(MSG_WARN, "System shutdown in 10 minutes"));
  // Cleared by hand, so that a flag seen after the EXAMINE could have come from that command
  // alone.
  f.status &= ~FF_READONLY;
  EXPECT_EQ(imap_command(ICOM_EXAMINE, "INBOX"), 0);
  EXPECT_FALSE(f.status & FF_READONLY) << "READ-ONLY during EXAMINE must not mark the folder";
  EXPECT_EQ(imap_command(ICOM_SELECT, "INBOX"), 0);
  // An unreadable UIDVALIDITY replaces the earlier value by -1; keeping the old one would pass off
  // known UIDs as still valid.
  EXPECT_EQ(f.uid, -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Invalid UIDVALIDITY value in OK responce"));
  // A tagged NO gives 1, apart from 0 for OK and the negative results for a broken exchange.
  EXPECT_EQ(imap_command(ICOM_COPY, "1 nowhere"), 1);
  bool trycreate = false;
  // Title and text have to belong to the same box, which two separate searches would not prove.
  for (auto& e : sink.of_kind(MSG_WARN))
    trycreate |= e.title == "IMAP - Try to create destination mailbox" && e.text == "No such mailbox";
  EXPECT_TRUE(trycreate);
  EXPECT_TRUE(peer.finished()) << peer.error();
  ifold = nullptr;
}

TEST_F(ImapEngine, UnknownResponseSkipsToTheTaggedLine) {
  imap_peer peer({kGreeting, "C: A000 NOOP", "S: * XYZZY plugh", "S: * 3 EXISTS",
                  "S: A000 OK done", "C: A001 NOOP", "S: A001 OK done"});
  ASSERT_EQ(connect_to(peer), 0);
  folder_rec f;
  ifold = &f;
  // The unknown word makes the command fail, yet the engine reads on to the tagged line. Without
  // that the rest of this reply would be taken for the answer to the next command.
  EXPECT_EQ(imap_command(ICOM_NOOP, nullptr), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "unknown responce [XYZZY] from server"));
  EXPECT_EQ(f.num_msg, 0) << "lines after the unknown one are skipped";
  EXPECT_EQ(imap_command(ICOM_NOOP, nullptr), 0) << "the next command works again";
  EXPECT_TRUE(peer.finished()) << peer.error();
  ifold = nullptr;
}

TEST_F(ImapEngine, ByeClosesTheConnection) {
  imap_peer peer({kGreeting, "C: A000 NOOP", "S: * BYE going down", "S: A000 OK"});
  ASSERT_EQ(connect_to(peer), 0);
  // BYE has a result of its own, -2. The second NOOP gets -1 because there is no connection left
  // to send it on.
  EXPECT_EQ(imap_command(ICOM_NOOP, nullptr), -2);
  EXPECT_TRUE(sink.has(MSG_WARN, "Server closed connection"));
  EXPECT_EQ(imap_isconnected(), 0);
  EXPECT_EQ(imap_command(ICOM_NOOP, nullptr), -1);
}

TEST_F(ImapEngine, KeepAliveIsArmedByEveryCommandAndSendsNoop) {
  imap_peer peer({kGreeting, "C: A000 CAPABILITY", "S: * CAPABILITY IMAP4rev1", "S: A000 OK",
                  "C: A001 NOOP", "S: A001 OK"});
  ASSERT_EQ(connect_to(peer), 0);
  ASSERT_EQ(imap_command(ICOM_CAPABILITY, nullptr), 0);
  // The limit is 1500 seconds, 25 minutes. A little of it has passed by the time it is read, so
  // anything in the last second below the limit is accepted.
  long due = qu::the_core_loop().next_timer_ms();
  EXPECT_GT(due, 1499L * 1000);
  EXPECT_LE(due, 1500L * 1000);
  // the timer's job, as it runs 25 idle minutes later
  imap_timer_cb();
  EXPECT_TRUE(peer.finished()) << peer.error();
  // With the connection gone, the callback has to return without sending; the script has no
  // further line to answer it.
  imap_disconnect();
  imap_timer_cb();  // not connected: the timer stops
}

TEST_F(ImapEngine, ReconnectsAfterADroppedConnectionAndSelectsAgain) {
  folder_rec f;
  f.fold_path = "Work";
  // "X:" breaks the first connection, and the second greeting belongs to the next one. The tags
  // run on across the break: the lost NOOP used A001, so the new login is A002.
  imap_peer peer({kGreeting, "C: A000 SELECT Work", "S: * 1 EXISTS", "S: A000 OK", "C: A001 NOOP",
                  "X:", kGreeting, "C: A002 LOGIN alice \"secret\"", "S: A002 OK",
                  "C: A003 SELECT Work", "S: * 1 EXISTS", "S: A003 OK", "C: A004 NOOP",
                  "S: A004 OK"});
  ASSERT_EQ(connect_to(peer), 0);
  // The state is moved on by hand, as there was no real login: 2 before the SELECT and 3 once the
  // folder is selected.
  istate = 2;
  ifold = &f;
  ASSERT_EQ(imap_command(ICOM_SELECT, "Work"), 0);
  istate = 3;
  EXPECT_EQ(imap_command(ICOM_NOOP, nullptr), -1) << "the command in the break fails";
  // the break closed the connection; the engine opens it again for the next one
  if (!imap_isconnected()) {
    // The break may have reset both globals. They are put back because the reconnection is
    // expected to log in and then select the folder in ifold again, the A003 line of the script.
    istate = 3;
    ifold = &f;
    EXPECT_EQ(imap_reconnect(), 0);
  }
  EXPECT_EQ(ifold, &f);
  EXPECT_EQ(imap_command(ICOM_NOOP, nullptr), 0);
  EXPECT_TRUE(peer.finished()) << peer.error();
  ifold = nullptr;
}

TEST_F(ImapEngine, SilentServerGivesUpAfterTheTimeLimit) {
  // Shortens the limit of 5 seconds from SetUp; it has to be set before the connection is made.
  b_putcfg_str(nullptr, "nettimeout", "1");
  imap_peer peer({kGreeting, "C: A000 NOOP", "W: 2500"});
  ASSERT_EQ(connect_to(peer), 0);
  long long start = qu::monotonic_ms();
  EXPECT_EQ(imap_command(ICOM_NOOP, nullptr), -1);
  long long took = qu::monotonic_ms() - start;
  // The limit is 1000 ms, with some slack for coarse timing below it. The upper bound stays under
  // the 2500 ms of the peer's silence, so passing means the client gave up by itself.
  EXPECT_GE(took, 900);
  EXPECT_LT(took, 2400);
  // The connection has to go as well: a late reply to the abandoned command would be read as the
  // answer to the next one.
  EXPECT_EQ(imap_isconnected(), 0);
}

TEST_F(ImapEngine, SearchResultAndCommandsWithLiterals) {
  // The word is four letters, but two of them take two bytes in UTF-8, so the literal is announced
  // as {6}. The length counts bytes.
  imap_peer peer({kGreeting, "C: A000 UID SEARCH TEXT {6}", "S: + ready", "C: gr\xc3\xbc\xc3\x9f",
                  "S: * SEARCH 4 9 17", "S: A000 OK", "C: A001 UID SEARCH ALL",
                  "S: * SEARCH", "S: A001 OK"});
  ASSERT_EQ(connect_to(peer), 0);
  std::string args = "TEXT " + qu::imap::imap_quoted("gr\xc3\xbc\xc3\x9f");
  EXPECT_EQ(imap_command_args(ICOM_UIDSEARCH, args), 0);
  EXPECT_EQ(search_res, (std::vector<long>{4, 9, 17}));
  EXPECT_EQ(imap_command(ICOM_UIDSEARCH, "ALL"), 0);
  // A SEARCH line without numbers has to empty the result; otherwise 4, 9 and 17 would still stand
  // there as hits.
  EXPECT_TRUE(search_res.empty());
  EXPECT_TRUE(peer.finished()) << peer.error();
}

// FETCH data into message records: literals inside the envelope, a whole message into the
// cache folder, and one too big for a file.
class ImapFetch : public ImapEngine {
 protected:
  // The base class comes first because the folders need its set-up. There is no imap_init here, so
  // the cache folder and the IMAP folder record that it would leave behind are made by hand.
  void SetUp() override {
    ImapEngine::SetUp();
    ASSERT_EQ(open_all_folders((dir.path() + "/Mail").c_str()), 0);
    fimap = create_mh_folder(nullptr, ".imap");
    ASSERT_NE(fimap, nullptr);
    folder.fold_path = "INBOX";
    // Turns the plain record into an IMAP folder before ifold makes it the current one.
    imap_folder(&folder);
    ifold = &folder;
  }
  // The records are freed while the folders are still open, and each is taken out of the list
  // before it is discarded, so the list never leads to a freed record. The base class ends last.
  void TearDown() override {
    while (folder.messages) {
      msg_rec* m = folder.messages;
      folder.messages = m->next;
      discard_message(m);
    }
    ifold = nullptr;
    close_all_folders();
    ImapEngine::TearDown();
  }
  temp_dir dir;
  folder_rec folder;
};

TEST_F(ImapFetch, EnvelopeWithLiteralsThatSpanLines) {
  // The literal holds 12 bytes: "two" and "lines" are 8, the two CR LF pairs 4. The envelope goes
  // on in the line after it, so the parser has to resume in the middle of a list. The items also
  // come in another order than requested, with the UID first.
  imap_peer peer(
      {kGreeting, "C: A000 FETCH 1:* (INTERNALDATE RFC822.SIZE ENVELOPE FLAGS BODY UID)",
       "S: * 1 FETCH (UID 7 FLAGS (\\Seen \\Flagged $Forwarded Junk) INTERNALDATE "
       "\"17-Jul-1996 02:44:25 -0700\" RFC822.SIZE 4286 ENVELOPE (\"Wed, 17 Jul 1996 02:23:25 "
       "-0700 (PDT)\" {12}",
       "R: two\r\nlines\r\n",
       "S:  ((\"Terry \\\"T\\\" Gray\" NIL \"gray\" \"cac.washington.edu\")) NIL NIL "
       "((NIL NIL \"imap\" \"cac.washington.edu\")) NIL NIL NIL \"<B27397-0100000@cac.washington.edu>\") "
       "BODY (\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 3028 92))",
       "S: * 2 FETCH (UID 8 FLAGS () ENVELOPE (NIL \"second\" NIL NIL NIL NIL NIL NIL NIL NIL) "
       "BODY ((\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 1 1)(\"TEXT\" \"HTML\" NIL NIL NIL \"7BIT\" 1 1) \"ALTERNATIVE\"))",
       "S: A000 OK done"});
  ASSERT_EQ(connect_to(peer), 0);
  ASSERT_EQ(imap_command(ICOM_FETCH, "1:* (INTERNALDATE RFC822.SIZE ENVELOPE FLAGS BODY UID)"), 0);
  EXPECT_TRUE(peer.finished()) << peer.error();
  msg_rec* m = get_msg_by_uid(&folder, 7);
  ASSERT_NE(m, nullptr);
  // line ends inside a literal become the local ones
  EXPECT_EQ(m->header->subject, "two\nlines\n");
  ASSERT_NE(m->header->from, nullptr);
  EXPECT_EQ(m->header->from->name, "Terry \"T\" Gray");
  // The envelope keeps mailbox and host as separate strings; the client joins them with '@'. The
  // escaped quotes in the name have to be undone as well.
  EXPECT_EQ(m->header->from->addr, "gray@cac.washington.edu");
  EXPECT_EQ(m->header->to->addr, "imap@cac.washington.edu");
  // This is the INTERNALDATE: 02:44:25 at -0700 is 09:44:25 UTC. The date in the envelope,
  // 02:23:25, is 21 minutes earlier, so mixing up the two would show.
  EXPECT_EQ(m->header->rcv_time, 837596665);
  EXPECT_EQ(m->msg_len, 4286u);
  EXPECT_FALSE(m->flags & MF_UNREAD);
  EXPECT_TRUE(m->flags & MF_MARKED);
  EXPECT_TRUE(m->flags & MF_REMOTE_BODY);
  EXPECT_TRUE(m->flags & M_IMAP);
  // the short header of the lists: MIME or not, the thread keys, no fields
  EXPECT_FALSE(m->header->mime_type);
  EXPECT_STREQ(get_thread_key(m, TK_OWN), "<B27397-0100000@cac.washington.edu>");
  // The In-Reply-To place in the envelope is NIL, which has to give a null key and not an empty
  // string.
  EXPECT_EQ(get_thread_key(m, TK_REPLY_TO), nullptr);
  EXPECT_EQ(m->header->other_fields, nullptr);
  msg_rec* second = get_msg_by_uid(&folder, 8);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->flags & MF_UNREAD);
  EXPECT_TRUE(second->header->mime_type) << "multipart/alternative";
  // keywords of other clients raise no box, one log line at most
  EXPECT_TRUE(sink.of_kind(MSG_WARN).empty());
}

// Another client's flag change comes without a UID, naming the message by its number; the
// numbers after an EXPUNGE move down.
TEST_F(ImapFetch, FlagChangesByMessageNumberFollowExpunges) {
  // Builds a listing line with just a subject, "m10" for uid 10, in an envelope whose other nine
  // places are NIL.
  auto envelope = [](int seq, int uid) {
    return "S: * " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) +
           " FLAGS () ENVELOPE (NIL \"m" + std::to_string(uid) + "\" NIL NIL NIL NIL NIL NIL NIL NIL))";
  };
  // Numbers 1, 2 and 3 stand for uids 10, 20 and 30. \\Seen for number 2 hits uid 20. After number
  // 1 is expunged, uid 20 becomes 1 and uid 30 becomes 2, so \\Flagged for number 2 now hits uid
  // 30. Number 9 matches nothing.
  imap_peer peer({kGreeting, "C: A000 FETCH 1:* (ENVELOPE FLAGS UID)", envelope(1, 10),
                  envelope(2, 20), envelope(3, 30), "S: A000 OK done", "C: A001 NOOP",
                  "S: * 2 FETCH (FLAGS (\\Seen))", "S: * 1 EXPUNGE",
                  "S: * 2 FETCH (FLAGS (\\Flagged))", "S: * 9 FETCH (FLAGS (\\Seen))",
                  "S: A001 OK done"});
  ASSERT_EQ(connect_to(peer), 0);
  istate = 3;
  ASSERT_EQ(imap_command(ICOM_FETCH, "1:* (ENVELOPE FLAGS UID)"), 0);
  ASSERT_EQ(imap_command(ICOM_NOOP, nullptr), 0);
  EXPECT_TRUE(peer.finished()) << peer.error();
  // Uid 10 still has its record after the EXPUNGE and is unchanged: just its number is gone, so
  // the second change must not reach it.
  struct row {
    long uid;
    bool unread, marked;
  } rows[] = {{10, true, false}, {20, false, false}, {30, true, true}};
  for (const row& r : rows) {
    msg_rec* m = get_msg_by_uid(&folder, r.uid);
    ASSERT_NE(m, nullptr) << r.uid;
    EXPECT_EQ((m->flags & MF_UNREAD) != 0, r.unread) << r.uid;
    EXPECT_EQ((m->flags & MF_MARKED) != 0, r.marked) << r.uid;
  }
  EXPECT_TRUE(sink.of_kind(MSG_WARN).empty()) << "an unknown number is left alone";
}

TEST_F(ImapFetch, WholeMessageIntoTheCacheAndTooBigOneSkipped) {
  const std::string body = "From: a@b.example\r\nSubject: hello\r\n\r\nline one\r\nline two\r\n";
  // Ten bytes over the limit for a text that is written to a file.
  const long big = IMAP_MAX_FILE_LITERAL + 10;
  imap_peer peer({kGreeting, "C: A000 UID FETCH 7 (BODY.PEEK[])",
                  "S: * 1 FETCH (UID 7 BODY[] {" + std::to_string(body.size()) + "}",
                  "R: " + body, "S: )", "S: A000 OK", "C: A001 UID FETCH 7 (BODY.PEEK[])",
                  "S: * 1 FETCH (UID 7 BODY[] {" + std::to_string(big) + "}",
                  "R: " + std::string(static_cast<size_t>(big), 'x'), "S:  FLAGS (\\Seen))",
                  "S: A001 OK", "C: A002 NOOP", "S: A002 OK"});
  ASSERT_EQ(connect_to(peer), 0);
  // Built by hand in the shape a listing leaves behind: known by uid, short header, text still on
  // the server. Being linked into the folder, it is freed by TearDown.
  msg_rec* m = new msg_rec;
  m->header = new msg_head;
  imap_message(m);
  m->flags |= MF_UNREAD | MF_REMOTE_BODY | MF_SHORT_HEADER;
  m->msg_uid = 7;
  m->folder = &folder;
  m->next = folder.messages;
  folder.messages = m;
  // Names the message the incoming text belongs to.
  imsg = m;
  istate = 3;  // selected
  ASSERT_EQ(imap_command(ICOM_UIDFETCH, "7 (BODY.PEEK[])"), 0);
  // A number of zero or more is the name of the file in the cache folder; -1 means there is none.
  ASSERT_GE(m->num, 0);
  EXPECT_FALSE(m->flags & MF_REMOTE_BODY);
  // The record started with an empty header, so the subject must have been read from the
  // downloaded text.
  EXPECT_EQ(m->header->subject, "hello");
  EXPECT_EQ(qu::test::read_file(fimap->fold_path + "/" + std::to_string(m->num)),
            "From: a@b.example\nSubject: hello\n\nline one\nline two\n");
  // Kept for removing the file at the end, since the record's own number is reset for the second
  // download.
  long num = m->num;
  m->num = -1;
  m->flags |= MF_REMOTE_BODY;
  // Skipping the text is not a failed command. All of its bytes still have to be read off the
  // connection, or the FLAGS behind them and the next reply would be lost in the x's.
  EXPECT_EQ(imap_command(ICOM_UIDFETCH, "7 (BODY.PEEK[])"), 0);
  EXPECT_TRUE(sink.has(MSG_WARN, "Server responce too long, skipping"));
  EXPECT_TRUE(m->flags & MF_REMOTE_BODY) << "nothing written from a skipped text";
  EXPECT_FALSE(m->flags & MF_UNREAD) << "the rest of the response is still read";
  EXPECT_EQ(imap_command(ICOM_NOOP, nullptr), 0) << "the connection stays usable";
  // Cleared before TearDown frees the record it points to.
  imsg = nullptr;
  EXPECT_TRUE(peer.finished()) << peer.error();
  ::unlink((fimap->fold_path + "/" + std::to_string(num)).c_str());
}

}  // namespace
