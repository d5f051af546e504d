// The composer's commands without a window: loading the text part within the editor's limits,
// writing it back (the part of a long text the editor did not hold included), the Encoding
// and Language choices, the recipients, sending and leaving.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "abook/addr_book.h"
#include "codec/charset.h"
#include "config/identity.h"
#include "mime/mime.h"
#include "msgwin/compose.h"
#include "msgwin_test_util.h"
#include "store/header.h"
#include "support/capture_sink.h"

namespace {

using namespace qu::test;

// The extra fields go between the subject and the blank line, so they must be empty or end in a
// line feed. Without it the added line feed would just end the last field, and the body would be
// read as header.
std::string message(const std::string& fields, const std::string& body) {
  return "From: Alice <alice@example.org>\nTo: bob@example.net\nSubject: Draft\n" + fields + "\n" +
         body;
}

// What the text edit object gives back for a text it was given: its lines joined, no final
// line feed.
std::string as_editor(const std::string& text) {
  // At most one line feed is taken off. compose_msg_text() puts it back, as "New" is stored as
  // "New\n", so a text that ended in one line feed survives the round trip unchanged.
  return !text.empty() && text.back() == '\n' ? text.substr(0, text.size() - 1) : text;
}

// Drives the composer functions with a msg_window that is a plain member and has no window behind
// it. A test may call open() several times; w then points to the newest message, num holds its
// number, and stored_text() reads back what the last write left in the file.
class ComposeCore : public ::testing::Test {
 protected:
  void SetUp() override { reset_msgwin(); }
  void TearDown() override {
    qu::compose_feature_hooks() = qu::compose_features{};
    // The lock is lifted while the folder still exists; the members are destroyed after TearDown.
    if (w.msg) w.msg->flags &= ~MF_LOCKED;
  }
  msg_window* open(const std::string& text) {
    w.mode = 0;
    w.msg = folder.add(++num, text);
    // These two flags mark a new message held by its composer. The sending and leaving tests check
    // whether they are cleared or kept.
    if (w.msg) w.msg->flags |= MF_NEW | MF_LOCKED;
    return &w;
  }
  // The text part of the message as it now stands in its file.
  std::string stored_text(std::string* charset = nullptr, std::string* enc = nullptr) {
    mime_scan(w.msg);
    mime_part* t = get_text_part(w.msg);
    if (!t) return "<none>";
    std::string out;
    decode_mime_part(w.msg, t, &out);
    if (charset) *charset = t->charset->charset_name;
    if (enc) *enc = t->encoding->enc_name;
    return out;
  }

