// Text drawing with Xft and the core iso10646-1 fonts; see fl_textdraw.h.
#include "widgets/fl_textdraw.h"

#include <X11/Xft/Xft.h>
#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "widgets/textbuf_utf8.h"

namespace qu::td {

namespace {

enum kind : unsigned char { K_UNKNOWN, K_XFT, K_CORE, K_WIDE, K_BOX };

struct glyph_info {
  kind k;
  short advance;  // pixels; a zero-width character is placed over its letter
};

}  // namespace

struct font {
  XftFont* xft = nullptr;
  XFontStruct* core = nullptr;  // the main core font, or the fallback for what Xft lacks
  XFontStruct* wide = nullptr;  // CJK
  metrics m{};
  // What every character of the basic plane measures, in pages of 256 made when first used
  // (K_UNKNOWN until asked); the rest of the code points in a map.
  std::unique_ptr<glyph_info[]> pages[256];
  std::unordered_map<int, glyph_info> glyphs;
};

namespace {

Display* dpy() { return fl_get_display(); }
// The toolkit's windows use its own visual and colour map, not always the screen's default.
Visual* visual() { return fl_state[fl_vmode].xvinfo->visual; }
Colormap colormap() { return fl_state[fl_vmode].colormap; }

bool core_has(const XFontStruct* fs, int code) {
  if (!fs || code < 0 || code > 0xFFFF) return false;
  unsigned b1 = static_cast<unsigned>(code) >> 8, b2 = static_cast<unsigned>(code) & 0xFF;
  if (b1 < fs->min_byte1 || b1 > fs->max_byte1 || b2 < fs->min_char_or_byte2 ||
      b2 > fs->max_char_or_byte2)
    return false;
  if (!fs->per_char) return true;
  unsigned cols = fs->max_char_or_byte2 - fs->min_char_or_byte2 + 1;
  const XCharStruct& c = fs->per_char[(b1 - fs->min_byte1) * cols + (b2 - fs->min_char_or_byte2)];
  return c.width != 0 || c.ascent != 0 || c.descent != 0 || c.lbearing != 0 || c.rbearing != 0;
}

XChar2b char2b(int code) {
  XChar2b c;
  c.byte1 = static_cast<unsigned char>(code >> 8);
  c.byte2 = static_cast<unsigned char>(code & 0xFF);
  return c;
}

// The Xft library (and fontconfig and freetype with it) is loaded when the first font is
// opened, not bound by the dynamic loader at every start; null when it cannot be loaded, and
// then the core fonts draw everything.
#define QU_XFT_FUNCTIONS(X)   \
  X(XftCharExists)            \
  X(XftColorAllocValue)       \
  X(XftDefaultHasRender)      \
  X(XftDrawCharSpec)          \
  X(XftDrawCreate)            \
  X(XftDrawDestroy)           \
  X(XftDrawRect)              \
  X(XftDrawSetClipRectangles) \
  X(XftFontOpen)              \
  X(XftTextExtents32)

struct xft_library {
#define QU_XFT_MEMBER(name) decltype(&::name) name = nullptr;
  QU_XFT_FUNCTIONS(QU_XFT_MEMBER)
#undef QU_XFT_MEMBER
};

const xft_library* xft() {
  static const xft_library* lib = []() -> const xft_library* {
    static xft_library table;
    void* h = dlopen("libXft.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!h) return nullptr;
#define QU_XFT_FIND(name)                                            \
  table.name = reinterpret_cast<decltype(&::name)>(dlsym(h, #name)); \
  if (!table.name) return nullptr;
    QU_XFT_FUNCTIONS(QU_XFT_FIND)
#undef QU_XFT_FIND
    return &table;
  }();
  return lib;
}

// -1 until first asked: then what QUENDA_CORE_FONTS says.
int core_chosen = -1;

bool want_core_only() {
  static const bool no_render = !xft() || !xft()->XftDefaultHasRender(dpy());
  if (core_chosen < 0) {
    const char* e = std::getenv("QUENDA_CORE_FONTS");
    core_chosen = e && *e && *e != '0';
  }
  return core_chosen || no_render;
}

int base_style(int style) { return (style & 0x1FF) % 16; }

// Family, weight and slant of a toolkit style.
void style_traits(int style, const char** family, bool* bold, bool* italic) {
  int s = base_style(style);
  if (s >= FL_FIXED_STYLE && s <= FL_FIXEDBOLDITALIC_STYLE) {
    *family = "DejaVu Sans Mono";
  } else if (s >= FL_TIMES_STYLE && s <= FL_TIMESBOLDITALIC_STYLE) {
    *family = "DejaVu Serif";
  } else if (s >= FL_MISC_STYLE) {
    *family = "DejaVu Sans Mono";
    s = s == FL_MISCBOLD_STYLE ? 1 : s == FL_MISCITALIC_STYLE ? 2 : 0;
  } else {
    *family = "DejaVu Sans";
  }
  *bold = (s % 4) == 1 || (s % 4) == 3;
  *italic = (s % 4) == 2 || (s % 4) == 3;
}

// The misc-fixed iso10646-1 font nearest to `pixels` high; the "ja" ones for CJK.
XFontStruct* load_core(int pixels, bool bold, bool cjk) {
  static const int plain[] = {13, 14, 15, 18, 20, 10, 12, 9, 8};
  static const int wide[] = {13, 18};
  std::vector<int> sizes = cjk ? std::vector<int>(std::begin(wide), std::end(wide))
                               : std::vector<int>(std::begin(plain), std::end(plain));
  std::sort(sizes.begin(), sizes.end(), [pixels](int a, int b) {
    return std::abs(a - pixels) != std::abs(b - pixels) ? std::abs(a - pixels) < std::abs(b - pixels)
                                                         : a < b;
  });
  for (int weight = bold ? 0 : 1; weight < 2; ++weight) {
    for (int px : sizes) {
      char name[128];
      std::snprintf(name, sizeof name, "-misc-fixed-%s-r-*-%s-%d-*-*-*-c-*-iso10646-1",
                    weight == 0 ? "bold" : "medium", cjk ? "ja" : "", px);
      if (XFontStruct* fs = XLoadQueryFont(dpy(), name)) return fs;
    }
  }
  return nullptr;
}

font* open_font(int style, int size) {
  auto* f = new font;
  const char* family = "DejaVu Sans";
  bool bold = false, italic = false;
  style_traits(style, &family, &bold, &italic);
  int s = base_style(style);
  bool fixed_style = (s >= FL_FIXED_STYLE && s <= FL_FIXEDBOLDITALIC_STYLE) || s >= FL_MISC_STYLE;
  // As high as the toolkit's own font of that style and size, so rows keep their height.
  int asc = 0, desc = 0;
  int tk_height = fl_get_char_height(style, size, &asc, &desc);
  if (tk_height <= 0) tk_height = size + size / 2;
  if (!want_core_only()) {
    // DejaVu's line is about 1.17 times its pixel size
    double px = std::max(tk_height / 1.17, 4.0);
    f->xft = xft()->XftFontOpen(dpy(), DefaultScreen(dpy()), XFT_FAMILY, XftTypeString, family,
                         XFT_PIXEL_SIZE, XftTypeDouble, px,
                         XFT_WEIGHT, XftTypeInteger, bold ? XFT_WEIGHT_BOLD : XFT_WEIGHT_MEDIUM,
                         XFT_SLANT, XftTypeInteger, italic ? XFT_SLANT_ITALIC : XFT_SLANT_ROMAN,
                         nullptr);
  }
  int px = f->xft ? f->xft->ascent + f->xft->descent : tk_height;
  f->core = load_core(px, bold, false);
  f->wide = load_core(px, false, true);
  if (f->xft) {
    f->m.ascent = f->xft->ascent;
    f->m.descent = f->xft->descent;
    XGlyphInfo gi;
    FcChar32 zero = '0';
    xft()->XftTextExtents32(dpy(), f->xft, &zero, 1, &gi);
    f->m.char_width = std::max<int>(gi.xOff, 1);
    FcChar32 i = 'i', w = 'W';
    xft()->XftTextExtents32(dpy(), f->xft, &i, 1, &gi);
    int wi = gi.xOff;
    xft()->XftTextExtents32(dpy(), f->xft, &w, 1, &gi);
    f->m.fixed = fixed_style || wi == gi.xOff;
  } else if (f->core) {
    f->m.ascent = f->core->ascent;
    f->m.descent = f->core->descent;
    f->m.char_width = std::max<int>(f->core->max_bounds.width, 1);
    f->m.fixed = true;
  } else {
    f->m.ascent = std::max(size, 6);
    f->m.descent = std::max(size / 4, 1);
    f->m.char_width = std::max(size * 3 / 5, 3);
    f->m.fixed = true;
  }
  f->m.height = f->m.ascent + f->m.descent;
  return f;
}

// How the character is drawn and how far it moves the pen.
glyph_info measure(font* f, int code) {
  int cols = tb_code_width(code);
  int cell = f->m.char_width;
  glyph_info g{K_BOX, static_cast<short>(cols * cell)};
  bool control = code < 0x20 || (code >= 0x7F && code < 0xA0);
  if (control) {
    g = {K_BOX, static_cast<short>(cell)};
  } else if (f->xft && xft()->XftCharExists(dpy(), f->xft, static_cast<FcChar32>(code))) {
    XGlyphInfo gi;
    FcChar32 c = static_cast<FcChar32>(code);
    xft()->XftTextExtents32(dpy(), f->xft, &c, 1, &gi);
    g = {K_XFT, static_cast<short>(f->m.fixed ? cols * cell : gi.xOff)};
  } else if (core_has(f->core, code) || core_has(f->wide, code)) {
    XFontStruct* fs = core_has(f->core, code) ? f->core : f->wide;
    XChar2b c = char2b(code);
    int natural = XTextWidth16(fs, &c, 1);
    g = {fs == f->core ? K_CORE : K_WIDE, static_cast<short>(f->m.fixed ? cols * cell : natural)};
  }
  if (cols == 0) g.advance = 0;
  return g;
}

// How the character is drawn and how far it moves the pen, measured once per font.
inline glyph_info info_of(font* f, int code) {
  if (code < 0) return {K_BOX, static_cast<short>(f->m.char_width)};  // a stray byte
  if (code <= 0xFFFF) {
    auto& page = f->pages[code >> 8];
    if (!page) page.reset(new glyph_info[256]{});
    glyph_info& g = page[code & 0xFF];
    if (g.k == K_UNKNOWN) g = measure(f, code);
    return g;
  }
  auto it = f->glyphs.find(code);
  if (it != f->glyphs.end()) return it->second;
  return f->glyphs.emplace(code, measure(f, code)).first->second;
}

// Calls fn(pos, next, code, info, x) for every character of s[0, n), x its pen position, up to
// the first one that starts at or right of `limit`.
template <class Fn>
int walk(font* f, const char* s, int n, Fn fn, int limit = INT_MAX) {
  int x = 0;
  for (int p = 0; p < n && x < limit;) {
    int len = 0;
    int code = tb_char_code(s, n, p, &len);
    len = std::max(len, 1);
    glyph_info g = info_of(f, code);
    fn(p, p + len, code, g, x);
    x += g.advance;
    p += len;
  }
  return x;
}

// Keyed by the pixel value, which the toolkit knows without asking the server: asking it
// for a colour's parts (fl_getmcolor) is a round trip, and every line drawn wants a colour.
struct colour_cache {
  std::map<unsigned long, XftColor> colours;
  XftColor* get(FL_COLOR col) {
    unsigned long key = fl_get_pixel(col);
    auto it = colours.find(key);
    if (it != colours.end()) return &it->second;
    int r = 0, g = 0, b = 0;
    fl_getmcolor(col, &r, &g, &b);
    XRenderColor rc;
    rc.red = static_cast<unsigned short>(r * 257);
    rc.green = static_cast<unsigned short>(g * 257);
    rc.blue = static_cast<unsigned short>(b * 257);
    rc.alpha = 0xFFFF;
    XftColor xc{};
    if (!xft()->XftColorAllocValue(dpy(), visual(), colormap(), &rc, &xc))
      return nullptr;
    return &colours.emplace(key, xc).first->second;
  }
};

// Fonts and colours live as long as the display: never destroyed, so they stay reachable.
colour_cache& colours() {
  static colour_cache* c = new colour_cache;
  return *c;
}

}  // namespace

font* get_font(int style, int size) {
  // the fonts of each way of drawing are kept apart
  static auto* fonts = new std::map<std::tuple<bool, int, int>, font*>;
  auto key = std::make_tuple(want_core_only(), base_style(style), size);
  auto it = fonts->find(key);
  if (it != fonts->end()) return it->second;
  font* f = open_font(style, size);
  fonts->emplace(key, f);
  return f;
}

void set_core_fonts(bool on) { core_chosen = on; }
bool core_fonts() { return want_core_only(); }

metrics font_metrics(font* f) { return f->m; }

int text_width(font* f, const char* s, int n) {
  return walk(f, s, n, [](int, int, int, glyph_info, int) {});
}

int byte_at_x(font* f, const char* s, int n, int x, bool nearest) {
  int px = 0;
  for (int p = 0; p < n;) {
    int q = tb_next_glyph(s, n, p);
    int w = text_width(f, s + p, q - p);
    if (x < px + (nearest ? (w + 1) / 2 : w)) return p;
    px += w;
    p = q;
  }
  return n;
}

bool xft_in_use() { return !want_core_only() && get_font(FL_FIXED_STYLE, FL_NORMAL_SIZE)->xft; }

namespace {
struct core_char {
  XFontStruct* fs;
  XChar2b c;
  int x, width;  // where it is drawn and how far the font itself moves the pen
};
}  // namespace

struct canvas::impl {
  Window win;
  XRectangle clip;
  XftDraw* draw = nullptr;
  GC gc = nullptr;
  // What one call draws, kept for the next calls (a pass draws line after line).
  std::vector<XftCharSpec> specs;
  std::vector<core_char> cores;
  std::vector<std::pair<int, int>> boxes;  // x and width
  std::vector<XChar2b> run;
};

canvas::canvas(Window w, int cx, int cy, int cw, int ch) : p_(new impl) {
  p_->win = w;
  p_->clip = {static_cast<short>(cx), static_cast<short>(cy),
              static_cast<unsigned short>(std::max(cw, 0)), static_cast<unsigned short>(std::max(ch, 0))};
}

canvas::~canvas() {
  if (p_->draw) xft()->XftDrawDestroy(p_->draw);
  if (p_->gc) XFreeGC(dpy(), p_->gc);
  delete p_;
}

int canvas::draw(font* f, int x, int y, const char* s, int n, FL_COLOR colour, int right) {
  if (n <= 0) return x;
  std::vector<XftCharSpec>& specs = p_->specs;
  std::vector<core_char>& cores = p_->cores;
  std::vector<std::pair<int, int>>& boxes = p_->boxes;
  specs.clear(), cores.clear(), boxes.clear();
  int base_x = x, base_adv = 0;
  int end = walk(f, s, n, [&](int, int, int code, glyph_info g, int px) {
    int gx = x + px;
    if (g.advance == 0) {
      // a mark sits over the letter before it
      if (g.k == K_XFT) {
        XGlyphInfo gi;
        FcChar32 c = static_cast<FcChar32>(code);
        xft()->XftTextExtents32(dpy(), f->xft, &c, 1, &gi);
        gx = base_x + base_adv - gi.xOff;
      } else {
        gx = base_x;
      }
    } else {
      base_x = gx;
      base_adv = g.advance;
    }
    switch (g.k) {
      case K_XFT:
        specs.push_back({static_cast<FcChar32>(code), static_cast<short>(gx), static_cast<short>(y)});
        break;
      case K_CORE:
      case K_WIDE: {
        XFontStruct* fs = g.k == K_CORE ? f->core : f->wide;
        XChar2b c = char2b(code);
        int natural = XTextWidth16(fs, &c, 1);
        // centred in its cells
        cores.push_back({fs, c, gx + std::max((g.advance - natural) / 2, 0), natural});
        break;
      }
      case K_BOX:
      case K_UNKNOWN:  // info_of never gives it
        if (g.advance > 0) boxes.emplace_back(gx, g.advance);
        break;
    }
  }, right == INT_MAX ? INT_MAX : right - x);
  if (!specs.empty() || !boxes.empty()) {
    if (!p_->draw && f->xft) {
      p_->draw = xft()->XftDrawCreate(dpy(), p_->win, visual(), colormap());
      if (p_->draw) xft()->XftDrawSetClipRectangles(p_->draw, 0, 0, &p_->clip, 1);
    }
  }
  XftColor* xc = p_->draw ? colours().get(colour) : nullptr;
  if (!specs.empty() && p_->draw && xc)
    xft()->XftDrawCharSpec(p_->draw, xc, f->xft, specs.data(), static_cast<int>(specs.size()));
  if (!cores.empty() || (!boxes.empty() && !xc)) {
    if (!p_->gc) {
      p_->gc = XCreateGC(dpy(), p_->win, 0, nullptr);
      XSetClipRectangles(dpy(), p_->gc, 0, 0, &p_->clip, 1, Unsorted);
    }
    XSetForeground(dpy(), p_->gc, fl_get_pixel(colour));
    // Characters that follow each other at the font's own advance go out in one request.
    std::vector<XChar2b>& run = p_->run;
    XFontStruct* set = nullptr;
    for (size_t i = 0; i < cores.size();) {
      const core_char& c = cores[i];
      run.assign(1, c.c);
      int next_x = c.x + c.width;
      size_t j = i + 1;
      for (; j < cores.size() && cores[j].fs == c.fs && cores[j].x == next_x; ++j) {
        run.push_back(cores[j].c);
        next_x += cores[j].width;
      }
      if (c.fs != set) XSetFont(dpy(), p_->gc, (set = c.fs)->fid);
      XDrawString16(dpy(), p_->win, p_->gc, c.x, y, run.data(), static_cast<int>(run.size()));
      i = j;
    }
  }
  // A box a little inside its cells, from the top of the capitals to the baseline.
  int top = y - std::max(f->m.ascent * 3 / 4, 2);
  for (auto [bx, bw] : boxes) {
    int w = std::max(bw - 2, 2), h = y - top;
    if (xc) {
      xft()->XftDrawRect(p_->draw, xc, bx + 1, top, static_cast<unsigned>(w), 1);
      xft()->XftDrawRect(p_->draw, xc, bx + 1, y - 1, static_cast<unsigned>(w), 1);
      xft()->XftDrawRect(p_->draw, xc, bx + 1, top, 1, static_cast<unsigned>(h));
      xft()->XftDrawRect(p_->draw, xc, bx + w, top, 1, static_cast<unsigned>(h));
    } else {
      XDrawRectangle(dpy(), p_->win, p_->gc, bx + 1, top, static_cast<unsigned>(w - 1),
                     static_cast<unsigned>(h - 1));
    }
  }
  return x + end;
}

}  // namespace qu::td
