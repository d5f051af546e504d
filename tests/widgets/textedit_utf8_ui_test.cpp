// Characters beyond ASCII in the text edit object: typed through the X input method (xdotool,
// dead keys, compose sequences), moved over and deleted as whole characters, and exchanged
// with other clients through the primary selection.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "edit_ui_helpers.h"
#include "widgets/fl_edit.h"

namespace {

using namespace edit_test;

// Checks that the editor steps over, deletes, wraps and pastes whole characters while it stores
// UTF-8 bytes and reports cursor columns as byte offsets. The fixture opens one editor and gives
// its window the focus before a test sends keys. Clicks are placed by display column, so the two
// units differ as soon as a line holds a wide or multi-byte character. Selection tests run xclip
// as the other client, and the last test covers the one-line field with its change callback.
struct Utf8Edit : ::testing::Test {
  FL_FORM* form = nullptr;
  FL_OBJECT* ed = nullptr;

  void SetUp() override {
    ASSERT_TRUE(qu::test::init_toolkit());
    fl_textedit_set_keymap(nullptr);
    form = fl_bgn_form(FL_UP_BOX, 420, 220);
    ed = fl_add_textedit(0, 10, 10, 400, 200, "");
    fl_end_form();
    fl_show_form(form, FL_PLACE_CENTER, FL_FULLBORDER, "UTF-8 edit test");
    settle(150);
    // A window manager gives the window the focus; that tells the input method where to
    // work (dead keys and compose need it).
    xdo("windowfocus --sync " + win(form));
    settle(60);
  }
  void TearDown() override {
    if (form) {
      fl_hide_form(form);
      fl_free_form(form);
    }
  }
  std::string text() { return take(fl_get_textedit(ed, nullptr)); }
  std::pair<int, int> cursor() {
    int c = -1, l = -1;
    fl_get_textedit_cursorpos(ed, &c, &l, nullptr);
    return {l, c};
  }
  // The column counts display cells, unlike the byte offset that cursor() returns, and a wide
  // character takes two of them.
  void click_at(int line, int col) { click(form, cell_x(ed, col), cell_y(ed, line)); }
};

TEST_F(Utf8Edit, TypedCharactersKeepTheirUtf8Bytes) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"Czech, with capitals", "P\xc5\x99\xc3\xadli\xc5\xa1 \xc5\xbelu\xc5\xa5ou\xc4\x8dk\xc3\xbd "
                               "k\xc5\xaf\xc5\x88 \xc4\x8c\xc5\x98"},
      {"Cyrillic", "\xd0\xa1\xd1\x8a\xd0\xb5\xd1\x88\xd1\x8c \xd0\xb6\xd0\xb5"},
      {"Greek", "\xce\x9a\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1"},
      {"Chinese (three bytes each)", "\xe4\xb8\xad\xe6\x96\x87 ok"},
      {"Latin-1 letters and the euro sign", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac"},
  };
  for (const auto& [why, s] : cases) {
    fl_clear_textedit(ed);
    click_at(0, 0);
    type_beside(s);
    EXPECT_EQ(text(), s) << why;
    // The column is the length in bytes, not in letters: two Chinese characters, a blank and "ok"
    // end at 3 + 3 + 1 + 2 = 9.
    EXPECT_EQ(cursor(), (std::pair{0, static_cast<int>(s.size())})) << why << ": after the last byte";
  }
}

TEST_F(Utf8Edit, DeadKeysAndComposeSequencesGiveOneCharacter) {
  click_at(0, 0);
  key_beside("dead_acute e dead_caron c Multi_key o slash Multi_key equal e a");
  EXPECT_EQ(text(), "\xc3\xa9\xc4\x8d\xc3\xb8\xe2\x82\xac" "a");
  // The three accented or slashed letters take two bytes each, the euro sign three and the "a"
  // one, which makes 10.
  EXPECT_EQ(cursor(), (std::pair{0, 10}));
}

// Keys pressed on a fixed text, each row starting where the one before ended.
struct move_row {
  const char* keys;
  std::pair<int, int> cursor;  // line, byte offset
  const char* text;            // nullptr: unchanged
  const char* why;
};