  capture_sink sink;
  temp_dir dir;
  // Members are built in the order of their declaration, so dir must stay above folder, which is
  // created inside it.
  test_folder folder{dir, "outbox"};
  long num = 0;
  msg_window w;
};

TEST_F(ComposeCore, LongTextKeepsWhatTheEditorDidNotHold) {
  std::string line(69, 'x');
  std::string text;
  // A line is 60 + 4 + 5 + 1 = 70 bytes and carries its own number, 1000 to 1999, so a line lost,
  // doubled or out of order at the seam between editor text and tail would show.
  for (int i = 0; i < 1000; ++i) text += line.substr(0, 60) + std::to_string(1000 + i).substr(0, 4) + "xxxxx\n";
  ASSERT_EQ(text.size(), 70000u);
  const struct {
    const char* fields;
    bool qp;
    const char* why;
  } rows[] = {
      {"", false, "plain 8-bit text"},
      {"MIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\n"
       "Content-Transfer-Encoding: quoted-printable\n",
       true, "quoted-printable: the tail is decoded, not copied"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    std::string body = text;
    if (r.qp) {
      body.clear();
      for (size_t i = 0; i < text.size(); i += 70) body += text.substr(i, 40) + "=\n" + text.substr(i + 40, 30);
    }
    open(message(r.fields, body));
    ASSERT_NE(w.msg, nullptr);
    qu::compose_load load;
    ASSERT_EQ(qu::load_compose_text(w.msg, &load), 0);
    EXPECT_EQ(load.status, "Message is too big. Use external editor");
    // 936 whole lines make 65520 bytes; one more would be 65590, past the limit of 65534. The
    // other 64 lines, 4480 bytes, are the unread tail, counted in decoded bytes for both rows.
    EXPECT_LE(load.text.size(), 65534u);
    EXPECT_GT(load.text.size(), 65534u - 70);
    EXPECT_EQ(load.text.back(), '\n') << "whole lines only";
    EXPECT_EQ(load.text.size() + static_cast<size_t>(load.unread_tail), text.size());
    // The window carries the length of the tail to the write-back. Without it the message would be
    // rebuilt from the editor's text alone and lose its last 64 lines.
    w.unread_tail = load.unread_tail;
    ASSERT_NE(compose_msg_text(&w, as_editor(load.text), 1), nullptr);
    EXPECT_EQ(stored_text(), text) << "written back unchanged, tail included";
    // An edit at the top, written back twice: the tail is found again after the rebuild.
    ASSERT_NE(compose_msg_text(&w, "Edited.\n" + as_editor(load.text), 1), nullptr);
    ASSERT_NE(compose_msg_text(&w, "Edited.\n" + as_editor(load.text), 1), nullptr);
    EXPECT_EQ(stored_text(), "Edited.\n" + text);
  }
}

TEST_F(ComposeCore, TooManyLinesStopsAtTheLimit) {
  std::string text;
  // 5000 lines of two bytes are 10000 bytes, far below the size limit, so the line limit alone has
  // to stop the loading. The expectations below count two bytes for a line.
  for (int i = 0; i < 5000; ++i) text += "l\n";
  open(message("", text));
  qu::compose_load load;
  ASSERT_EQ(qu::load_compose_text(w.msg, &load), 0);
  EXPECT_EQ(load.status, "Too many lines in message. Use external editor");
  EXPECT_EQ(load.text.size(), 2u * EDIT_MAX_LINES);
  EXPECT_EQ(load.unread_tail, static_cast<long>(2 * (5000 - EDIT_MAX_LINES)));
}

TEST_F(ComposeCore, Utf8TextStaysUtf8ByteForByte) {
  std::string text = "Καλημέρα — grüße ✓\n> quoted: naïve\n";
  open(message("MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
                "Content-Transfer-Encoding: 8bit\n",
                text));
  qu::compose_load load;
  ASSERT_EQ(qu::load_compose_text(w.msg, &load), 0);
  EXPECT_EQ(load.text, text);
  EXPECT_EQ(load.charset_pos, CHARSET_UTF8);
  // Item 2 of the Encoding menu is 8 bit; items 1 and 3 are 7 bit and quoted-printable.
  EXPECT_EQ(load.enc_item, 2);
  // The line feed typed here replaces the one as_editor() took off, and the write-back adds the
  // last one, so the text gains exactly one line.
  ASSERT_NE(compose_msg_text(&w, as_editor(load.text) + "\nMore ✓", 1), nullptr);
  std::string cs, enc;
  EXPECT_EQ(stored_text(&cs, &enc), text + "More ✓\n");
  EXPECT_EQ(cs, "utf-8");
  EXPECT_EQ(enc, "8bit");
}

// The editor holds UTF-8 whatever set the message uses. Loading converts from the set of the part;
// the write-back converts to it again if the typed characters exist there, and otherwise stores
// the whole text as UTF-8 and relabels the part. A 7bit part that gets 8-bit text also changes to
// quoted-printable, because its old label would no longer be true.
TEST_F(ComposeCore, TextGoesOutInTheChosenSetWhenItFitsElseInUtf8) {
  const struct {
    const char* why;
    const char* charset;   // of the stored text part
    const char* encoding;  // its transfer encoding
    // Some literals in the rows are split after a hex escape. In "\x8d" "aj" the split is needed,
    // since an escape takes in as many hex digits as follow and would swallow the letter a.
    std::string stored;    // its text, in that set
    std::string loaded;    // what the editor gets: UTF-8
    std::string typed;     // what the editor holds at the write-back
    std::string written;   // the text part's decoded bytes afterwards
    const char* out_charset;
    const char* out_encoding;
  } rows[] = {
      {"Latin-1 text comes in as UTF-8 and goes back in Latin-1", "iso-8859-1", "8bit",
       "caf\xe9\n", "caf\xc3\xa9\n", "caf\xc3\xa9 \xc3\xa9t\xc3\xa9", "caf\xe9 \xe9t\xe9\n",
       "iso-8859-1", "8bit"},
      {"a character Latin-1 lacks makes the whole text UTF-8", "iso-8859-1", "8bit", "caf\xe9\n",
       "caf\xc3\xa9\n", "caf\xc3\xa9 \xc4\x8d" "aj", "caf\xc3\xa9 \xc4\x8d" "aj\n", "utf-8", "8bit"},
      {"ASCII stays US-ASCII", "us-ascii", "7bit", "plain\n", "plain\n", "plain text",
       "plain text\n", "us-ascii", "7bit"},
      {"8-bit text under US-ASCII and 7bit: UTF-8, quoted-printable", "us-ascii", "7bit", "plain\n",
       "plain\n", "na\xc3\xafve", "na\xc3\xafve\n", "utf-8", "quoted-printable"},
      {"Czech in ISO-8859-2 stays there", "iso-8859-2", "8bit", "P\xf8\xed\n",
       "P\xc5\x99\xc3\xad\n", "P\xc5\x99\xc3\xadli\xc5\xa1", "P\xf8\xedli\xb9\n", "iso-8859-2",
       "8bit"},
      {"Cyrillic in KOI8-R stays there", "koi8-r", "8bit", "\xf7\n", "\xd0\x92\n",
       "\xd0\x92\xd0\xb0", "\xf7\xc1\n", "KOI8-R", "8bit"},
      {"UTF-8 chosen stays UTF-8 for ASCII", "utf-8", "8bit", "a\n", "a\n", "ab", "ab\n", "utf-8",
       "8bit"},
      {"bytes that are not UTF-8 stay as they are, in the set", "iso-8859-1", "8bit", "x\n", "x\n",
       "x \xe9", "x \xe9\n", "iso-8859-1", "8bit"},
  };
  // In the first row the stored E9 loads as C3 A9, and the typed C3 A9 goes back as E9. In the
  // second, C4 8D has no byte in Latin-1, so the é that came in as E9 is now written as C3 A9 too:
  // one part cannot mix two sets.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    open(message(std::string("MIME-Version: 1.0\nContent-Type: text/plain; charset=") + r.charset +
                     "\nContent-Transfer-Encoding: " + r.encoding + "\n",
                 r.stored));
    qu::compose_load load;
    ASSERT_EQ(qu::load_compose_text(w.msg, &load), 0);
    EXPECT_EQ(load.text, r.loaded);
    ASSERT_NE(compose_msg_text(&w, r.typed, 1), nullptr);
    std::string cs, enc;
    EXPECT_EQ(stored_text(&cs, &enc), r.written);
    EXPECT_EQ(cs, r.out_charset);
    EXPECT_EQ(enc, r.out_encoding);
  }
}

