// Splitting mbox files into messages: separators, the empty line in front of them,
// Content-Length, long lines and CRLF files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/capture_sink.h"
#include "transport/mbox_reader.h"

namespace {

// A message as next() gave it, its text copied (the reader's bytes last until its next call).
struct split_msg {
  // The range is half open and counts bytes of the file, from the separator line to the start of
  // the next one. It therefore covers more than the text, which has neither the separator nor a
  // dropped empty line.
  off_t start = 0, end = 0;
  std::string text;
  // The flag is compared only between readings in different block sizes; no case states which
  // value it must have.
  bool by_length = false;
};

struct split_result {
  int status = 0;  // last result of next(): 0 at a clean end
  std::vector<split_msg> msgs;
};

// Puts the data in a temporary file and reads it to the end with one reader. The block size is a
// parameter so that the same data can be read again with other block boundaries.
split_result split(const std::string& data, size_t block = qu::mbox_reader::default_block) {
  qu::test::temp_dir dir;
  std::string p = dir.write("mbox", data);
  int fd = ::open(p.c_str(), O_RDONLY);
  split_result res;
  qu::mbox_reader reader(fd, static_cast<off_t>(data.size()), block);
  qu::mbox_message m;
  // Any result but 1 ends the loop and stays in status, so callers can tell a clean end (0) from
  // an error such as -2. Messages found before an error are kept.
  while ((res.status = reader.next(m)) == 1)
    res.msgs.push_back({m.start, m.end, std::string(m.text), m.by_length});
  ::close(fd);
  return res;
}

std::vector<std::string> texts(const split_result& r) {
  std::vector<std::string> t;
  for (auto& m : r.msgs) t.push_back(m.text);
  return t;
}

struct split_case {
  const char* why;
  std::string mbox;
  std::vector<std::string> expect;
};

// GoogleTest finds this by argument type, so it must stay in the namespace of split_case. A
// failure then names the case instead of dumping the bytes of the struct.
void PrintTo(const split_case& c, std::ostream* os) { *os << c.why; }

class SplitCases : public ::testing::TestWithParam<split_case> {};

TEST_P(SplitCases, GivesTheExpectedMessages) {
  const split_case& c = GetParam();
  // This reading with the default block is the reference for the offsets compared below.
  split_result r = split(c.mbox);
  EXPECT_EQ(r.status, 0) << c.why;
  EXPECT_EQ(texts(r), c.expect) << c.why;
  // Read in small blocks, every separator, empty line and field lies across a block's end
  // somewhere, and messages outgrow the buffer: the same messages at the same offsets.
  for (size_t block = 8; block <= 72; ++block) {
    split_result b = split(c.mbox, block);
    EXPECT_EQ(b.status, 0) << c.why << ", block " << block;
    EXPECT_EQ(texts(b), c.expect) << c.why << ", block " << block;
    // This has to stop the test on a mismatch, because the loop below uses the same index for both
    // lists.
    ASSERT_EQ(b.msgs.size(), r.msgs.size()) << c.why << ", block " << block;
    for (size_t i = 0; i < b.msgs.size(); ++i) {
      EXPECT_EQ(b.msgs[i].start, r.msgs[i].start) << c.why << ", block " << block;
      EXPECT_EQ(b.msgs[i].end, r.msgs[i].end) << c.why << ", block " << block;
      EXPECT_EQ(b.msgs[i].by_length, r.msgs[i].by_length) << c.why << ", block " << block;
    }
  }
}

// The lines are 52, 43 and 25 bytes long. The cases depend on these numbers: a length of 60 ends 8
// bytes into the "From " line, where no message can end.
const std::string body120 =  // 120 bytes, a "From " line inside
    "line one of the body, long enough to matter........\n"
    "From the desk of nobody: this is body text\n"
    "tail of the body........\n";
// The text is repeated because the size of a std::string object is not available at compile time
// here. The 1 taken off is the closing zero byte.
static_assert(sizeof("line one of the body, long enough to matter........\n"
                     "From the desk of nobody: this is body text\n"
                     "tail of the body........\n") -
                  1 ==
              120);

// A length counts only if it leads to the end of the file or to a separator, with or without an
// empty line between. Otherwise the "From " lines decide, so lengths 60 and 5000 both cut body120
// after its first line. One empty line before a separator or the file's end is dropped, so "body1"
// with two keeps one. It stays if it ends the header or lies within an accepted length: for length
// 3, "x" and two line feeds are all body.
INSTANTIATE_TEST_SUITE_P(
    Mbox, SplitCases,
    ::testing::Values(
        split_case{"two messages; the empty line before the separator is not copied",
                   "From a@x Mon Jan  1 00:00:00 2024\nSubject: one\n\nbody1\n\n"
                   "From b@x Mon Jan  1 00:00:01 2024\nSubject: two\n\nbody2\n",
                   {"Subject: one\n\nbody1\n", "Subject: two\n\nbody2\n"}},
        split_case{"two empty lines before a separator leave one",
                   "From a@x\nSubject: one\n\nbody1\n\n\nFrom b@x\nSubject: two\n\nbody2\n\n",
                   {"Subject: one\n\nbody1\n\n", "Subject: two\n\nbody2\n"}},
        split_case{"empty lines inside a body stay",
                   "From a@x\nS: 1\n\np1\n\n\np2\n",
                   {"S: 1\n\np1\n\n\np2\n"}},
        split_case{"without Content-Length every From line starts a message",
                   "From a@x\nSubject: one\n\nhello\nFrom here on\nmore\n",
                   {"Subject: one\n\nhello\n", "more\n"}},
        split_case{"Content-Length that checks out protects a From line in the body",
                   "From a@x\nContent-Length: 120\nSubject: cl\n\n" + body120 +
                       "\nFrom b@x\nSubject: two\n\nx\n",
                   {"Content-Length: 120\nSubject: cl\n\n" + body120, "Subject: two\n\nx\n"}},
        split_case{"Content-Length that ends the file exactly",
                   "From a@x\ncontent-length : 120\n\n" + body120,
                   {"content-length : 120\n\n" + body120}},
        split_case{"Content-Length directly followed by the next separator",
                   "From a@x\nContent-Length: 120\n\n" + body120 + "From b@x\n\ny\n",
                   {"Content-Length: 120\n\n" + body120, "\ny\n"}},
        split_case{"Content-Length too short (ends inside the body) is ignored",
                   "From a@x\nContent-Length: 60\n\n" + body120,
                   {"Content-Length: 60\n\nline one of the body, long enough to matter........\n",
                    "tail of the body........\n"}},
        split_case{"Content-Length beyond the end of the file is ignored",
                   "From a@x\nContent-Length: 5000\n\n" + body120,
                   {"Content-Length: 5000\n\nline one of the body, long enough to matter........\n",
                    "tail of the body........\n"}},
        split_case{"Content-Length in the body is not a header field",
                   "From a@x\nSubject: s\n\nContent-Length: 120\n" + body120,
                   {"Subject: s\n\nContent-Length: 120\n"
                    "line one of the body, long enough to matter........\n",
                    "tail of the body........\n"}},
        split_case{"CRLF: the CRLF empty line before a separator is dropped",
                   "From a@x\r\nSubject: one\r\n\r\nbody1\r\n\r\nFrom b@x\r\nSubject: two\r\n"
                   "\r\nbody2\r\n",
                   {"Subject: one\r\n\r\nbody1\r\n", "Subject: two\r\n\r\nbody2\r\n"}},
        split_case{"a last line without line feed is kept",
                   "From a@x\nSubject: s\n\nno newline at end", {"Subject: s\n\nno newline at end"}},
        split_case{"a From line in the header starts a new message",
                   "From a@x\nSubject: s\nFrom b@x\nSubject: t\n\nb\n",
                   {"Subject: s\n", "Subject: t\n\nb\n"}},
        split_case{"a separator with nothing behind it gives an empty message",
                   "From a@x\nFrom b@x\nS: t\n\nb\n", {"", "S: t\n\nb\n"}},
        split_case{">From lines are body text", "From a@x\nS: s\n\n>From me\n",
                   {"S: s\n\n>From me\n"}},
        split_case{"the empty line that ends a header stays before a separator",
                   "From a@x\nS: s\n\nFrom b@x\r\nS: t\r\n\r\nFrom c@x\n",
                   {"S: s\n\n", "S: t\r\n\r\n", ""}},
        split_case{"a CRLF empty first line of a body goes before a separator",
                   "From a@x\r\nS: s\r\n\r\n\r\nFrom b@x\nS: t\n\n",
                   {"S: s\r\n\r\n", "S: t\n\n"}},
        split_case{"an empty line inside the announced length stays",
                   "From a@x\nContent-Length: 3\n\nx\n\nFrom b@x\nS: t\n\ny\n",
                   {"Content-Length: 3\n\nx\n\n", "S: t\n\ny\n"}}));

// The first message takes 19 bytes and the second 18, so the ranges are 0 to 19 and 19 to 37. The
// empty line missing from the first text still lies in its range, which leaves no gap between
// messages.
TEST(SplitOffsets, EachMessageCoversItsSeparatorUpToTheNext) {
  std::string first = "From a@x\nS: 1\n\nb1\n\n";
  std::string second = "From b@x\nS: 2\n\nb2\n";
  split_result r = split(first + second);
  ASSERT_EQ(r.msgs.size(), 2u);
  EXPECT_EQ(r.msgs[0].start, 0);
  EXPECT_EQ(r.msgs[0].end, static_cast<off_t>(first.size()));
  EXPECT_EQ(r.msgs[1].start, static_cast<off_t>(first.size()));
  EXPECT_EQ(r.msgs[1].end, static_cast<off_t>(first.size() + second.size()));
}

TEST(SplitLongLines, AreNeverCutIntoPieces) {
  // A "From " at byte 254 of a line, and a line longer than the reader's buffer, must neither
  // start a message nor lose bytes.
  std::string at254 = std::string(254, 'x') + "From inside a long line\n";
  // 614400 bytes without a line feed, then "From " in the same line: a reader that took each
  // refill of its buffer for a new line could see a separator there.
  std::string huge(600 * 1024, 'y');
  huge += "From not a separator either\n";
  std::string mbox = "From a@x\nS: long\n\n" + at254 + huge + "end\n";
  split_result r = split(mbox);
  ASSERT_EQ(r.msgs.size(), 1u);
  EXPECT_EQ(r.msgs[0].text, "S: long\n\n" + at254 + huge + "end\n");
}

TEST(SplitErrors, FirstLineMustBeASeparator) {
  EXPECT_EQ(split("Subject: no separator\n\nbody\n").status, -2);
  // Even one empty line in front of the first separator makes the file invalid; it is not skipped.
  EXPECT_EQ(split("\nFrom a@x\n").status, -2);
  // An empty file is no error but a clean end with no messages, so the rule about the first line
  // applies only where there is one.
  split_result empty = split("");
  EXPECT_EQ(empty.status, 0);
  EXPECT_TRUE(empty.msgs.empty());
}

TEST(ContentLengthField, IsRecognisedOnlyAsAHeaderName) {
  struct row {
    const char* line;
    bool is_field;
    // -1 marks a field that is recognised but has no usable number: nothing, a negative one, or
    // one too large for long long, which must not wrap round to a plausible length.
    long long value;
  } rows[] = {
      {"Content-Length: 42\n", true, 42},
      {"CONTENT-LENGTH:42\n", true, 42},
      {"Content-Length\t :  7\r\n", true, 7},
      {"Content-Length: \n", true, -1},
      {"Content-Length: -3\n", true, -1},
      {"Content-Length: 99999999999999999999999\n", true, -1},
      {"Content-Lengthy: 5\n", false, 0},
      {"Content-Length 5\n", false, 0},
      {"X-Content-Length: 5\n", false, 0},
  };
  for (const row& r : rows) {
    long long v = 0;
    EXPECT_EQ(qu::parse_content_length(r.line, &v), r.is_field) << r.line;
    // For a line that is not the field, only the false result matters; the number is left
    // unchecked.
    if (r.is_field) {
      EXPECT_EQ(v, r.value) << r.line;
    }
  }
}

}  // namespace
