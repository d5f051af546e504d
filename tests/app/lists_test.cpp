// The exact text of folder and message list lines, their colours and status letters, the folder
// status line and the window title.
#include "app/lists.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "codec/charset.h"

namespace {

// Tue Mar  5 14:07:00 2024 UTC
constexpr time_t when = 1709647620;

// Holds one folder with one message of known date, size and addresses. Tests change single fields
// or the global column widths and compare the finished line, so a difference points at the field
// that was changed.
class ListLines : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    // localtime_r need not look at TZ itself, so tzset has to follow a change of the variable.
    tzset();
    show_msg = msg_columns{};
    show_fld = fld_columns{};
    folder.fold_path = "/m/work";
    folder.sname = "work";
    msg.folder = &folder;
    // The header, its addresses and its extra fields are allocated with new and released through
    // discard_message_header in TearDown. The message itself is a member and is not deleted.
    msg.header = new msg_head;
    msg.header->snt_time = when;
    msg.header->subject = "Hello";
    msg.header->from = addr("ann@example.org", "Ann Example");
    msg.header->to = addr("bob@example.org", "");
    msg.msg_len = 20000;
    current_folder = &folder;
    current_message = nullptr;
  }
  void TearDown() override {
    discard_message_header(&msg);
    // These globals may point at members of the fixture or at locals of a test, so they are
    // cleared before the next test could follow them.
    current_folder = nullptr;
    current_message = nullptr;
    sentm = nullptr;
    show_msg = msg_columns{};
  }
  static addr_rec* addr(const char* a, const char* name) {
    addr_rec* r = new addr_rec;
    r->addr = a;
    r->name = name;
    return r;
  }
  // Puts the field at the head of the chain, so the one added last comes first. The header takes
  // over the new record.
  void add_field(const char* name, const char* text) {
    field_rec* f = new field_rec;
    f->f_name = name;
    f->f_line = text;
    f->next = msg.header->other_fields;
    msg.header->other_fields = f;
  }
  folder_rec folder;
  msg_rec msg;
};

TEST_F(ListLines, MessageLineColumns) {
  msg.flags = MF_UNREAD;
  EXPECT_STREQ(get_msg_line(&msg),
               "@C1"
               "N "             // status letters, right-aligned in 2
               " "              //
               "Mar-05 14:07 "  // date, 13
               "19K  "          // size, 5: 20000 / 1024 = 19
               "Ann Example       "  // sender, 18
               " Hello");
}

// The date column is strftime's "%h-%d %H:%M " for every month, one- and two-digit days,
// hours and minutes, and in another time zone.
TEST_F(ListLines, DatesReadAsStrftimeWritesThem) {
  // New York adds negative offsets and a change to summer time; the first sample there still falls
  // on 31 December.
  for (const char* tz : {"UTC", "America/New_York"}) {
    setenv("TZ", tz, 1);
    tzset();
    // Runs through the leap year 2024 from 1 January, 00:00 UTC. A step of 9 days, 5 hours and 7
    // minutes changes day, hour and minute together, and being shorter than a month it leaves no
    // month out.
    for (time_t t = 1704067200; t < 1704067200 + 366 * 86400; t += 86400 * 9 + 3600 * 5 + 60 * 7) {
      msg.header->snt_time = t;
      struct tm tm;
      ASSERT_TRUE(localtime_r(&t, &tm));
      char want[32];
      strftime(want, sizeof want, "%h-%d %H:%M ", &tm);
      std::string line = get_msg_line(&msg);
      // The date starts at offset 6, after "@C0" (3), the status letters (2) and a blank (1). It
      // is 13 characters long, counting its trailing blank.
      EXPECT_EQ(line.substr(6, 13), want) << tz << " " << t;
    }
  }
}