// An encoded word is converted from the set it names, while the text around it, such as "RE: ",
// and bytes that are already UTF-8 pass through. KOI8-R F7, for example, becomes D0 92.
TEST(ComposeFields, TheSubjectComesIntoItsFieldInUtf8) {
  const struct {
    const char* raw;
    std::string field;
    const char* why;
  } rows[] = {
      {"=?iso-8859-1?Q?caf=E9?=", "caf\xc3\xa9", "an encoded word in Latin-1"},
      {"RE: =?utf-8?B?xIxhag==?=", "RE: \xc4\x8c" "aj", "a reply's subject with a UTF-8 word"},
      {"=?koi8-r?Q?=F7?= x", "\xd0\x92 x", "KOI8-R"},
      {"\xc4\x8c" "aj", "\xc4\x8c" "aj", "8-bit UTF-8 typed before stays"},
      {"plain", "plain", "ASCII"},
  };
  for (const auto& r : rows) EXPECT_EQ(qu::subject_for_editor(r.raw), r.field) << r.why;
}

// Insert file: text that is not UTF-8 is read in the locale's set, else the text part's, else
// as Latin-1, and the status line says so; UTF-8 goes in unchanged; what cannot be inserted is
// refused with a message.
TEST(ComposeFields, InsertedFilesComeInAsUtf8) {
  temp_dir dir;
  capture_sink sink;
  const char* saved_lc = std::getenv("LC_ALL");
  // The value is copied at once, because setenv() may invalidate the pointer from getenv().
  // Afterwards saved_lc serves just to tell a variable that was set from one that was not.
  std::string keep = saved_lc ? saved_lc : "";
  const int latin2 = get_charset_pos("iso-8859-2");
  struct row {
    // The row with the NUL byte gives its length of 3; a plain literal would end after the first
    // letter and pass as text.
    std::string content;
    const char* locale;
    int part_cs;
    int rc;
    std::string text;
    std::string note;  // "" none
    const char* why;
  };
  const row rows[] = {
      {"\xC4\x8C" "aj o p\xC3\xA1t\xC3\xA9\n", "C.UTF-8", latin2, 0, "\xC4\x8C" "aj o p\xC3\xA1t\xC3\xA9\n", "",
       "UTF-8 unchanged"},
      {"plain\ntext\n", "C.UTF-8", -1, 0, "plain\ntext\n", "", "ASCII unchanged"},
      {"caf\xE9\n", "C.UTF-8", CHARSET_UTF8, 0, "caf\xC3\xA9\n", "f.txt is not UTF-8: read as iso-8859-1",
       "nothing says: Latin-1"},
      {"\xB9\xE1\n", "C.UTF-8", latin2, 0, "\xC5\xA1\xC3\xA1\n", "f.txt is not UTF-8: read as iso-8859-2",
       "the text part's set"},
      {"\xB9\xE1\n", "cs_CZ.ISO-8859-2", CHARSET_UTF8, 0, "\xC5\xA1\xC3\xA1\n",
       "f.txt is not UTF-8: read as ISO-8859-2", "the locale's set"},
      {std::string("a\0b", 3), "C.UTF-8", -1, -1, "", "", "a NUL byte: not text"},
  };
  for (const row& r : rows) {
    // The locale decides before the part's set does. The bytes B9 E1 come in as ISO-8859-2 under
    // cs_CZ.ISO-8859-2 although the part is UTF-8. Under C.UTF-8 the locale cannot explain them,
    // so the part's set is used, and if that is UTF-8 or absent, Latin-1.
    setenv("LC_ALL", r.locale, 1);
    sink.clear();
    std::string path = dir.write("f.txt", r.content);
    qu::inserted_file in;
    EXPECT_EQ(qu::file_text_for_editor(path.c_str(), r.part_cs, &in), r.rc) << r.why;
    EXPECT_EQ(in.text, r.text) << r.why;
    // The note gives the file name without its directory. It is empty both when nothing was
    // converted and when the file was refused.
    EXPECT_EQ(in.note, r.note) << r.why;
    // A conversion is told through the note alone; a warning is kept for a refusal.
    EXPECT_EQ(sink.of_kind(MSG_WARN).size(), r.rc ? 1u : 0u) << r.why;
  }
  sink.clear();
  qu::inserted_file in;
  EXPECT_EQ(qu::file_text_for_editor(dir.file("none").c_str(), -1, &in), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Can not read")) << "a file that is not there";
  if (saved_lc)
    setenv("LC_ALL", keep.c_str(), 1);
  else
    unsetenv("LC_ALL");
}

// The result is the encoding that took effect, which can differ from the item chosen:
// quoted-printable for a signed PGP message gives a warning and ENC_8BIT. A refusal returns -1 and
// leaves the part as it was.
TEST_F(ComposeCore, EncodingMenuRefusesWhatDoesNotFit) {
  const struct {
    const char* charset;
    unsigned flags;
    int item;
    int want_code;  // -1 refused
    const char* warning;
    const char* stored_enc;
  } rows[] = {
      {"iso-8859-1", 0, 1, -1, "You can use 7 bit encoding only with US-ASCII", "8bit"},
      {"us-ascii", 0, 1, ENC_7BIT, nullptr, "7bit"},
      {"iso-8859-1", 0, 3, ENC_QPRT, nullptr, "quoted-printable"},
      {"us-ascii", MF_PGP_SIGNED, 3, ENC_8BIT, "non-8 bit encoding is not recommended with PGP messages",
       "8bit"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.charset) + " item " + std::to_string(r.item));
    sink.clear();
    // The rows start from 8bit, so a refused choice is seen as 8bit in the stored part and an
    // accepted one as a changed encoding.
    open(message(std::string("MIME-Version: 1.0\nContent-Type: text/plain; charset=") + r.charset +
                     "\nContent-Transfer-Encoding: 8bit\n",
                 "Text.\n"));
    w.msg->flags |= r.flags;
    mime_scan(w.msg);
    EXPECT_EQ(qu::compose_set_encoding(&w, "Text.", r.item), r.want_code);
    if (r.warning)
      EXPECT_TRUE(sink.has(MSG_WARN, r.warning));
    else
      EXPECT_TRUE(sink.entries.empty());
    std::string enc;
    EXPECT_EQ(stored_text(nullptr, &enc), "Text.\n");
    EXPECT_EQ(enc, r.stored_enc);
  }
}

