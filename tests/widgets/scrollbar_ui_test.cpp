// The scrollbar object on its own: knob geometry, clamping, paging and dragging.
#include <gtest/gtest.h>

#include <vector>

#include "edit_ui_helpers.h"
#include "widgets/fl_scrollbar.h"

namespace {

using namespace edit_test;

// Builds a fresh form for each test with one vertical and one horizontal scrollbar. The form stays
// unmapped until a test calls show(), so the geometry tests work on object sizes alone and the
// mouse tests must call it first.
struct ScrollbarForm : ::testing::Test {
  FL_FORM* form = nullptr;
  FL_OBJECT* vsb = nullptr;
  FL_OBJECT* hsb = nullptr;
  // Static because a captureless lambda serves as the C callback and cannot reach the fixture
  // object. The list therefore outlives each test, and SetUp() has to empty it.
  static std::vector<double> reported;

  void SetUp() override {
    ASSERT_TRUE(qu::test::init_toolkit());
    reported.clear();
    form = fl_bgn_form(FL_UP_BOX, 300, 300);
    vsb = fl_add_edit_scrollbar(FL_EDIT_VSCROLLBAR, 20, 20, 25, 200, "");
    hsb = fl_add_edit_scrollbar(FL_EDIT_HSCROLLBAR, 60, 250, 200, 25, "");
    fl_end_form();
    for (FL_OBJECT* o : {vsb, hsb})
      fl_set_object_callback(o, [](FL_OBJECT* o, long) { reported.push_back(fl_get_scrollbar_val(o)); }, 0);
  }
  void TearDown() override {
    // A form still on screen is taken down before its memory is released.
    if (form->visible) fl_hide_form(form);
    fl_free_form(form);
  }
  void show() {
    fl_show_form(form, FL_PLACE_CENTER, FL_FULLBORDER, "Scrollbar test");
    settle(150);
  }
  // Usable length along the scrolling direction, with the border taken off both ends. FL_abs is
  // needed because a border width may be negative: with bw 2 or -2, a 200 pixel bar leaves 196.
  int track(FL_OBJECT* o) { return (o->type == FL_EDIT_VSCROLLBAR ? o->h : o->w) - 2 * FL_abs(o->bw); }
};
std::vector<double> ScrollbarForm::reported;

TEST_F(ScrollbarForm, CreatedWithItsClassBoxAndDefaults) {
  EXPECT_EQ(vsb->objclass, FL_EDITSCROLLBAR);
  EXPECT_EQ(vsb->boxtype, FL_DOWN_BOX);
  EXPECT_EQ(vsb->resize, static_cast<unsigned>(FL_RESIZE_Y));
  EXPECT_EQ(hsb->resize, static_cast<unsigned>(FL_RESIZE_X));
  EXPECT_EQ(fl_get_scrollbar_val(vsb), 0);
  EXPECT_EQ(fl_get_scrollbar_max(vsb), 1);
  EXPECT_EQ(fl_get_scrollbar_wsize(vsb), 1);
}

TEST_F(ScrollbarForm, KnobLengthIsProportionalWithLimits) {
  // Make the track exactly 200 pixels long.
  fl_set_object_size(vsb, 25, 200 + 2 * FL_abs(vsb->bw));
  // The expected knob is track * wsize / (max - min), then limited. On 200 pixels, 20/100 gives
  // 40, 1/100 gives 2 and is raised to 30, and 500/100 gives 1000 and is cut to 200.
  struct Case {
    double min, max, wsize;
    int knob;
  } cases[] = {
      {0, 100, 20, 40},   // a fifth of the track
      {0, 100, 1, 30},    // never shorter than 30
      {0, 100, 500, 200}, // never longer than the track
      {5, 5, 3, 200},     // empty range: the whole track
  };
  for (auto& c : cases) {
    fl_set_scrollbar_parameters(vsb, c.min, c.max, c.min, c.wsize);
    EXPECT_EQ(fl_get_scrollbar_knob(vsb, nullptr), c.knob) << c.min << ".." << c.max << " window " << c.wsize;
  }
}

TEST_F(ScrollbarForm, ValueIsClampedAndPlacesTheKnob) {
  fl_set_scrollbar_parameters(vsb, 0, 100, 0, 20);
  int knob = fl_get_scrollbar_knob(vsb, nullptr);
  int pos = -1;
  fl_set_scrollbar_val(vsb, 150);
  EXPECT_EQ(fl_get_scrollbar_val(vsb), 100);
  fl_get_scrollbar_knob(vsb, &pos);
  // The knob's position counts from the start of the track, so its largest value is the track
  // length less the knob.
  EXPECT_EQ(pos, track(vsb) - knob) << "at the end of the track";
  fl_set_scrollbar_val(vsb, -3);
  EXPECT_EQ(fl_get_scrollbar_val(vsb), 0);
  fl_set_scrollbar_val(vsb, 50);
  fl_get_scrollbar_knob(vsb, &pos);
  // Halfway through the range is halfway through the free travel; the half pixel allows for
  // rounding when that travel is odd.
  EXPECT_NEAR(pos, (track(vsb) - knob) / 2.0, 0.5);
  fl_set_scrollbar_max(vsb, 40);
  EXPECT_EQ(fl_get_scrollbar_val(vsb), 40) << "lowering max lowers the value";
  // This puts min above the max of 40 set just before, and the value follows the new minimum.
  fl_set_scrollbar_min(vsb, 45);
  EXPECT_EQ(fl_get_scrollbar_val(vsb), 45) << "raising min raises the value";
}

TEST_F(ScrollbarForm, MaxBelowTheWindowKeepsTheKnobAtTheStart) {
  // A window of 25 over a range of 10 leaves nothing to scroll, so the knob sits at 0 although the
  // value 7 is kept.
  fl_set_scrollbar_parameters(vsb, 0, 10, 7, 25);
  int pos = -1;
  fl_get_scrollbar_knob(vsb, &pos);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(fl_get_scrollbar_val(vsb), 7);
}

TEST_F(ScrollbarForm, NegativeParametersKeepTheOldOnes) {
  fl_set_scrollbar_parameters(vsb, 0, 100, 10, 20);
  fl_set_scrollbar_parameters(vsb, -1, -1, -1, -1);
  EXPECT_EQ(fl_get_scrollbar_max(vsb), 100);
  EXPECT_EQ(fl_get_scrollbar_wsize(vsb), 20);
  EXPECT_EQ(fl_get_scrollbar_val(vsb), 10);
  // Each argument is judged by itself: -1 keeps min, value and window size while max still
  // changes.
  fl_set_scrollbar_parameters(vsb, -1, 50, -1, -1);
  EXPECT_EQ(fl_get_scrollbar_max(vsb), 50);
  EXPECT_EQ(fl_get_scrollbar_wsize(vsb), 20);
  fl_set_scrollbar_wsizeval(vsb, 5);
  EXPECT_EQ(fl_get_scrollbar_wsize(vsb), 5);
  fl_set_edit_scrollbar_step(vsb, 3);  // stored only; nothing to observe but that it is harmless
  EXPECT_EQ(fl_get_scrollbar_val(vsb), 10);
}

TEST_F(ScrollbarForm, ClicksBesideTheKnobPageAndStopAtTheEnds) {
  show();
  fl_set_scrollbar_parameters(vsb, 0, 100, 95, 20);
  int pos = 0, knob = fl_get_scrollbar_knob(vsb, &pos);
  int top = vsb->y + FL_abs(vsb->bw);
  ASSERT_GT(pos, 10) << "room above the knob to click in";
  // Five pixels before the knob pages back by one window: 95 - 20 = 75.
  click(form, vsb->x + 12, top + pos - 5);
  EXPECT_EQ(fl_get_scrollbar_val(vsb), 75);
  // Setting the value from code must not run the callback, or 95 would appear in the reported list
  // checked below.
  fl_set_scrollbar_val(vsb, 95);
  fl_get_scrollbar_knob(vsb, &pos);
  ASSERT_LT(pos + knob, track(vsb) - 3) << "room below the knob to click in";
  click(form, vsb->x + 12, top + track(vsb) - 2);
  EXPECT_EQ(fl_get_scrollbar_val(vsb), 100) << "95 + 20 stops at the maximum";
  EXPECT_EQ(reported, (std::vector<double>{75, 100})) << "each page is reported";
  // pos was read at value 95 and the knob has since moved to 100. That shift is a few pixels, so
  // half a knob length in still lands on it.
  click(form, vsb->x + 12, top + pos + knob / 2);
  EXPECT_EQ(fl_get_scrollbar_val(vsb), 100) << "a click on the knob does not page";
  EXPECT_EQ(reported.size(), 2u);
}

TEST_F(ScrollbarForm, DraggingFollowsThePointerAndReportsChanges) {
  show();
  fl_set_scrollbar_parameters(hsb, 0, 100, 0, 20);
  int pos = 0, knob = fl_get_scrollbar_knob(hsb, &pos);
  int x0 = hsb->x + FL_abs(hsb->bw) + knob / 2, y = hsb->y + 12;
  drag(form, x0, y, x0 + 60, y);
  double v = fl_get_scrollbar_val(hsb);
  EXPECT_GT(v, 0);
  fl_get_scrollbar_knob(hsb, &pos);
  // Values are whole numbers, and one step moves the knob by more than a pixel here, so it cannot
  // match the pointer exactly.
  EXPECT_NEAR(pos, 60, 2) << "the knob's centre follows the pointer";
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), v);
  for (size_t i = 1; i < reported.size(); ++i) EXPECT_NE(reported[i], reported[i - 1]) << "only changes";
  for (double r : reported) EXPECT_EQ(r, static_cast<int>(r)) << "whole numbers";
  reported.clear();
  fl_get_scrollbar_knob(hsb, &pos);
  int centre = hsb->x + FL_abs(hsb->bw) + pos + knob / 2;
  // Moves across the bar from the knob's centre, so the position along the track, and with it the
  // value, stays the same.
  drag(form, centre, y, centre, y + 3);
  EXPECT_TRUE(reported.empty()) << "a drag that changes nothing reports nothing";
}

}  // namespace
