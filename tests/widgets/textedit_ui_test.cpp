// The text edit object in a real window under Xvfb, driven by xdotool.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "edit_ui_helpers.h"
#include "support/capture_sink.h"
#include "support/gui/beside.h"
#include "widgets/fl_edit.h"
#include "widgets/fl_scrollbar.h"

namespace {

using namespace edit_test;

// Drives a text edit object with X key and pointer events and compares its text, cursor,
// selection, scrollbars and pixels with fixed expectations. The fixture builds a new form with two
// editors for each of its tests and resets the key bindings before and after. A test sets its text
// first and then clicks, since positions are given as line and column and turned into pixels from
// the object. Results that depend on the server or another client are awaited by pumping events
// until a condition holds. The keymap test at the end opens no window and works on the shared key
// table alone.
struct EditWindow : ::testing::Test {
  FL_FORM* form = nullptr;
  FL_OBJECT* ed = nullptr;
  FL_OBJECT* other = nullptr;  // a second editor in the same form

  void SetUp() override {
    ASSERT_TRUE(qu::test::init_toolkit());
    // The bindings belong to the whole program, as the call takes no object. Null restores the
    // defaults, so keys remapped by one test do not reach the next.
    fl_textedit_set_keymap(nullptr);
    form = fl_bgn_form(FL_UP_BOX, 520, 420);
    ed = fl_add_textedit(0, 10, 10, 400, 200, "");
    fl_set_object_resize(ed, FL_RESIZE_ALL);
    // Tying both corners to the window's corners makes the object grow with the window, which the
    // resizing test depends on.
    fl_set_object_gravity(ed, FL_NorthWest, FL_SouthEast);
    other = fl_add_textedit(0, 10, 230, 400, 120, "");
    fl_end_form();
    fl_show_form(form, FL_PLACE_CENTER, FL_FULLBORDER, "Edit test");
    settle(150);
  }
  void TearDown() override {
    // The form is still null when SetUp stopped at its assertion, and TearDown runs even then.
    if (form) {
      fl_hide_form(form);
      fl_free_form(form);
    }
    fl_textedit_set_keymap(nullptr);
  }
  // Reading the whole text also clears the changed mark, so a test that checks the mark for an
  // edit must do so before calling this.
  std::string text(FL_OBJECT* o = nullptr) { return take(fl_get_textedit(o ? o : ed, nullptr)); }
  void click_at(FL_OBJECT* o, int line, int col, int button = 1) {
    click(form, cell_x(o, col), cell_y(o, line), button);
  }
  // Returns line first and column second, the reverse of the order the toolkit call fills them in.
  // Both start at -1, so values left unset cannot pass for a real position.
  std::pair<int, int> cursor() {
    int c = -1, l = -1;
    fl_get_textedit_cursorpos(ed, &c, &l, nullptr);
    return {l, c};
  }
};

TEST_F(EditWindow, TypingInsertsTextAndReturnSplits) {
  click_at(ed, 0, 0);
  type("hello world");
  key("Return");
  type("second");
  EXPECT_EQ(text(), "hello world\nsecond");
  EXPECT_EQ(cursor(), (std::pair{1, 6}));
  EXPECT_EQ(fl_get_textedit_bufchanged(ed), 0) << "reading the whole text clears the changed mark";
}

// Each step starts where the one before ended, so the order of the rows matters. Vertical moves
// remember the wanted column: from column 5 of "defgh", Up stops at 3, the end of "abc", and Down
// returns to 5. Ctrl+Home and Ctrl+End go to the first and the last line, both at column 0.
TEST_F(EditWindow, CursorKeysMoveAndEdit) {
  fl_set_textedit(ed, "abc\ndefgh\nij", -1);
  click_at(ed, 0, 1);
  struct Step {
    const char* keys;
    std::pair<int, int> want;  // line, column
  } steps[] = {
      {"Down", {1, 1}},  {"End", {1, 5}},       {"Up", {0, 3}},    {"Down", {1, 5}},
      {"Down", {2, 2}},  {"ctrl+a", {2, 0}},    {"Left", {1, 5}},  {"Right", {2, 0}},
      {"ctrl+Home", {0, 0}}, {"ctrl+End", {2, 0}}, {"ctrl+e", {2, 2}}, {"Home", {2, 0}},
  };
  for (auto& s : steps) {
    key(s.keys);
    EXPECT_EQ(cursor(), s.want) << s.keys;
  }
}

TEST_F(EditWindow, BackspaceAndDeleteJoinLines) {
  fl_set_textedit(ed, "l0\nl1\nl2\nl3\nline4\nl5", -1);
  click_at(ed, 0, 0);
  key("BackSpace");
  EXPECT_EQ(text(), "l0\nl1\nl2\nl3\nline4\nl5") << "nothing before the first column of the first line";
  click_at(ed, 5, 0);
  key("BackSpace");
  EXPECT_EQ(text(), "l0\nl1\nl2\nl3\nline4l5");
  EXPECT_EQ(cursor(), (std::pair{4, 5})) << "at the old end of line 4";
  key("Delete");
  EXPECT_EQ(text(), "l0\nl1\nl2\nl3\nline45");
  key("Home Delete");
  EXPECT_EQ(fl_get_textedit_line(ed, 4), std::string("ine45"));
}

TEST_F(EditWindow, KillLineKeepsTheTextBeforeTheCursor) {
  fl_set_textedit(ed, "keep this|drop\nnext", -1);
  // Column 9 is the bar, just after the nine characters of "keep this". The cursor stays there
  // through both Ctrl+K presses, so the second one finds it at the end of the line.
  click_at(ed, 0, 9);
  key("ctrl+k");
  EXPECT_EQ(text(), "keep this\nnext");
  key("ctrl+k");
  EXPECT_EQ(text(), "keep thisnext") << "at the end of a line the line break goes, not the line";
  key("ctrl+u");
  EXPECT_EQ(text(), "");
}

// Moving right by a word stops at the start of the next word and skips all blanks between: "two"
// starts at column 4 and "three" at 9, after two blanks. Deleting backwards takes only "three" and
// leaves both blanks, while deleting forwards from "one" takes the blank after it too.
TEST_F(EditWindow, WordKeys) {
  fl_set_textedit(ed, "one two  three", -1);
  click_at(ed, 0, 0);
  key("shift+Right");
  EXPECT_EQ(cursor(), (std::pair{0, 4}));
  key("shift+Right");
  EXPECT_EQ(cursor(), (std::pair{0, 9}));
  key("shift+Left");
  EXPECT_EQ(cursor(), (std::pair{0, 4}));
  key("End ctrl+w");
  EXPECT_EQ(text(), "one two  ");
  key("Home shift+Delete");
  EXPECT_EQ(text(), "two  ");
  fl_set_textedit(ed, "solo\nnext", -1);
  click_at(ed, 0, 4);
  key("ctrl+w");
  EXPECT_EQ(text(), "\nnext") << "deleting the only word keeps its line";
}

TEST_F(EditWindow, OffsetsAndPositionsRoundTrip) {
  fl_set_textedit(ed, "ab\n\ncdef\ng", -1);
  struct Case {
    int offset, line, col;
  } cases[] = {{0, 0, 0}, {2, 0, 2}, {3, 1, 0}, {4, 2, 0}, {7, 2, 3}, {9, 3, 0}, {10, 3, 1}};
  for (auto& c : cases) {
    int col = -1, line = -1, off = -1;
    fl_calc_cursorpos(ed, c.offset, &col, &line);
    EXPECT_EQ(std::pair(line, col), std::pair(c.line, c.col)) << "offset " << c.offset;
    // The place is given as an offset, with line and column 0, and must read back as the same
    // offset, also on the empty line and at the end of the text.
    fl_set_textedit_cursorpos(ed, 0, 0, c.offset, 0);
    fl_get_textedit_cursorpos(ed, &col, &line, &off);
    EXPECT_EQ(off, c.offset);
  }
}

TEST_F(EditWindow, RemappedKeysTakeEffectAtOnce) {
  fl_set_textedit(ed, "abcdef", -1);
  click_at(ed, 0, 4);
  // A control key is its letter minus 64 with the control flag, so Ctrl+B is 2 with the flag. The
  // slots filled with -1 hold no key. Setting a function's keys replaces its old ones, which is
  // why Ctrl+A stops working.
  int keys[4] = {TE_KEY_CONTROL | ('B' - 64), -1, -1, -1};
  ASSERT_EQ(fl_textedit_set_key(TE_BOL, keys), 0);
  key("ctrl+a");
  EXPECT_EQ(cursor(), (std::pair{0, 4})) << "Ctrl+A no longer moves";
  EXPECT_EQ(text(), "abcdef") << "and inserts nothing";
  key("ctrl+b");
  EXPECT_EQ(cursor(), (std::pair{0, 0}));
}

TEST_F(EditWindow, KeyCallbackCanTakeKeys) {
  // The callback is a lambda without captures, as it must convert to a plain function pointer, so
  // it can reach only static data. Static data outlives a run of the test and is cleared first.
  static std::vector<int> seen;
  seen.clear();
  fl_textedit_set_callback(
      ed,
      [](FL_OBJECT*, const char*, int key, int, int) -> int {
        seen.push_back(key);
        // A non-zero return means the callback has dealt with the key and the editor must not
        // insert it. The x is therefore seen but missing from the text.
        return key == 'x';
      },
      FL_TEXTEDIT_KEY_CB);
  click_at(ed, 0, 0);
  type("axb");
  EXPECT_EQ(text(), "ab");
  EXPECT_EQ(seen, (std::vector<int>{'a', 'x', 'b'}));
}

// "the quick brown fox" is 19 columns wide, and "jumps" would pass column 20. The blank before the
// word gives way to the line break, and the cursor stays behind the last typed letter, at column 5
// of the new line.
TEST_F(EditWindow, WordWrapMovesTheWordAndTheCursor) {
  fl_set_textedit_wrap(ed, -20, 0);
  click_at(ed, 0, 0);
  type("the quick brown fox jumps");
  EXPECT_EQ(text(), "the quick brown fox\njumps");
  EXPECT_EQ(cursor(), (std::pair{1, 5}));
}

TEST_F(EditWindow, MouseDragSelectsAndTypingReplaces) {
  fl_set_textedit(ed, "aaaa\nbbbb\ncccc\ndddd", -1);
  drag(form, cell_x(ed, 1), cell_y(ed, 0), cell_x(ed, 3), cell_y(ed, 2));
  EXPECT_EQ(take(fl_get_textedit_seltext(ed)), "aaa\nbbbb\nccc");
  EXPECT_TRUE(fl_isselected_textedit_line(ed, 1));
  EXPECT_FALSE(fl_isselected_textedit_line(ed, 3));
  type("X");
  // The expected text keeps the rest of the last selected line, "c", on a line of its own instead
  // of joining it to "aX".
  EXPECT_EQ(text(), "aX\nc\ndddd");
  EXPECT_FALSE(fl_get_textedit_selection(ed, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(EditWindow, DraggingBackwardsSelectsFromThePressPoint) {
  fl_set_textedit(ed, "0123456789", -1);
  // The selection covers columns 2 to 6: the character under the release point belongs to it, the
  // one under the press point at column 7 does not.
  drag(form, cell_x(ed, 7), cell_y(ed, 0), cell_x(ed, 2), cell_y(ed, 0));
  EXPECT_EQ(take(fl_get_textedit_seltext(ed)), "23456");
}

TEST_F(EditWindow, DoubleClickSelectsAWordTripleClickTheLine) {
  static std::string word;
  fl_textedit_set_callback(
      ed,
      [](FL_OBJECT*, const char* w, int, int, int) -> int {
        word = w ? w : "";
        return 0;
      },
      FL_TEXTEDIT_DBLCLICK_CB);
  fl_set_textedit(ed, "alpha bravo charlie", -1);
  // Column 8 lies inside "bravo", which covers columns 6 to 10.
  const std::string at = " " + std::to_string(cell_x(ed, 8)) + " " + std::to_string(cell_y(ed, 0));
  // Both clicks go out in one command, 50 ms apart, so that the time to start a second command
  // cannot split the double click.
  xdo("mousemove --window " + win(form) + at + " click --repeat 2 --delay 50 1");
  settle();
  EXPECT_EQ(take(fl_get_textedit_seltext(ed)), "bravo");
  EXPECT_EQ(word, "bravo");
  // The pause keeps the next clicks from being counted together with the double click before them.
  // The pointer has not moved, so the triple click needs no new position.
  settle(400);
  xdo("click --repeat 3 --delay 50 1");
  settle();
  // A line selection ends with a line break even on the last line, where the text itself has none.
  EXPECT_EQ(take(fl_get_textedit_seltext(ed)), "alpha bravo charlie\n");
}

TEST_F(EditWindow, CopyAndPasteBetweenTwoObjects) {
  fl_set_textedit(ed, "copy me please", -1);
  fl_set_textedit(other, "into here", -1);
  drag(form, cell_x(ed, 5), cell_y(ed, 0), cell_x(ed, 7), cell_y(ed, 0));
  ASSERT_EQ(take(fl_get_textedit_seltext(ed)), "me");
  click_at(other, 0, 4);  // focus moves to the other object; the copied text stays on offer
  // The middle button pastes at the clicked place, column 4, and leaves the cursor after the
  // pasted "me" at column 6, where the Paste key then inserts it again.
  click_at(other, 0, 4, 2);
  EXPECT_EQ(text(other), "intome here");
  EXPECT_EQ(text(), "copy me please") << "the source is untouched";
  key("ctrl+t");
  EXPECT_EQ(text(other), "intomeme here") << "the Paste key does the same";
}

TEST_F(EditWindow, PasteFromAnotherWindowOfTheProgram) {
  FL_FORM* f2 = fl_bgn_form(FL_UP_BOX, 300, 100);
  FL_OBJECT* ed2 = fl_add_textedit(0, 10, 10, 280, 80, "");
  fl_end_form();
  fl_show_form(f2, FL_PLACE_POSITION, FL_FULLBORDER, "Second window");
  settle(150);
  fl_set_textedit(ed, "from the first window", -1);
  drag(form, cell_x(ed, 0), cell_y(ed, 0), cell_x(ed, 4), cell_y(ed, 0));
  // The first click puts the focus and the cursor in the second window, the middle click pastes
  // there.
  xdo("mousemove --window " + win(f2) + " " + std::to_string(cell_x(ed2, 0)) + " " +
      std::to_string(cell_y(ed2, 0)) + " click 1 click 2");
  // The second editor starts empty, so a line count above 0 shows that the paste has arrived.
  pump_until([&] { return fl_get_textedit_maxline(ed2) > 0; });
  EXPECT_EQ(take(fl_get_textedit(ed2, nullptr)), "from");
  fl_hide_form(f2);
  fl_free_form(f2);
}

TEST_F(EditWindow, PasteFromAnotherClient) {
  fl_set_textedit(ed, "[]", -1);
  // The owner before xclip starts is noted, so that the wait below can tell the new owner from an
  // old one. Pasting too early would ask the wrong owner.
  Window before = XGetSelectionOwner(fl_display, XA_PRIMARY);
  // xclip runs in the background so that the test can go on handling events while xclip owns the
  // selection. With "-l 1" it ends after serving one request.
  qu::test::run_command("printf 'from outside' | xclip -i -selection primary -t STRING -l 1 >/dev/null 2>&1 &");
  pump_until([&] {
    Window w = XGetSelectionOwner(fl_display, XA_PRIMARY);
    return w != None && w != before;
  });
  click_at(ed, 0, 1);
  click_at(ed, 0, 1, 2);
  // The other client's answer comes as a later event, so the text is polled until it differs from
  // the starting "[]".
  pump_until([&] { return text() != "[]"; });
  EXPECT_EQ(text(), "[from outside]");
}

TEST_F(EditWindow, AnotherClientTakingTheSelectionDropsOurs) {
  fl_set_textedit(ed, "mine", -1);
  drag(form, cell_x(ed, 0), cell_y(ed, 0), cell_x(ed, 4), cell_y(ed, 0));
  ASSERT_TRUE(fl_get_textedit_selection(ed, nullptr, nullptr, nullptr, nullptr));
  qu::test::run_command("printf 'theirs' | xclip -i -selection primary -t STRING -l 1 >/dev/null 2>&1 &");
  // The loss of the selection is reported by an X event, so the highlight goes only once events
  // are pumped.
  pump_until([&] { return !fl_get_textedit_selection(ed, nullptr, nullptr, nullptr, nullptr); });
  EXPECT_FALSE(fl_get_textedit_selection(ed, nullptr, nullptr, nullptr, nullptr));
  click_at(other, 0, 0);
  click_at(other, 0, 0, 2);
  pump_until([&] { return fl_get_textedit_maxline(other) > 0; });
  EXPECT_EQ(text(other), "theirs");
}

TEST_F(EditWindow, ReadOnlyRefusesEditsButScrollsAndSearches) {
  qu::test::capture_sink sink;
  std::string many;
  for (int i = 0; i < 60; ++i) many += "line " + std::to_string(i) + "\n";
  fl_set_textedit(ed, many.c_str(), -1);
  fl_textedit_readonly(ed, 1);
  click_at(ed, 0, 0);
  type("zz");
  key("Return BackSpace Delete ctrl+k ctrl+y ctrl+z");
  click_at(ed, 0, 0, 2);
  // The text was set with a line break at its end, but reading it back leaves out the last one,
  // hence one character less.
  EXPECT_EQ(text(), many.substr(0, many.size() - 1));
  key("Down Down");
  EXPECT_EQ(fl_get_textedit_topline(ed), 2) << "Up and Down scroll a viewer";
  key("Up");
  EXPECT_EQ(fl_get_textedit_topline(ed), 1);
  key("ctrl+g");
  EXPECT_TRUE(sink.has(MSG_WARN, "No previous search pattern"));
  // The call returns the setting that was in force before, here 1 for read-only.
  EXPECT_EQ(fl_textedit_readonly(ed, 0), 1);
  type("q");
  EXPECT_EQ(fl_get_textedit_line(ed, 1), std::string("qline 1"));
}

TEST_F(EditWindow, PageKeysMoveByAScreen) {
  std::string many;
  for (int i = 0; i < 100; ++i) many += "row " + std::to_string(i) + "\n";
  fl_set_textedit(ed, many.c_str(), -1);
  const int n = fl_get_textedit_screenlines(ed);
  click_at(ed, 0, 0);
  key("Next");
  EXPECT_EQ(cursor().first, n);
  EXPECT_EQ(fl_get_textedit_topline(ed), n);
  key("ctrl+End");
  const int last = fl_get_textedit_maxline(ed) - 1;
  EXPECT_EQ(cursor().first, last);
  const int top = fl_get_textedit_topline(ed);
  EXPECT_EQ(top, last + 1 - n);
  key("Prior");
  EXPECT_EQ(cursor().first, last - n);
  EXPECT_EQ(fl_get_textedit_topline(ed), last - n) << "the view follows only as far as needed";
  key("Prior");
  EXPECT_EQ(cursor().first, last - 2 * n);
  EXPECT_EQ(fl_get_textedit_topline(ed), last - 2 * n);
}

TEST_F(EditWindow, VerticalScrollbarPagesAndDragsTheView) {
  std::string many;
  for (int i = 0; i < 100; ++i) many += "row " + std::to_string(i) + "\n";
  fl_set_textedit(ed, many.c_str(), -1);
  settle();
  FL_OBJECT* vsb = fl_get_textedit_vscrollbar(ed);
  ASSERT_TRUE(vsb->visible);
  EXPECT_EQ(vsb->x + vsb->w, ed->x + ed->w) << "right of the text, inside the object";
  const int n = fl_get_textedit_screenlines(ed);
  EXPECT_EQ(static_cast<int>(fl_get_scrollbar_wsize(vsb)), n);
  int pos = 0;
  int knob = fl_get_scrollbar_knob(vsb, &pos);
  int bw = FL_abs(vsb->bw);
  // The knob's position counts from inside the border, so border, position and knob length add up
  // to its lower edge. The click lands 20 pixels below that, on the free part of the bar.
  click(form, vsb->x + 12, vsb->y + bw + pos + knob + 20);
  EXPECT_EQ(fl_get_textedit_topline(ed), n) << "a click below the knob pages down";
  EXPECT_EQ(cursor().first, n);
  // Paging has moved the knob, so its position is read again before the drag takes hold of its
  // middle. Pressing at the old place could hit the bar beside it.
  fl_get_scrollbar_knob(vsb, &pos);
  int centre = vsb->y + bw + pos + knob / 2;
  drag(form, vsb->x + 12, centre, vsb->x + 12, centre + 40);
  int top = fl_get_textedit_topline(ed);
  EXPECT_GT(top, n) << "dragging the knob follows";
  EXPECT_EQ(top, static_cast<int>(fl_get_scrollbar_val(vsb)));
  EXPECT_EQ(fl_get_textedit_line(ed, top), "row " + std::to_string(top));
  // Two pixels inside the border is above the knob, because paging and dragging have moved the
  // knob down.
  click(form, vsb->x + 12, vsb->y + bw + 2);
  EXPECT_EQ(fl_get_textedit_topline(ed), top - n) << "a click above the knob pages up";
}

TEST_F(EditWindow, HorizontalScrollbarAppearsForALongLine) {
  fl_set_textedit(ed, "short", -1);
  settle();
  FL_OBJECT* hsb = fl_get_textedit_hscrollbar(ed);
  EXPECT_FALSE(hsb->visible);
  const int lines = fl_get_textedit_screenlines(ed);
  fl_addto_textedit(ed, std::string(200, 'w').c_str());
  settle();
  EXPECT_TRUE(hsb->visible);
  EXPECT_EQ(hsb->y + hsb->h, ed->y + ed->h) << "the scrollbar takes the bottom of the object";
  const int ch = edit_font().height;
  // The 25 is the height taken by the scrollbar. With the object 200 pixels high, 175 less both
  // borders is left, and the division drops a line that fits only in part.
  EXPECT_EQ(fl_get_textedit_screenlines(ed), (ed->h - 25 - 2 * FL_abs(ed->bw)) / ch)
      << "the text area gives up the scrollbar's height";
  EXPECT_LE(fl_get_textedit_screenlines(ed), lines);
  int pos = 0;
  int knob = fl_get_scrollbar_knob(hsb, &pos);
  click(form, hsb->x + FL_abs(hsb->bw) + pos + knob + 10, hsb->y + 12);
  EXPECT_GT(fl_get_textedit_leftcol(ed), 0) << "a click right of the knob scrolls the text";
}

// The horizontal scrollbar spans the widest line, in display columns, after every kind of edit
// that makes a line wider or narrower (the widest is kept between edits, not measured per draw).
TEST_F(EditWindow, TheWidestLineStaysRightAfterEdits) {
  const std::string cjk = [] {
    std::string t;
    for (int i = 0; i < 70; ++i) t += "\xE4\xB8\xAD";  // 70 wide characters, 210 bytes
    return t;
  }();
  fl_set_textedit(ed, ("short\n" + std::string(100, 'w') + "\n" + std::string(60, 'm')).c_str(), -1);
  settle();
  FL_OBJECT* hsb = fl_get_textedit_hscrollbar(ed);
  EXPECT_EQ(fl_get_scrollbar_max(hsb), 100);
  // The steps build on each other. Widths start at 5, 100 and 60. Cutting the second to 30 leaves
  // 60; adding 50 to the third gives 110; deleting it leaves 30. Seventy wide characters make 140,
  // "abc" 143 and two BackSpaces 141. The break after the first wide character leaves 2 columns on
  // one line and 139 on the next.
  struct Step {
    const char* what;
    std::function<void()> edit;
    int widest;
  } steps[] = {
      {"the widest line made shorter", [&] { fl_replace_textedit_line(ed, 1, std::string(30, 'w').c_str()); }, 60},
      {"another line made longer", [&] { fl_append_to_textedit_line(ed, 2, std::string(50, 'x').c_str()); }, 110},
      {"the widest line deleted", [&] { fl_delete_textedit_line(ed, 2); }, 30},
      {"wide characters count two columns", [&] { fl_insert_textedit_line(ed, 0, cjk.c_str()); }, 140},
      {"typed at the end of the widest line",
       [&] {
         fl_set_textedit_cursorpos(ed, 70 * 3, 0, 0, 0);
         click_at(ed, 2, 0);
         key("Up Up End");
         type("abc");
       },
       143},
      {"Backspace", [&] { key("BackSpace BackSpace"); }, 141},
      {"a line break typed in the widest line", [&] { key("Home Right Return"); }, 139},
      {"a new text", [&] { fl_set_textedit(ed, "tiny", -1); }, 4},
  };
  for (auto& s : steps) {
    s.edit();
    settle(40);
    EXPECT_EQ(fl_get_scrollbar_max(hsb), s.widest) << s.what;
    // The bar must be shown exactly when the widest line exceeds the columns that fit in the view.
    EXPECT_EQ(hsb->visible != 0, s.widest > fl_get_scrollbar_wsize(hsb)) << s.what;
  }
}

// What an edit redraws by itself is what a whole redraw of the object shows: lines changed,
// moved or removed after a draw are drawn again, also when they were out of view.
TEST_F(EditWindow, EditedLinesAreRedrawnAsAWholeDrawShowsThem) {
  std::string many;
  for (int i = 0; i < 40; ++i) many += "line " + std::to_string(i) + " of the text\n";
  fl_set_textedit(ed, many.c_str(), -1);
  settle();
  // The rows run in order on one text. The split, join and shortening rows use the cursor position
  // left by the typing row before them.
  struct Step {
    const char* what;
    std::function<void()> edit;
  } steps[] = {
      {"a line replaced", [&] { fl_replace_textedit_line(ed, 1, "replaced, and longer than it was"); }},
      {"a line made longer", [&] { fl_append_to_textedit_line(ed, 3, " with more"); }},
      {"a line inserted", [&] { fl_insert_textedit_line(ed, 2, "inserted"); }},
      {"a line deleted", [&] { fl_delete_textedit_line(ed, 0); }},
      {"a line out of view changed, then scrolled into view",
       [&] {
         fl_set_textedit_topline(ed, 20);
         fl_replace_textedit_line(ed, 5, "changed while out of view");
         fl_set_textedit_topline(ed, 0);
       }},
      {"typed into a line", [&] { click_at(ed, 4, 2); type("typed"); }},
      {"a line split", [&] { key("Return"); }},
      {"two lines joined", [&] { key("BackSpace BackSpace"); }},
      {"a line made shorter", [&] { key("ctrl+k"); }},
  };
  for (auto& s : steps) {
    s.edit();
    settle(40);
    // The pixels are taken before the full redraw, since that would paint over anything the edit
    // had failed to update.
    std::vector<unsigned long> drawn = text_pixels(ed);
    fl_redraw_object(ed);
    EXPECT_EQ(drawn, text_pixels(ed)) << s.what;
  }
}

// Text colours come from the toolkit's colour map at every draw: a colour changed in the map
// shows at the next draw.
TEST_F(EditWindow, TextTakesAColourChangedInTheMap) {
  fl_set_textedit(ed, "WWWWWWWWWWWWWWWW\nMMMMMMMMMMMMMMMM", -1);
  const Visual* v = fl_state[fl_vmode].xvinfo->visual;
  // Only on a TrueColor visual does a pixel hold its red, green and blue directly. On a palette
  // visual it would be an index, and the masks below would mean nothing.
  ASSERT_EQ(v->c_class, TrueColor);
  // Moves a colour channel down to bit 0 and scales it to 0 to 255, whatever its width. With the
  // mask 0xF800, a channel value of 16 out of 31 becomes 16 * 255 / 31 = 131.
  auto part = [](unsigned long px, unsigned long mask) {
    while (mask && !(mask & 1)) mask >>= 1, px >>= 1;
    return static_cast<int>((px & mask) * 255 / mask);
  };
  auto count = [&](int want_r, int want_b) {
    int n = 0;
    for (unsigned long px : text_pixels(ed)) {
      int r = part(px, v->red_mask), g = part(px, v->green_mask), b = part(px, v->blue_mask);
      // The margin of 40 leaves out edge pixels blended strongly with the white background. The
      // wide letters W and M leave enough solid pixels to count.
      if (std::abs(r - want_r) < 40 && g < 40 && std::abs(b - want_b) < 40) ++n;
    }
    return n;
  };
  fl_mapcolor(FL_FREE_COL1, 255, 0, 0);
  // The editor is given the number of a colour map entry, not a fixed red, so remapping the entry
  // later can change the text.
  fl_set_textedit_color(ed, FL_WHITE, FL_FREE_COL1, FL_YELLOW, 1);
  settle(40);
  EXPECT_GT(count(255, 0), 50) << "red text";
  fl_mapcolor(FL_FREE_COL1, 0, 0, 255);
  fl_redraw_object(ed);
  EXPECT_EQ(count(255, 0), 0) << "no red left";
  EXPECT_GT(count(0, 255), 50) << "blue text";
}

TEST_F(EditWindow, ResizingTheWindowReplacesTheScrollbars) {
  std::string many;
  for (int i = 0; i < 100; ++i) many += "row " + std::to_string(i) + "\n";
  fl_set_textedit(ed, many.c_str(), -1);
  settle();
  FL_OBJECT* vsb = fl_get_textedit_vscrollbar(ed);
  const int lines = fl_get_textedit_screenlines(ed);
  xdo("windowsize --sync " + win(form) + " 720 620");
  // The server has the new size before the form does, so events are pumped until the form's own
  // width has followed.
  pump_until([&] { return form->w == 720; });
  settle(200);
  EXPECT_EQ(ed->w, 400 + 200) << "the object keeps its distance to the window's edges";
  EXPECT_GT(fl_get_textedit_screenlines(ed), lines);
  EXPECT_EQ(vsb->x + vsb->w, ed->x + ed->w) << "the scrollbar follows the right edge";
  // At 520 pixels wide the object ended at 410, 110 short of the window's edge, and that gap must
  // be the same at 720.
  EXPECT_NEAR(vsb->x + vsb->w, 720 - 110, 2) << "object and scrollbar keep their distance to the right edge";
  EXPECT_EQ(vsb->h, ed->h);
  EXPECT_EQ(static_cast<int>(fl_get_scrollbar_wsize(vsb)), fl_get_textedit_screenlines(ed));
}

TEST_F(EditWindow, FindSelectsTheMatchAndFindAgainMovesOn) {
  qu::test::capture_sink sink;
  fl_set_textedit(ed, "needle one\nhay\nhay needle two", -1);
  click_at(ed, 0, 0);
  // The search question is a box of its own, with its own loop: it is answered once it has
  // the keyboard.
  auto box = [] { return qu::test::shown_form("Input"); };
  // Return may be sent only when the whole word is in the field. Sent earlier, it would start a
  // search for part of the word.
  auto typed = [box] {
    FL_OBJECT* in = qu::test::first_object(box(), FL_INPUT);
    return in && std::string(fl_get_input(in)) == "needle";
  };
  // Ctrl+F does not return to the test until the box is answered, so the answers are supplied
  // beside it. Each entry has a name, a condition to wait for and the input to send then.
  ASSERT_EQ(qu::test::run_beside({{"typing into the search box", [box] { return qu::test::keys_go_to(box()); },
                                   [] { return std::string("type needle"); }},
                                  {"Return in the search box", typed, [] { return std::string("key Return"); }}},
                                 [box] { return !box(); }, 10000, [] { key("ctrl+f"); }),
            "");
  pump_until([&] { return fl_get_textedit_selection(ed, nullptr, nullptr, nullptr, nullptr) == 1; }, 4000);
  int l1 = -1, c1 = -1, l2 = -1, c2 = -1;
  ASSERT_EQ(fl_get_textedit_selection(ed, &l1, &c1, &l2, &c2), 1);
  EXPECT_EQ((std::vector<int>{l1, c1, l2, c2}), (std::vector<int>{0, 0, 0, 6})) << "a match at the cursor counts";
  key("ctrl+g");
  ASSERT_EQ(fl_get_textedit_selection(ed, &l1, &c1, &l2, &c2), 1);
  EXPECT_EQ((std::vector<int>{l1, c1, l2, c2}), (std::vector<int>{2, 4, 2, 10}));
  EXPECT_EQ(cursor(), (std::pair{2, 4}));
  key("ctrl+g");
  EXPECT_TRUE(sink.has(MSG_WARN, "Text not found"));
  ASSERT_EQ(fl_get_textedit_selection(ed, &l1, &c1, &l2, &c2), 1) << "the last match stays selected";
  EXPECT_EQ(l1, 2);
}

TEST_F(EditWindow, FormatFillsTheParagraphAtTheCursor) {
  fl_set_textedit_wrap(ed, -16, 0);
  fl_set_textedit(ed, "one\ntwo three four\nfive\n\nnext para", -1);
  click_at(ed, 1, 2);
  key("ctrl+q");
  // The mark is checked before the text is read, because reading clears it.
  EXPECT_EQ(fl_get_textedit_bufchanged(ed), 1);
  // "one two three" has 13 columns and " four" would make it 18, past 16, so the line breaks
  // there. The empty line ends the paragraph and leaves "next para" alone.
  EXPECT_EQ(text(), "one two three\nfour five\n\nnext para");
}

TEST_F(EditWindow, CursorCallbackSeesMovesAndChanges) {
  static std::vector<std::pair<int, int>> seen;
  seen.clear();
  fl_textedit_set_callback(
      ed,
      [](FL_OBJECT*, const char*, int, int line, int col) -> int {
        seen.emplace_back(line, col);
        return 0;
      },
      FL_TEXTEDIT_CURSOR_CB);
  fl_set_textedit(ed, "ab\ncd", -1);
  ASSERT_FALSE(seen.empty());
  // Setting the text has already reported a cursor position. Those reports are dropped so that the
  // count covers only the click and the typed letter.
  seen.clear();
  click_at(ed, 1, 1);
  type("x");
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.back(), (std::pair{1, 2}));
}

TEST_F(EditWindow, SavingWritesTheText) {
  qu::test::temp_dir dir;
  click_at(ed, 0, 0);
  type("saved words");
  std::string p = dir.file("note.txt");
  ASSERT_EQ(fl_save_textedit(ed, p.c_str()), 0);
  // The file gets a line break after the last line, although the text has none, and loading it
  // again does not add an empty line.
  EXPECT_EQ(qu::test::read_file(p), "saved words\n");
  EXPECT_EQ(std::string(fl_get_textedit_bufname(ed)), p);
  // Emptying the editor first makes sure that the text read below came from the file.
  fl_clear_textedit(ed);
  ASSERT_EQ(fl_load_textedit(ed, p.c_str()), 0);
  EXPECT_EQ(text(), "saved words");
}

}  // namespace

namespace {

TEST(TextEditKeymap, InputFieldKeymapSetsTheEditorKeys) {
  fl_textedit_set_keymap(nullptr);
  // All members start at 0, which means no change, so only the two set below touch the key table.
  FL_EditKeymap map{};
  map.moveto_bol = TE_KEY_CONTROL | ('B' - 64);
  map.del_next_char = TE_KEY_ALT | 'd';
  fl_set_textedit_editkeymap(&map);
  EXPECT_EQ(fl_textedit_key_function(TE_KEY_CONTROL | ('B' - 64)), TE_BOL);
  EXPECT_EQ(fl_textedit_key_function(TE_XK_HOME), 0) << "the first binding was replaced";
  // Control with 1 is Ctrl+A, a second default key for the start of the line. Setting one key
  // through this map removes both old ones.
  EXPECT_EQ(fl_textedit_key_function(TE_KEY_CONTROL | 1), 0) << "the further ones were cleared";
  EXPECT_EQ(fl_textedit_key_function(TE_KEY_ALT | 'd'), TE_DELETE);
  EXPECT_EQ(fl_textedit_key_function(TE_XK_END), TE_EOL) << "members left 0 change nothing";
  // Null brings back the default table, and also leaves the shared bindings clean for tests that
  // run later.
  fl_set_textedit_editkeymap(nullptr);
  EXPECT_EQ(fl_textedit_key_function(TE_XK_HOME), TE_BOL);
  EXPECT_EQ(fl_textedit_key_function(127), TE_DELETE);
}

}  // namespace