// The choice marks the window as modified, and the write-back puts the new set into the file. The
// text is plain ASCII, yet it keeps the chosen iso-8859-2 label and is not narrowed to us-ascii.
TEST_F(ComposeCore, LanguageChangesTheTextCharset) {
  open(message("", "Text.\n"));
  mime_scan(w.msg);
  int pos = get_charset_pos("iso-8859-2");
  ASSERT_GE(pos, 0);
  EXPECT_EQ(qu::compose_set_charset(&w, pos), 0);
  EXPECT_TRUE(w.mode & MW_MODIFIED);
  ASSERT_NE(compose_msg_text(&w, "Text.", 1), nullptr);
  std::string cs;
  stored_text(&cs);
  EXPECT_EQ(cs, "iso-8859-2");
}

TEST_F(ComposeCore, TextFileIsPrivateAndEndsInMai) {
  open(message("", "Text.\n"));
  // With 0 as the last argument the text goes to a temporary file and the message keeps its old
  // form; with 1 the message is also rebuilt from that file.
  const char* f = compose_msg_text(&w, "New", 0);
  ASSERT_NE(f, nullptr);
  // A copy is kept, because the name is still needed after the next write-back has replaced the
  // file.
  std::string name = f;
  EXPECT_EQ(name.substr(name.size() - 4), ".mai");
  struct stat st;
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(name), "New\n");
  mime_part* t = get_text_part(w.msg);
  EXPECT_EQ(t->src_file, name);
  // The flag marks the source file as one made for the composer, which may be removed once it is
  // used or replaced.
  EXPECT_TRUE(t->flags & PF_TEMPFILE);
  // A second write-back replaces the first file; the rebuild consumes the last one.
  std::string first = name;
  ASSERT_NE(compose_msg_text(&w, "Newer", 1), nullptr);
  EXPECT_NE(::stat(first.c_str(), &st), 0);
  EXPECT_EQ(stored_text(), "Newer\n");
}

