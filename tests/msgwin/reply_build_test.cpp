// Replies, forwards, vacation replies and receipts built in a real outbox, read back as files.
#include <gtest/gtest.h>

#include <string>

#include "config/cfgfile.h"
#include "config/identity.h"
#include "mime/mime.h"
#include "msgwin/reply.h"
#include "msgwin/sign.h"
#include "store/fmail.h"
#include "store/header.h"
#include "store/maildir_support.h"
#include "transport/outgoing.h"

using namespace qu::test;

namespace {

// Builds outgoing messages from originals placed in a real inbox and compares what lands on disk
// with the expected text. orig() writes a message file, reads it and links it into the inbox; a
// builder such as get_reply_msg() makes a new message from it; body_of(), field() and addrs() then
// take the result apart. The tests share process-wide state: settings under conf_name, configdir,
// homedir, offline and the loaded signatures. SetUp and TearDown clear the keys listed here, so a
// key that a test sets has to be in this list or it leaks into the next one.
const char* kKeys[] = {"from", "sattach", "signprefix", "include", "inclmime", "inclrecp", "prefix", "replystr", "replyex",
                       "replyexand", "fwdinclude", "fwdstr", "editwrap"};

class ReplyBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    snprintf(configdir, sizeof configdir, "%s", md.conf.c_str());
    ASSERT_EQ(md.open(), 0);
    // Leftover values go first, so that a test which sets no key sees the built-in defaults, such
    // as the "On %d %f wrote:%n" introduction.
    for (const char* k : kKeys) b_delcfg_str(conf_name, k);
    // The home directory becomes the temporary one, which is where the signature test puts its
    // .signature.
    snprintf(homedir, sizeof homedir, "%s", md.tmp.path().c_str());
    b_putcfg_str(conf_name, "from", "Me <me@home.org>");
    b_putcfg_int(conf_name, "sattach", 1);
    free_signatures();
  }
  // offline is put back here because the receipt test sets it and a failed ASSERT there would skip
  // any reset in its own body.
  void TearDown() override {
    free_signatures();
    for (const char* k : kKeys) b_delcfg_str(conf_name, k);
    offline = 0;
  }
  // The new message goes to the head of the inbox list and belongs to the folder from then on, so
  // tests do not free it. A second original in one test needs another num, since the number
  // selects the message file.
  msg_rec* orig(const std::string& text, long num = 1) {
    md.put("inbox", num, text, false);
    msg_rec* m = get_message(num, inbox);
    EXPECT_NE(m, nullptr);
    m->next = inbox->messages;
    inbox->messages = m;
    return m;
  }
  static std::string file_of(msg_rec* m) { return read_file(m->get_file(m)); }
  // The first empty line ends the header. Only that one is cut off: a file with "...\n\n\nOn
  // 04-Mar-97" gives "\nOn 04-Mar-97", so an empty line leading the body stays visible to the
  // comparison. A file without a separator gives "".
  static std::string body_of(msg_rec* m) {
    std::string t = file_of(m);
    size_t p = t.find("\n\n");
    return p == std::string::npos ? "" : t.substr(p + 2);
  }
  // An absent field gives "(none)", which keeps it apart from a field that is present but empty.
  static std::string field(msg_rec* m, const char* name) {
    field_rec* f = find_field(m, name);
    return f ? f->f_line : "(none)";
  }
  // Addresses are joined in list order and without their names, so a comparison checks the order
  // of recipients too.
  static std::string addrs(addr_rec* a) {
    std::string s;
    for (; a; a = a->next) s += (s.empty() ? "" : ",") + a->addr;
    return s;
  }
  // Members are destroyed in reverse order of declaration, so md has to stay below this line.
  capture_sink sink;  // outlives the folders, which report as they close
  mail_dir md;
};

// The user appears twice, bare in To and with a name in Cc, so a reply to all has to drop both
// forms.
const char* kOrig =
    "From: Ann Example <ann@x.org>\n"
    "To: me@home.org, bob@x.org\n"
    "Cc: carl@x.org, Me <me@home.org>, dee@x.org\n"
    "Subject: Lunch plans\n"
    "Message-ID: <m1@x.org>\n"
    "Date: Tue, 04 Mar 1997 17:30:05 +0000\n"
    "\n"
    "Shall we meet at noon?\n"
    "Bring the report.\n";

