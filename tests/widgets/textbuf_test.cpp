/*
 * Exercises the text buffer, a doubly linked list of lines with one current line, through its tb_
 * functions. Most tests load lines with set(), run an operation, compare lines_of() with the
 * wanted text and let expect_consistent() walk the list. The sign of the width given to
 * tb_set_linewrap() selects the mode: positive breaks at the column, negative breaks at blanks, 0
 * does not wrap. The file tests add a temporary directory and read the warnings collected by the
 * capture sink. A closing run of random edits checks that the structure and the edit counter hold
 * under mixed operations.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/capture_sink.h"
#include "widgets/textbuf.h"

namespace {

using qu::test::capture_sink;
using qu::test::read_file;
using qu::test::temp_dir;
using Lines = std::vector<std::string>;

// Copies each line by its stored length, not up to a NUL, so a wrong len shows up in the
// comparison. The copies stay valid after later edits to the buffer.
Lines lines_of(TextBuf& b) {
  Lines r;
  for (TextLine* l = b.first; l; l = l->next) r.emplace_back(l->text, static_cast<size_t>(l->len));
  return r;
}

// The structural promises every operation must keep.
void expect_consistent(TextBuf& b) {
  // Walks from first along next while prev trails one node behind. When the loop ends, prev is the
  // real last node and n the real count; for an empty buffer they are null and 0, which last and
  // nlines must match.
  int n = 0;
  bool cur_found = false;
  TextLine* prev = nullptr;
  for (TextLine* l = b.first; l; prev = l, l = l->next, ++n) {
    // A fatal assertion leaves this helper but not the test that called it, so a caller that must
    // stop has to check for failure itself.
    ASSERT_EQ(l->prev, prev);
    if (l == b.current) {
      cur_found = true;
      EXPECT_EQ(b.curline, n) << "curline out of step";
    }
    EXPECT_EQ(static_cast<int>(std::strlen(l->text)), l->len);
    // Strictly greater, because the allocation also holds the terminating NUL.
    EXPECT_GT(l->size, l->len);
    EXPECT_EQ(std::strpbrk(l->text, "\t\r\n"), nullptr) << "line " << n << " holds a tab or line end";
    // wrap_next marks that the following line continues the same wrapped run. It is either null or
    // equal to next; an edit that relinks lines has to update both.
    if (l->wrap_next) {
      EXPECT_TRUE(l->wrap_next == l->next) << "wrap_next points past its successor";
    }
  }
  EXPECT_EQ(b.last, prev);
  EXPECT_EQ(b.nlines, n);
  if (n)
    EXPECT_TRUE(cur_found) << "current line is not in the list";
  else
    EXPECT_EQ(b.current, nullptr);
}

// Takes over a malloc'ed string and frees it. A null pointer becomes "(null)", so the comparison
// fails readably instead of crashing.
std::string take(char* s) {
  std::string r = s ? s : "(null)";
  std::free(s);
  return r;
}

struct TextBufTest : ::testing::Test {
  capture_sink sink;
  TextBuf b;
  void SetUp() override { tb_init(&b); }
  // Lines go in through tb_append_line(), which honours the wrap width in force. Tests that need
  // long unwrapped lines call set() before tb_set_linewrap().
  void set(const Lines& ls) {
    tb_clear(&b);
    for (auto& l : ls) tb_append_line(&b, l.c_str());
  }
};

TEST_F(TextBufTest, SetTextSplitsLinesAndCleansThem) {
  struct Case {
    const char* why;
    std::string text;
    Lines want;
  } cases[] = {
      {"CR before LF dropped", "a\r\nb\n", {"a", "b"}},
      {"empty line kept", "a\n\nb", {"a", "", "b"}},
      {"nothing after final LF", "a\n", {"a"}},
      {"empty text gives no line", "", {}},
      {"tab expanded to the next stop", "x\ty", {"x       y"}},
      {"lone CR inside becomes _", "a\rb", {"a_b"}},
      {"no-break space and UTF-8 kept byte for byte", "\xc3\xa0 \xa0", {"\xc3\xa0 \xa0"}},
      {"NUL inside cannot stay in a C string", std::string("a\0b", 3), {"a_b"}},
  };
  for (auto& c : cases) {
    // The size is passed explicitly so that the text with a NUL inside arrives whole; a length of
    // -1 would stop at that NUL. Each call replaces what the previous case left in the buffer.
    tb_set_text(&b, c.text.data(), static_cast<int>(c.text.size()));
    EXPECT_EQ(lines_of(b), c.want) << c.why;
    EXPECT_EQ(b.changed, c.want.empty() ? 0 : 1) << c.why;
    expect_consistent(b);
  }
  tb_set_text(&b, "q\nr", -1);
  EXPECT_EQ(lines_of(b), (Lines{"q", "r"})) << "negative length means the string length";
  // tb_set_text() ends on the first line, whereas tb_load_file() ends on the last one.
  EXPECT_EQ(b.curline, 0);
}

TEST_F(TextBufTest, GetTextJoinsAndClearsChanged) {
  set({"a", "", "b"});
  int len = -1;
  EXPECT_EQ(take(tb_get_text(&b, &len)), "a\n\nb");
  // One byte for a, two line feeds and one for b. No line feed follows the last line, unlike in a
  // saved file.
  EXPECT_EQ(len, 4);
  EXPECT_EQ(b.changed, 0);
  tb_clear(&b);
  // An empty buffer yields an allocated empty string, not null.
  EXPECT_EQ(take(tb_get_text(&b, &len)), "");
  EXPECT_EQ(len, 0);
}

TEST_F(TextBufTest, TypedTabFillsToTheNextStop) {
  // Tab stops are 8 columns apart, so the blanks are 8 - column % 8: column 3 gives 5, while
  // column 8 is on a stop and gets a full 8.
  struct Case {
    int column;
    int blanks;
  } cases[] = {{0, 8}, {3, 5}, {7, 1}, {8, 8}, {9, 7}};
  for (auto& c : cases) {
    set({std::string(static_cast<size_t>(c.column), 'x')});
    EXPECT_EQ(tb_insert_char(&b, c.column, '\t'), c.blanks) << "column " << c.column;
    EXPECT_EQ(b.current->len, c.column + c.blanks);
    expect_consistent(b);
  }
}

TEST_F(TextBufTest, InsertCharIntoEmptyBufferMakesALine) {
  EXPECT_EQ(tb_insert_char(&b, 0, 'q'), 1);
  EXPECT_EQ(lines_of(b), Lines{"q"});
  EXPECT_EQ(b.changed, 1);
  // A refused insertion returns 0, the number of characters added, and leaves the text alone.
  EXPECT_EQ(tb_insert_char(&b, 5, 'z'), 0) << "column past the end";
  EXPECT_EQ(lines_of(b), Lines{"q"});
}

TEST_F(TextBufTest, HardWrapBreaksAtTheColumn) {
  tb_set_linewrap(&b, 10);
  // 25 columns at a width of 10 give pieces of 10, 10 and 5.
  tb_append_line(&b, std::string(25, 'x').c_str());
  EXPECT_EQ(lines_of(b), (Lines{std::string(10, 'x'), std::string(10, 'x'), "xxxxx"}));
  expect_consistent(b);
}

TEST_F(TextBufTest, WordWrapReflowsATypedParagraph) {
  tb_set_linewrap(&b, -10);
  tb_append_line(&b, "aaaa bbbbb");
  // The line already fills its 10 columns, so the eleventh forces a wrap. The result is -1 instead
  // of a count, which tells the caller that text moved to other lines.
  EXPECT_EQ(tb_insert_char(&b, 10, 'c'), -1);
  EXPECT_EQ(lines_of(b), (Lines{"aaaa", "bbbbbc"})) << "blank at the break is dropped";
  // Typing into the first line pushes its overflow in front of the second, one blank between.
  tb_set_current_line(&b, 0);
  // The length is read again for each character because a wrap shortens the current line. The last
  // e makes "aaaa dd eee" 11 columns wide, so "eee" moves down in front of "bbbbbc"; the current
  // line stays the first.
  for (char c : std::string(" dd eee")) tb_insert_char(&b, b.current->len, c);
  EXPECT_EQ(lines_of(b), (Lines{"aaaa dd", "eee bbbbbc"}));
  // ... and the second line re-wraps in turn.
  for (char c : std::string(" fff")) tb_insert_char(&b, b.current->len, c);
  // "fff" overflows the first line and lands before "eee bbbbbc". That makes 14 columns, so
  // "bbbbbc" is pushed on to a third line.
  EXPECT_EQ(lines_of(b), (Lines{"aaaa dd", "fff eee", "bbbbbc"}));
  expect_consistent(b);
}

// The break is the last blank at or before column 10 and the blank itself is dropped. In "one two
// three" that is column 7; in "aaaaaaaaaa bbb" it is column 10, just past the full line. With no
// blank in reach the word is cut at the width.
TEST_F(TextBufTest, WordWrapCases) {
  struct Case {
    const char* why;
    std::string line;
    Lines want;
  } cases[] = {
      {"word longer than the width breaks hard", "abcdefghijklmno", {"abcdefghij", "klmno"}},
      {"break at the last blank", "one two three", {"one two", "three"}},
      {"blank right at the width is the break", "aaaaaaaaaa bbb", {"aaaaaaaaaa", "bbb"}},
      {"short line untouched", "short", {"short"}},
  };
  for (auto& c : cases) {
    tb_clear(&b);
    tb_set_linewrap(&b, -10);
    tb_append_line(&b, c.line.c_str());
    EXPECT_EQ(lines_of(b), c.want) << c.why;
    expect_consistent(b);
  }
}

TEST_F(TextBufTest, WrappingCountsDisplayColumnsNotBytes) {
  // Width is summed per character. At 5 columns, "ab" and one wide character use 4 and a second
  // would need 6, so it starts the next line. At 1 column a wide character still stays, since
  // moving it down would make no progress.
  struct Case {
    const char* why;
    int wrap;
    std::string line;
    Lines want;
  } cases[] = {
      {"ten Czech letters fit ten columns (19 bytes)", -10,
       "\xc5\xbelu\xc5\xa5ou\xc4\x8dk\xc3\xbd \xc5\xa1", {"\xc5\xbelu\xc5\xa5ou\xc4\x8dk\xc3\xbd", "\xc5\xa1"}},
      {"a word of wide characters moves whole", -10, "\xe4\xb8\xad\xe6\x96\x87 \xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xad",
       {"\xe4\xb8\xad\xe6\x96\x87", "\xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xad"}},
      {"a hard break never splits a character", 5, "ab\xe4\xb8\xad\xe6\x96\x87" "cd",
       {"ab\xe4\xb8\xad", "\xe6\x96\x87" "cd"}},
      {"a wide character reaching past the column goes to the next line", 3,
       "ab\xe4\xb8\xad", {"ab", "\xe4\xb8\xad"}},
      {"combining marks take no column", 4, "e\xcc\x81" "e\xcc\x81" "e\xcc\x81" "e\xcc\x81" "x",
       {"e\xcc\x81" "e\xcc\x81" "e\xcc\x81" "e\xcc\x81", "x"}},
      {"one character always stays on a line", 1, "\xe4\xb8\xad\xe6\x96\x87",
       {"\xe4\xb8\xad", "\xe6\x96\x87"}},
  };
  for (auto& c : cases) {
    tb_clear(&b);
    tb_set_linewrap(&b, c.wrap);
    tb_append_line(&b, c.line.c_str());
    EXPECT_EQ(lines_of(b), c.want) << c.why;
    expect_consistent(b);
  }
}

TEST_F(TextBufTest, WrappedLinesKeepTheirColours) {
  // The buffer's default differs from the line's own colour 9, so a piece that wrongly took the
  // default would be noticed.
  b.fgcolor = 4;
  tb_append_line(&b, "first");
  tb_set_linefgcolor(&b, 9);
  tb_set_linewrap(&b, 5);
  // "first" plus 12 characters make 17, which at a width of 5 give three full lines and one of 2.
  tb_append_to_line(&b, "0123456789ab");
  ASSERT_EQ(b.nlines, 4);
  for (TextLine* l = b.first; l; l = l->next) EXPECT_EQ(l->fgcolor, 9);
  // Colouring any line of the run colours all of it.
  tb_set_current_line(&b, 2);
  // The current line is in the middle of the run, so the colour has to spread to earlier lines as
  // well as later ones.
  tb_set_linebgcolor(&b, 7);
  for (TextLine* l = b.first; l; l = l->next) EXPECT_EQ(l->bgcolor, 7);
}

TEST_F(TextBufTest, RaisingTheWidthNeverJoins) {
  tb_set_linewrap(&b, 4);
  tb_append_line(&b, "abcdefgh");
  tb_set_linewrap(&b, 40);
  // Wrapping again at a wider setting only looks for lines that are too long; the break made at 4
  // stays.
  tb_wrap_lines(&b);
  EXPECT_EQ(lines_of(b), (Lines{"abcd", "efgh"}));
  EXPECT_EQ(b.current, b.last);
}

TEST_F(TextBufTest, InsertCrSplitsAndEndsTheWrappedRun) {
  tb_insert_cr(&b, 0);
  EXPECT_EQ(lines_of(b), (Lines{"", ""})) << "empty buffer gets two lines";
  set({"abcdef"});
  tb_insert_cr(&b, 9);
  EXPECT_EQ(lines_of(b), Lines{"abcdef"}) << "column past the end";
  tb_set_linewrap(&b, 3);
  tb_wrap_lines(&b);
  ASSERT_EQ(lines_of(b), (Lines{"abc", "def"}));
  tb_set_current_line(&b, 0);
  // Confirms that the hard wrap linked the two lines, or the null check after the split would
  // prove nothing.
  ASSERT_EQ(b.first->wrap_next, b.first->next);
  tb_insert_cr(&b, 1);
  EXPECT_EQ(lines_of(b), (Lines{"a", "bc", "def"}));
  // The break after "a" is now a real line end, so the link to a continuation must be gone.
  EXPECT_EQ(b.first->wrap_next, nullptr);
  EXPECT_EQ(b.curline, 0);
  expect_consistent(b);
}

TEST_F(TextBufTest, InsertLineGoesBeforeCurrentAndBecomesCurrent) {
  set({"a", "b"});
  tb_set_current_line(&b, 1);
  // "b" at index 1 is current; the new line takes that index and pushes "b" to 2.
  tb_insert_line(&b, "new");
  EXPECT_EQ(lines_of(b), (Lines{"a", "new", "b"}));
  EXPECT_EQ(b.curline, 1);
  EXPECT_STREQ(tb_return_line(&b), "new");
  expect_consistent(b);
}

// The text after the insertion point moves behind the last inserted part. In "abcd" at column 2,
// "x\n" gives "abx" and "cd"; into an empty buffer the same ending leaves an empty last line. Tabs
// expand from their real column, so one after "ab" becomes 6 blanks.
TEST_F(TextBufTest, InsertBlock) {
  struct Case {
    const char* why;
    Lines start;
    int line, column;
    const char* text;
    Lines want;
  } cases[] = {
      {"two parts", {"abcd"}, 0, 2, "x\ny", {"abx", "ycd"}},
      {"ends with LF", {"abcd"}, 0, 2, "x\n", {"abx", "cd"}},
      {"empty buffer, ends with LF", {}, 0, 0, "x\n", {"x", ""}},
      {"empty buffer, one line", {}, 0, 0, "x", {"x"}},
      {"middle lines in order", {"ab", "z"}, 0, 1, "1\n2\n3", {"a1", "2", "3b", "z"}},
      {"CRLF text", {"ab"}, 0, 1, "1\r\n2\r\n", {"a1", "2", "b"}},
      {"column past the end means the end", {"ab"}, 0, 99, "!", {"ab!"}},
      {"tab inside is expanded", {"ab"}, 0, 2, "\tc", {"ab      c"}},
      {"missing line does nothing", {"ab"}, 3, 0, "x", {"ab"}},
  };
  for (auto& c : cases) {
    set(c.start);
    tb_insert_block(&b, c.line, c.column, c.text);
    EXPECT_EQ(lines_of(b), c.want) << c.why;
    expect_consistent(b);
  }
}

TEST_F(TextBufTest, InsertBlockRestoresTheCurrentLine) {
  set({"a", "b", "c", "d"});
  tb_set_current_line(&b, 3);
  tb_insert_block(&b, 0, 1, "x\ny\nz\n");
  EXPECT_STREQ(tb_return_line(&b), "d");
  // Three line feeds add three lines above "d", so its index goes from 3 to 6. The current line is
  // kept as a line, not as a number.
  EXPECT_EQ(b.curline, 6);
  expect_consistent(b);
}

TEST_F(TextBufTest, InsertBlockWrapsWhatItInserted) {
  tb_set_linewrap(&b, -8);
  tb_append_line(&b, "start");
  tb_insert_block(&b, 0, 5, " one two three\nfour five six seven\n");
  // At 8 columns "start one" needs 9, so "start" stands alone, while "five six" fits exactly. The
  // empty last line comes from the final line feed, not from wrapping.
  EXPECT_EQ(lines_of(b), (Lines{"start", "one two", "three", "four", "five six", "seven", ""}));
  expect_consistent(b);
}

TEST_F(TextBufTest, DelChar) {
  set({"abc", "def"});
  tb_set_current_line(&b, 1);
  b.changed = 0;
  // Nothing follows to be joined, so neither the text nor the result reports a change.
  EXPECT_EQ(tb_del_char(&b, 3), 0) << "end of the last line";
  EXPECT_EQ(lines_of(b), (Lines{"abc", "def"}));
  EXPECT_EQ(tb_del_char(&b, 4), 0);
  tb_set_current_line(&b, 0);
  EXPECT_EQ(tb_del_char(&b, 1), 0);
  EXPECT_EQ(lines_of(b), (Lines{"ac", "def"}));
  // The result 1 tells the caller that a line disappeared; deleting within a line returns 0.
  EXPECT_EQ(tb_del_char(&b, 2), 1) << "joins the next line";
  EXPECT_EQ(lines_of(b), Lines{"acdef"});
  EXPECT_EQ(b.changed, 1);
  expect_consistent(b);
}

TEST_F(TextBufTest, JoiningRewrapsIntoTheRunItContinues) {
  tb_set_linewrap(&b, -10);
  tb_append_line(&b, "aaaa bbbb cccc dddd eeee");
  ASSERT_EQ(lines_of(b), (Lines{"aaaa bbbb", "cccc dddd", "eeee"}));
  tb_set_current_line(&b, 0);
  tb_del_char(&b, 9);  // join "cccc dddd" to the first line
  // Joining adds no blank, so "bbbb" and "cccc" become one word of 8. "aaaa" can no longer share
  // its line with it, and "dddd" flows on in front of "eeee", the next line of the same run.
  EXPECT_EQ(lines_of(b), (Lines{"aaaa", "bbbbcccc", "dddd eeee"}));
  expect_consistent(b);
}

TEST_F(TextBufTest, DelLineMovesCurrent) {
  set({"a", "b", "c"});
  tb_set_current_line(&b, 1);
  tb_del_line(&b);
  EXPECT_STREQ(tb_return_line(&b), "c");
  // The line after the deleted one moves up into its index, so curline stays 1 while the current
  // line changes to "c".
  EXPECT_EQ(b.curline, 1);
  tb_del_line(&b);
  EXPECT_STREQ(tb_return_line(&b), "a") << "deleting the last line goes up";
  EXPECT_EQ(b.curline, 0);
  tb_del_line(&b);
  EXPECT_EQ(b.nlines, 0);
  EXPECT_EQ(b.current, nullptr);
  expect_consistent(b);
}

TEST_F(TextBufTest, DelBlock) {
  const Lines six = {"000000", "111111", "222222", "333333", "444444", "555555"};
  // c2 is exclusive and -1 means the end of the line. The partly cut first and last lines are not
  // joined: from 2,3 to 4,1 leaves "222" and "44444". A line covered from column 0 to its end
  // disappears altogether, and a block reaching past the last line is cut off there.
  struct Case {
    const char* why;
    int l1, c1, l2, c2;
    Lines want;
  } cases[] = {
      {"lines keep their ends apart", 2, 3, 4, 1, {"000000", "111111", "222", "44444", "555555"}},
      {"from column 0 deletes the first line", 1, 0, 2, 2, {"000000", "2222", "333333", "444444", "555555"}},
      {"to the end deletes the last line", 1, 2, 2, -1, {"000000", "11", "333333", "444444", "555555"}},
      {"one line, columns swapped", 0, 4, 0, 1, {"000", "111111", "222222", "333333", "444444", "555555"}},
      {"one line to its end", 0, 3, 0, -1, {"000", "111111", "222222", "333333", "444444", "555555"}},
      {"whole line", 5, 0, 5, 6, {"000000", "111111", "222222", "333333", "444444"}},
      {"equal columns", 0, 2, 0, 2, six},
      {"block past the end", 4, 2, 9, 1, {"000000", "111111", "222222", "333333", "44"}},
  };
  for (auto& c : cases) {
    set(six);
    // The result is 1 even where nothing is removed, as with equal columns.
    EXPECT_EQ(tb_del_block(&b, c.l1, c.c1, c.l2, c.c2), 1) << c.why;
    EXPECT_EQ(lines_of(b), c.want) << c.why;
    expect_consistent(b);
  }
  set(six);
  EXPECT_EQ(tb_del_block(&b, 7, 0, 7, 2), 0) << "missing line of a one-line block";
}

TEST_F(TextBufTest, GetBlock) {
  set({"abcdef", "ghij", "klmn"});
  // Line feeds come between lines, and one follows the last line when it is taken whole. Starting
  // at the very end of a line skips that line and its line feed, so 0,6 to 1,2 gives just "gh".
  struct Case {
    const char* why;
    int l1, c1, l2, c2;
    std::string want;
  } cases[] = {
      {"inside one line", 0, 1, 0, 3, "bc"},
      {"to the end of a line from column 0 adds LF", 0, 0, 0, -1, "abcdef\n"},
      {"to the end from inside adds nothing", 0, 2, 0, 99, "cdef"},
      {"across lines", 0, 4, 2, 2, "ef\nghij\nkl"},
      {"last line whole", 1, 0, 2, -1, "ghij\nklmn\n"},
      {"first line from its end contributes nothing", 0, 6, 1, 2, "gh"},
  };
  for (auto& c : cases) EXPECT_EQ(take(tb_get_block(&b, c.l1, c.c1, c.l2, c.c2, nullptr)), c.want) << c.why;
  // A missing line gives null, which a caller can tell from an empty block.
  EXPECT_EQ(tb_get_block(&b, 5, 0, 5, 1, nullptr), nullptr);
}

TEST_F(TextBufTest, FindText) {
  set({"one two", "three", "two four"});
  tb_set_current_line(&b, 1);
  struct Case {
    const char* pattern;
    int line, column;
    int want_line, want_col;
  } cases[] = {
      {"two", 0, 0, 0, 4},
      {"two", 0, 5, 2, 0},   // after the first match
      {"two", 0, 99, 2, 0},  // start column past the end continues below
      {"Two", 0, 0, -1, -1}, // case-sensitive
      {"e t", 0, 0, 0, 2},
      {"nowhere", 0, 0, -1, -1},
  };
  for (auto& c : cases) {
    int col = -1;
    EXPECT_EQ(tb_find_text(&b, c.pattern, c.line, c.column, &col), c.want_line) << c.pattern;
    // The column is checked just for a match, so nothing is promised about it when the pattern is
    // not found.
    if (c.want_line >= 0) {
      EXPECT_EQ(col, c.want_col) << c.pattern;
    }
  }
  EXPECT_EQ(b.curline, 1) << "searching does not move the current line";
}

TEST_F(TextBufTest, Paragraph) {
  set({"a", "b", "", "c", "d", "e", ""});
  int f, t;
  // Empty lines bound a paragraph: from index 4 the range reaches from 3 to 5. Standing on an
  // empty line gives that line alone.
  tb_set_current_line(&b, 4);
  tb_get_paragraph(&b, &f, &t);
  EXPECT_EQ(f, 3);
  EXPECT_EQ(t, 5);
  tb_set_current_line(&b, 2);
  tb_get_paragraph(&b, &f, &t);
  EXPECT_EQ(f, 2);
  EXPECT_EQ(t, 2);
}

TEST_F(TextBufTest, FillRegionReflowsAParagraph) {
  set({"one", "two three", "four five six seven", "", "after"});
  // Set after the lines so that the 19 column line starts unwrapped. Filling at 12 then gives "one
  // two", as adding "three" would need 13, and "three four", as adding "five" would need 15.
  tb_set_linewrap(&b, -12);
  tb_fill_region(&b, 0, 0, 2, 19);
  EXPECT_EQ(lines_of(b), (Lines{"one two", "three four", "five six", "seven", "", "after"}));
  expect_consistent(b);
  set({"keep", "x y"});
  tb_set_linewrap(&b, 0);
  tb_fill_region(&b, 0, 0, 1, 3);
  EXPECT_EQ(lines_of(b), (Lines{"keep", "x y"})) << "no word wrap, no filling";
}

TEST_F(TextBufTest, FillingTheWholeTextKeepsIt) {
  // Regression: a text that is one single paragraph used to vanish.
  set({"alpha beta", "gamma"});
  tb_set_linewrap(&b, -30);
  tb_fill_region(&b, 0, 0, 1, 5);
  EXPECT_EQ(lines_of(b), Lines{"alpha beta gamma"});
  set({"", "alpha beta", "gamma"});
  // The width is not set again: -30 has to outlast the tb_clear() in set(), since filling does
  // nothing without word wrap.
  tb_fill_region(&b, 1, 0, 2, 5);
  EXPECT_EQ(lines_of(b), (Lines{"", "alpha beta gamma"}));
  expect_consistent(b);
}

TEST_F(TextBufTest, SetLinelenAndChanged) {
  set({"abcdef"});
  b.changed = 0;
  // A length beyond the end neither pads the line nor marks the buffer as changed.
  tb_set_linelen(&b, 10);
  EXPECT_EQ(b.changed, 0);
  tb_set_linelen(&b, 2);
  EXPECT_STREQ(tb_return_line(&b), "ab");
  EXPECT_EQ(b.changed, 1);
}

TEST_F(TextBufTest, DirtyMarks) {
  set({"a", "b", "c"});
  // Wipes the marks left by loading, so what is found below comes from the one edit under test.
  for (TextLine* l = b.first; l; l = l->next) l->flags = 0;
  tb_set_current_line(&b, 1);
  tb_insert_char(&b, 0, 'x');
  EXPECT_EQ(lines_of(b), (Lines{"a", "xb", "c"}));
  EXPECT_EQ(b.first->flags & TL_DIRTY, 0);
  EXPECT_NE(b.first->next->flags & TL_DIRTY, 0);
  EXPECT_EQ(b.last->flags & TL_DIRTY, 0) << "a plain insertion dirties only its line";
  for (TextLine* l = b.first; l; l = l->next) l->flags = 0;
  tb_insert_cr(&b, 1);
  EXPECT_EQ(b.first->flags & TL_DIRTY, 0);
  // The split moves every line under it, so all of them need redrawing; the line above keeps its
  // place and stays unmarked.
  for (TextLine* l = b.first->next; l; l = l->next) EXPECT_NE(l->flags & TL_DIRTY, 0);
}

TEST_F(TextBufTest, Navigation) {
  EXPECT_EQ(tb_set_current_line(&b, 0), 0);
  EXPECT_EQ(tb_get_line(&b, nullptr), nullptr);
  EXPECT_EQ(tb_get_linelen(&b), 0);
  set({"a", "bb", "ccc"});
  // -1 stands for the last line.
  EXPECT_EQ(tb_set_current_line(&b, -1), 1);
  EXPECT_EQ(b.curline, 2);
  EXPECT_EQ(tb_set_next_line(&b), 0);
  EXPECT_EQ(tb_set_prev_line(&b), 1);
  EXPECT_EQ(tb_get_linelen(&b), 2);
  char c = 0;
  EXPECT_EQ(tb_get_char(&b, 1, &c), 1);
  EXPECT_EQ(c, 'b');
  // Column 2 is the end of "bb", where there is no character to return.
  EXPECT_EQ(tb_get_char(&b, 2, &c), 0);
  EXPECT_EQ(tb_set_current_line(&b, 3), 0);
  // A failed move leaves the current line where it was.
  EXPECT_EQ(b.curline, 1);
  char* t = nullptr;
  EXPECT_STREQ(tb_get_line_by_num(&b, &t, 2), "ccc");
  EXPECT_EQ(tb_get_lineptr_by_num(&b, 3), nullptr);
  EXPECT_EQ(b.curline, 1);
}

struct TextBufFileTest : TextBufTest {
  temp_dir dir;
};

TEST_F(TextBufFileTest, LoadKeepsBytesAndDropsLineEnds) {
  // Covers CRLF, a byte that is not valid UTF-8, an empty line, a leading tab and a last line
  // without a line feed.
  std::string p = dir.write("crlf-nbsp.txt", "one\r\ntw\xa0o\n\n\tx\nlast");
  ASSERT_EQ(tb_load_file(&b, p.c_str()), 0);
  EXPECT_EQ(lines_of(b), (Lines{"one", "tw\xa0o", "", "        x", "last"}));
  // A freshly loaded text counts as unmodified, unlike one given to tb_set_text().
  EXPECT_EQ(b.changed, 0);
  EXPECT_EQ(b.curline, 4);
  expect_consistent(b);
}

TEST_F(TextBufFileTest, LongFileLineIsSplitWithoutAnExtraLine) {
  // Pieces hold at most 8191 bytes. The first line overflows by 10 and continues on a line of its
  // own; the second fits exactly, and its line feed must not produce an empty line.
  std::string p = dir.write("long-line.txt", std::string(8191 + 10, 'y') + "\n" + std::string(8191, 'z') + "\nend\n");
  ASSERT_EQ(tb_load_file(&b, p.c_str()), 0);
  Lines want = {std::string(8191, 'y'), std::string(10, 'y'), std::string(8191, 'z'), "end"};
  EXPECT_EQ(lines_of(b), want);
}

TEST_F(TextBufFileTest, UnreadableFileChangesNothing) {
  set({"stay"});
  // The failure has to be noticed before the old text is cleared, or a mistyped name would empty
  // the buffer.
  EXPECT_EQ(tb_load_file(&b, dir.file("missing").c_str()), -1);
  EXPECT_EQ(lines_of(b), Lines{"stay"});
  EXPECT_TRUE(sink.has(MSG_WARN, "Could not read file " + dir.file("missing")));
  EXPECT_EQ(sink.entries.at(0).title, "fl_error");
  EXPECT_EQ(tb_insert_file(&b, 0, 0, dir.file("missing").c_str()), -1);
  EXPECT_EQ(lines_of(b), Lines{"stay"});
}

TEST_F(TextBufFileTest, SaveWritesEveryLineWithALineFeed) {
  set({"a", "", "b"});
  std::string p = dir.file("out.txt");
  ASSERT_EQ(tb_save_file(&b, p.c_str()), 0);
  EXPECT_EQ(read_file(p), "a\n\nb\n");
  EXPECT_EQ(b.changed, 0);
  EXPECT_EQ(b.curline, 2);
  tb_clear(&b);
  // An empty buffer writes no bytes at all, not a lone line feed, and still replaces the earlier
  // contents.
  ASSERT_EQ(tb_save_file(&b, p.c_str()), 0);
  EXPECT_EQ(read_file(p), "");
}

TEST_F(TextBufFileTest, SaveKeepsTheModeOfTheFileItReplaces) {
  std::string p = dir.write("mode.txt", "old\n");
  ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
  set({"new"});
  ASSERT_EQ(tb_save_file(&b, p.c_str()), 0);
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(p), "new\n");
}

TEST_F(TextBufFileTest, FailedSaveKeepsTheOldFile) {
  std::string p = dir.write("precious.txt", "old text\n");
  set({std::string(20000, 'n')});
  // A file size limit makes the write fail the way a full disk does.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Exceeding the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write return an error instead, so this must come before the limit is lowered.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Lowering just the soft limit allows an unprivileged process to raise it again afterwards.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int r = tb_save_file(&b, p.c_str());
  // Restored before any check, so that a failing expectation cannot leave the rest of the test
  // program with the limit in place.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(read_file(p), "old text\n");
  // The text still counts as unsaved after the failure.
  EXPECT_EQ(b.changed, 1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Could not save to file " + p));
  EXPECT_EQ(tb_save_file(&b, dir.file("no/such/dir/x").c_str()), -1);
}

TEST_F(TextBufFileTest, InsertFile) {
  std::string p = dir.write("two-lines.txt", "x\ny\n");
  set({"abcd", "end"});
  tb_set_current_line(&b, 1);
  // Compared for inequality alone: how far the counter moves in one operation is not promised.
  const unsigned long edits = b.edits;
  ASSERT_EQ(tb_insert_file(&b, 0, 2, p.c_str()), 0);
  EXPECT_EQ(lines_of(b), (Lines{"abx", "y", "cd", "end"}));
  EXPECT_NE(b.edits, edits) << "the count of changes moves";
  EXPECT_STREQ(tb_return_line(&b), "end");
  EXPECT_EQ(b.changed, 1);
  expect_consistent(b);

  std::string e = dir.write("empty.txt", "");
  b.changed = 0;
  ASSERT_EQ(tb_insert_file(&b, 0, 0, e.c_str()), 0);
  EXPECT_EQ(b.nlines, 4);
  EXPECT_EQ(b.changed, 0) << "an empty file changes nothing";
  // Stricter than tb_insert_block(), which takes a column past the end as the end.
  EXPECT_EQ(tb_insert_file(&b, 0, 9, p.c_str()), -1) << "column past the line";

  tb_clear(&b);
  // Here the final line feed leaves no empty line behind, whereas tb_insert_block() into an empty
  // buffer does.
  ASSERT_EQ(tb_insert_file(&b, 0, 0, p.c_str()), 0);
  EXPECT_EQ(lines_of(b), (Lines{"x", "y"})) << "into an empty buffer it loads";
}

// Random edits must never break the list's structure or its text promises.
TEST_F(TextBufTest, RandomEditsKeepTheBufferConsistent) {
  // The fixed seed repeats the same steps on every run, so a reported step number can be reached
  // again.
  std::mt19937 rng(12345);
  // Gives 0 to n - 1, and 0 for an empty range, which avoids a remainder by zero when the buffer
  // has no lines.
  auto pick = [&](int n) { return n > 0 ? static_cast<int>(rng() % static_cast<unsigned>(n)) : 0; };
  const char* texts[] = {"", "word", "a b c d e f g", "x\ny", "tab\there", "\n\n", "long line with many words in it"};
  for (int wrap : {0, 7, -9}) {
    tb_clear(&b);
    tb_set_linewrap(&b, wrap);
    for (int step = 0; step < 1500; ++step) {
      int n = b.nlines;
      // May equal n, one past the last line, so missing lines are tried too.
      int line = pick(n + 1);
      tb_set_current_line(&b, pick(n));
      // Read after the current line is chosen, as the columns drawn below refer to that line.
      int len = tb_get_linelen(&b);
      const Lines before = lines_of(b);
      const unsigned long edits = b.edits;
      int op = pick(11);
      switch (op) {
        case 0: tb_insert_char(&b, pick(len + 1), "ab \t"[pick(4)]); break;
        case 1: tb_insert_cr(&b, pick(len + 1)); break;
        case 2: tb_del_char(&b, pick(len + 1)); break;
        case 3: tb_del_line(&b); break;
        // Columns run from -2 to 17, so negative ones and ones beyond the end are included.
        case 4: tb_insert_block(&b, line, pick(20) - 2, texts[pick(7)]); break;
        case 5: tb_del_block(&b, line, pick(10) - 1, line + pick(3), pick(10) - 1); break;
        case 6: tb_append_line(&b, texts[pick(7)]); break;
        case 7: tb_fill_region(&b, line, 0, line + pick(3), pick(8)); break;
        case 8: tb_append_to_line(&b, texts[pick(7)]); break;
        case 9: tb_set_linelen(&b, pick(len + 1)); break;
        case 10: tb_insert_line(&b, texts[pick(7)]); break;
      }
      expect_consistent(b);
      // what is kept from the text (the editor's widest line) is trusted while the count stands
      if (lines_of(b) != before) {
        // The rule holds in one direction: the counter may move without a change in the text, but
        // a change must move it.
        EXPECT_NE(b.edits, edits) << "the text changed, the count of changes did not";
      }
      // Stops at the first broken step; further edits on a damaged list would bury the cause.
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "after step " << step << " (operation " << op << ") with wrap " << wrap;
        return;
      }
    }
  }
}

}  // namespace
