// The toolkit's start without its costly parts: colours of a TrueColor visual computed in the
// program must be the very ones the X server gives, and the input method opens only when a
// window with a text edit object is built, and then composes as before.
#include <gtest/gtest.h>

#include <X11/Xcursor/Xcursor.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "edit_ui_helpers.h"
#include "support/capture_sink.h"
#include "widgets/fl_edit.h"
#include "widgets/fl_textdraw.h"
#include "widgets/fl_toolkit_start.h"

namespace {

// Runs the case ToolkitStart.<name> again in a process of its own (QUENDA_FRESH_TOOLKIT set,
// `env` added), on this program's display, where the toolkit starts afresh; it must pass there.
void run_in_fresh_process(const std::string& name, const std::string& env = "") {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  int status = -1;
  std::string out = qu::test::run_command(
      "QUENDA_FRESH_TOOLKIT=1 " + env + " QUENDA_TEST_DISPLAY=" + qu::test::test_display() +
          " '" + self + "' --gtest_filter=ToolkitStart." + name + " 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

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

// ---- cursor theme files ---------------------------------------------------------------------

// The cursor library's functions, from the library itself.
struct cursor_library {
  void* lib = dlopen("libXcursor.so.1", RTLD_LAZY);
  template <typename Fn>
  Fn get(const char* name) const {
    return lib ? reinterpret_cast<Fn>(dlsym(lib, name)) : nullptr;
  }
  decltype(&XcursorImagesCreate) images_create = get<decltype(&XcursorImagesCreate)>("XcursorImagesCreate");
  decltype(&XcursorImageCreate) image_create = get<decltype(&XcursorImageCreate)>("XcursorImageCreate");
  decltype(&XcursorImagesDestroy) images_destroy = get<decltype(&XcursorImagesDestroy)>("XcursorImagesDestroy");
  decltype(&XcursorFilenameSaveImages) save = get<decltype(&XcursorFilenameSaveImages)>("XcursorFilenameSaveImages");
  decltype(&XcursorXcFileLoadImages) xc_load = get<decltype(&XcursorXcFileLoadImages)>("XcursorXcFileLoadImages");
  bool ok() const { return images_create && image_create && images_destroy && save && xc_load; }
};

// An animated cursor at three nominal sizes: 16 (three frames), 24 (two) and 32 (one), each
// frame with its own hot spot, delay and opaque pixels.
struct cursor_frame {
  int size, width, height, xhot, yhot, delay;
  XcursorPixel seed;
};
const std::vector<cursor_frame> kFrames = {
    {16, 16, 16, 1, 2, 50, 0x10},  {16, 16, 16, 3, 4, 60, 0x20}, {16, 15, 14, 5, 6, 70, 0x30},
    {24, 24, 24, 7, 8, 80, 0x40},  {24, 24, 24, 9, 10, 90, 0x50}, {32, 32, 32, 11, 12, 0, 0x60},
};

XcursorPixel frame_pixel(const cursor_frame& f, int i) {
  return 0xff000000u | ((f.seed * 2654435761u + static_cast<XcursorPixel>(i) * 40503u) & 0xffffffu);
}

bool write_cursor_file(const cursor_library& x, const std::string& path) {
  XcursorImages* images = x.images_create(static_cast<int>(kFrames.size()));
  for (const auto& f : kFrames) {
    XcursorImage* im = x.image_create(f.width, f.height);
    im->size = static_cast<XcursorDim>(f.size);
    im->xhot = static_cast<XcursorDim>(f.xhot);
    im->yhot = static_cast<XcursorDim>(f.yhot);
    im->delay = static_cast<XcursorUInt>(f.delay);
    for (int i = 0; i < f.width * f.height; ++i) im->pixels[i] = frame_pixel(f, i);
    images->images[images->nimage++] = im;
  }
  bool ok = x.save(path.c_str(), images) != 0;
  x.images_destroy(images);
  return ok;
}

// All a set of images holds, as text, "none" for no set.
std::string describe_images(const XcursorImages* images) {
  if (!images) return "none";
  std::string d = std::to_string(images->nimage) + " images";
  for (int n = 0; n < images->nimage; ++n) {
    const XcursorImage* im = images->images[n];
    d += "\n" + std::to_string(im->version) + " size " + std::to_string(im->size) + " " +
         std::to_string(im->width) + "x" + std::to_string(im->height) + " hot " +
         std::to_string(im->xhot) + "," + std::to_string(im->yhot) + " delay " +
         std::to_string(im->delay) + " pixels";
    unsigned long sum = 0;
    for (XcursorDim i = 0; i < im->width * im->height; ++i) sum = sum * 31 + im->pixels[i];
    d += " " + std::to_string(sum);
  }
  return d;
}

// The library's own way of reading a file: through stdio.
XcursorImages* load_through_stdio(const cursor_library& x, const std::string& path, int size) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return nullptr;
  XcursorFile xf{};
  xf.closure = f;
  xf.read = [](XcursorFile* file, unsigned char* buf, int len) {
    return static_cast<int>(std::fread(buf, 1, static_cast<size_t>(len), static_cast<FILE*>(file->closure)));
  };
  xf.write = [](XcursorFile* file, unsigned char* buf, int len) {
    return static_cast<int>(std::fwrite(buf, 1, static_cast<size_t>(len), static_cast<FILE*>(file->closure)));
  };
  xf.seek = [](XcursorFile* file, long offset, int whence) {
    return std::fseek(static_cast<FILE*>(file->closure), offset, whence);
  };
  XcursorImages* images = x.xc_load(&xf, size);
  std::fclose(f);
  return images;
}

// The program's reading of cursor files (from a mapping) gives what the library's stdio
// reading gives: for a made-up animated cursor and every cut of it, at sizes nearest to each
// nominal one, and for the installed theme's cursors.
TEST(ToolkitStart, CursorFilesReadFromAMappingGiveTheLibrarysImages) {
  cursor_library x;
  ASSERT_TRUE(x.ok());
  qu::test::temp_dir dir;
  std::string whole = dir.file("animated");
  ASSERT_TRUE(write_cursor_file(x, whole));
  std::string bytes = qu::test::read_file(whole);
  ASSERT_GT(bytes.size(), 4000u);

  std::vector<std::string> files = {whole};
  // cut in the header, in the table of contents, in a chunk header, in the pixels, one short
  for (size_t cut : {size_t{0}, size_t{3}, size_t{14}, size_t{40}, size_t{90}, size_t{130},
                     bytes.size() / 2, bytes.size() - 1})
    files.push_back(dir.write("cut" + std::to_string(cut), bytes.substr(0, cut)));
  std::string bad_version = bytes;
  bad_version[0] = 'Y';  // not a cursor file
  files.push_back(dir.write("bad", bad_version));
  // Words changed: in the file header (16 bytes), the table (12 bytes an entry, six entries)
  // and the first image chunk (at 88: length, type, size, version, width, height, hot spot,
  // delay), each a form the plain reading leaves to the library, or one it must read alike.
  struct edit {
    const char* what;
    size_t at;
    uint32_t value;
  };
  const size_t chunk = 16 + 12 * kFrames.size();
  const std::vector<edit> edits = {
      {"header length 20", 4, 20},
      {"first entry a comment", 16, 0xfffe0001},
      {"first entry past the end", 16 + 8, 0x7fffffff},
      {"chunk version 2", chunk + 12, 2},
      {"chunk length 40", chunk, 40},
      {"hot spot at the width", chunk + 24, 16},
      {"width 0", chunk + 16, 0},
      {"first entry's size 24", 16 + 4, 24},
  };
  for (const auto& e : edits) {
    std::string b = bytes;
    for (int i = 0; i < 4; ++i) b[e.at + i] = static_cast<char>((e.value >> (8 * i)) & 0xff);
    files.push_back(dir.write(std::string("edit-") + std::to_string(&e - edits.data()), b));
  }
  const char* theme = "/usr/share/icons/Adwaita/cursors/";
  for (const char* name : {"watch", "left_ptr", "hand2", "xterm"})
    if (access((std::string(theme) + name).c_str(), R_OK) == 0) files.push_back(std::string(theme) + name);

  long mapped_before = qu::cursor_files_read_mapped();
  long plain_before = qu::cursor_files_read_plain();
  int read = 0;
  for (const auto& path : files)
    for (int size : {0, 1, 16, 20, 24, 28, 31, 48, 1000}) {
      XcursorImages* theirs = load_through_stdio(x, path, size);
      FILE* f = std::fopen(path.c_str(), "r");
      ASSERT_NE(f, nullptr) << path;
      XcursorImages* mine = XcursorFileLoadImages(f, size);
      std::fclose(f);
      EXPECT_EQ(describe_images(mine), describe_images(theirs)) << path << " at size " << size;
      if (theirs) ++read;
      if (mine) x.images_destroy(mine);
      if (theirs) x.images_destroy(theirs);
    }
  EXPECT_GE(read, 9);  // the whole file gave images at every size
  // the whole file (and any theme file) was read as a plain one, at every size
  EXPECT_GE(qu::cursor_files_read_plain() - plain_before, 9);
  // Every file with bytes went through the mapping (an empty one cannot be mapped).
  EXPECT_EQ(qu::cursor_files_read_mapped() - mapped_before, static_cast<long>((files.size() - 1) * 9));
}

// The busy cursor the toolkit shows is the theme's, read through the mapping: a theme of its
// own (made-up animated "watch") in a fresh process, whose cursor the X server then shows.
TEST(ToolkitStart, TheBusyCursorIsTheThemesCursor) {
  if (!std::getenv("QUENDA_FRESH_TOOLKIT")) {
    cursor_library x;
    ASSERT_TRUE(x.ok());
    qu::test::temp_dir dir;
    dir.write("default/cursors/.keep", "");
    ASSERT_TRUE(write_cursor_file(x, dir.file("default/cursors/watch")));
    run_in_fresh_process("TheBusyCursorIsTheThemesCursor",
                         "XCURSOR_PATH='" + dir.path() + "' XCURSOR_THEME=default XCURSOR_SIZE=24");
    return;
  }
  ASSERT_TRUE(qu::test::init_toolkit());
  Display* dpy = fl_get_display();
  int ev = 0, err = 0;
  ASSERT_TRUE(XFixesQueryExtension(dpy, &ev, &err));
  FL_FORM* form = fl_bgn_form(FL_UP_BOX, 200, 150);
  fl_end_form();
  fl_show_form(form, FL_PLACE_CENTER, FL_FULLBORDER, "Busy cursor");
  settle(60);
  // the toolkit made its standard cursors with the first window, the busy one among them
  EXPECT_GT(qu::cursor_files_read_mapped(), 0);
  fl_set_cursor(form->window, XC_watch);
  XWarpPointer(dpy, None, form->window, 0, 0, 0, 0, 100, 75);
  XSync(dpy, False);
  settle(60);
  // An animated cursor is shown frame by frame (the first look may catch the animation itself).
  std::string seen;
  bool found = false;
  for (int look = 0; look < 10 && !found; ++look) {
    XFixesCursorImage* shown = XFixesGetCursorImage(dpy);
    ASSERT_NE(shown, nullptr);
    for (const auto& f : kFrames) {
      if (f.size != 24) continue;
      bool same = shown->width == f.width && shown->height == f.height &&
                  shown->xhot == f.xhot && shown->yhot == f.yhot;
      for (int i = 0; same && i < f.width * f.height; ++i)
        same = static_cast<XcursorPixel>(shown->pixels[i]) == frame_pixel(f, i);
      found = found || same;
    }
    seen += " " + std::to_string(shown->width) + "x" + std::to_string(shown->height);
    XFree(shown);
    usleep(30000);
  }
  EXPECT_TRUE(found) << "shown:" << seen;
  fl_hide_form(form);
  fl_free_form(form);
}

// Needs a toolkit no other test has started windows with: it runs again alone in a process
// of its own, on the same display.
TEST(ToolkitStart, InputMethodOpensWithTheFirstTextEditAndComposes) {
  if (!std::getenv("QUENDA_FRESH_TOOLKIT")) {
    run_in_fresh_process("InputMethodOpensWithTheFirstTextEditAndComposes");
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