// The last argument 1 asks for a reply to all. To and Cc hold bob, carl and dee besides the user,
// and they come out as dee, carl, bob.
TEST_F(ReplyBuild, ReplyToAllQuotesAndAddressesAsSet) {
  msg_rec* o = orig(kOrig);
  msg_rec* r = get_reply_msg(o, nullptr, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->header->subject, "RE: Lunch plans");
  EXPECT_EQ(field(r, "In-Reply-To"), "<m1@x.org>");
  EXPECT_EQ(addrs(r->header->to), "ann@x.org");
  EXPECT_EQ(addrs(r->header->cc), "dee@x.org,carl@x.org,bob@x.org")
      << "the user left out, in reverse order";
  EXPECT_TRUE(o->flags & MF_ANSWERED);
  EXPECT_TRUE(o->flags & MF_LOCKED);
  EXPECT_EQ(r->orig_msg, o);
  EXPECT_EQ(body_of(r),
            "\nOn 04-Mar-97 Ann Example wrote:\n>Shall we meet at noon?\n>Bring the report.\n");
  // The reply locked its original. The lock is taken off before the fixture closes its folders, as
  // test_folder does before it discards a message.
  o->flags &= ~MF_LOCKED;
}

TEST_F(ReplyBuild, ReplyToQuestionSelectionAndNoQuotation) {
  msg_rec* o = orig(std::string("Reply-To: list@x.org\n") + kOrig);
  // The answer is queued before the call because the question comes up inside get_reply_msg().
  // Here 1 accepts the Reply-To address; the 0 given for the second reply falls back to From.
  sink.answer(1);
  msg_rec* r = get_reply_msg(o, "just this line\n", 0);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(sink.has(MSG_QUEST, "(list@x.org)"));
  EXPECT_EQ(addrs(r->header->to), "list@x.org");
  EXPECT_EQ(r->header->cc, nullptr);
  // The selected text takes the place of the whole body, and is still introduced and prefixed like
  // a full quotation.
  EXPECT_EQ(body_of(r), "\nOn 04-Mar-97 Ann Example wrote:\n>just this line\n");

  b_putcfg_int(conf_name, "include", 1);
  sink.answer(0);
  msg_rec* r2 = get_reply_msg(o, nullptr, 0);
  ASSERT_NE(r2, nullptr);
  EXPECT_EQ(addrs(r2->header->to), "ann@x.org");
  EXPECT_EQ(body_of(r2), "") << "include 1: no quotation, no leading empty line";

  // Include 3 puts the original between two ruler lines, with no introduction and no prefix on its
  // lines.
  b_putcfg_int(conf_name, "include", 3);
  msg_rec* r3 = get_reply_msg(o, nullptr, 0);
  sink.answer(0);
  ASSERT_NE(r3, nullptr);
  EXPECT_EQ(body_of(r3),
            "\n-------------Original message follows----------------------\n"
            "Shall we meet at noon?\nBring the report.\n"
            "-----------------------------------------------------------\n");
  o->flags &= ~MF_LOCKED;
}

