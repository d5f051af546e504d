// The IMAP folders and messages against a real Dovecot on loopback: the folder list, opening,
// flags, deleting, copying and moving both ways, folder changes, search and new mail.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "config/cfgfile.h"
#include "config/secrets.h"
#include "store/fmail.h"
#include "store/folders.h"
#include "store/header.h"
#include "base/evloop.h"
#include "support/capture_log.h"
#include "support/capture_sink.h"
#include "support/dovecot.h"
#include "transport/child.h"
#include "transport/connect.h"
#include "transport/imap.h"
#include "imap_peer.h"
#include "spool_fixture.h"

namespace {

using qu::test::capture_sink;
using qu::test::dovecot_server;
using qu::test::temp_dir;

std::string message(const std::string& subject, const std::string& body = "body line\n") {
  return "From: Sender <sender@example.org>\nTo: alice@example.org\nSubject: " + subject +
         "\nDate: Mon, 01 Jan 2024 10:00:00 +0000\nMessage-ID: <" + subject +
         "@example.org>\n\n" + body;
}

// One server process serves the whole suite, while the local mail directory, the captured message
// boxes and the IMAP session belong to a single case. Mailboxes made on the server therefore
// outlive the case that made them: the cases use mailbox names of their own, and those that need
// an empty INBOX expunge it first.
class ImapDovecot : public ::testing::Test {
 protected:
  // Runs once, before the first case. The cases below count on alice's folder names being split by
  // '.' and bob's by '/', so swapping the accounts would break the names they expect.
  static void SetUpTestSuite() {
    server = new dovecot_server({{"alice", "secret"}, {"bob", "secret"}}, {}, {"bob"});
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    // A skipped SetUp does not reach the lines below, so nothing has been opened when the server
    // could not start.
    if (!server->available()) GTEST_SKIP() << server->error();
    init_procs();
    init_cinfo();
    maildir = dir.path() + "/Mail";
    // The local folders have to be open before a case runs, since the cases reach the globals
    // inbox and ftemp directly.
    ASSERT_EQ(open_all_folders(maildir.c_str()), 0);
    // Puts the saved IMAP folder list into this case's own directory, where the first case reads
    // it back.
    set_folders_conf_dir(dir.path().c_str());
    use_user("alice");
    b_putcfg_str(nullptr, "nettimeout", "10");
    b_putcfg_str(nullptr, "imapextra", "\"\"");
    // Off by default; a case that wants the trash turns it on before it connects, because the
    // trash folder is looked up or made at connection.
    b_putcfg_int(nullptr, "imapusetrash", 0);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a skipped SetUp, so the same test is repeated here to
    // keep from closing what was never opened.
    if (!server->available()) return;
    // The session is closed while the local folders still exist, and the stored passwords are
    // dropped after that.
    imap_close(1);
    close_all_folders();
    qu::secrets_clear();
    b_delcfg_str(nullptr, "nettimeout");
    close_procs();
  }
  // The secret is filed under protocol, user, host and port, so these must equal the settings
  // written just above it, or the login finds no password. SetUp picks alice; a case may call this
  // again for another account as long as it has not connected yet.
  void use_user(const char* user) {
    b_putcfg_str(nullptr, "imaphost", "127.0.0.1");
    b_putcfg_str(nullptr, "imaport", std::to_string(server->imap_port()).c_str());
    b_putcfg_str(nullptr, "imapuser", user);
    b_putcfg_int(nullptr, "imapstorpwd", 1);
    qu::secret_put({"imap", user, "127.0.0.1", std::to_string(server->imap_port())}, "secret");
  }
  folder_rec* imap(const char* name) { return find_imap_folder(name); }
  // "uid flags" lines of a server folder.
  std::string server_flags(const std::string& folder, const char* user = "alice") {
    // Asks the server directly instead of the client, so a wrong belief of the client about its
    // own changes shows up. A message comes back as "uid: 3\nflags: \\Seen\n", and with no flags
    // the newline follows "flags: " at once. The folder name goes into the command unquoted, so
    // callers pass names without blanks.
    return server->doveadm(std::string("fetch -u ") + user + " 'uid flags' mailbox " + folder);
  }
  std::string server_subjects(const std::string& folder, const char* user = "alice") {
    return server->doveadm(std::string("fetch -u ") + user + " 'hdr.subject' mailbox " + folder);
  }
  int local_count(folder_rec* f) {
    // Counts the files on disk, not num_msg, so it shows what was really written. files() hands
    // back the contents, which is why other cases can search its elements for text.
    return static_cast<int>(qu::test::mail_store::files(f->fold_path).size());
  }