TEST_F(ListLines, SizesWidthsAndSenders) {
  struct row {
    const char* why;
    unsigned long len;
    // Widths in the order status, date, size, sender, subject; {} keeps the defaults. In the
    // narrow row 123456 / 1024 gives "120K", which a width of 3 cuts to "120", and the date loses
    // its time. The blank before the subject stays even there.
    msg_columns cols;
    std::string expected;
  } rows[] = {
      {"9999 bytes are written whole", 9999, {}, "@C0   Mar-05 14:07 9999 Ann Example        Hello"},
      {"10000 bytes are 9K", 10000, {}, "@C0   Mar-05 14:07 9K   Ann Example        Hello"},
      {"no status column keeps its blank", 5, {0, 13, 5, 18, 100},
       "@C0 Mar-05 14:07 5    Ann Example        Hello"},
      {"no date or size", 5, {2, 0, 0, 18, 100}, "@C0   Ann Example        Hello"},
      {"narrow columns cut", 123456, {2, 6, 3, 3, 4}, "@C0   Mar-05120Ann Hell"},
  };
  for (const row& r : rows) {
    msg.msg_len = r.len;
    show_msg = r.cols;
    EXPECT_EQ(get_msg_line(&msg), r.expected) << r.why;
  }
}

TEST_F(ListLines, ThreadedRepliesAreIndentedByTheirDepth) {
  msg.flags = MF_THREADED | MF_ANSWERED;
  // Depth 2 puts two blanks before the status letters, so the rest of the line moves right by two:
  // "@C0", two blanks, " A", then the separating blank.
  msg.ref_level = 2;
  msg.msg_len = 100;
  EXPECT_STREQ(get_msg_line(&msg), "@C0   A Mar-05 14:07 100  Ann Example        Hello");
}

TEST_F(ListLines, SentMailShowsTheRecipientAndRemoteBodiesTheirLength) {
  folder_rec sent;
  // The recipient is shown because the current folder is the one sentm points to. Bob has no name,
  // so his address fills the column.
  sentm = &sent;
  current_folder = &sent;
  msg.msg_len = 100;
  EXPECT_STREQ(get_msg_line(&msg), "@C0   Mar-05 14:07 100  bob@example.org    Hello");
  current_folder = &folder;
  msg.flags = MF_REMOTE_BODY;
  // With the body still remote, the size comes from this field and not from msg_len, which is
  // still 100: 54321 / 1024 = 53.
  add_field("Content-Length", "54321");
  EXPECT_STREQ(get_msg_line(&msg), "@C0 / Mar-05 14:07 53K  Ann Example        Hello");
}

TEST_F(ListLines, EncodedSubjectIsDecodedAndLongOnesCut) {
  msg.msg_len = 1;
  // In a Q-encoded word an underscore stands for a blank.
  msg.header->subject = "=?US-ASCII?Q?Hello_there?=";
  EXPECT_STREQ(get_msg_line(&msg), "@C0   Mar-05 14:07 1    Ann Example        Hello there");
  // The default subject width of 100 cuts this one. With a width of 255 below, the limit of 127
  // applies instead.
  msg.header->subject = std::string(200, 'x');
  std::string line = get_msg_line(&msg);
  EXPECT_EQ(line.size(), std::string("@C0   Mar-05 14:07 1    Ann Example        ").size() + 100);
  show_msg.subjlen = 255;
  line = get_msg_line(&msg);
  EXPECT_EQ(line.size(), std::string("@C0   Mar-05 14:07 1    Ann Example        ").size() + 127)
      << "a subject is cut at 127 characters";
  // An empty subject leaves the column empty here, while msg_status_text writes "* No Subject *".
  msg.header->subject.clear();
  EXPECT_STREQ(get_msg_line(&msg), "@C0   Mar-05 14:07 1    Ann Example        ");
}

