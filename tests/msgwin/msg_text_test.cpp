// What a viewer shows of each kind of message: the decoded text, the header lines, the
// attachment list; the external viewer's file, links and printing.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config/identity.h"
#include "config/cfgfile.h"
#include "mime/mime.h"
#include "msgwin/msg.h"
#include "msgwin_test_util.h"
#include "transport/child.h"

using namespace qu::test;

namespace {

// Keeps just the text of each shown line and drops its colour, so a whole view can be compared
// with a list of strings in one check.
std::vector<std::string> texts(const qu::view_text& t) {
  std::vector<std::string> out;
  for (const auto& l : t.lines()) out.push_back(l.text);
  return out;
}

// Each test gets its own folder in its own temporary directory, and the window state is reset both
// before and after it, so a test that stops early leaves nothing for the next one.
class MsgText : public ::testing::Test {
 protected:
  void SetUp() override { reset_msgwin(); }
  void TearDown() override { reset_msgwin(); }
  // Adds a fixture file to the folder as message num. It returns a value, so it cannot use ASSERT,
  // which needs a void function; a failed load is recorded and null comes back, and a caller that
  // would go on to use the pointer checks it first.
  msg_rec* load(const std::string& fixture, long num = 1) {
    msg_rec* m = folder.add(num, msgwin_fixture(fixture));
    EXPECT_NE(m, nullptr) << fixture;
    return m;
  }
  capture_sink sink;
  temp_dir dir;
  // Built from dir, so it has to be declared after it: members are constructed in this order and
  // destroyed in reverse, which keeps the directory there for as long as the folder exists.
  test_folder folder{dir, "inbox"};
};

TEST_F(MsgText, TheTextOfEachKindOfMessage) {
  struct row {
    const char* fixture;
    std::vector<std::string> lines;
    const char* why;
  } rows[] = {
      {"plain-unread.msg",
       {"Hello Bob,", "", "> Are we still on for Friday?", "Yes, at noon.",
        "From here we walk to the park.", "", "Alice"},
       "a plain message as it is; its \"From \" line stays"},
      {"qp-soft-breaks.msg",
       {"This line is broken by a soft line break here and goes on.", "Caf\xc3\xa9 = coffee"},
       "quoted-printable: soft breaks join the lines"},
      {"base64-text.msg", {"First line of the report", "Second line"}, "base64 decoded"},
      {"multipart-attachments.msg", {"Pictures attached.", "See you."},
       "the text part of a multipart, without its own header"},
      {"utf8-text.msg", {"Caf\xc3\xa9 opens at 8 \xe2\x80\x94 don\xe2\x80\x99t be late."},
       "UTF-8 shown as it is, dash and quote included"},
      {"broken-multipart.msg", {"--lost", "Content-Type: text/plain", "",
                                "Text that should still be shown.", "--lost--"},
       "a multipart without boundary is shown as text"},
  };
  // All rows share one folder, so each message takes the next number.
  long n = 1;
  for (const row& r : rows) {
    msg_rec* m = load(r.fixture, n++);
    ASSERT_NE(m, nullptr);
    qu::view_text t;
    EXPECT_EQ(qu::build_view_text(m, false, &t), 0) << r.why;
    EXPECT_EQ(texts(t), r.lines) << r.why;
    EXPECT_FALSE(t.too_big());
    // build_view_text has to let go of the body before it returns; the lines it filled in are
    // still readable afterwards, as the comparison above shows.
    EXPECT_EQ(m->msg_body, nullptr) << "the text is unmapped again: " << r.why;
  }
}

// 8-bit UTF-8 text sent without a set or as "us-ascii" is shown as UTF-8; text that is no UTF-8
// reads as Latin-1, and text that declares a set is read in it. What is shown is UTF-8.
TEST_F(MsgText, TextOfEverySetIsShownAsUtf8) {
  // fields is put in front of the empty line that ends the header, so it is either empty or ends
  // with a newline of its own. Without that newline the next one would only finish the field, and
  // the body would be read as header.
  struct row {
    const char* why;
    std::string fields, body;
    std::string want;
  } rows[] = {
      {"no MIME at all", "", "V\xC3\xADt Nov\xC3\xA1k\n", "V\xC3\xADt Nov\xC3\xA1k"},
      {"declared us-ascii", "Content-Type: text/plain; charset=us-ascii\n", "V\xC3\xADt\n",
       "V\xC3\xADt"},
      {"no charset, quoted-printable",
       "Content-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n",
       "V=C3=ADt\n", "V\xC3\xADt"},
      {"Latin-1 bytes without a set read as Latin-1", "", "V\xEDt Nov\xE1k\n",
       "V\xC3\xADt Nov\xC3\xA1k"},
      {"one byte that is no UTF-8 makes all of it Latin-1", "", "V\xC3\xADt \xE1\n",
       "V\xC3\x83\xC2\xADt \xC3\xA1"},
      {"declared Latin-1 is read as Latin-1", "Content-Type: text/plain; charset=iso-8859-1\n",
       "V\xC3\xADt\n", "V\xC3\x83\xC2\xADt"},
      {"declared Latin-2", "Content-Type: text/plain; charset=iso-8859-2\n", "\xB9\xE8\n",
       "\xC5\xA1\xC4\x8D"},
      {"declared KOI8-R", "Content-Type: text/plain; charset=koi8-r\n", "\xF0\xD2\xC9\n",
       "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"a set only iconv knows", "Content-Type: text/plain; charset=windows-1251\n",
       "\xCF\xF0\xE8\n", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"Chinese in GB 2312, base64", "Content-Type: text/plain; charset=gb2312\n"
       "Content-Transfer-Encoding: base64\n", "1tDOxA==\n", "\xE4\xB8\xAD\xE6\x96\x87"},
  };
  long n = 1;
  for (const auto& r : rows) {
    // The fixed header fields, the row's own fields, the empty line and the body, in that order. A
    // row with empty fields therefore has MIME-Version but no Content-Type.
    msg_rec* m = folder.add(n++, "From: a@b.c\nSubject: s\nMIME-Version: 1.0\n" + r.fields +
                                     "\n" + r.body);
    ASSERT_NE(m, nullptr) << r.why;
    qu::view_text t;
    ASSERT_EQ(qu::build_view_text(m, false, &t), 0) << r.why;
    // Stops the test before the first line is indexed in an empty list.
    ASSERT_FALSE(texts(t).empty()) << r.why;
    // The choice of set is made for the whole text, not per character. In the row with the stray
    // E1, the valid pair C3 AD is also read as two Latin-1 characters, so it comes out as C3 83 C2
    // AD, and E1 becomes C3 A1.
    EXPECT_EQ(texts(t)[0], r.want) << r.why;
  }
}

TEST_F(MsgText, HeaderLinesComeFirstAsInTheFile) {
  qu::quote_style q;
  // A colour other than 0, so the checks at the end can tell header lines from body lines.
  q.headcolor = 6;
  qu::view_text t(q);
  msg_rec* m = load("multipart-attachments.msg");
  ASSERT_EQ(qu::build_view_text(m, true, &t), 0);
  std::vector<std::string> all = texts(t);
  // Seven header lines, the empty line and two lines of text make ten; the indexes used below rely
  // on this.
  ASSERT_GE(all.size(), 10u);
  EXPECT_EQ(all[0], "Date: Fri, 18 Dec 2026 12:00:00 +0000");
  EXPECT_EQ(all[6], "Subject: Holiday pictures");
  EXPECT_EQ(all[7], "");
  EXPECT_EQ(t.body_start(), 8);
  EXPECT_EQ(all[8], "Pictures attached.");
  EXPECT_EQ(t.lines()[0].color, 6);
  EXPECT_EQ(t.lines()[8].color, 0);
}

TEST_F(MsgText, AttachmentLinesOfAMultipart) {
  msg_rec* m = load("multipart-attachments.msg");
  std::vector<std::string> lines = qu::attachment_lines(m);
  ASSERT_EQ(lines.size(), 2u) << "the text part is not listed";
  // The expected lines are built with explicit column widths: number, type in 22, encoding and
  // character set in 10 each, then a 63-column field. That field is the name cut or padded to 12,
  // a space, and the description padded to 50.
  char expect1[512], expect2[512], d1[128], d2[128];
  std::snprintf(d1, sizeof d1, "%-12.12s %-50s", "beach.jpg", "The beach");
  std::snprintf(expect1, sizeof expect1, "%d %-22.22s %-10.10s %-10.10s %-63s", 1, "image/jpeg",
                "base64", "us-ascii", d1);
  std::snprintf(d2, sizeof d2, "%-12.12s %-50s", "plan.pdf", "");
  std::snprintf(expect2, sizeof expect2, "%d %-22.22s %-10.10s %-10.10s %-63s", 2,
                "application/pdf", "base64", "us-ascii", d2);
  EXPECT_EQ(lines[0], expect1);
  EXPECT_EQ(lines[1], expect2);
  // attachment_part takes the number printed in the list, which starts at 1 and leaves out the
  // text part. So 2 is the PDF although it is the third body part, and 3 is past the end and gives
  // null.
  ASSERT_NE(qu::attachment_part(m, 2), nullptr);
  EXPECT_EQ(qu::attachment_part(m, 2)->mailcap->subtype_name, "pdf");
  EXPECT_EQ(qu::attachment_part(m, 3), nullptr);
  EXPECT_TRUE(qu::attachment_lines(load("plain-unread.msg", 2)).empty());
}

TEST_F(MsgText, AttachmentLineWithSizeOnDisk) {
  msg_rec* m = folder.add(
      1, "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\nFrom: a@b.c\n\n"
         "--b\nContent-Type: text/plain\n\nhi\n--b\n"
         "Content-Type: application/octet-stream; name=\"a-very-long-file-name.bin\"; "
         "SizeOnDisk=1234\n\nxx\n--b--\n");
  std::vector<std::string> lines = qu::attachment_lines(m);
  ASSERT_EQ(lines.size(), 1u);
  // The name is cut after 12 characters, which leaves "a-very-long-", and the SizeOnDisk value
  // follows, right-aligned, in front of the description.
  EXPECT_NE(lines[0].find(" a-very-long-    1234 "), std::string::npos) << lines[0];
}

// Names as mail programs write them read right in the list: UTF-8 ones in the display font's
// set like a UTF-8 text, names in an 8-bit set as they are.
TEST_F(MsgText, AttachmentNamesInOtherCharacterSets) {
  msg_rec* m = folder.add(
      1, "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\nFrom: a@b.c\n\n"
         "--b\nContent-Type: text/plain\n\nhi\n--b\n"
         "Content-Type: application/pdf\n"
         "Content-Disposition: attachment; filename*=UTF-8''%C3%9Cbersicht.pdf\n\nxx\n--b\n"
         "Content-Type: image/jpeg; name=\"=?UTF-8?B?R3LDvMOfZS5qcGc=?=\"\n\nxx\n--b\n"
         "Content-Type: application/pdf; name=\"=?iso-8859-1?Q?Pr=E4sent.pdf?=\"\n\nxx\n--b--\n");
  std::vector<std::string> lines = qu::attachment_lines(m);
  ASSERT_EQ(lines.size(), 3u);
  // The literals are split because a \x escape takes in every hex digit that follows: the "b" and
  // "e" of "bersicht" and the "e" of "e.jpg" would be read as part of the number. The first name
  // has 13 characters and loses its last one to the 12-column limit, counted after conversion,
  // when the umlaut is a single byte.
  const char* names[] = {"\xDC" "bersicht.pd", "Gr\xFC\xDF" "e.jpg", "Pr\xE4sent.pdf"};
  for (size_t i = 0; i < 3; ++i) {
    char d[128];
    // These parts have no description, so the name is followed by 50 blanks. Searching for the
    // whole field also catches a name that was converted but padded wrongly.
    std::snprintf(d, sizeof d, "%-12.12s %-50s", names[i], "");
    EXPECT_NE(lines[i].find(d), std::string::npos) << lines[i];
  }
}

TEST_F(MsgText, AMessageWithoutAnyPartHasNothingToDisplay) {
  msg_rec* m = load("plain-unread.msg");
  // The scan gives the message a structure, which is then discarded and replaced by a single
  // attachment part made by hand.
  mime_scan(m);
  discard_mime(m->mime);
  // A structure without a text part, preamble or epilogue.
  m->mime = new mime_part;
  m->mime->flags = PF_ATTACH | PF_MAIN;
  qu::view_text t;
  // Having nothing to show is reported by the return value 1, not by an empty view with 0.
  EXPECT_EQ(qu::build_view_text(m, false, &t), 1);
  EXPECT_TRUE(t.lines().empty());
}

TEST_F(MsgText, AHugeMessageShowsItsFirstLinesAndSaysSo) {
  std::string text = "From: a@b.c\nSubject: big\n\n";
  // The lines are l0 to l4999, so the number in the last line shown tells where the view stopped.
  for (int i = 0; i < 5000; ++i) text += "l" + std::to_string(i) + "\n";
  msg_rec* m = folder.add(1, text);
  qu::view_text t;
  EXPECT_EQ(qu::build_view_text(m, false, &t), 0);
  EXPECT_TRUE(t.too_big());
  EXPECT_EQ(t.lines().size(), static_cast<size_t>(VIEW_MAX_LINES));
  // Counting starts at l0, so a last line of l4095 means 4096 lines were kept. The view holds the
  // beginning of the message, and the call still returns 0.
  EXPECT_EQ(t.lines().back().text, "l4095");
  EXPECT_EQ(sink.of_kind(MSG_WARN).size(), 1u);
}

TEST_F(MsgText, APartLongerThanTheMappingLimitSaysItWasCut) {
  // 4000 lines of 25 characters, each written as 75 bytes of quoted-printable: within the line
  // and character limits, but more bytes than are mapped for showing.
  std::string text =
      "From: a@b.c\nSubject: long\nMIME-Version: 1.0\nContent-Type: text/plain\n"
      "Content-Transfer-Encoding: quoted-printable\n\n";
  std::string line;
  // =41 is the quoted-printable form of "A". One line is 75 bytes and a newline, so 4000 lines
  // take 304,000 bytes in the file but decode to only 100,000 letters.
  for (int k = 0; k < 25; ++k) line += "=41";
  for (int k = 0; k < 4000; ++k) text += line + "\n";
  msg_rec* m = folder.add(1, text);
  // Checks the premise of the test: if VIEW_MAP_LIMIT were raised above the size of this message,
  // nothing would be cut, and the failure should show here and not in the checks below.
  ASSERT_GT(static_cast<long>(text.size()), VIEW_MAP_LIMIT);
  qu::view_text t;
  ASSERT_EQ(qu::build_view_text(m, false, &t), 0);
  // No exact number is expected, because where the cut falls depends on the mapping limit.
  EXPECT_LT(t.lines().size(), 4000u);
  EXPECT_EQ(t.lines()[0].text, std::string(25, 'A')) << "decoded";
  EXPECT_TRUE(t.too_big());
  EXPECT_EQ(sink.of_kind(MSG_WARN).size(), 1u) << "the cut is reported";
}

TEST_F(MsgText, LongLinesAreReadInPiecesAndJoined) {
  std::string longline(1000, 'q');
  // The short line after the long one shows that joining stops at the real line end and does not
  // run on into the next line.
  msg_rec* m = folder.add(1, "From: a@b.c\nSubject: long\n\n" + longline + "\nend\n");
  qu::view_text t;
  ASSERT_EQ(qu::build_view_text(m, false, &t), 0);
  EXPECT_EQ(texts(t), (std::vector<std::string>{longline, "end"}));
}

// A header line of a body part that fills the 254-character read exactly leaves only its line
// end for the next read: that is the end of the line, not the empty line that ends the header.
TEST_F(MsgText, PartHeaderLineFillingTheReadBufferDoesNotEndTheHeader) {
  struct row {
    const char* eol;
    // With "\n" the 254 characters fill the read by themselves. With "\r\n" 253 characters and the
    // carriage return do. In both cases a lone "\n" is left for the next read.
    size_t length;  // of the header line without its line end
  } rows[] = {{"\n", 254}, {"\r\n", 253}};
  long n = 1;
  for (const row& r : rows) {
    std::string head = "Content-Type: text/plain; charset=us-ascii; x-note=\"";
    // Pads the quoted value until the line has the wanted length. head has 52 characters and the
    // closing quote is one more, so 254 needs 254 - 52 - 1 = 201 times "n", and 253 needs 200.
    std::string line = head + std::string(r.length - head.size() - 1, 'n') + "\"";
    std::string text = "From: a@b.c\nSubject: l\nMIME-Version: 1.0\n"
                       "Content-Type: multipart/mixed; boundary=b\n\n--b\n" +
                       line + "\nContent-Transfer-Encoding: 7bit\n\nThe body text.\n--b--\n";
    // The whole message is converted, not just the long line, so its line ends are consistent. The
    // carriage return added here is the 254th character of the long line.
    if (std::string(r.eol) == "\r\n") {
      std::string crlf;
      for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
      text = crlf;
    }
    msg_rec* m = folder.add(n++, text);
    ASSERT_NE(m, nullptr);
    qu::view_text t;
    ASSERT_EQ(qu::build_view_text(m, false, &t), 0);
    std::vector<std::string> shown = texts(t);
    for (std::string& l : shown)  // the text area drops a carriage return at a line's end
      if (!l.empty() && l.back() == '\r') l.pop_back();
    // If the header were taken to end too early, the Content-Transfer-Encoding line would show up
    // here as text.
    EXPECT_EQ(shown, (std::vector<std::string>{"The body text."})) << r.length;

    char* buf = nullptr;
    size_t size = 0;
    // The stream sets buf and size for good only when it is closed, so they are read after fclose.
    // The memory belongs to the caller, who copies it into a string and frees it.
    FILE* fp = open_memstream(&buf, &size);
    ASSERT_EQ(qu::write_view_file(m, false, false, fp), 0);
    std::fclose(fp);
    std::string out(buf, size);
    std::free(buf);
    // The written file keeps the line end of the message, while the view splits the text into
    // lines.
    EXPECT_EQ(out, std::string("The body text.") + r.eol) << r.length;
  }
}

// Lines that cannot be decoded are left out of the text, and the reader is told, once, how
// many: a silently shorter text would pass for the whole message.
TEST_F(MsgText, UndecodableLinesAreReported) {
  // A skipped line leaves no gap. In the first row "SGVsbG8g" gives "Hello ", the middle line has
  // "=" in the wrong place and is dropped, and "bGQ=" gives "ld", so one line "Hello ld" remains.
  // In the second row the unfinished group "V29" at the end counts as a bad line too, which makes
  // three.
  struct row {
    const char* body;
    std::vector<std::string> lines;
    const char* report;  // null: none
  } rows[] = {
      {"SGVsbG8g\nd2=9y\nbGQ=\n", {"Hello ld"},
       "1 line of a text/plain part could not be decoded (base64)"},
      {"SGVsbG8K\nd2=9y\nd2=9y\nV29", {"Hello"},
       "3 lines of a text/plain part could not be decoded (base64)"},
      {"SGVsbG8K\n", {"Hello"}, nullptr},
  };
  long n = 1;
  for (const row& r : rows) {
    msg_rec* m = folder.add(n++, std::string("From: a@b.c\nMIME-Version: 1.0\nContent-Type: text/plain\n"
                                             "Content-Transfer-Encoding: base64\n\n") + r.body);
    ASSERT_NE(m, nullptr);
    // The sink collects over the whole test, so it is emptied for each row; otherwise the count of
    // exactly one warning would include earlier rows.
    sink.entries.clear();
    qu::view_text t;
    ASSERT_EQ(qu::build_view_text(m, false, &t), 0);
    EXPECT_EQ(texts(t), r.lines) << r.body;
    auto warns = sink.of_kind(MSG_WARN);
    if (!r.report) {
      EXPECT_TRUE(warns.empty()) << r.body;
      continue;
    }
    ASSERT_EQ(warns.size(), 1u) << r.body;
    EXPECT_EQ(warns[0].title, "MIME");
    EXPECT_EQ(warns[0].text, r.report);
  }
}

// The usual shape of mail with attachments keeps its text inside a multipart/alternative
// body part. The scan leaves that part whole; the viewer still shows its plain text, with the
// inner part's own encoding and character set, and the message's chain stays as scanned.
TEST_F(MsgText, TextInsideAnAlternativeBodyPartIsShown) {
  // The last two rows have no usable inner text, one for lack of a plain version and one for lack
  // of a boundary. There the view falls back to the text in front of the first body part.
  struct row {
    const char* fixture;
    std::vector<std::string> lines;
    const char* inner_boundary;  // null: no inner text part is used
    const char* charset;
  } rows[] = {
      {"mixed-with-alternative.msg",
       {"Caf\xc3\xa9 au lait at nine, then a long walk along the river before the lunch we planned."},
       "inner-alt", "iso-8859-1"},
      {"related-with-alternative.msg", {"News of the month", "Caf\xc3\xa9 reopens."}, "alt-3",
       "utf-8"},
      {"alternative-html-only.msg", {"This is a multi-part message in MIME format.", ""},
       nullptr, nullptr},
      {"alternative-without-boundary.msg", {"This is a multi-part message in MIME format.", ""},
       nullptr, nullptr},
  };
  long n = 1;
  for (const row& r : rows) {
    msg_rec* m = load(r.fixture, n++);
    ASSERT_NE(m, nullptr);
    // Scanned up front so that the attachment list and the chain can be recorded before the view
    // is built and compared with their state afterwards.
    mime_scan(m);
    std::vector<std::string> attachments = qu::attachment_lines(m);
    std::vector<mime_part*> chain;
    for (mime_part* p = m->mime; p; p = p->m_next) chain.push_back(p);
    // The message's own chain has no text part in any of these fixtures, so whatever is shown as
    // plain text has to come from nested_text_part.
    EXPECT_EQ(get_text_part(m), nullptr) << r.fixture;

    qu::view_text t;
    EXPECT_EQ(qu::build_view_text(m, false, &t), 0) << r.fixture;
    EXPECT_EQ(texts(t), r.lines) << r.fixture;
    EXPECT_EQ(m->msg_body, nullptr) << "the text is unmapped again: " << r.fixture;

    // The result is held by an owning pointer and is not linked into the message: its m_next is
    // null and it is not found in the chain. It can thus be released without touching m->mime.
    qu::owned_part inner = qu::nested_text_part(m);
    if (!r.inner_boundary) {
      EXPECT_EQ(inner, nullptr) << r.fixture;
    } else {
      ASSERT_NE(inner, nullptr) << r.fixture;
      EXPECT_EQ(inner->m_next, nullptr);
      ASSERT_NE(inner->charset, nullptr);
      EXPECT_EQ(inner->charset->charset_name, r.charset) << r.fixture;
      // Its offsets are those of the message file: its own boundary line is there.
      std::string file = msgwin_fixture(r.fixture);
      ASSERT_LT(inner->m_start, static_cast<long>(file.size()));
      // The length covers the two dashes, the boundary and the newline, hence strlen + 3; for
      // "inner-alt" that is 12. An offset counted from the start of the enclosing part would miss
      // this line.
      EXPECT_EQ(file.compare(inner->m_start, std::strlen(r.inner_boundary) + 3,
                             std::string("--") + r.inner_boundary + "\n"),
                0)
          << file.substr(inner->m_start, 40);
      EXPECT_EQ(std::find(chain.begin(), chain.end(), inner.get()), chain.end());
    }

    std::vector<mime_part*> after;
    for (mime_part* p = m->mime; p; p = p->m_next) after.push_back(p);
    // The pointers are compared, not only their number, so a part that was replaced or moved would
    // be noticed as well.
    EXPECT_EQ(after, chain) << "the scanned chain is left as it was: " << r.fixture;
    EXPECT_EQ(qu::attachment_lines(m), attachments) << r.fixture;
    EXPECT_EQ(get_text_part(m), nullptr) << r.fixture;
    EXPECT_TRUE(sink.of_kind(MSG_WARN).empty()) << r.fixture;
  }
}

TEST_F(MsgText, TheInnerTextFollowsTheMessageHeaderAndItsCharsetCanBeChanged) {
  msg_rec* m = load("mixed-with-alternative.msg");
  qu::owned_part inner = qu::nested_text_part(m);
  ASSERT_NE(inner, nullptr);
  qu::view_text t;
  ASSERT_EQ(qu::build_view_text(m, true, &t, inner.get()), 0);
  std::vector<std::string> all = texts(t);
  // Six header lines, the empty line and one line of text.
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(all[0], "Date: Sat, 19 Dec 2026 09:30:00 +0000");
  EXPECT_EQ(all[5], "Subject: Menu for Sunday");
  EXPECT_EQ(all[6], "");
  EXPECT_EQ(t.body_start(), 7);
  EXPECT_EQ(all[7].substr(0, 13), "Caf\xc3\xa9 au lait") << "Latin-1 shown in UTF-8";
  // A character set chosen for the part held by the window is the one used.
  charset_rec* utf8 = nullptr;
  // The table of sets ends at the entry with code 255, or at MAX_CHARSETS if there is none. The
  // pointer kept is to the table entry itself, which is what a part's charset refers to.
  for (int k = 0; k < MAX_CHARSETS && supp_charsets[k].charset_code != 255; ++k)
    if (supp_charsets[k].charset_name == "utf-8") utf8 = &supp_charsets[k];
  ASSERT_NE(utf8, nullptr);
  inner->charset = utf8;
  qu::view_text relabelled;
  // The part is passed in again with its new set. Without that argument the viewer would have to
  // find the inner part anew and would use the set declared in the message.
  ASSERT_EQ(qu::build_view_text(m, false, &relabelled, inner.get()), 0);
  ASSERT_EQ(relabelled.lines().size(), 1u);
  // Twelve bytes are compared here, against 13 above for the same words: the accented letter is
  // now the single byte E9 and not the pair C3 A9.
  EXPECT_EQ(relabelled.lines()[0].text.substr(0, 12), "Caf\xe9 au lait")
      << "the lone 0xE9 is not UTF-8: kept as it is (a box on the screen)";
}

TEST_F(MsgText, UndecodableLinesOfTheInnerTextAreReported) {
  // The same three base64 lines as in the test of a simple message, this time one level down. The
  // warning has to name the inner text/plain part, not the multipart/alternative around it.
  msg_rec* m = folder.add(1,
                          "From: a@b.c\nMIME-Version: 1.0\n"
                          "Content-Type: multipart/mixed; boundary=\"m\"\n\n"
                          "--m\nContent-Type: multipart/alternative; boundary=\"a\"\n\n"
                          "--a\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n\n"
                          "SGVsbG8g\nd2=9y\nbGQ=\n"
                          "--a\nContent-Type: text/html\n\n<p>Hello</p>\n--a--\n\n--m--\n");
  ASSERT_NE(m, nullptr);
  qu::view_text t;
  ASSERT_EQ(qu::build_view_text(m, false, &t), 0);
  EXPECT_EQ(texts(t), (std::vector<std::string>{"Hello ld"}));
  auto warns = sink.of_kind(MSG_WARN);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].text, "1 line of a text/plain part could not be decoded (base64)");
}

