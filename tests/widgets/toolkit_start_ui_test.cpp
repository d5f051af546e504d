// The toolkit's start without its costly parts: colours of a TrueColor visual computed in the
// program must be the very ones the X server gives, and the input method opens only when a
// window with a text edit object is built, and then composes as before.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "edit_ui_helpers.h"
#include "widgets/fl_edit.h"
#include "widgets/fl_textdraw.h"
#include "widgets/fl_toolkit_start.h"

namespace {

using namespace edit_test;

using alloc_fn = Status (*)(Display*, Colormap, XColor*);
using query_fn = int (*)(Display*, Colormap, XColor*, int);

std::string hex(const XColor& c) {
  char b[80];
  std::snprintf(b, sizeof b, "pixel %lx rgb %04x %04x %04x", c.pixel, c.red, c.green, c.blue);
  return b;
}

// Whether a library whose file name holds `name` is mapped into this process.
bool library_loaded(const char* name) {
  auto seen = [](dl_phdr_info* info, size_t, void* want) -> int {
    return info->dlpi_name && std::strstr(info->dlpi_name, static_cast<const char*>(want)) ? 1 : 0;
  };
  return dl_iterate_phdr(seen, const_cast<char*>(name)) == 1;
}
const bool xft_at_start = library_loaded("/libXft.so");

// The Xft library comes with the first font the text drawing opens, not with the program.
TEST(ToolkitStart, XftIsLoadedWithTheFirstFont) {
  EXPECT_FALSE(xft_at_start);
  ASSERT_TRUE(qu::test::init_toolkit());
  qu::td::font* f = qu::td::get_font(FL_NORMAL_STYLE, FL_NORMAL_SIZE);
  ASSERT_NE(f, nullptr);
  EXPECT_GT(qu::td::text_width(f, "W\xc3\xa9", 3), 0);
  if (!qu::td::core_fonts()) {
    EXPECT_TRUE(qu::td::xft_in_use());
    EXPECT_TRUE(library_loaded("/libXft.so"));
  }
}

TEST(ToolkitStart, ColoursComputedHereAreTheServersColours) {
  ASSERT_TRUE(qu::test::init_toolkit());
  // The toolkit's own colours at start-up were computed, not asked one round trip each.
  EXPECT_GT(qu::colour_allocations().local, 50);
  auto server_alloc = reinterpret_cast<alloc_fn>(dlsym(RTLD_NEXT, "XAllocColor"));
  auto server_query = reinterpret_cast<query_fn>(dlsym(RTLD_NEXT, "XQueryColors"));
  ASSERT_TRUE(server_alloc && server_query);

  // Values at and beside every rounding edge of 8 bits, and a spread of others.
  std::vector<unsigned short> values = {0,      1,      0x7f,   0x80,   0xff,   0x100,
                                        0x101,  0x17f,  0x180,  0x7fff, 0x8000, 0x80ff,
                                        0xfe80, 0xfeff, 0xff00, 0xfffe, 0xffff};
  unsigned seed = 12345;
  for (int i = 0; i < 40; ++i) {
    seed = seed * 1103515245u + 12345u;
    values.push_back(static_cast<unsigned short>(seed >> 8));
  }
  Display* dpy = fl_get_display();
  struct map_case {
    Colormap cmap;
    const char* why;
  };
  const std::vector<map_case> maps = {
      {fl_state[fl_vmode].colormap, "the toolkit's colour map"},
      {DefaultColormap(dpy, fl_screen), "the screen's default colour map"},
  };
  for (const auto& m : maps) {
    for (size_t i = 0; i < values.size(); ++i) {
      XColor mine{}, theirs{};
      mine.red = theirs.red = values[i];
      mine.green = theirs.green = values[(i + 5) % values.size()];
      mine.blue = theirs.blue = values[(i + 11) % values.size()];
      ASSERT_TRUE(XAllocColor(dpy, m.cmap, &mine)) << m.why;
      ASSERT_TRUE(server_alloc(dpy, m.cmap, &theirs)) << m.why;
      ASSERT_EQ(hex(mine), hex(theirs)) << m.why << ", asked for " << values[i];
      XColor back_mine{}, back_theirs{};
      back_mine.pixel = back_theirs.pixel = theirs.pixel;
      ASSERT_TRUE(XQueryColors(dpy, m.cmap, &back_mine, 1));
      ASSERT_TRUE(server_query(dpy, m.cmap, &back_theirs, 1));
      ASSERT_EQ(hex(back_mine), hex(back_theirs)) << m.why << ", pixel read back";
    }
  }
  // Freeing computed colours is no error at the server (which never allocated them).
  XColor c{};
  c.red = 0x1234;
  ASSERT_TRUE(XAllocColor(dpy, fl_state[fl_vmode].colormap, &c));
  XFreeColors(dpy, fl_state[fl_vmode].colormap, &c.pixel, 1, 0);
  XSync(dpy, False);
}

// Line heights come from the font alone, as the toolkit's own measuring gives them for any text.
TEST(ToolkitStart, StringHeightsAreTheToolkitsOwn) {
  ASSERT_TRUE(qu::test::init_toolkit());
  using height_fn = int (*)(int, int, const char*, int, int*, int*);
  auto toolkit_height = reinterpret_cast<height_fn>(dlsym(RTLD_NEXT, "fl_get_string_height"));
  ASSERT_TRUE(toolkit_height);
  const std::vector<std::string> texts = {"", "x", "gjpqy under the line",
                                          "\xc3\x89T\xc3\x89 \xe2\x82\xac", std::string(300, 'W')};
  for (int style : {FL_NORMAL_STYLE, FL_BOLD_STYLE, FL_FIXED_STYLE, FL_TIMESBOLD_STYLE})
    for (int size : {FL_TINY_SIZE, FL_NORMAL_SIZE, FL_HUGE_SIZE})
      for (const auto& t : texts) {
        int a1 = -1, d1 = -1, a2 = -2, d2 = -2;
        int h1 = fl_get_string_height(style, size, t.c_str(), static_cast<int>(t.size()), &a1, &d1);
        int h2 = toolkit_height(style, size, t.c_str(), static_cast<int>(t.size()), &a2, &d2);
        EXPECT_EQ(std::make_tuple(h1, a1, d1), std::make_tuple(h2, a2, d2))
            << "style " << style << " size " << size << " text \"" << t.substr(0, 20) << "\"";
      }
  // A font renamed after it was measured is measured anew (a spare font slot of the toolkit).
  const int slot = 40;
  for (const char* font : {"6x13", "10x20", "6x13"}) {
    ASSERT_GE(fl_set_font_name(slot, font), 0) << font;
    int a1 = -1, d1 = -1, a2 = -2, d2 = -2;
    int h1 = fl_get_string_height(slot, FL_NORMAL_SIZE, "Xy", 2, &a1, &d1);
    int h2 = toolkit_height(slot, FL_NORMAL_SIZE, "Xy", 2, &a2, &d2);
    EXPECT_EQ(std::make_tuple(h1, a1, d1), std::make_tuple(h2, a2, d2)) << font;
  }
}

// Font look-ups kept in the program give what the toolkit gives, also after it freed fonts to
// make room for other sizes (more sizes of one style than it keeps) and after a rename. (A kept
// entry of a freed font can compare equal when the allocator hands the address out again; the
// sanitizer build, which does not, catches it.)
TEST(ToolkitStart, FontLookupsAreTheToolkitsOwn) {
  ASSERT_TRUE(qu::test::init_toolkit());
  using lookup_fn = XFontStruct* (*)(int, int);
  auto toolkit_lookup = reinterpret_cast<lookup_fn>(dlsym(RTLD_NEXT, "fl_get_fontstruct"));
  ASSERT_TRUE(toolkit_lookup);
  for (int pass = 0; pass < 3; ++pass)
    for (int size = 6; size <= 40; size += 2) {
      XFontStruct* mine = fl_get_fontstruct(FL_TIMES_STYLE, size);
      XFontStruct* theirs = toolkit_lookup(FL_TIMES_STYLE, size);
      ASSERT_NE(mine, nullptr);
      ASSERT_EQ(mine, theirs) << "pass " << pass << " size " << size;
    }
  const int slot = 41;
  for (const char* font : {"6x13", "10x20"}) {
    ASSERT_GE(fl_set_font_name(slot, font), 0) << font;
    XFontStruct* mine = fl_get_fontstruct(slot, FL_NORMAL_SIZE);
    EXPECT_EQ(mine, toolkit_lookup(slot, FL_NORMAL_SIZE)) << font;
  }
}

// Needs a toolkit no other test has started windows with: it runs again alone in a process
// of its own, on the same display.
TEST(ToolkitStart, InputMethodOpensWithTheFirstTextEditAndComposes) {
  if (!std::getenv("QUENDA_FRESH_TOOLKIT")) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    int status = -1;
    std::string out = qu::test::run_command(
        "QUENDA_FRESH_TOOLKIT=1 QUENDA_TEST_DISPLAY=" + qu::test::test_display() + " '" + self +
            "' --gtest_filter=ToolkitStart.InputMethodOpensWithTheFirstTextEditAndComposes 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    return;
  }
  ASSERT_TRUE(qu::test::init_toolkit());
  EXPECT_FALSE(qu::input_method_open()) << "opened at start-up";

  FL_FORM* plain = fl_bgn_form(FL_UP_BOX, 200, 100);
  fl_add_browser(FL_HOLD_BROWSER, 5, 5, 190, 90, "");
  fl_end_form();
  fl_show_form(plain, FL_PLACE_CENTER, FL_FULLBORDER, "No text input");
  settle(60);
  EXPECT_FALSE(qu::input_method_open()) << "opened for a window without text input";

  FL_FORM* form = fl_bgn_form(FL_UP_BOX, 420, 120);
  FL_OBJECT* ed = fl_add_textedit(0, 10, 10, 400, 100, "");
  fl_end_form();
  EXPECT_TRUE(qu::input_method_open());
  fl_show_form(form, FL_PLACE_CENTER, FL_FULLBORDER, "Lazy input method");
  settle(150);
  xdo("windowfocus --sync " + win(form));
  settle(60);
  click(form, cell_x(ed, 0), cell_y(ed, 0));
  key_beside("dead_acute e Multi_key o slash a");
  EXPECT_EQ(take(fl_get_textedit(ed, nullptr)),
            "\xc3\xa9\xc3\xb8"
            "a");
  fl_hide_form(form);
  fl_free_form(form);
  fl_hide_form(plain);
  fl_free_form(plain);
}

}  // namespace