// With sattach 2 the signature is part of the new text. An empty line separates it from a
// quotation before it; with include 1 there is nothing to separate, so the body starts at "-- ".
TEST_F(ReplyBuild, SignatureOnceAfterTheQuotationAndAloneWithoutLeadingLine) {
  md.tmp.write(".signature", "-- \nMe\n");
  b_putcfg_int(conf_name, "sattach", 2);
  msg_rec* o = orig(kOrig);
  msg_rec* r = get_reply_msg(o, nullptr, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(body_of(r),
            "\nOn 04-Mar-97 Ann Example wrote:\n>Shall we meet at noon?\n>Bring the report.\n"
            "\n-- \nMe\n");
  b_putcfg_int(conf_name, "include", 1);
  msg_rec* r2 = get_reply_msg(o, nullptr, 0);
  ASSERT_NE(r2, nullptr);
  EXPECT_EQ(body_of(r2), "-- \nMe\n");
  o->flags &= ~MF_LOCKED;
}

// inclrecp 3 makes a reply to all ask first. The only recipient here is the user, so nobody is
// left to ask about, and Cc stays null rather than an empty list. The subject keeps its lower-case
// "re:" instead of getting a second prefix.
TEST_F(ReplyBuild, ReplyToAllAsksOnlyWhenThereIsSomebodyElse) {
  b_putcfg_int(conf_name, "inclrecp", 3);
  msg_rec* alone = orig("From: ann@x.org\nTo: me@home.org\nSubject: re: hi\n\nx\n", 2);
  msg_rec* r = get_reply_msg(alone, nullptr, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(sink.of_kind(MSG_QUEST).empty());
  EXPECT_EQ(r->header->cc, nullptr);
  EXPECT_EQ(r->header->subject, "re: hi");
  alone->flags &= ~MF_LOCKED;
}

TEST_F(ReplyBuild, ReplyToUtf8MessageKeepsUtf8) {
  msg_rec* o = orig(
      "From: ann@x.org\nSubject: Ahoj\nMIME-Version: 1.0\n"
      "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n"
      "Příliš žluťoučký kůň\n");
  msg_rec* r = get_reply_msg(o, nullptr, 0);
  ASSERT_NE(r, nullptr);
  std::string t = file_of(r);
  EXPECT_NE(t.find("charset=utf-8"), std::string::npos) << t;
  // The search runs over the raw file, so the text must be stored as plain UTF-8 bytes; an encoded
  // body would not match.
  EXPECT_NE(t.find(">Příliš žluťoučký kůň\n"), std::string::npos) << t;
  o->flags &= ~MF_LOCKED;
}

// The text to quote lies two levels down, in an alternative inside a mixed message. The plain part
// is quoted and its HTML twin is left out.
TEST_F(ReplyBuild, ReplyQuotesTheTextOfAnAlternativePart) {
  msg_rec* o = orig(
      "From: ann@x.org\nSubject: fancy\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"out\"\n\n"
      "--out\nContent-Type: multipart/alternative; boundary=\"in\"\n\n"
      "--in\nContent-Type: text/plain\n\nplain words\n"
      "--in\nContent-Type: text/html\n\n<p>html words</p>\n--in--\n"
      "--out\nContent-Type: application/octet-stream\n\nAAAA\n--out--\n");
  msg_rec* r = get_reply_msg(o, nullptr, 0);
  ASSERT_NE(r, nullptr);
  std::string t = file_of(r);
  EXPECT_NE(t.find(">plain words\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("html words"), std::string::npos) << t;
  o->flags &= ~MF_LOCKED;
}

TEST_F(ReplyBuild, ForwardWithShortHeaderAndNoResentFields) {
  msg_rec* o = orig(
      "From: Ann <ann@x.org>\nTo: me@home.org\nSubject: FYI\nMessage-ID: <f1@x.org>\n\n"
      "forward this\n");
  msg_rec* f = get_fwd_msg(o);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->header->subject, "FW: FYI");
  EXPECT_TRUE(o->flags & MF_FORWARDED);
  std::string t = file_of(f);
  EXPECT_EQ(t.find("Resent-"), std::string::npos) << t;
  std::string body = body_of(f);
  // rfind() with position 0 tests for a prefix. The original has no Date field, yet the short
  // header still opens with a Date line, so just its beginning is compared.
  EXPECT_EQ(body.rfind("\n-----FW: <f1@x.org>-----\n\nDate: ", 0), 0u) << body;
  EXPECT_NE(body.find("From: Ann <ann@x.org>\nTo: me@home.org\nSubject: FYI\n\nforward this\n"
                      "\n--------------End of forwarded message-------------------------\n"),
            std::string::npos)
      << body;
}

// A reply and a forward of a message with encoded names: the introduction and the forwarded
// header lines read the names and the subject decoded, in the set of the text (a Latin-2 text
// here); what does not fit that set stays as the header has it.
TEST_F(ReplyBuild, EncodedNamesAreDecodedIntoTheText) {
  // A short template leaves the decoded name and fixed words in the introduction, without a date.
  b_putcfg_str(conf_name, "replystr", "%f wrote:%n");
  msg_rec* o = orig(
      "From: =?UTF-8?Q?Ma=C5=A1l=C3=A1=2C_Jana?= <jana@x.cz>\n"
      "To: =?iso-8859-2?Q?Ji=F8=ED?= <me@home.org>, =?UTF-8?B?0JjQstCw0L0=?= <ivan@x.ru>\n"
      "Subject: =?UTF-8?Q?=C4=8Caj?=\nMessage-ID: <e1@x.cz>\nMIME-Version: 1.0\n"
      "Content-Type: text/plain; charset=iso-8859-2\nContent-Transfer-Encoding: 8bit\n\n"
      "Dobr\xfd den\n");
  msg_rec* r = get_reply_msg(o, nullptr, 0);
  ASSERT_NE(r, nullptr);
  std::string t = body_of(r);
  // The UTF-8 pair C5 A1 becomes the single Latin-2 byte B9, and the encoded =2C becomes a real
  // comma within the name.
  EXPECT_NE(t.find("Ma\xb9l\xe1, Jana wrote:\n"), std::string::npos) << t;
  o->flags &= ~MF_LOCKED;
  msg_rec* f = get_fwd_msg(o);
  ASSERT_NE(f, nullptr);
  std::string body = body_of(f);
  // From would fit Latin-2 by itself, but one unfitting name in To leaves it encoded as well.
  EXPECT_NE(body.find("From: =?UTF-8?Q?Ma=C5=A1l=C3=A1=2C_Jana?= <jana@x.cz>\n"), std::string::npos)
      << "a Cyrillic name does not fit Latin-2: the fields as they stand\n" << body;
  o = orig(
      "From: =?UTF-8?Q?Ma=C5=A1l=C3=A1=2C_Jana?= <jana@x.cz>\n"
      "To: =?iso-8859-2?Q?Ji=F8=ED?= <me@home.org>\nSubject: =?UTF-8?Q?=C4=8Caj?=\n"
      "Message-ID: <e2@x.cz>\nMIME-Version: 1.0\n"
      "Content-Type: text/plain; charset=iso-8859-2\nContent-Transfer-Encoding: 8bit\n\n"
      "Dobr\xfd den\n",
      2);
  f = get_fwd_msg(o);
  ASSERT_NE(f, nullptr);
  body = body_of(f);
  // The literal is split after \xc8 because a hex escape takes in all following hex digits, and
  // the "a" of "aj" is one.
  EXPECT_NE(body.find("From: Ma\xb9l\xe1, Jana <jana@x.cz>\nTo: Ji\xf8\xed <me@home.org>\n"
                      "Subject: \xc8" "aj\n\nDobr\xfd den\n"),
            std::string::npos)
      << body;
}

TEST_F(ReplyBuild, ForwardAsAttachedMessage) {
  b_putcfg_int(conf_name, "fwdinclude", 4);
  msg_rec* o = orig("From: ann@x.org\nSubject: whole\n\nall of it\n");
  std::string original = file_of(o);
  msg_rec* f = get_fwd_msg(o);
  ASSERT_NE(f, nullptr);
  std::string t = file_of(f);
  EXPECT_NE(t.find("Content-Type: message/rfc822"), std::string::npos) << t;
  EXPECT_NE(t.find("all of it"), std::string::npos) << t;
  // Scanning the finished file shows that the attachment is a real part of type message, and that
  // there is exactly one, not just matching text in the body.
  mime_scan(f);
  int parts = 0;
  for (mime_part* p = f->mime; p; p = p->m_next)
    if (p->mailcap && p->mailcap->type_name == "message") ++parts;
  EXPECT_EQ(parts, 1);
}

TEST_F(ReplyBuild, VacationReplyIsMarkedAutomatic) {
  std::string text = md.tmp.write("away.txt", "I am away until Monday.\n");
  msg_rec* o = orig("From: ann@x.org\nReply-To: Ann <reply@x.org>, other@x.org\nSubject: Re: plan\n"
                    "Message-ID: <v1@x.org>\n\nhello\n");
  msg_rec* v = get_vac_msg(o, text.c_str());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->header->subject, "I'm on vacation (Re: plan)");
  // Reply-To names two addresses and the vacation reply goes to the first one alone.
  EXPECT_EQ(addrs(v->header->to), "reply@x.org");
  EXPECT_EQ(field(v, "Auto-Submitted"), "auto-replied");
  EXPECT_EQ(field(v, "In-Reply-To"), "<v1@x.org>");
  // The body is the text file as it stands, with no quotation, introduction or leading empty line.
  EXPECT_EQ(body_of(v), "I am away until Monday.\n");
  // A text file that can not be opened gives no message at all, and a warning.
  EXPECT_EQ(get_vac_msg(o, md.tmp.file("missing").c_str()), nullptr);
  EXPECT_TRUE(sink.has(MSG_WARN, "Can not open"));
}

TEST_F(ReplyBuild, ReadReceiptLeavesOutBccAndStatus) {
  offline = 1;  // queued in the outbox instead of sent
  msg_rec* o = orig(
      "From: ann@x.org\nTo: Me <me@home.org>\nBcc: secret@x.org\nSubject: Please confirm\n"
      "X-Confirm-Reading-To: first@x.org\nDisposition-Notification-To: second@x.org\n\nbody\n");
  ASSERT_EQ(read_confirm(o), 0);
  // read_confirm() returns just a status, so the receipt is looked up in the outbox by its
  // subject.
  msg_rec* rc = nullptr;
  for (msg_rec* m = outbox->messages; m; m = m->next)
    if (m->header && m->header->subject == "Receipt: Please confirm") rc = m;
  ASSERT_NE(rc, nullptr);
  // Both request fields are present and X-Confirm-Reading-To wins; the receipt goes to that
  // address and not to From.
  EXPECT_EQ(addrs(rc->header->to), "first@x.org");
  EXPECT_EQ(field(rc, "Auto-Submitted"), "auto-replied");
  std::string body = body_of(rc);
  EXPECT_EQ(body.rfind("Message opening confirmation:\n\nThe message you sent to: Me <me@home.org>\n"
                       "has been received and opened.\n\n"
                       "----------Original message header follows----------------\n",
                       0),
            0u)
      << body;
  EXPECT_EQ(body.find("secret@x.org"), std::string::npos) << body;
  EXPECT_EQ(body.find("QUENDAstatus"), std::string::npos) << body;
  // A field that must survive is checked too, since an empty header copy would pass the two checks
  // before.
  EXPECT_NE(body.find("Subject: Please confirm\n"), std::string::npos) << body;
}

}  // namespace