  // Static because SetUpTestSuite and TearDownTestSuite run without a fixture object.
  static dovecot_server* server;
  capture_sink sink;
  temp_dir dir;
  std::string maildir;
};
dovecot_server* ImapDovecot::server = nullptr;

TEST_F(ImapDovecot, FolderListWithReferenceLeavesOutNoselectAndDeeperLevels) {
  // Work/Sub2 is never created itself; it exists just as the parent of Deep, which is what makes
  // the server list it as \\Noselect.
  server->doveadm("mailbox create -u bob Work/Sub Work/Sub2/Deep");
  use_user("bob");
  // With the reference Work/ the list covers one level below it: Work/Sub qualifies,
  // Work/Sub2/Deep is a level too far down. Must be set before imap_init, which fetches the list.
  b_putcfg_str(nullptr, "imapextra", "Work/");
  ASSERT_EQ(imap_init(), 0);
  ASSERT_NE(imap("INBOX"), nullptr) << "INBOX is listed on its own";
  folder_rec* sub = imap("Work/Sub");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->hdelim, '/');
  EXPECT_EQ(sub->sname, "Sub");
  EXPECT_EQ(imap("Work/Sub2"), nullptr) << "a \\Noselect entry is not a folder";
  EXPECT_EQ(imap("Work/Sub2/Deep"), nullptr) << "two levels below the reference";
  // The general lookup by name knows IMAP folders under "#imap/" followed by the full server name,
  // not the short name "Sub".
  EXPECT_EQ(get_folder_by_name("#imap/Work/Sub"), sub);
  imap_close(1);
  EXPECT_EQ(imap_folders_count(), 0);
  // The folder list is read back after the close, when no folder is left in memory, so the name
  // found here comes from the file.
  EXPECT_NE(qu::test::read_file(dir.path() + "/.quendafolders-imap").find("Work/Sub"),
            std::string::npos);
}

TEST_F(ImapDovecot, StatusCountsThenOpenAllAndUnseen) {
  server->doveadm("mailbox create -u alice Open");
  for (const char* s : {"one", "two", "three"}) server->deliver("alice", "Open", message(s));
  // Leaves two of the three messages unseen, which gives the totals 3 and 2 expected below.
  server->doveadm("flags add -u alice '\\Seen' mailbox Open uid 1");
  ASSERT_EQ(imap_init(), 0);
  folder_rec* f = imap("Open");
  ASSERT_NE(f, nullptr);
  // The folder is not open yet, so these numbers come from the counts asked for while connecting;
  // the same checks after open compare them with the messages really listed.
  EXPECT_EQ(f->num_msg, 3);
  EXPECT_EQ(f->unread_num, 2);
  EXPECT_GT(f->uid, 0);
  ASSERT_EQ(f->open(f, 0), 0);
  EXPECT_EQ(f->num_msg, 3);
  EXPECT_EQ(f->unread_num, 2);
  msg_rec* m = get_msg_by_uid(f, 2);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->header->subject, "two");
  // Opening a folder brings the header data; the flag says the text is still on the server.
  EXPECT_TRUE(m->flags & MF_REMOTE_BODY);
  f->close(f);
  // A second argument of 1 loads unseen messages alone, so uid 1, marked seen above, has no
  // record, while 0 loads them all.
  ASSERT_EQ(f->open(f, 1), 0);
  EXPECT_EQ(f->num_msg, 2) << "unseen only";
  EXPECT_EQ(get_msg_by_uid(f, 1), nullptr);
  // the text comes on demand, whole, into the cache folder
  m = get_msg_by_uid(f, 3);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->get_text(m, nullptr, 0), 0);
  EXPECT_FALSE(m->flags & MF_REMOTE_BODY);
  // The text is taken with its length, so the check does not depend on a terminating zero.
  EXPECT_NE(std::string(m->msg_body, m->msg_body_len).find("body line"), std::string::npos);
  m->free_text(m);
  // The newline directly after "flags: " stands for an empty flag set; a \\Seen set by the
  // download would break the match.
  EXPECT_NE(server_flags("Open").find("uid: 3\nflags: \n"), std::string::npos)
      << "downloading does not mark it seen: " << server_flags("Open");
}