TEST_F(Utf8Edit, CursorAndDeletionWorkOnCharacters) {
  // "čaj" / "中文ab" / "e" + combining acute + "x" / "žena muž"
  const std::string start =
      "\xc4\x8d" "aj\n\xe4\xb8\xad\xe6\x96\x87" "ab\ne\xcc\x81x\n\xc5\xbe" "ena mu\xc5\xbe";
  fl_set_textedit(ed, start.c_str(), -1);
  click_at(0, 0);
  // Left and Right step by character, a combining mark included, while Up and Down keep a display
  // column and turn it into a byte offset on the new line. Column 2 is byte 3 in both of the first
  // two lines: after a two-byte letter and "a" in one, after one wide character in the other.
  const move_row rows[] = {
      {"End", {0, 4}, nullptr, "the end of \"čaj\" is byte 4"},
      {"Left Left", {0, 2}, nullptr, "back over j and a"},
      {"Left", {0, 0}, nullptr, "č is one step"},
      {"Right", {0, 2}, nullptr, "and one step forward"},
      {"Down", {1, 0}, nullptr, "column 1 falls inside 中: the cursor goes before it"},
      {"Right", {1, 3}, nullptr, "中 is one step of three bytes"},
      {"Up", {0, 3}, nullptr, "column 2 of \"čaj\" is the j"},
      {"Down Down", {2, 4}, nullptr, "column 2 is past the end of \"éx\""},
      {"Left", {2, 3}, nullptr, "the combining mark takes no column: before x"},
      {"Left", {2, 0}, nullptr, "e with its mark is one step"},
      {"Delete", {2, 0}, "\xc4\x8d" "aj\n\xe4\xb8\xad\xe6\x96\x87" "ab\nx\n\xc5\xbe" "ena mu\xc5\xbe",
       "Delete takes the letter with its mark"},
      {"Down End BackSpace", {3, 8}, "\xc4\x8d" "aj\n\xe4\xb8\xad\xe6\x96\x87" "ab\nx\n\xc5\xbe" "ena mu",
       "BackSpace takes the whole ž"},
      {"shift+Left", {3, 6}, nullptr, "a word left: the start of \"mu\""},
      {"shift+Left", {3, 0}, nullptr, "and the start of \"žena\""},
      {"Right BackSpace", {3, 0}, "\xc4\x8d" "aj\n\xe4\xb8\xad\xe6\x96\x87" "ab\nx\nena mu",
       "BackSpace after ž at the start of the line"},
      {"Up Up End BackSpace", {1, 7}, "\xc4\x8d" "aj\n\xe4\xb8\xad\xe6\x96\x87" "a\nx\nena mu",
       "an ASCII byte after wide characters"},
      {"BackSpace BackSpace", {1, 3}, "\xc4\x8d" "aj\n\xe4\xb8\xad\nx\nena mu", "a wide character"},
  };
  std::string expect = start;
  for (const auto& r : rows) {
    key_beside(r.keys);
    // Rows that only move the cursor leave the expected text as it was, so an unwanted change in
    // one of them shows at once.
    if (r.text) expect = r.text;
    EXPECT_EQ(cursor(), r.cursor) << r.keys << ": " << r.why;
    EXPECT_EQ(text(), expect) << r.keys << ": " << r.why;
  }
}

TEST_F(Utf8Edit, TypingPastTheWrapColumnMovesTheWholeWord) {
  fl_set_textedit_wrap(ed, -10, 0);
  click_at(0, 0);
  // The wide characters and the blank take 5 columns and the word 9, together 14, more than the 10
  // allowed. Alone the word fits, though it has 13 bytes, so the width must be counted in columns.
  type_beside("\xe4\xb8\xad\xe6\x96\x87 \xc5\xbelu\xc5\xa5ou\xc4\x8dk\xc3\xbd");
  // Ten columns: the Czech word goes to the next line, whole, and the cursor with it.
  EXPECT_EQ(text(), "\xe4\xb8\xad\xe6\x96\x87\n\xc5\xbelu\xc5\xa5ou\xc4\x8dk\xc3\xbd");
  EXPECT_EQ(cursor(), (std::pair{1, 13})) << "after the thirteen bytes of the word";
}

TEST_F(Utf8Edit, OtherClientsReadTheSelectionAsUtf8OrAsLatin1) {
  fl_set_textedit(ed, "[\xc4\x8d" "aj caf\xc3\xa9 \xe4\xb8\xad]", -1);
  // From after "[" to before "]": "čaj café 中", 中 taking columns 10 and 11.
  drag(form, cell_x(ed, 1), cell_y(ed, 0), cell_x(ed, 12), cell_y(ed, 0));
  ASSERT_EQ(take(fl_get_textedit_seltext(ed)), "\xc4\x8d" "aj caf\xc3\xa9 \xe4\xb8\xad");
  struct row {
    const char* target;
    std::string out;
  } rows[] = {
      {"UTF8_STRING", "\xc4\x8d" "aj caf\xc3\xa9 \xe4\xb8\xad"},
      {"TEXT", "\xc4\x8d" "aj caf\xc3\xa9 \xe4\xb8\xad"},
      {"STRING", "?aj caf\xe9 ?"},  // Latin-1: what it cannot hold becomes '?'
  };
  for (const auto& r : rows) {
    int st = -1;
    // The editor itself must answer xclip's request, so the program has to keep handling events
    // while the command runs. Each target gives the same selection in its own encoding; for STRING
    // the two characters outside Latin-1 become one question mark each.
    EXPECT_EQ(run_beside(std::string("xclip -o -selection primary -t ") + r.target, &st), r.out)
        << r.target;
    EXPECT_EQ(st, 0) << r.target;
  }
  // TARGETS asks the owner which forms it can deliver instead of asking for the text.
  int st = -1;
  std::string targets = run_beside("xclip -o -selection primary -t TARGETS", &st);
  for (const char* t : {"UTF8_STRING", "STRING", "TEXT", "TARGETS"})
    EXPECT_NE(targets.find(t), std::string::npos) << t << " is offered: " << targets;
  EXPECT_NE(run_beside("xclip -o -selection primary -t image/png", &st), "x");
  EXPECT_NE(st, 0) << "a target we do not have is refused";
}

