// The text-drawing layer on a real window: a text drawn in one call shows the same pixels as
// the same text drawn one character at a time where each would stand, with Xft and with the
// core fonts (which send runs of characters in one request).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edit_ui_helpers.h"
#include "widgets/fl_textdraw.h"
#include "widgets/textbuf_utf8.h"

namespace {

using namespace edit_test;

struct CoreFonts {
  explicit CoreFonts(bool on) : was(qu::td::core_fonts()) { qu::td::set_core_fonts(on); }
  ~CoreFonts() { qu::td::set_core_fonts(was); }
  bool was;
};

TEST(TextDraw, OneCallDrawsWhatCharacterByCharacterDraws) {
  ASSERT_TRUE(qu::test::init_toolkit());
  FL_FORM* form = fl_bgn_form(FL_FLAT_BOX, 700, 120);
  fl_end_form();
  fl_show_form(form, FL_PLACE_CENTER, FL_FULLBORDER, "Text drawing");
  settle(150);
  // Latin-1 and Czech letters, Cyrillic, CJK (two columns, another font), a combining mark, a
  // control character and a stray byte (boxes), a character no font has
  const std::string text =
      "Caf\xC3\xA9 P\xC5\x99\xC3\xAD" "li\xC5\xA1 \xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C "
      "\xE4\xB8\xAD\xE6\x96\x87 e\xCC\x81x \x01\xFF \xF0\x9F\x9B\xB8 end";
  const int n = static_cast<int>(text.size());
  for (bool core : {true, false}) {
    CoreFonts mode(core);
    if (!core && !qu::td::xft_in_use()) continue;
    for (int style : {FL_FIXED_STYLE, FL_NORMAL_STYLE}) {
      qu::td::font* f = qu::td::get_font(style, FL_NORMAL_SIZE);
      qu::td::metrics m = qu::td::font_metrics(f);
      const int x0 = 10, y0 = 20, w = 680, h = m.height + 4;
      auto clear = [&] { fl_winset(form->window); fl_rectf(0, 0, 700, 120, FL_WHITE); };
      clear();
      {
        qu::td::canvas c(form->window, 0, 0, 700, 120);
        c.draw(f, x0, y0 + m.ascent, text.data(), n, FL_BLACK);
      }
      std::vector<unsigned long> whole = screen_pixels(form, 0, y0 - 2, w, h);
      clear();
      {
        qu::td::canvas c(form->window, 0, 0, 700, 120);
        for (int p = 0; p < n;) {
          int q = tb_next_glyph(text.data(), n, p);
          int x = x0 + qu::td::text_width(f, text.data(), p);
          c.draw(f, x, y0 + m.ascent, text.data() + p, q - p, FL_BLACK);
          p = q;
        }
      }
      std::vector<unsigned long> single = screen_pixels(form, 0, y0 - 2, w, h);
      clear();
      std::vector<unsigned long> blank = screen_pixels(form, 0, y0 - 2, w, h);
      const char* what = core ? "core fonts" : "Xft";
      EXPECT_NE(whole, blank) << what << ", style " << style << ": something was drawn";
      EXPECT_EQ(whole, single) << what << ", style " << style;
    }
  }
  fl_hide_form(form);
  fl_free_form(form);
}

}  // namespace