// A text with CR LF line ends and CRs on their own inside lines (as the server holds it)
// arrives with the local line ends: each CR LF becomes LF, every other CR stays, whether the
// text is opened from the cache or filed as new mail.
TEST_F(ImapDovecot, TextsArriveByteForByteWithLocalLineEnds) {
  // Covers a CR inside a line, at its start, before a CR LF, and a line made of a CR alone. A
  // conversion that drops every CR, or that takes CR for a line end, fails on at least one of
  // them.
  const std::string crlf =
      "From: Sender <sender@example.org>\r\nSubject: carriage\r\n"
      "Date: Mon, 01 Jan 2024 10:00:00 +0000\r\nMessage-ID: <cr@example.org>\r\n\r\n"
      "progress 10%\r20%\r30%\r\n\rat the start\r\ntwo at the end\r\r\n"
      "\r\r\nlast\r\n";
  std::string local;
  // Works out the expected text apart from the client: a CR is dropped just when the next byte is
  // LF. For "end\r\r\n" the first CR is followed by a CR and stays, the second is followed by LF
  // and goes, giving "end\r\n". The length check covers a CR as the last byte.
  for (size_t i = 0; i < crlf.size(); ++i)
    if (!(crlf[i] == '\r' && i + 1 < crlf.size() && crlf[i + 1] == '\n')) local += crlf[i];
  server->doveadm("mailbox create -u alice Raw");
  server->deliver("alice", "Raw", crlf);
  ASSERT_EQ(imap_init(), 0);
  folder_rec* f = imap("Raw");
  ASSERT_EQ(f->open(f, 0), 0);
  msg_rec* m = get_msg_by_uid(f, 1);
  ASSERT_NE(m, nullptr);
  const char* path = m->get_file(m);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(qu::test::read_file(path), local);
  f->close(f);
  imap_close(1);

  // The INBOX is shared with other cases, and imap_inc would fetch their leftovers too; the count
  // of 1 below needs it empty.
  server->doveadm("expunge -u alice mailbox INBOX all");
  server->deliver("alice", "", crlf);
  int notify = 0;
  ASSERT_EQ(imap_inc(&notify), 1);
  std::vector<std::string> filed = qu::test::mail_store::files(inbox->fold_path);
  ASSERT_EQ(filed.size(), 1u);
  // Just the part after the first blank line is compared, so header fields may differ in the filed
  // copy.
  const std::string body = local.substr(local.find("\n\n") + 2);
  // Keeps the subtraction in the next line from wrapping around when the file is shorter than the
  // body.
  ASSERT_GE(filed[0].size(), body.size());
  EXPECT_EQ(filed[0].substr(filed[0].size() - body.size()), body) << filed[0];
  server->doveadm("expunge -u alice mailbox INBOX all");
}

TEST_F(ImapDovecot, FlagChangesGoOutAsAdditionsAndRemovalsKeepingKeywords) {
  server->doveadm("mailbox create -u alice Flags");
  server->deliver("alice", "Flags", message("flagged"));
  // One system flag the client knows and two keywords set by others; the keywords must survive the
  // changes made below.
  server->doveadm("flags add -u alice '\\Flagged $Forwarded Junk' mailbox Flags uid 1");
  ASSERT_EQ(imap_init(), 0);
  folder_rec* f = imap("Flags");
  ASSERT_EQ(f->open(f, 0), 0);
  msg_rec* m = get_msg_by_uid(f, 1);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->flags & MF_MARKED);
  EXPECT_TRUE(sink.of_kind(MSG_WARN).empty()) << "unknown keywords raise no box";
  // The local bits map to the server flags in opposite senses: clearing MF_UNREAD has to add
  // \\Seen, clearing MF_MARKED has to remove \\Flagged, and setting MF_ANSWERED adds \\Answered.
  m->flags &= ~(MF_UNREAD | MF_MARKED);
  m->flags |= MF_ANSWERED;
  // There is no update call before this, so it is the close that has to send the pending changes.
  // Sending the whole flag set as a replacement would wipe the two keywords.
  f->close(f);
  std::string flags = server_flags("Flags");
  EXPECT_NE(flags.find("\\Seen"), std::string::npos) << flags;
  EXPECT_NE(flags.find("\\Answered"), std::string::npos) << flags;
  EXPECT_EQ(flags.find("\\Flagged"), std::string::npos) << flags;
  EXPECT_NE(flags.find("$Forwarded"), std::string::npos) << "other clients' keywords stay: " << flags;
  EXPECT_NE(flags.find("Junk"), std::string::npos) << flags;
}

