// Names and subjects as they go out: in the chosen set when every character is in it, else in
// UTF-8; encoded words only in names, comments and the subject, never in the address; plain
// ASCII plain, in quotes where the syntax needs them. Read back, each gives the same text.
#include <gtest/gtest.h>

#include <string>

#include "codec/charset.h"
#include "codec/encodings.h"
#include "store/address.h"
#include "store/header.h"
#include "transport/smtp.h"

namespace {

// Parses the field into an address list, has smtp_addr write that list as a whole To line, and
// returns the bytes with the folds and the final CRLF still in them. The expectation of 0 does not
// stop the helper, so after a failure the caller still gets whatever text was written.
std::string to_line(const std::string& field, int cs) {
  addr_rec* a = get_address(field.c_str(), 0);
  std::string text;
  qu::data_out out(&text);
  EXPECT_EQ(smtp_addr(a, "To", out, cs), 0);
  // The writer must be flushed before text is returned, as the callers compare it byte for byte.
  out.flush();
  discard_address(a);
  return text;
}

// What a reader makes of the sent line: each address's name decoded, as the viewer shows it.
std::string read_back(const std::string& line) {
  // Drops the four characters of "To: ", since get_address takes only the field's value.
  std::string value = line.substr(4);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  // Unfolds the value: a CRLF and the blank after it become one blank. The search starts again
  // from the front each time and ends because the replacement holds no CRLF.
  for (size_t p; (p = value.find("\r\n ")) != std::string::npos;) value.replace(p, 3, " ");
  addr_rec* a = get_address(value.c_str(), 0);
  // Formats the head of the list, which is enough here because the fields passed through this
  // helper hold one address each.
  std::string r = qu::addr_line_utf8(nullptr, a);
  discard_address(a);
  return r;
}

TEST(SentHeaderWords, NamesGoInTheSetTheyFitElseUtf8) {
  const int latin1 = get_charset_pos("iso-8859-1");
  const int latin2 = get_charset_pos("iso-8859-2");
  const int ascii = CHARSET_US_ASCII;
  // A set that is not found must end the test here: its negative position would be passed on as
  // cs, where -2 already selects sending without encoding.
  ASSERT_GE(latin1, 0);
  ASSERT_GE(latin2, 0);
  struct row {
    std::string field;  // as the composer's field or a received header holds it
    int cs;             // the chosen set
    std::string sent;   // the To line without its line end
    // An empty string means the reading back is not checked for this row.
    std::string seen;   // what the reader shows
    const char* why;
  };
  // The first two rows show the choice: U+0161 has no place in Latin-1, so the whole name goes as
  // UTF-8 with =C5=A1, while Latin-2 holds it as the single byte B9. Inside a Q word a blank is
  // written as _, a comma as =2C and a quote as =22, so an encoded name needs no quotes around it.
  const row rows[] = {
      {"Ma\xC5\xA1l\xC3\xA1 <m@x.cz>", latin1, "To: =?utf-8?Q?Ma=C5=A1l=C3=A1?= <m@x.cz>",
       "Ma\xC5\xA1l\xC3\xA1 <m@x.cz>", "typed, outside Latin-1: UTF-8"},
      {"Ma\xC5\xA1l\xC3\xA1 <m@x.cz>", latin2, "To: =?iso-8859-2?Q?Ma=B9l=E1?= <m@x.cz>",
       "Ma\xC5\xA1l\xC3\xA1 <m@x.cz>", "typed, fits Latin-2"},
      {"Jos\xC3\xA9 M\xC3\xBCller <j@x.es>", latin1, "To: =?iso-8859-1?Q?Jos=E9_M=FCller?= <j@x.es>",
       "Jos\xC3\xA9 M\xC3\xBCller <j@x.es>", "Latin-1 only, Latin-1 chosen"},
      {"Jos\xC3\xA9 <j@x.es>", CHARSET_UTF8, "To: =?utf-8?Q?Jos=C3=A9?= <j@x.es>", "Jos\xC3\xA9 <j@x.es>",
       "UTF-8 chosen"},
      {"Jos\xC3\xA9 <j@x.es>", ascii, "To: =?utf-8?Q?Jos=C3=A9?= <j@x.es>", "Jos\xC3\xA9 <j@x.es>",
       "US-ASCII chosen: nothing fits"},
      {"=?iso-8859-2?Q?Ma=B9l=E1?= <m@x.cz>", latin1, "To: =?utf-8?Q?Ma=C5=A1l=C3=A1?= <m@x.cz>",
       "Ma\xC5\xA1l\xC3\xA1 <m@x.cz>", "a received Latin-2 word, re-encoded by the same rule"},
      {"=?UTF-8?Q?Jos=C3=A9?= <j@x.es>", latin1, "To: =?iso-8859-1?Q?Jos=E9?= <j@x.es>",
       "Jos\xC3\xA9 <j@x.es>", "a received UTF-8 word that fits Latin-1"},
      {"\"Ma\xC5\xA1l\xC3\xA1, Jana\" <m@x.cz>", latin1, "To: =?utf-8?Q?Ma=C5=A1l=C3=A1=2C_Jana?= <m@x.cz>",
       "Ma\xC5\xA1l\xC3\xA1, Jana <m@x.cz>", "a comma stays inside the word"},
      {"\"Jan \\\"Honza\\\" Nov\xC3\xA1k\" <n@x.cz>", latin1,
       "To: =?iso-8859-1?Q?Jan_=22Honza=22_Nov=E1k?= <n@x.cz>", "Jan \"Honza\" Nov\xC3\xA1k <n@x.cz>",
       "escaped quotes are the name's own: no backslash in the word"},
      {"John Smith <j@x.org>", latin1, "To: John Smith <j@x.org>", "John Smith <j@x.org>",
       "plain ASCII stays plain"},
      {"\"Smith, John\" <j@x.org>", latin1, "To: \"Smith, John\" <j@x.org>", "Smith, John <j@x.org>",
       "an ASCII name with a comma in quotes"},
      {"\"Jan \\\"Honza\\\" Novak\" <n@x.cz>", latin1, "To: \"Jan \\\"Honza\\\" Novak\" <n@x.cz>",
       "Jan \"Honza\" Novak <n@x.cz>", "quotes inside an ASCII name escaped"},
      {"=?us-ascii?Q?Smith=2C_J.?= <j@x.org>", latin1, "To: \"Smith, J.\" <j@x.org>",
       "Smith, J. <j@x.org>", "a word that reads as ASCII with specials: quoted"},
      {"=?x-nobody?Q?abc?= <a@x.org>", latin1, "To: =?x-nobody?Q?abc?= <a@x.org>",
       "=?x-nobody?Q?abc?= <a@x.org>", "a word of a set nobody reads goes as it came"},
      {"m@x.cz (Ma\xC5\xA1l\xC3\xA1)", latin1, "To: (=?utf-8?Q?Ma=C5=A1l=C3=A1?=) <m@x.cz>",
       "(Ma\xC5\xA1l\xC3\xA1) <m@x.cz>", "a comment"},
      {"\"=?utf-8?Q?M=C3=BCller=2C_Ha\x97s?=\" <h@x.de>", latin1,
       "To: =?utf-8?Q?M=C3=BCller=2C_Ha=EF=BF=BDs?= <h@x.de>", "M\xC3\xBCller, Ha\xEF\xBF\xBDs <h@x.de>",
       "a received raw 8-bit byte in a UTF-8 word goes as the mark the composer shows"},
      {"\"M\xC3\xBCller, Ha\xEF\xBF\xBDs\" <h@x.de>", latin1,
       "To: =?utf-8?Q?M=C3=BCller=2C_Ha=EF=BF=BDs?= <h@x.de>", "M\xC3\xBCller, Ha\xEF\xBF\xBDs <h@x.de>",
       "the same name as the composer's field holds it"},
      {"=?iso-8859-2?Q?Ma=B9l=E1?=\xA0<m@x.cz> (=?utf-7?Q?J=C3=B6rg?=)", latin2,
       "To: =?iso-8859-2?Q?Ma=B9l=E1=A0?= <m@x.cz> (=?utf-8?Q?J=EF=BF=BD=EF=BF=BDrg?=)",
       "Ma\xC5\xA1l\xC3\xA1\xC2\xA0 <m@x.cz> (J\xEF\xBF\xBD\xEF\xBF\xBDrg)",
       "raw Latin-1 after a word, 8-bit bytes in a UTF-7 comment"},
      {"\"Jan\nNov\xC3\xA1k\" <n@x.cz>", latin1, "To: =?iso-8859-1?Q?Jan_Nov=E1k?= <n@x.cz>",
       "Jan Nov\xC3\xA1k <n@x.cz>", "a line end in a name goes as a blank, never as a new header line"},
      {"\"Jan\nNovak\" <n@x.cz> (a\rb)", latin1, "To: Jan Novak <n@x.cz> (a b)", "Jan Novak <n@x.cz> (a b)",
       "the same in plain ASCII and in a comment"},
      {"Ma\xB9l\xE1 <m@x.cz>", latin2, "To: =?iso-8859-2?Q?Ma=B9l=E1?= <m@x.cz>", "",
       "8-bit text that is not UTF-8 (an older draft) in the chosen set"},
      {"Ma\xC5\xA1l\xC3\xA1 <m@x.cz>", -2, "To: Ma\xC5\xA1l\xC3\xA1 <m@x.cz>", "",
       "header encoding off: as it is"},
  };
  for (const row& r : rows) {
    std::string line = to_line(r.field, r.cs);
    // The exact comparison also proves that these short lines are not folded and end in a single
    // CRLF.
    EXPECT_EQ(line, r.sent + "\r\n") << r.why;
    if (!r.seen.empty()) {
      EXPECT_EQ(read_back(line), r.seen) << r.why;
    }
    // With any set chosen the line must be 7-bit; the row with -2 is left out because its raw
    // UTF-8 bytes are expected to pass through.
    if (r.cs >= -1) {
      for (unsigned char c : line) ASSERT_LT(c, 128u) << r.why << ": " << line;
    }
  }
}

TEST(SentHeaderWords, ManyNamesFoldBetweenAddresses) {
  std::string field;
  for (int i = 0; i < 6; ++i) field += (i ? ", " : "") + std::string("\xC4\x8C") + "apek " + char('a' + i) + " <c" + char('a' + i) + "@x.cz>";
  std::string line = to_line(field, get_charset_pos("iso-8859-1"));
  size_t start = 0, lines = 0;
  // Steps from one CRLF to the next; e - start is the length of a line without its end, and lines
  // counts the ends.
  for (size_t e; (e = line.find("\r\n", start)) != std::string::npos; start = e + 2, ++lines)
    EXPECT_LE(e - start, 78u) << line;
  // The final CRLF counts as one, so only a higher number proves that a fold was made.
  EXPECT_GT(lines, 1u);
  // Takes off the four characters of "To: " in front and the two of the final CRLF, leaving only
  // folds to undo.
  std::string value = line.substr(4, line.size() - 6);
  for (size_t p; (p = value.find("\r\n ")) != std::string::npos;) value.replace(p, 3, " ");
  addr_rec* a = get_address(value.c_str(), 0);
  int n = 0;
  // n is both the count and the letter expected next, so a lost, doubled or reordered address
  // shows up as a mismatch.
  for (addr_rec* p = a; p; p = p->next, ++n)
    EXPECT_EQ(qu::addr_line_utf8(nullptr, p),
              "\xC4\x8C" "apek " + std::string(1, char('a' + n)) + " <c" + char('a' + n) + "@x.cz>");
  // Needed because the loop checks nothing when the list is empty and stops quietly when it is
  // short.
  EXPECT_EQ(n, 6);
  discard_address(a);
}

// Regression: one name or comment longer than a line was cut by the line limit inside a word,
// which then did not decode (found by fuzzing: broken bytes marked in UTF-8 take nine characters).
TEST(SentHeaderWords, ALongNameFoldsBetweenItsWords) {
  std::string name, comment;
  // Each round adds seven UTF-8 bytes and a blank, which is 22 characters in Q form, so the name
  // comes to about 880 characters once encoded.
  for (int i = 0; i < 40; ++i) name += "\xD0\x96\xEF\xBF\xBD\xC4\x8C ";
  for (int i = 0; i < 30; ++i) comment += "\xC3\xA9t\xC3\xA9 ";
  // Removes the blank left by the last round, so that name and comment both end in a letter when
  // compared below.
  name.pop_back();
  comment.pop_back();
  // The name holds characters outside Latin-1 and goes as UTF-8 both times; the comment fits
  // Latin-1, so its words change from one pass to the other.
  for (int cs : {get_charset_pos("iso-8859-1"), int{CHARSET_UTF8}}) {
    std::string line = to_line("\"" + name + "\" <l@x.cz> (" + comment + ")", cs);
    // Guards the test itself: a line no longer than the limit would never reach the case being
    // tested.
    ASSERT_GT(line.size(), static_cast<size_t>(SMTP_MAX_LINE));
    size_t start = 0, lines = 0;
    for (size_t e; (e = line.find("\r\n", start)) != std::string::npos; start = e + 2, ++lines)
      if (line.substr(start, e - start).find("<l@x.cz>") == std::string::npos) {
        // The line holding the address is exempt from the limit; every other line, made of pieces
        // of the name or the comment, must keep to 78.
        EXPECT_LE(e - start, 78u) << line;
      }
    // About 880 characters of name at 78 to a line already need twelve lines.
    EXPECT_GT(lines, 10u);
    // Readers drop the blank between two adjacent encoded words, so this fails if a fold adds or
    // loses a blank or splits a character beyond repair.
    EXPECT_EQ(read_back(line), name + " <l@x.cz> (" + comment + ")");
  }
}

TEST(SentHeaderWords, SubjectsGoInTheSetTheyFitElseUtf8) {
  const int latin1 = get_charset_pos("iso-8859-1");
  struct row {
    std::string subject;
    int cs;
    std::string sent;
    const char* why;
  };
  // Two rules explain most rows. A blank between two encoded words vanishes on reading, so one
  // that must stay is written inside a word as _. Adjacent words are joined as bytes before the
  // set is chosen: C3 ending one word and A9 starting the next make U+00E9, which then goes as =E9
  // in Latin-1. CR and LF each become a blank, hence the two before Bcc.
  const row rows[] = {
      {"RE: Ma\xC5\xA1l\xC3\xA1", latin1, "RE: =?utf-8?Q?Ma=C5=A1l=C3=A1?=", "outside Latin-1"},
      {"RE: caf\xC3\xA9", latin1, "RE: =?iso-8859-1?Q?caf=E9?=", "fits Latin-1"},
      {"RE: =?iso-8859-2?Q?Ma=B9l=E1?=", latin1, "RE: =?utf-8?Q?Ma=C5=A1l=C3=A1?=",
       "a reply to a Latin-2 subject"},
      {"FW: =?utf-8?Q?caf=C3=A9?= =?utf-8?Q?_noir?=", latin1, "FW: =?iso-8859-1?Q?caf=E9?= noir",
       "adjacent words joined, then re-encoded"},
      {"Hello there", latin1, "Hello there", "ASCII stays plain"},
      {"RE: a\r\nBcc: x@y.z", latin1, "RE: a  Bcc: x@y.z", "a line end goes as a blank, never a new header line"},
      {"=?utf-8?Q?caf=C3=A9?= =?x-nobody?Q?abc?=", latin1, "=?utf-8?Q?caf=C3=A9?= =?x-nobody?Q?abc?=",
       "ASCII with a word nobody reads goes as it stands"},
      {"RE: =?x-nobody?Q?abc?= \xC3\xA9", latin1, "RE: =?x-nobody?Q?abc?= =?iso-8859-1?Q?_=E9?=",
       "a word nobody reads is kept, the rest in the set it fits, the blank after the word inside"},
      {"caf\xC3\xA9 =?x-nobody?Q?abc?=", latin1, "=?iso-8859-1?Q?caf=E9?= =?iso-8859-1?Q?_=3D=3Fx-nobody=3FQ=3Fabc=3F=3D?=",
       "a word nobody reads after a word made here: encoded too, so the blank stays"},
      {"RE: =?utf-8?Q?Gr=C3=BC=C3e?=", latin1, "RE: =?utf-8?Q?Gr=C3=BC=EF=BF=BDe?=",
       "a broken character goes as the mark the composer shows"},
      {"RE: =?utf-8?Q?caf=C3?= =?utf-8?Q?=A9?=", latin1, "RE: =?iso-8859-1?Q?caf=E9?=",
       "a character cut between two words"},
  };
  for (const row& r : rows) {
    std::string sent = smtp_subject(r.subject, r.cs);
    EXPECT_EQ(sent, r.sent) << r.why;
    // Both sides go through the same decoder, so the rows need no column for the text shown: what
    // is sent must read just as the given subject does, broken characters and unknown words
    // included.
    EXPECT_EQ(header_to_utf8(sent), header_to_utf8(r.subject)) << r.why << ": reads back as shown";
  }
}

}  // namespace