TEST_F(ListLines, EncodedWordsShowInTheListFontsCharacterSet) {
  // The list font shows ISO-8859-1; UTF-8 words once came out as two garbage characters per
  // letter while the viewer showed the same subject right.
  reset_charsets();
  msg.msg_len = 1;
  struct row {
    const char* why;
    const char* name;
    const char* subject;
    // The literals are split before the "e" because a hex escape takes in as many hex digits as
    // follow, so \xDFe would be read as one escape. Padding counts converted characters: the six
    // of J\xFCrgen get 12 blanks to fill the 18-wide sender column.
    const char* line;
  } rows[] = {
      {"UTF-8 subject", "Ann Example", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=",
       "@C0   Mar-05 14:07 1    Ann Example        Gr\xFC\xDF" "e"},
      {"ISO-8859-1 subject stays as it is", "Ann Example", "=?ISO-8859-1?Q?Gr=FC=DFe?=",
       "@C0   Mar-05 14:07 1    Ann Example        Gr\xFC\xDF" "e"},
      {"UTF-8 sender name", "=?UTF-8?B?SsO8cmdlbg==?=", "Hello",
       "@C0   Mar-05 14:07 1    J\xFCrgen             Hello"},
  };
  for (const row& r : rows) {
    msg.header->from->name = r.name;
    msg.header->subject = r.subject;
    EXPECT_STREQ(get_msg_line(&msg), r.line) << r.why;
  }
  msg.header->from->name = "Ann Example";
  msg.header->subject = "=?UTF-8?Q?M=C3=BCnchen?=";
  EXPECT_EQ(msg_status_text(&msg), "From: Ann Example <ann@example.org> Subject: M\xFCnchen");
  // The status line showed the sender's encoded word as it stood in the file.
  msg.header->from->name = "=?UTF-8?B?SsO8cmdlbg==?=";
  EXPECT_EQ(msg_status_text(&msg), "From: J\xFCrgen <ann@example.org> Subject: M\xFCnchen");
  msg.header->from->name = "=?ISO-8859-1?Q?J=FCrgen?=";
  EXPECT_EQ(msg_status_text(&msg), "From: J\xFCrgen <ann@example.org> Subject: M\xFCnchen");
}

TEST_F(ListLines, StatusLetters) {
  struct row {
    unsigned flags;
    const char* content_type;
    // Two positions, filled separately, where one letter wins when several flags are set. In the
    // first, M beats + and D, while L, + and D each beat N. In the second, A beats F and !, P
    // beats !, and ! beats the M of a multipart message. "text/plainish" gets M, so the type has
    // to match as a whole and not just by its beginning.
    const char* letters;
  } rows[] = {
      {0, nullptr, "  "},
      {MF_UNREAD, nullptr, "N "},
      {MF_LOCKED | MF_UNREAD, nullptr, "L "},
      {MF_UNREAD | MF_MARKED, nullptr, "+ "},
      {MF_SEARCH_MARK, nullptr, "+ "},
      {MF_DELETE, nullptr, "D "},
      {MF_MARKED | MF_MOVE | MF_DELETE, nullptr, "M "},
      {MF_ANSWERED | MF_FORWARDED | MF_URGENT, nullptr, " A"},
      {MF_FORWARDED | MF_PGP_SIGNED, nullptr, " F"},
      {MF_PGP_ENCRYPTED | MF_URGENT, nullptr, " P"},
      {MF_URGENT, "multipart/mixed; boundary=x", " !"},
      {0, "multipart/mixed; boundary=x", " M"},
      {MF_REMOTE_BODY, "Text/Plain; charset=us-ascii", " /"},
      {0, "text/plain", "  "},
      {0, "text/plainish", " M"},
      {MF_UNREAD | MF_DELETE | MF_ANSWERED, nullptr, "DA"},
  };
  for (const row& r : rows) {
    discard_field_chain(msg.header->other_fields);
    // The chain was just released, and add_field links the new field to whatever this pointer
    // holds, so it must be null first.
    msg.header->other_fields = nullptr;
    if (r.content_type) add_field("Content-Type", r.content_type);
    msg.flags = r.flags;
    EXPECT_EQ(msg_status_letters(&msg), r.letters) << std::hex << r.flags << " " << (r.content_type ? r.content_type : "");
  }
}

TEST_F(ListLines, MessageColours) {
  msg_rec other;
  struct row {
    unsigned flags;
    bool current;
    // The rows fix the precedence: unread (1) wins over current (4) and over a failed send (5), a
    // failed send wins over a mark (8), and current wins over a search mark.
    int color;
  } rows[] = {
      {0, false, 0},
      {MF_UNREAD, true, 1},
      {0, true, 4},
      {MF_SEND_FAILED, false, 5},
      {MF_SEND_FAILED | MF_UNREAD, false, 1},
      {MF_MARKED, false, 8},
      {MF_SEARCH_MARK, true, 4},
      {MF_MARKED | MF_SEND_FAILED, false, 5},
  };
  for (const row& r : rows) {
    msg.flags = r.flags;
    // When the row is not current, another message is, so the test does not depend on a null
    // current_message.
    current_message = r.current ? &msg : &other;
    EXPECT_EQ(get_msg_color(&msg), r.color) << std::hex << r.flags << " " << r.current;
  }
}