// Changes to many messages leave as one command per kind of change, with the UIDs as a set:
// marking read, flagging, unflagging; moving within the server, deleting through the trash and
// moving to a local folder; one EXPUNGE.
TEST_F(ImapDovecot, ChangesToManyMessagesGoOutAsOneCommandPerKind) {
  server->doveadm("mailbox create -u alice Many Elsewhere");
  // The mailbox is new, so the UIDs run from 1 to 40 in the order of delivery, and the subject
  // many-N belongs to uid N.
  for (int i = 1; i <= 40; ++i) server->deliver("alice", "Many", message("many-" + std::to_string(i)));
  server->doveadm("flags add -u alice '\\Flagged $Label1' mailbox Many uid 5");
  b_putcfg_int(nullptr, "imapusetrash", 1);
  ASSERT_EQ(imap_init(), 0);
  folder_rec* f = imap("Many");
  folder_rec* elsewhere = imap("Elsewhere");
  folder_rec* trashf = imap("trash");
  ASSERT_NE(trashf, nullptr);
  // The trash outlives the cases, so later checks count from this number and not from zero.
  const int in_trash = trashf->num_msg;
  ASSERT_EQ(f->open(f, 0), 0);
  ASSERT_EQ(f->num_msg, 40);
  // Created after the folder is open, so the commands sent for connecting and listing are not in
  // it.
  qu::test::capture_log log;
  // Picks the logged commands that start with the given word and cuts off whatever stands before
  // "-> ", so the expected strings need neither log prefix nor tag.
  auto sent = [&log](const std::string& what) {
    std::vector<std::string> r;
    for (const std::string& l : log.lines)
      if (l.find("-> " + what) != std::string::npos) r.push_back(l.substr(l.find("-> ")));
    return r;
  };

  // as "catch up" does: every message marked read and saved on its own
  for (msg_rec* m = f->messages; m; m = m->next) {
    m->flags &= ~MF_UNREAD;
    m->update(m);
  }
  for (long uid : {10, 11, 12}) {
    msg_rec* m = get_msg_by_uid(f, uid);
    m->flags |= MF_MARKED;
    m->update(m);
  }
  // Uid 5 was flagged on the server before the folder was opened, so clearing the bit is a real
  // removal and not a change that cancels itself out.
  msg_rec* five = get_msg_by_uid(f, 5);
  five->flags &= ~MF_MARKED;
  five->update(five);
  EXPECT_TRUE(sent("UID STORE").empty()) << "nothing goes out message by message";
  // The updates above merely queue their changes; a single turn of the loop sends them together.
  qu::the_core_loop().check_once();  // the next turn of the event loop
  // Neighbouring UIDs shrink to a range: 40 separate updates become 1:40. Additions come before
  // the removal, and the comparison fixes this order as well as the text.
  EXPECT_EQ(sent("UID STORE"),
            (std::vector<std::string>{"-> UID STORE 1:40 +FLAGS.SILENT (\\Seen)",
                                      "-> UID STORE 10:12 +FLAGS.SILENT (\\Flagged)",
                                      "-> UID STORE 5 -FLAGS.SILENT (\\Flagged)"}));
  std::string flags = server_flags("Many");
  for (int uid = 1; uid <= 40; ++uid) {
    // The newline after the number belongs to the search key; without it uid 1 would also match
    // "uid: 10".
    std::string entry = "uid: " + std::to_string(uid) + "\nflags: ";
    size_t at = flags.find(entry);
    ASSERT_NE(at, std::string::npos) << flags;
    // Cuts out the rest of the flags line: from behind the key up to the next newline, so flags of
    // the following message can not leak into the check.
    std::string line = flags.substr(at + entry.size(), flags.find('\n', at + entry.size()) - at - entry.size());
    EXPECT_NE(line.find("\\Seen"), std::string::npos) << uid << ": " << line;
    EXPECT_EQ(line.find("\\Flagged") != std::string::npos, uid >= 10 && uid <= 12) << uid << ": " << line;
    if (uid == 5) {
      EXPECT_NE(line.find("$Label1"), std::string::npos) << "keywords stay: " << line;
    }
  }

  // Forgets the flag commands checked above, so the lists below hold the next batch alone.
  log.lines.clear();
  // Three kinds of change in one batch: 21 to 30 move within the server (10), 31 to 35 are deleted
  // (5) and 36 to 38 move to the local inbox (3). That is 18 of 40, so 22 must remain. For a move,
  // m->folder names the destination until the update runs.
  for (long uid = 21; uid <= 38; ++uid) {
    msg_rec* m = get_msg_by_uid(f, uid);
    ASSERT_NE(m, nullptr);
    if (uid <= 30) {
      m->flags |= MF_MOVE;
      m->folder = elsewhere;
    } else if (uid <= 35) {
      m->flags |= MF_DELETE;
    } else {
      m->flags |= MF_MOVE;
      m->folder = inbox;
    }
  }
  ASSERT_EQ(f->update(f), 0);
  EXPECT_EQ(sent("UID COPY"), (std::vector<std::string>{"-> UID COPY 21:30 Elsewhere",
                                                        "-> UID COPY 31:35 trash"}));
  // A move within the server and a delete through the trash are a copy followed by removal, and a
  // move to a local folder is a download followed by removal. The last step is the same for all
  // three, so one set, 21:38, covers them.
  EXPECT_EQ(sent("UID STORE"),
            (std::vector<std::string>{"-> UID STORE 21:38 +FLAGS.SILENT (\\Deleted)"}));
  EXPECT_EQ(sent("EXPUNGE").size(), 1u);
  std::string left = server->doveadm("search -u alice mailbox Many all");
  // The search prints one line per message, so the newlines count the messages.
  EXPECT_EQ(std::count(left.begin(), left.end(), '\n'), 22) << left;
  EXPECT_EQ(elsewhere->num_msg, 10);
  EXPECT_EQ(trashf->num_msg, in_trash + 5);
  EXPECT_EQ(local_count(inbox), 3);
  std::string moved = server_subjects("Elsewhere") + server_subjects("trash");
  for (int i = 21; i <= 35; ++i)
    EXPECT_NE(moved.find("many-" + std::to_string(i) + "\n"), std::string::npos) << i;
  // The client's own list must have shrunk along with the server's, without the folder being
  // opened again.
  int held = 0;
  for (msg_rec* m = f->messages; m; m = m->next) ++held;
  EXPECT_EQ(held, 22);
}

