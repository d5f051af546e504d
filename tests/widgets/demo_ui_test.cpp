// A small demonstration form with both editing objects, not part of the program. Run with
// QUENDA_DEMO_SHOT=file.png to keep a screenshot of it, or QUENDA_DEMO_WAIT=seconds to look at it
// on a real display (QUENDA_TEST_DISPLAY).
#include <gtest/gtest.h>

#include "edit_ui_helpers.h"
#include "widgets/fl_edit.h"
#include "widgets/fl_scrollbar.h"

namespace {

using namespace edit_test;

const char kDemoText[] =
    "From: Anna Berg <anna@example.org>\n"
    "Subject: The garden party\n"
    "\n"
    "Dear all,\n"
    "\n"
    "the party is on Saturday at four. Bring something to eat and something to sit on; we\n"
    "have chairs for twelve and there will be more of us than that. If it rains we move into\n"
    "the barn, which has a roof but no floor worth mentioning.\n"
    "\n"
    "\tAnna\n";

TEST(EditDemo, ShowsAnEditableAndAReadOnlyObjectWithScrollbars) {
  ASSERT_TRUE(qu::test::init_toolkit());
  FL_FORM* form = fl_bgn_form(FL_UP_BOX, 700, 400);
  FL_OBJECT* ed = fl_add_textedit(0, 10, 10, 540, 250, "");
  fl_set_object_resize(ed, FL_RESIZE_ALL);
  FL_OBJECT* ro = fl_add_textedit(0, 10, 270, 540, 120, "");
  FL_OBJECT* sb = fl_add_edit_scrollbar(FL_EDIT_VSCROLLBAR, 570, 10, 25, 250, "");
  FL_OBJECT* hsb = fl_add_edit_scrollbar(FL_EDIT_HSCROLLBAR, 570, 300, 120, 25, "");
  fl_end_form();
  fl_set_textedit_wrap(ed, -72, 0);
  fl_set_textedit(ed, kDemoText, -1);
  std::string many;
  for (int i = 1; i <= 40; ++i) many += "Read-only line " + std::to_string(i) + " of a long message\n";
  fl_set_textedit(ro, many.c_str(), -1);
  fl_textedit_readonly(ro, 1);
  fl_set_scrollbar_parameters(sb, 0, 100, 30, 20);
  fl_set_scrollbar_parameters(hsb, 0, 10, 0, 5);
  fl_show_form(form, FL_PLACE_CENTER, FL_FULLBORDER, "Editing objects");
  settle(200);

  // Select a word the way a user does, so the picture shows a selection and the cursor.
  xdo("mousemove --window " + win(form) + " " + std::to_string(cell_x(ed, 1)) + " " +
      std::to_string(cell_y(ed, 3)) + " click --repeat 2 --delay 60 1");
  settle();

  EXPECT_TRUE(fl_get_textedit_vscrollbar(ro)->visible) << "40 lines need the vertical scrollbar";
  EXPECT_FALSE(fl_get_textedit_vscrollbar(ed)->visible) << "ten lines fit";
  EXPECT_EQ(take(fl_get_textedit_seltext(ed)), "Dear");
  EXPECT_EQ(fl_get_textedit_line(ed, fl_get_textedit_maxline(ed) - 1), std::string("        Anna"))
      << "tab expanded";

  const char* shot = std::getenv("QUENDA_DEMO_SHOT");
  if (shot) qu::test::run_command(std::string("import -window root ") + shot);

  // A bigger window: the editor grows with it and its scrollbars move along.
  xdo("windowsize " + win(form) + " 840 520");
  pump_until([&] { return form->w == 840; });
  settle(200);
  EXPECT_GT(ed->w, 540);
  FL_OBJECT* hsb_ed = fl_get_textedit_hscrollbar(ed);
  EXPECT_EQ(hsb_ed->y + hsb_ed->h, ed->y + ed->h);
  EXPECT_LT(ed->y + ed->h, ro->y) << "the editors do not overlap";
  if (shot) qu::test::run_command(std::string("import -window root ") + shot + ".resized.png");
  if (const char* wait = std::getenv("QUENDA_DEMO_WAIT")) qu::test::pump_events(std::atoi(wait) * 1000);
  fl_hide_form(form);
  fl_free_form(form);
}

}  // namespace