TEST_F(ListLines, FolderLinesAndColours) {
  folder_rec f;
  f.fold_path = "/m/inbox";
  f.sname = "inbox";
  f.num_msg = 12;
  f.unread_num = 3;
  struct row {
    unsigned status;
    // A value of -1 means the folder has no colour of its own. The last row has one, and 7 wins
    // over both the system colour 1 and the mark colour 5.
    int own;
    int color;
  } rows[] = {
      {F_MH, -1, 0},
      {F_MH | FF_SYSTEM, -1, 1},
      {F_IMAP, -1, 10},
      {F_MH | FF_SYSTEM | FF_MARKED, -1, 5},
      {F_MH | FF_SEARCH, -1, 5},
      {F_MH | FF_TEMP_MARK, -1, 5},
      {F_MH | FF_SYSTEM | FF_SEARCH, 7, 7},
  };
  for (const row& r : rows) {
    f.status = r.status;
    f.color = r.own;
    EXPECT_EQ(get_fld_color(&f), r.color) << std::hex << r.status;
  }
  f.status = F_MH | FF_SYSTEM;
  f.color = -1;
  EXPECT_STREQ(get_fld_line(&f), "@C1 inbox        12   3");
  current_folder = &f;
  EXPECT_STREQ(get_fld_line(&f), "@C4 inbox        12   3") << "the current folder is blue";
  // Too narrow on purpose: the name is cut to "inb", but 2047 is written whole in a column of 2,
  // so a count is never shown shortened.
  show_fld = {3, 2, 2};
  f.num_msg = 2047;
  EXPECT_STREQ(get_fld_line(&f), "@C4 inb2047 3");
}

TEST_F(ListLines, FolderStatusText) {
  folder.status = F_MH;
  folder.num_msg = 2;
  folder.unread_num = 1;
  EXPECT_EQ(fld_status_text(&folder), "/m/work: Type: MH Flags: () Messages: 2 Unread: 1");
  // The words come out in the function's own order, READ-ONLY first, not in the order the flags
  // are combined here.
  folder.status = F_MH | FF_SYSTEM | FF_TRASH | FF_CACHED | FF_READONLY;
  folder.descr = "Old mail";
  EXPECT_EQ(fld_status_text(&folder),
            "/m/work (Old mail): Type: MH Flags: (READ-ONLY SYSTEM CACHED TRASH) Messages: 2 Unread: 1");
  folder.status = F_IMAP;
  folder.descr.clear();
  EXPECT_EQ(fld_status_text(&folder), "/m/work: Type: IMAP Flags: () Messages: 2 Unread: 1");
}

TEST_F(ListLines, SelectedMessageStatusText) {
  EXPECT_EQ(msg_status_text(&msg), "From: Ann Example <ann@example.org> Subject: Hello");
  msg.header->subject.clear();
  EXPECT_EQ(msg_status_text(&msg), "From: Ann Example <ann@example.org> Subject: * No Subject *");
}

TEST(WindowTitle, ChangesOnlyWithTheTotal) {
  // next_title remembers the last total between calls, so the state is reset before and after, and
  // the rows below form a sequence that must not be reordered.
  reset_title_state();
  struct row {
    int total;
    bool changed;
    const char* title;
    // Here -1 leaves the icon alone, 0 asks for the plain one and 1 for the new-mail one. Going
    // from 2 to 5 gives -1, because there was unread mail already.
    int icon;
  } rows[] = {
      {3, true, "3 unread", -1},  // the first total: title only, the icon stays
      {3, false, "", -1},
      {0, true, "Quenda", 0},
      {2, true, "2 unread", 1},  // new mail after none: the new-mail icon
      {5, true, "5 unread", -1},
  };
  for (const row& r : rows) {
    title_change c = next_title(r.total);
    EXPECT_EQ(c.changed, r.changed) << r.total;
    EXPECT_EQ(c.title, r.title) << r.total;
    EXPECT_EQ(c.icon, r.icon) << r.total;
  }
  reset_title_state();
}

}  // namespace