TEST_F(ImapDovecot, DeleteWithAndWithoutTrash) {
  server->doveadm("mailbox create -u alice Del");
  server->deliver("alice", "Del", message("keep-in-trash"));
  server->deliver("alice", "Del", message("just-gone"));
  // Has to come before imap_init, as the trash is set up during the connection.
  b_putcfg_int(nullptr, "imapusetrash", 1);
  ASSERT_EQ(imap_init(), 0);
  folder_rec* trashf = imap("trash");
  ASSERT_NE(trashf, nullptr) << "the trash is found or made at connection";
  int in_trash = trashf->num_msg;
  folder_rec* f = imap("Del");
  ASSERT_EQ(f->open(f, 0), 0);
  msg_rec* m = get_msg_by_uid(f, 1);
  m->flags |= MF_DELETE;
  ASSERT_EQ(f->update(f), 0);
  // With the trash on, the message has to leave Del and turn up in trash; the second half of the
  // case expects the same message flag to remove the mail outright.
  EXPECT_EQ(server_subjects("Del").find("keep-in-trash"), std::string::npos);
  EXPECT_NE(server_subjects("trash").find("keep-in-trash"), std::string::npos);
  EXPECT_EQ(trashf->num_msg, in_trash + 1);
  // Changed with the session still open: the setting is looked at when the deletion is carried
  // out, not just at connection.
  b_putcfg_int(nullptr, "imapusetrash", 0);
  m = get_msg_by_uid(f, 2);
  ASSERT_NE(m, nullptr);
  m->flags |= MF_DELETE;
  ASSERT_EQ(f->update(f), 0);
  EXPECT_EQ(server_subjects("Del").find("just-gone"), std::string::npos);
  EXPECT_EQ(server_subjects("trash").find("just-gone"), std::string::npos);
  EXPECT_EQ(f->messages, nullptr);
}