// With the file attached the message has two parts. An empty text removes its part instead of
// storing an empty one, and as one part is left, the rebuild also drops the multipart frame around
// it.
TEST_F(ComposeCore, EmptyTextDropsTheTextPart) {
  open(message("", "Text.\n"));
  std::string att = dir.write("a.bin", std::string("\x01\x02\x03", 3));
  ASSERT_NE(attach_file(w.msg, att.c_str(), nullptr, 0, 0), nullptr);
  ASSERT_NE(compose_msg_text(&w, "", 1), nullptr);
  mime_scan(w.msg);
  ASSERT_NE(w.msg->mime, nullptr);
  EXPECT_EQ(w.msg->mime->m_next, nullptr) << "single-part: only the attachment";
  EXPECT_EQ(get_text_part(w.msg), nullptr);
  EXPECT_EQ(w.msg->mime->mailcap->subtype_name, "octet-stream");
}

// The last argument of add_recipients() picks the header: 1 is To, 2 is Cc and 3 is Bcc. The
// result is the number of addresses added, so an empty string gives 0, which is no error.
TEST_F(ComposeCore, Recipients) {
  open(message("", "Text.\n"));
  EXPECT_EQ(qu::add_recipients(w.msg, "Carol <carol@example.com>, dave@example.com", 1), 2);
  EXPECT_EQ(qu::add_recipients(w.msg, "eve@example.com", 2), 1);
  EXPECT_EQ(qu::add_recipients(w.msg, "frank@example.com", 3), 1);
  EXPECT_EQ(qu::add_recipients(w.msg, "", 1), 0);
  // The prefixes are four characters wide, so the address follows "Bcc:" without a blank.
  std::vector<std::string> want = {"To: bob@example.net", "To: Carol <carol@example.com>",
                                   "To: dave@example.com", "Cc: eve@example.com",
                                   "Bcc:frank@example.com"};
  EXPECT_EQ(qu::recipient_lines(w.msg, nullptr), want);
  ASSERT_NE(qu::get_msgaddr_byline(w.msg, 4), nullptr);
  EXPECT_EQ(qu::get_msgaddr_byline(w.msg, 4)->addr, "eve@example.com");
  EXPECT_EQ(qu::delete_recipient(w.msg, 2), 0);
  EXPECT_EQ(qu::delete_recipient(w.msg, 9), -1);
  want.erase(want.begin() + 1);
  EXPECT_EQ(qu::recipient_lines(w.msg, nullptr), want);
  // An alias of the default address book expands in place; a word with an at sign stays.
  snprintf(configdir, sizeof configdir, "%s", dir.path().c_str());
  dir.write(".quendabook", "@ team\n Ann <ann@x.org>\n ben@x.org\n");
  // Drops a book that may already be in memory, so the next lookup reads the file just written.
  free_book();
  EXPECT_EQ(qu::add_recipients(w.msg, "team, team@x.org", 2), 3);
  std::vector<std::string> lines = qu::recipient_lines(w.msg, nullptr);
  // After the deletion there are two To lines and one Cc, so the three new Cc addresses take the
  // indexes 3 to 5 and the Bcc moves behind them.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.begin() + 6),
            (std::vector<std::string>{"Cc: Ann <ann@x.org>", "Cc: ben@x.org", "Cc: team@x.org"}));
  free_book();
  // The limit: past 1024 recipients nothing more is added.
  std::string many;
  // Seven recipients are there already, so this one call runs past the limit of 1024. The call
  // after it finds the list full and must be refused with -1.
  for (int i = 0; i < 1030; ++i) many += "r" + std::to_string(i) + "@example.org,";
  qu::add_recipients(w.msg, many.c_str(), 1);
  EXPECT_EQ(qu::add_recipients(w.msg, "late@example.org", 1), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Can not add more then 1024 recipients"));
}