// Another client owns the primary selection with only the given target; a middle click pastes.
std::string paste_from_client(Utf8Edit& t, const std::string& bytes, const char* target) {
  fl_set_textedit(t.ed, "<>", -1);
  Window before = XGetSelectionOwner(fl_display, XA_PRIMARY);
  qu::test::temp_dir dir;
  // The bytes go through a file, so the shell never has to quote text that may not be valid UTF-8.
  std::string f = dir.write("sel", bytes);
  qu::test::run_command("xclip -i -selection primary -t " + std::string(target) + " -l 1 " + f +
                        " >/dev/null 2>&1 &");
  // xclip needs time to take the selection, and a paste before that would still be answered by the
  // former owner.
  pump_until([&] {
    Window w = XGetSelectionOwner(fl_display, XA_PRIMARY);
    return w != None && w != before;
  });
  // The left click sets the focus and puts the cursor between the brackets, and the middle click
  // below pastes at that spot.
  t.click_at(0, 1);
  click(t.form, cell_x(t.ed, 1), cell_y(t.ed, 0), 2);
  pump_until([&] { return t.text() != "<>"; });
  return t.text();
}

TEST_F(Utf8Edit, PastingFromAnotherClientKeepsUtf8AndConvertsLatin1) {
  EXPECT_EQ(paste_from_client(*this, "\xc4\x8c" "aj \xd0\x96 \xe4\xb8\xad\xe6\x96\x87", "UTF8_STRING"),
            "<\xc4\x8c" "aj \xd0\x96 \xe4\xb8\xad\xe6\x96\x87>");
  // The opening bracket is one byte and the pasted text 14: two letters of two bytes, two
  // characters of three and four ASCII bytes.
  EXPECT_EQ(cursor(), (std::pair{0, 15})) << "the cursor goes after the pasted text";
  EXPECT_EQ(paste_from_client(*this, "caf\xe9", "STRING"), "<caf\xc3\xa9>")
      << "a client that offers only STRING gives Latin-1, which is kept as UTF-8";
}

int field_calls = 0;
int field_returns = 0;
// The same callback reports changes and Return, so the last X event is looked at to tell them
// apart. Index 0 asks for the key without modifiers, and the cast is there because the Xlib call
// takes a pointer that is not const.
void field_cb(FL_OBJECT*, long) {
  ++field_calls;
  const XEvent* ev = fl_last_event();
  if (ev && ev->type == KeyPress &&
      XLookupKeysym(const_cast<XKeyEvent*>(&ev->xkey), 0) == XK_Return)
    ++field_returns;
}

TEST(Utf8Field, OneLineFieldTakesAnyCharacterAndReportsChangesAndReturn) {
  ASSERT_TRUE(qu::test::init_toolkit());
  FL_FORM* form = fl_bgn_form(FL_UP_BOX, 320, 80);
  FL_OBJECT* f = fl_add_textedit_field(80, 10, 220, 24, "Subject:");
  FL_OBJECT* g = fl_add_textedit_field(80, 44, 220, 24, "Other:");
  fl_set_object_callback(f, field_cb, 0);
  fl_end_form();
  fl_show_form(form, FL_PLACE_CENTER, FL_FULLBORDER, "Field test");
  settle(150);
  xdo("windowfocus --sync " + win(form));
  // The counters are global because the callback is a plain function. They are set to 0 once the
  // window is up, so only the input below counts.
  field_calls = field_returns = 0;
  click(form, 100, 22);
  type_beside("\xc4\x8c" "aj \xe4\xb8\xad");
  EXPECT_STREQ(fl_get_textedit_field(f), "\xc4\x8c" "aj \xe4\xb8\xad");
  // Five characters make eight bytes, but the callback comes once for a character and not once for
  // a byte.
  EXPECT_EQ(field_calls, 5) << "each typed character is a change";
  key_beside("BackSpace Return");
  EXPECT_STREQ(fl_get_textedit_field(f), "\xc4\x8c" "aj ") << "Return inserts nothing";
  EXPECT_EQ(fl_get_textedit_maxline(f), 1);
  EXPECT_EQ(field_returns, 1);
  // BackSpace is the sixth call as a change, and Return the seventh although it changes nothing.
  EXPECT_EQ(field_calls, 7);
  key_beside("Tab");
  type_beside("x");
  EXPECT_STREQ(fl_get_textedit_field(g), "x") << "Tab moved the focus to the next field";
  // A field holds one line, so a line break in the text it is given turns into a blank.
  fl_set_textedit_field(f, "two\nlines");
  EXPECT_STREQ(fl_get_textedit_field(f), "two lines");
  fl_hide_form(form);
  fl_free_form(form);
}

}  // namespace