TEST_F(ImapDovecot, CopyAndMoveBothWays) {
  server->doveadm("mailbox create -u alice Src Dst");
  server->deliver("alice", "Src", message("to-local", "the whole body\nof it\n"));
  server->deliver("alice", "Src", message("to-dst"));
  ASSERT_EQ(imap_init(), 0);
  folder_rec* src = imap("Src");
  folder_rec* dst = imap("Dst");
  ASSERT_EQ(src->open(src, 0), 0);

  // server -> local: downloaded whole, then gone from the server
  msg_rec* m = get_msg_by_uid(src, 1);
  // A move is asked for by the flag together with the destination in m->folder; nothing happens
  // until src->update. Both messages go in one call although one destination is local and the
  // other is on the server.
  m->flags |= MF_MOVE;
  m->folder = inbox;
  // within the server
  msg_rec* m2 = get_msg_by_uid(src, 2);
  m2->flags |= MF_MOVE;
  m2->folder = dst;
  ASSERT_EQ(src->update(src), 0);
  std::vector<std::string> local = qu::test::mail_store::files(inbox->fold_path);
  ASSERT_EQ(local.size(), 1u);
  EXPECT_NE(local[0].find("the whole body\nof it\n"), std::string::npos) << local[0];
  EXPECT_EQ(server_subjects("Src").find("to-local"), std::string::npos);
  EXPECT_NE(server_subjects("Dst").find("to-dst"), std::string::npos);
  EXPECT_EQ(dst->num_msg, 1);

  // local -> server: APPEND with flags and date; a move removes the local file afterwards
  inbox->open(inbox, 0);
  msg_rec* lm = inbox->messages;
  ASSERT_NE(lm, nullptr);
  // Turns the message into one that is read and flagged, so the upload has flags to carry: \\Seen
  // and \\Flagged are looked for below.
  lm->flags &= ~MF_UNREAD;
  lm->flags |= MF_MARKED;
  // Kept before the message is moved away, for the comparison with the date the server stored.
  time_t when = lm->header->rcv_time;
  ASSERT_EQ(dst->copy(lm, dst), 0);
  EXPECT_EQ(local_count(inbox), 1) << "a copy leaves the local message";
  std::string flags = server_flags("Dst");
  // The moved "to-dst" took uid 1 in the new mailbox, so the copy is uid 2 and the later move
  // becomes uid 3.
  size_t uid2 = flags.find("uid: 2\n");
  ASSERT_NE(uid2, std::string::npos) << flags;
  // "uid: 2\n" is 7 characters long, so a search from 8 on starts inside the flags line and finds
  // its end, not the end of the uid line.
  std::string flags2 = flags.substr(uid2, flags.find('\n', uid2 + 8) - uid2);
  EXPECT_NE(flags2.find("\\Seen"), std::string::npos) << flags;
  EXPECT_NE(flags2.find("\\Flagged"), std::string::npos) << flags;
  std::string date = server->doveadm("fetch -u alice 'date.received' mailbox Dst uid 2");
  char want[32];
  struct tm tm;
  // The received date is compared as local time to the second, which needs the test and the server
  // tools to run in the same time zone.
  localtime_r(&when, &tm);
  std::strftime(want, sizeof want, "%Y-%m-%d %H:%M:%S", &tm);
  EXPECT_NE(date.find(want), std::string::npos) << date << " wanted " << want;
  ASSERT_EQ(dst->move(lm, dst), 0);
  EXPECT_EQ(local_count(inbox), 0) << "moved: the local file goes once the server has it";
  // The message moved within the server, the copy and the moved original make three.
  EXPECT_EQ(dst->num_msg, 3);
  std::string subjects = server_subjects("Dst");
  EXPECT_NE(subjects.find("to-local"), std::string::npos);
  // the uploaded text is the message as it was
  std::string text = server->doveadm("fetch -u alice 'text' mailbox Dst uid 3");
  EXPECT_NE(text.find("the whole body\nof it"), std::string::npos) << text;
}