// The sending door as a recorder: what the composer hands over and when.
std::vector<std::string> sent;
int door_result = 0;
// The subject is read from the header at the moment of the hand-over. As the file was created with
// "Draft", recording "Plans" proves that the form was written into the message before the door was
// called.
int record_send(msg_rec* msg, int queue) {
  sent.push_back((queue ? "queue " : "send ") + msg->header->subject);
  return door_result;
}

// compose_send() returns 1 if a check or the user stopped it, -1 if the door failed and 0 if the
// message was handed over. The order matters: the checks come before the text is written back, and
// the write-back before the hand-over, so a refusal leaves the file untouched while a failed send
// loses no edits.
TEST_F(ComposeCore, SendChecksFirstAndKeepsTheMessageOnFailure) {
  qu::compose_feature_hooks().send_msg = record_send;
  sent.clear();
  open(message("", "Text.\n"));
  std::string before = read_file(folder.path(num));
  // The second field is the subject. It is empty here although the file says Draft, so the
  // question shows that the form counts and not the stored header.
  qu::compose_form form{"Alice <alice@example.org>", "", "", 1};

  sink.answer(0);
  EXPECT_EQ(qu::compose_send(&w, form, "Changed", true, false, 0), 1);
  EXPECT_TRUE(sink.has(MSG_QUEST, "Empty subject, are you sure?"));
  EXPECT_EQ(read_file(folder.path(num)), before) << "answering no changes nothing";
  EXPECT_TRUE(sent.empty());

  form.subject = "Plans";
  door_result = -1;
  // The last argument reaches the door as its queue flag, so 1 is recorded as "queue Plans".
  EXPECT_EQ(qu::compose_send(&w, form, "Changed", true, false, 1), -1);
  EXPECT_EQ(sent, std::vector<std::string>{"queue Plans"});
  EXPECT_TRUE(w.msg->flags & MF_LOCKED) << "a failed send keeps the window's lock";
  EXPECT_TRUE(w.msg->flags & MF_NEW);
  EXPECT_EQ(stored_text(), "Changed\n") << "written back before the hand-over";

  door_result = 0;
  // The same message is sent again, which works because the failure kept it open. Success clears
  // both the lock and MF_NEW.
  EXPECT_EQ(qu::compose_send(&w, form, "Changed", false, false, 0), 0);
  EXPECT_FALSE(w.msg->flags & (MF_LOCKED | MF_NEW));

  sink.clear();
  open(message("", "Text.\n"));
  // This was the sole recipient of the new message. The form still has the subject Plans, so the
  // check for recipients is the one that stops the sending.
  qu::delete_recipient(w.msg, 1);
  EXPECT_EQ(qu::compose_send(&w, form, "x", true, false, 0), 1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Please specify at least one recipient"));
  form.address = "late@example.org";
  EXPECT_EQ(qu::compose_send(&w, form, "x", true, false, 0), 0) << "a pending address counts";
}

// Holds the reply to the draft question: 1 is Yes, 2 is No and 3 is Cancel.
int draft_answer = 1;
int answer_draft() { return draft_answer; }

// compose_leave() returns 0 if the window may close and 1 if it must stay, and it leaves the fate
// of the message in its flags. The first row has Yes ready as the answer but still expects
// deletion; had the question been asked, MF_MOVE would be set instead.
TEST_F(ComposeCore, LeavingANewMessage) {
  qu::compose_feature_hooks().ask_save_draft = answer_draft;
  const struct {
    bool changed;
    int answer;
    int result;
    unsigned flags;
    const char* why;
  } rows[] = {
      {false, 1, 0, MF_DELETE | MF_DELETE_PERMANENT, "unchanged: thrown away without asking"},
      {true, 1, 0, MF_MOVE, "Yes: written back, to the drafts"},
      {true, 2, 0, MF_DELETE | MF_DELETE_PERMANENT, "No: thrown away"},
      {true, 3, 1, MF_NEW | MF_LOCKED, "Cancel: the window stays"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    open(message("", "Text.\n"));
    draft_answer = r.answer;
    qu::compose_form form{"Alice <alice@example.org>", "New subject", "", 1};
    EXPECT_EQ(qu::compose_leave(&w, form, "Edited", r.changed), r.result);
    // Comparing the five flags as a whole also shows that the lock and MF_NEW are gone when the
    // window closes, and that Cancel sets neither a deletion nor a move.
    EXPECT_EQ(w.msg->flags & (MF_DELETE | MF_DELETE_PERMANENT | MF_MOVE | MF_NEW | MF_LOCKED), r.flags);
    if (r.answer == 1 && r.changed) {
      EXPECT_EQ(stored_text(), "Edited\n");
      EXPECT_EQ(w.msg->header->subject, "New subject");
    }
  }
}

}  // namespace