TEST_F(MsgText, ExternalViewerFile) {
  msg_rec* m = load("qp-soft-breaks.msg");
  // The raw row expects the quoted-printable text as stored, with its "=" at the line end and =E9.
  // The header row expects exactly one empty line between the header and the decoded text.
  struct row {
    bool header, raw;
    const char* starts;
    const char* body;
  } rows[] = {
      {false, false, "This line", "This line is broken by a soft line break here and goes on.\n"},
      {false, true, "This line", "here=\n and goes on.\nCaf=E9 =3D coffee\n"},
      {true, false, "Date: Wed", "\n\nThis line is broken"},
  };
  for (const row& r : rows) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* fp = open_memstream(&buf, &size);
    ASSERT_EQ(qu::write_view_file(m, r.header, r.raw, fp), 0);
    std::fclose(fp);
    std::string out(buf, size);
    std::free(buf);
    // Searching backwards from position 0 can only match at the very start, so this tests what the
    // output begins with.
    EXPECT_EQ(out.rfind(r.starts, 0), 0u) << out;
    EXPECT_NE(out.find(r.body), std::string::npos) << out;
  }
}

TEST(Links, CutAsWrittenAroundThem) {
  struct row {
    const char* text;
    const char* link;
  } rows[] = {
      {"see <http://example.org/a> now", "http://example.org/a"},
      {"http://example.org/b\">", "http://example.org/b"},
      {"(http://example.org/c) more", "http://example.org/c"},
      {"[http://example.org/d]", "http://example.org/d"},
      {"\"http://example.org/e\" x", "http://example.org/e"},
      {"no link here", ""},
      {"ftp://example.org", ""},
      // A link without brackets ends at white space.
      {"see http://example.org/f now", "http://example.org/f"},
      {"http://example.org/g\tand more", "http://example.org/g"},
      {"(http://example.org/h and never closed", "http://example.org/h"},
  };
  for (const row& r : rows) EXPECT_EQ(qu::find_link(r.text), r.link) << r.text;
  // The link has 207 characters, and find_link returns the first 127 of them.
  std::string longer = "http://" + std::string(200, 'x');
  EXPECT_EQ(qu::find_link(longer.c_str()).size(), 127u);
}