TEST_F(ImapDovecot, CreateRenameDeleteAndTheirRefusals) {
  ASSERT_EQ(imap_init(), 0);
  // The blank and the quotes force the client to quote and escape the name in its commands.
  folder_rec* f = create_imap_folder(nullptr, "Fresh \"one\"");
  ASSERT_NE(f, nullptr);
  EXPECT_NE(server->doveadm("mailbox list -u alice").find("Fresh \"one\""), std::string::npos);
  EXPECT_EQ(create_imap_folder(nullptr, "Fresh \"one\""), nullptr);
  EXPECT_TRUE(sink.has(MSG_WARN, "Folder already exists"));
  folder_rec* child = create_imap_folder(f, "kid");
  ASSERT_NE(child, nullptr);
  // The separator comes from the server's hierarchy, here '.', and the parent's full name is put
  // in front.
  EXPECT_EQ(child->fold_path, "Fresh \"one\".kid");
  // A '.' in the new name would create another level, so the rename is refused before anything
  // changes.
  EXPECT_EQ(child->rename(child, "x.y"), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Illegal character in folder name"));
  // rename takes the last part of the name alone; the parent's part stays in front.
  ASSERT_EQ(child->rename(child, "grown"), 0);
  EXPECT_EQ(child->fold_path, "Fresh \"one\".grown");
  EXPECT_NE(server->doveadm("mailbox list -u alice").find("Fresh \"one\".grown"), std::string::npos);
  folder_rec* in = imap("INBOX");
  // INBOX can be neither renamed nor deleted; both calls report a warning and return -1.
  EXPECT_EQ(in->rename(in, "Other"), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Can not rename this folder"));
  EXPECT_EQ(in->fdelete(in), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Can not delete this folder"));
  ASSERT_EQ(child->fdelete(child), 0);
  EXPECT_EQ(imap("Fresh \"one\".grown"), nullptr);
  EXPECT_EQ(server->doveadm("mailbox list -u alice").find("grown"), std::string::npos);
}

TEST_F(ImapDovecot, SearchFindsBySubjectAndBody) {
  server->doveadm("mailbox create -u alice Find");
  server->deliver("alice", "Find", message("haystack"));
  // The quotes in the subject have to be escaped in the SEARCH command, or the server would see a
  // broken string.
  server->deliver("alice", "Find", message("needle \"quoted\"", "with a pin inside\n"));
  ASSERT_EQ(imap_init(), 0);
  folder_rec* f = imap("Find");
  ASSERT_EQ(f->open(f, 0), 0);
  // Without a callback the hits are marked in the open folder's records, and the return value is
  // their number.
  EXPECT_EQ(f->search(f, "needle \"quoted\"", "Subject", 0, nullptr), 1);
  EXPECT_TRUE(get_msg_by_uid(f, 2)->flags & MF_SEARCH_MARK);
  EXPECT_FALSE(get_msg_by_uid(f, 1)->flags & MF_SEARCH_MARK);
  // A lambda without captures can use this vector because it is static. Being static it keeps its
  // contents when the case is repeated, hence the clear.
  static std::vector<long> found;
  found.clear();
  EXPECT_EQ(f->search(f, "pin", "Body", 0, [](folder_rec*, long uid) {
    found.push_back(uid);
    return 0;
  }), 1);
  EXPECT_EQ(found, std::vector<long>{2});
}

TEST_F(ImapDovecot, NewMailIsFiledThenMarkedAndRemovedOnTheServer) {
  server->doveadm("expunge -u alice mailbox INBOX all");
  server->deliver("alice", "", message("first", "first body\n"));
  server->deliver("alice", "", message("second", "second body\n"));
  server->deliver("alice", "", "");  // nothing to file: stays unseen on the server
  server->doveadm("mailbox create -u alice Seen");
  // UIDs go on from earlier cases that used the shared INBOX: take them from the server
  std::vector<std::string> uids;
  const std::string before = server_flags("INBOX");
  // Collects strings such as "uid: 7" in order of delivery. The search goes on one character
  // behind the last hit so that it does not find the same one again.
  for (size_t at = before.find("uid: "); at != std::string::npos; at = before.find("uid: ", at + 1))
    uids.push_back(before.substr(at, before.find('\n', at) - at));
  ASSERT_EQ(uids.size(), 3u) << before;
  int notify = 0;
  // No imap_init comes before this, so imap_inc has to open the session itself.
  int n = imap_inc(&notify);
  // The empty message counts neither as filed nor for the notification.
  EXPECT_EQ(n, 2);
  EXPECT_EQ(notify, 2);
  EXPECT_EQ(imap_isconnected(), 0) << "a session opened for the retrieval is closed again";
  std::vector<std::string> local = qu::test::mail_store::files(inbox->fold_path);
  ASSERT_EQ(local.size(), 2u);
  std::string all = local[0] + local[1];
  EXPECT_NE(all.find("first body\n"), std::string::npos);
  EXPECT_NE(all.find("second body\n"), std::string::npos);
  std::string left = server_flags("INBOX");
  // The newline is added back so that "uid: 1" can not match "uid: 12".
  EXPECT_EQ(left.find(uids[0] + "\n"), std::string::npos) << left;
  EXPECT_EQ(left.find(uids[1] + "\n"), std::string::npos) << left;
  EXPECT_NE(left.find(uids[2] + "\nflags: \n"), std::string::npos) << "not filed: still unseen: " << left;
  // Nothing of the retrieval may stay behind in the temporary folder.
  EXPECT_TRUE(qu::test::mail_store::files(ftemp->fold_path).empty());
  server->doveadm("expunge -u alice mailbox INBOX all");
}

// A connection that breaks in the middle of a message's text: what was filed before is kept,
// nothing is marked on the server, no half message is filed.
TEST_F(ImapDovecot, ConnectionDroppedInTheMiddleOfAFetchLosesNothing) {
  const std::string one = message("complete", "all of it\n");
  // The first message arrives complete. The second announces 500 bytes, but just 35 are sent
  // before the connection ends, so the client is left waiting inside a literal. BODY.PEEK[] is
  // expected because a plain BODY[] would set \\Seen by itself.
  qu::test::imap_peer peer(
      {"S: * OK [CAPABILITY IMAP4rev1] ready", "C: A000 CAPABILITY",
       "S: * CAPABILITY IMAP4rev1 STATUS", "S: A000 OK", "C: A001 LOGIN alice \"secret\"",
       "S: A001 OK", "C: A002 LIST \"\" INBOX", "S: * LIST () \"/\" INBOX", "S: A002 OK",
       "C: A003 SELECT INBOX", "S: * 2 EXISTS", "S: A003 OK", "C: A004 UID SEARCH UNSEEN UNDELETED",
       "S: * SEARCH 5 6", "S: A004 OK", "C: A005 UID FETCH 5 (BODY.PEEK[])",
       "S: * 1 FETCH (UID 5 BODY[] {" + std::to_string(one.size()) + "}", "R: " + one, "S: )",
       "S: A005 OK", "C: A006 UID FETCH 6 (BODY.PEEK[])", "S: * 2 FETCH (UID 6 BODY[] {500}",
       "R: From: x@y\nSubject: cut off\n\npart of", "Q:"});
  b_putcfg_str(nullptr, "imaport", peer.port().c_str());
  // The password is stored per port, and the peer has a port of its own, so the entry made in
  // SetUp does not serve here.
  qu::secret_put({"imap", "alice", "127.0.0.1", peer.port()}, "secret");
  int notify = 0;
  // The script spells out its tags from A000 on, so the counter has to start there whatever ran
  // before.
  ntag = 0;
  EXPECT_EQ(imap_inc(&notify), 1);
  EXPECT_TRUE(peer.finished()) << peer.error();
  std::vector<std::string> local = qu::test::mail_store::files(inbox->fold_path);
  ASSERT_EQ(local.size(), 1u);
  EXPECT_NE(local[0].find("all of it\n"), std::string::npos);
  // Marking would go out as a STORE; none may be sent, not even for the message that was filed.
  for (const std::string& l : peer.received()) EXPECT_EQ(l.find("STORE"), std::string::npos) << l;
  EXPECT_TRUE(qu::test::mail_store::files(ftemp->fold_path).empty());
}

// The program killed while it takes new mail: every message is afterwards in a local folder or
// still unseen on the server.
TEST_F(ImapDovecot, KilledDuringRetrievalEveryMessageIsLocalOrUnseen) {
  // 3 aims at a kill in the middle of the filing, 40 at one when all is filed but the marking and
  // removal on the server may still be under way.
  for (int threshold : {3, 40}) {
    server->doveadm("expunge -u alice mailbox INBOX all");
    for (int i = 0; i < 40; ++i)
      server->deliver("alice", "", message("kill-" + std::to_string(i), std::string(2000, 'k') + "\n"));
    // the files of a fresh inbox
    std::string box = maildir + "/inbox";
    // Clears the numbered message files of the previous round, which would otherwise satisfy the
    // threshold at once and pass for mail of this round.
    for (const std::string& f : {box}) std::system(("rm -f " + f + "/[0-9]*").c_str());
    pid_t pid = ::fork();
    // The child takes over the open folders and settings and does the retrieval alone. It leaves
    // by _exit, so it does not run the destructors and exit handlers that belong to the parent's
    // test.
    if (pid == 0) {
      int notify = 0;
      imap_inc(&notify);
      ::_exit(0);
    }
    // kill it as soon as `threshold` messages are filed (or when it is done)
    for (int i = 0; i < 2000; ++i) {
      if (qu::test::mail_store::files(box).size() >= static_cast<size_t>(threshold)) break;
      int st;
      // A child that ended by itself is reaped here; setting pid to -1 keeps the code below from
      // signalling a process number that is no longer ours.
      if (::waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        break;
      }
      ::usleep(1000);
    }
    // Waiting after the kill makes sure the child writes no more files before the folder is read.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::vector<std::string> local = qu::test::mail_store::files(box);
    std::string server_state =
        server->doveadm("fetch -u alice 'flags hdr.subject' mailbox INBOX");
    for (int i = 0; i < 40; ++i) {
      std::string subj = "kill-" + std::to_string(i);
      bool here = false;
      // The whole run of 2000 characters is asked for, so a file that was cut short does not count
      // as having arrived.
      for (const std::string& l : local)
        here |= qu::test::field_of(l, "Subject") == subj &&
                l.find(std::string(2000, 'k')) != std::string::npos;
      // "flags: " followed by an empty set then the subject: unseen on the server
      size_t at = server_state.find("hdr.subject: " + subj + "\n");
      bool unseen = false;
      if (at != std::string::npos) {
        // The flags were requested ahead of the subject, so the nearest "flags:" before the
        // subject belongs to the same message.
        size_t fl = server_state.rfind("flags:", at);
        std::string flags = server_state.substr(fl, at - fl);
        // A message marked \\Deleted counts as gone although the server still lists it, because an
        // expunge may take it at any time.
        unseen = flags.find("\\Seen") == std::string::npos && flags.find("\\Deleted") == std::string::npos;
      }
      // Being in both places is accepted: a message may arrive twice, but it must not be missing
      // from both.
      EXPECT_TRUE(here || unseen) << subj << " lost (threshold " << threshold << ")\n" << server_state;
    }
  }
  server->doveadm("expunge -u alice mailbox INBOX all");
}

}  // namespace