// Files in a directory.
int count_files(const std::string& path) {
  int n = 0;
  // A directory that cannot be opened counts as 0 files, the same as an empty one. Names starting
  // with a dot are left out, which also skips "." and "..".
  if (DIR* d = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

// Temporary files go below the test's directory while it runs.
struct private_tmpdir {
  std::string path;
  std::string old;
  // Tells a TMPDIR that was not set from one that was set to an empty string, so the destructor
  // can restore either case exactly.
  bool had;
  explicit private_tmpdir(const temp_dir& dir) : path(dir.file("tmp")) {
    ::mkdir(path.c_str(), 0700);
    const char* o = std::getenv("TMPDIR");
    had = o != nullptr;
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    if (o) old = o;
    ::setenv("TMPDIR", path.c_str(), 1);
  }
  // Runs on every way out of the test, also when an ASSERT returns early.
  ~private_tmpdir() {
    if (had)
      ::setenv("TMPDIR", old.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
};

// Waits for the children started by a test to end and be handled.
void wait_children() {
  // Gives up after 500 rounds of 10 ms, about five seconds, so a command that hangs makes the test
  // fail and does not block it. The counters only change if check_extprocs is called in the loop.
  for (int k = 0; k < 500 && (runprocs > 0 || finishprocs > 0); ++k) {
    check_extprocs();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Called once more for what ended during the last pause, and at least once if both counters were
  // 0 from the start.
  check_extprocs();
}

TEST_F(MsgText, LinksGoToTheBrowserAsOneArgument) {
  init_procs();
  std::string out = dir.file("url.txt");
  // The shell script prints each argument followed by "|", which makes the borders between
  // arguments visible. The "sh" after the script becomes $0, so the list starts with --open.
  std::string cmd = "/bin/sh -c 'for a; do echo \"$a|\"; done > " + out + "' sh --open %s";
  b_putcfg_str(conf_name, "urlview", cmd.c_str());
  ASSERT_TRUE(qu::open_link("http://example.org/x?a=1;b=$(id)"));
  wait_children();
  // The ";" and "$(id)" arrive as plain characters, which shows that the link was passed as an
  // argument and never read as shell text.
  EXPECT_EQ(read_file(out), "--open|\nhttp://example.org/x?a=1;b=$(id)|\n");
  b_putcfg_str(conf_name, "urlview", "");
  EXPECT_FALSE(qu::open_link("")) << "no link, nothing started";
}

TEST_F(MsgText, ALinkContainingThePlaceholderIsPutInOnce) {
  // Any sender can write such a link; the substitution used to start over and never end.
  init_procs();
  std::string out = dir.file("url.txt");
  // Both placeholders are in one word, so the link is expected twice in a single argument, with
  // just one "|" at the end. The %s inside the link must stay as it is.
  std::string cmd = "/bin/sh -c 'for a; do echo \"$a|\"; done > " + out + "' sh %s%s";
  b_putcfg_str(conf_name, "urlview", cmd.c_str());
  // Runs in a child process so that a substitution that never ends is stopped by the alarm and
  // does not hang the whole test program.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(5);  // the old loop never returned
    // _exit leaves without running the destructors and exit handlers that the child has copied
    // from the test process. The result of open_link travels back as the exit status.
    _exit(qu::open_link("http://example.org/%s?q=%s") ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st)) << "killed by signal " << WTERMSIG(st);
  EXPECT_EQ(WEXITSTATUS(st), 0);
  // The browser command was started by the forked child, so this process does not have it in its
  // counters and wait_children would return at once. The file is polled instead, for about five
  // seconds at most.
  for (int k = 0; k < 500 && read_file(out).empty(); ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The file may be seen as soon as its first bytes are there, so the command gets a moment to
  // finish writing.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(read_file(out), "http://example.org/%s?q=%shttp://example.org/%s?q=%s|\n");
  b_putcfg_str(conf_name, "urlview", "");
}

TEST_F(MsgText, PrintingSendsHeaderAndDecodedTextToThePrintCommand) {
  init_procs();
  private_tmpdir tmp(dir);
  msg_rec* m = load("multipart-attachments.msg");
  std::string out = dir.file("printed.txt");
  std::string args = dir.file("args.txt");
  // "lpr" becomes $0, so $1 is the printer option and $2 the name of the print file. Each is
  // written to its own file to be checked separately.
  std::string cmd = "/bin/sh -c 'echo \"$1\" > " + args + "; cat \"$2\" > " + out + "' lpr";
  b_putcfg_str(conf_name, "lpr", cmd.c_str());
  b_putcfg_str(conf_name, "printer", "office 2");
  ASSERT_EQ(lpr_message(m), 0);
  // The print file is still needed while the command runs; its removal is part of handling the
  // ended child, so the count below makes sense only after this.
  wait_children();
  EXPECT_EQ(read_file(args), "-Poffice 2\n") << "the printer name is one argument";
  std::string printed = read_file(out);
  EXPECT_NE(printed.find("Content-Type: text/plain"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Pictures attached.\nSee you.\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("/9j/"), std::string::npos) << "attachments are not printed";
  EXPECT_EQ(count_files(tmp.path), 0) << "the print file is removed once the command ended";
  b_putcfg_str(conf_name, "lpr", "/bin/true");
  b_putcfg_str(conf_name, "printer", "lp");
}

TEST_F(MsgText, PrintFileIsRemovedWhenTheCommandCannotStart) {
  init_procs();
  private_tmpdir tmp(dir);
  msg_rec* m = load("plain-unread.msg");
  b_putcfg_str(conf_name, "lpr", "");
  // An empty command is refused at once with -1. The print file has to be gone when the call
  // returns, as there is no child whose end could trigger the removal.
  EXPECT_EQ(lpr_message(m), -1);
  EXPECT_EQ(count_files(tmp.path), 0);
  b_putcfg_str(conf_name, "lpr", "/usr/bin/lpr");
}

// Without the print command the child ended with "status 2" and nothing said what was wrong.
TEST_F(MsgText, AMissingPrintCommandIsNamed) {
  init_procs();
  private_tmpdir tmp(dir);
  msg_rec* m = load("plain-unread.msg");
  // Three ways to fail: a bare name with arguments that is not in the search path, a full path
  // that does not exist, and a file that exists but is not executable. All give the same message.
  for (const char* cmd : {"quenda-no-such-lpr -o raw", "/nonexistent/bin/lpr", "/etc/passwd"}) {
    sink.clear();
    b_putcfg_str(conf_name, "lpr", cmd);
    EXPECT_EQ(lpr_message(m), -1) << cmd;
    // If a child was started after all, its end is handled here, before the check that no message
    // about status 2 was given.
    wait_children();
    // The message names the program without its arguments, so the text is cut at the first space.
    // Without a space find returns npos, and substr then keeps the whole command.
    std::string name = std::string(cmd).substr(0, std::string(cmd).find(' '));
    EXPECT_TRUE(sink.has(MSG_WARN, "The print command \"" + name + "\" was not found.\n"
                                   "Install it, or name another print command in the settings "
                                   "(\"lpr\")."))
        << cmd;
    EXPECT_FALSE(sink.has(MSG_WARN, "Child process terminated with status 2 (See log for output)"));
    EXPECT_EQ(count_files(tmp.path), 0) << cmd;
  }
  b_putcfg_str(conf_name, "lpr", "/usr/bin/lpr");
}

}  // namespace

namespace {

TEST_F(MsgText, SendingFormLeavesOutPrivateFieldsAndEncodesTheSubject) {
  msg_rec* m = folder.add(1, "X-RDate: Mon, 14 Dec 2026 09:00:00 +0000\nX-Mailer: t\n"
                             "QUENDAstatus: 0000\nFrom: a@b.c\nTo: d@e.f\n"
                             "Subject: Caf\xe9 bill\n\nFrom here\nbody\n");
  ASSERT_NE(m, nullptr);
  char* buf = nullptr;
  size_t size = 0;
  FILE* fp = open_memstream(&buf, &size);
  // The last argument chooses the form: 1 for sending, 0 for storing.
  ASSERT_EQ(print_message(m, fp, 1), 0);
  std::fclose(fp);
  std::string sent(buf, size);
  std::free(buf);
  EXPECT_EQ(sent.find("X-RDate"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("QUENDAstatus"), std::string::npos) << sent;
  EXPECT_NE(sent.find("X-Mailer: t\n"), std::string::npos) << sent;
  // Only the opening of an encoded word is checked, which leaves the set and the encoding open.
  EXPECT_NE(sent.find("Subject: =?"), std::string::npos) << "8-bit subject encoded: " << sent;
  EXPECT_NE(sent.find("\n\nFrom here\nbody\n"), std::string::npos)
      << "the body goes unchanged when sending: " << sent;
  // The stored form keeps everything and writes the status.
  fp = open_memstream(&buf, &size);
  // Written from the same record after the sending form, so it also shows that leaving out fields
  // and encoding the subject changed only the output. The first buffer was freed before buf was
  // used again.
  ASSERT_EQ(print_message(m, fp, 0), 0);
  std::fclose(fp);
  std::string stored(buf, size);
  std::free(buf);
  EXPECT_NE(stored.find("X-RDate: Mon"), std::string::npos);
  EXPECT_NE(stored.find("QUENDAstatus: 0000\n"), std::string::npos);
  EXPECT_NE(stored.find("Subject: Caf\xe9 bill\n"), std::string::npos);
}

}  // namespace
