#include "widgets/fl_toolkit_start.h"

#include "base/cursor_file.h"
#include "widgets/fl_event_keys.h"

#include <X11/Xcursor/Xcursor.h>
#include <dlfcn.h>
#include <forms.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

// WORKAROUND: the toolkit keeps its input method and input context in its private context
// and offers no call to set them. For the library this was built against (1.2.3, where they
// sit at these offsets, found empty after a start that skipped them), they are filled in here
// when first needed; with any other version the toolkit opens them itself at start-up.
extern "C" {
extern void* fli_context;
extern int fli_no_connection;
void fli_default_xswa(void);
}

namespace {

constexpr std::size_t kXimOffset = 0x78;
constexpr std::size_t kXicOffset = 0x80;

bool known_toolkit() {
  int version = 0, revision = 0;
  fl_library_version(&version, &revision);
  return FL_VERSION == 1 && FL_REVISION == 2 && std::string_view(FL_FIXLEVEL) == "3" &&
         version == 1 && revision == 2;
}

void** context_slot(std::size_t offset) {
  return reinterpret_cast<void**>(static_cast<char*>(fli_context) + offset);
}

enum class im_state { toolkit, pending, done };
im_state input_method = im_state::toolkit;
bool hide_locale_support = false;  // while fl_initialize runs

using supports_fn = Bool (*)();
using alloc_fn = Status (*)(Display*, Colormap, XColor*);
using query_fn = int (*)(Display*, Colormap, XColor*, int);

template <typename Fn>
Fn next_symbol(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

Bool real_supports_locale() {
  static supports_fn real = next_symbol<supports_fn>("XSupportsLocale");
  return real ? real() : False;
}

// A TrueColor visual's colours, computed as the X server computes them: each 16-bit value
// is cut to the channel's bits and the colour returned is the one that index stands for.
struct channel {
  int offset = 0;
  unsigned long lim = 0;  // the channel's largest index
};

bool make_channel(unsigned long mask, channel* c) {
  if (!mask) return false;
  int off = 0;
  while (!(mask & 1)) {
    mask >>= 1;
    ++off;
  }
  if (mask & (mask + 1)) return false;  // not contiguous
  c->offset = off;
  c->lim = mask;
  return true;
}

struct true_colour {
  Display* dpy = nullptr;
  Colormap cmap = 0;
  channel r, g, b;
  int bits = 8;
  unsigned long alpha = 0;
  int verdict = 0;  // 0 not yet checked against the server, 1 computed here, -1 server

  unsigned long index(unsigned short v, const channel& c) const {
    return (static_cast<unsigned long>(v) * (c.lim + 1)) >> 16;
  }
  unsigned short value(unsigned long i, const channel& c) const {
    unsigned long lim = (1ul << bits) - 1;
    return static_cast<unsigned short>(((((i * 65535) / c.lim) >> (16 - bits)) * 65535) / lim);
  }
  void alloc(XColor* c) const {
    unsigned long ir = index(c->red, r), ig = index(c->green, g), ib = index(c->blue, b);
    c->pixel = (ir << r.offset) | (ig << g.offset) | (ib << b.offset) | alpha;
    c->red = value(ir, r);
    c->green = value(ig, g);
    c->blue = value(ib, b);
  }
  bool query(XColor* c) const {
    unsigned long rm = r.lim << r.offset, gm = g.lim << g.offset, bm = b.lim << b.offset;
    if (c->pixel & ~(rm | gm | bm | alpha)) return false;
    c->red = value((c->pixel & rm) >> r.offset, r);
    c->green = value((c->pixel & gm) >> g.offset, g);
    c->blue = value((c->pixel & bm) >> b.offset, b);
    c->flags = DoRed | DoGreen | DoBlue;
    return true;
  }
};

true_colour maps[2];
qu::colour_counts counts;

void describe(true_colour* t, Display* dpy, Colormap cmap, Visual* v, int depth) {
  t->dpy = dpy;
  t->cmap = cmap;
  t->verdict = -1;
  if (!v || v->c_class != TrueColor || v->bits_per_rgb < 1 || v->bits_per_rgb > 16) return;
  if (!make_channel(v->red_mask, &t->r) || !make_channel(v->green_mask, &t->g) ||
      !make_channel(v->blue_mask, &t->b))
    return;
  t->bits = v->bits_per_rgb;
  unsigned long planes = depth >= 32 ? 0xfffffffful : 0;
  t->alpha = planes & ~(v->red_mask | v->green_mask | v->blue_mask);
  t->verdict = 0;
}

// The colour map's description when it is the toolkit's or the screen's default one.
true_colour* find_map(Display* dpy, Colormap cmap) {
  if (!dpy || dpy != fl_display) return nullptr;
  for (auto& t : maps)
    if (t.dpy == dpy && t.cmap == cmap) return &t;
  const FL_State& st = fl_state[fl_vmode];
  if (cmap == st.colormap && st.xvinfo) {
    describe(&maps[0], dpy, cmap, st.xvinfo->visual, st.depth);
    return &maps[0];
  }
  int screen = DefaultScreen(dpy);
  if (cmap == DefaultColormap(dpy, screen)) {
    describe(&maps[1], dpy, cmap, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen));
    return &maps[1];
  }
  return nullptr;
}

alloc_fn real_alloc() {
  static alloc_fn real = next_symbol<alloc_fn>("XAllocColor");
  return real;
}

// Whether the computed colours are the server's: one colour whose rounding would show a
// difference is asked of the server once per colour map.
bool computed_here(true_colour* t) {
  if (!t || t->verdict < 0) return false;
  if (t->verdict == 0) {
    XColor probe{}, mine{};
    probe.red = mine.red = 0x80ff;
    probe.green = mine.green = 0x017f;
    probe.blue = mine.blue = 0xfe80;
    t->alloc(&mine);
    bool same = real_alloc() && real_alloc()(t->dpy, t->cmap, &probe) &&
                probe.pixel == mine.pixel && probe.red == mine.red && probe.green == mine.green &&
                probe.blue == mine.blue;
    t->verdict = same ? 1 : -1;
  }
  return t->verdict > 0;
}

}  // namespace

// The toolkit asks whether the locale is supported before it opens the input method; during
// its start-up the answer is "no", and need_input_method opens the method later.
extern "C" Bool XSupportsLocale() {
  if (hide_locale_support) return False;
  return real_supports_locale();
}

extern "C" Status XAllocColor(Display* dpy, Colormap cmap, XColor* c) {
  true_colour* t = find_map(dpy, cmap);
  if (c && computed_here(t)) {
    t->alloc(c);
    ++counts.local;
    return 1;
  }
  ++counts.server;
  alloc_fn real = real_alloc();
  return real ? real(dpy, cmap, c) : 0;
}

extern "C" int XQueryColors(Display* dpy, Colormap cmap, XColor* defs, int n) {
  true_colour* t = find_map(dpy, cmap);
  if (defs && n > 0 && computed_here(t)) {
    bool all = true;
    for (int i = 0; i < n && all; ++i) all = t->query(&defs[i]);
    if (all) return 1;
  }
  static query_fn real = next_symbol<query_fn>("XQueryColors");
  return real ? real(dpy, cmap, defs, n) : 0;
}

// Colours computed here were never allocated at the server, so the server would refuse to
// free them; a TrueColor map's cells are read-only and shared, nothing is held for them.
extern "C" int XFreeColors(Display* dpy, Colormap cmap, unsigned long* pixels, int n,
                           unsigned long planes) {
  true_colour* t = find_map(dpy, cmap);
  if (planes == 0 && t && t->verdict > 0) return 1;
  using free_fn = int (*)(Display*, Colormap, unsigned long*, int, unsigned long);
  static free_fn real = next_symbol<free_fn>("XFreeColors");
  return real ? real(dpy, cmap, pixels, n, planes) : 0;
}

// WORKAROUND: the toolkit measures the height of every browser line by adding up the extents of
// all its characters and then keeps only the font's ascent and descent, which do not depend on
// the text. The same answer straight from the font, kept per style and size until a font is
// renamed (a 2047-line list measured 6.7 M instructions of character extents, and looking the
// font up again took as much).
namespace {
struct font_height {
  int style, size, ascent, descent;
};
std::vector<font_height> font_heights;
}  // namespace

extern "C" int fl_get_string_height(int style, int size, const char*, int, int* asc, int* desc) {
  int a = size / 2, d = size / 2;
  if (!fli_no_connection) {
    auto known = std::find_if(font_heights.begin(), font_heights.end(), [&](const font_height& f) {
      return f.style == style && f.size == size;
    });
    if (known != font_heights.end()) {
      a = known->ascent;
      d = known->descent;
    } else {
      XFontStruct* fs = fl_get_fontstruct(style, size);
      a = fs->ascent;
      d = fs->descent;
      font_heights.push_back({style, size, a, d});
    }
  }
  if (asc) *asc = a;
  if (desc) *desc = d;
  return a + d;
}

// WORKAROUND: each browser line also has the toolkit look its font up twice more (a font name
// formatted with sprintf and searched for every time). The answer is kept per style and size
// until the toolkit frees that font (it may, to make room for another size) or renames a font.
namespace {
struct font_seen {
  int style, size;
  XFontStruct* fs;
};
std::vector<font_seen> fonts_seen;
size_t last_font = 0;
}  // namespace

extern "C" XFontStruct* fl_get_fontstruct(int style, int size) {
  if (last_font < fonts_seen.size() && fonts_seen[last_font].style == style &&
      fonts_seen[last_font].size == size)
    return fonts_seen[last_font].fs;
  for (size_t i = 0; i < fonts_seen.size(); ++i)
    if (fonts_seen[i].style == style && fonts_seen[i].size == size) {
      last_font = i;
      return fonts_seen[i].fs;
    }
  using lookup_fn = XFontStruct* (*)(int, int);
  static lookup_fn real = next_symbol<lookup_fn>("fl_get_fontstruct");
  XFontStruct* fs = real ? real(style, size) : nullptr;
  if (fs && !fli_no_connection) {
    fonts_seen.push_back({style, size, fs});
    last_font = fonts_seen.size() - 1;
  }
  return fs;
}

extern "C" int XFreeFont(Display* dpy, XFontStruct* fs) {
  std::erase_if(fonts_seen, [fs](const font_seen& f) { return f.fs == fs; });
  using free_fn = int (*)(Display*, XFontStruct*);
  static free_fn real = next_symbol<free_fn>("XFreeFont");
  return real ? real(dpy, fs) : 0;
}

extern "C" int fl_set_font_name(int n, const char* name) {
  font_heights.clear();
  fonts_seen.clear();
  using rename_fn = int (*)(int, const char*);
  static rename_fn real = next_symbol<rename_fn>("fl_set_font_name");
  return real ? real(n, name) : -1;
}

// WORKAROUND: the cursor library reads a theme's cursor file through stdio, four bytes a call.
// A file of the plain form the theme tools write is read here from a mapping; for any other
// the library's own reader gets the mapping's bytes.
// The toolkit makes its standard cursors at its first window, and a common theme's animated
// busy cursor is a 4 MB file: about 7 M instructions of the start went into those reads. The
// library's own reader gets the file's bytes from a read-only mapping instead, so the images,
// and so the cursors, are the same.
namespace {
struct mapped_file {
  const unsigned char* data;
  long size;
  long pos;
};

int mapped_read(XcursorFile* f, unsigned char* buf, int len) {
  auto* m = static_cast<mapped_file*>(f->closure);
  if (len == 4 && m->size - m->pos >= 4) {  // nearly every call: one 32-bit word
    std::memcpy(buf, m->data + m->pos, 4);
    m->pos += 4;
    return 4;
  }
  if (len <= 0 || m->pos >= m->size) return 0;
  long n = std::min<long>(len, m->size - m->pos);
  std::memcpy(buf, m->data + m->pos, static_cast<size_t>(n));
  m->pos += n;
  return static_cast<int>(n);
}

int mapped_write(XcursorFile*, unsigned char*, int) { return 0; }

// As fseek: any place at or after the start, also past the end (where reads give nothing).
int mapped_seek(XcursorFile* f, long offset, int whence) {
  auto* m = static_cast<mapped_file*>(f->closure);
  long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->size;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
  if (offset < -base) return -1;
  m->pos = base + offset;
  return 0;
}

using xc_load_fn = XcursorImages* (*)(XcursorFile*, int);
using file_load_fn = XcursorImages* (*)(FILE*, int);
long cursor_files_mapped = 0, cursor_files_plain = 0;

// The library's own function (it is loaded: it is what calls us).
template <typename Fn>
Fn cursor_library_symbol(const char* name) {
  void* lib = dlopen("libXcursor.so.1", RTLD_LAZY | RTLD_NOLOAD);
  Fn fn = lib ? reinterpret_cast<Fn>(dlsym(lib, name)) : nullptr;
  if (lib) dlclose(lib);
  return fn;
}
// The images of a file of the plain form, made with the library's own allocation (the caller
// frees them with the library); null when the file is not of that form.
XcursorImages* plain_images(const unsigned char* data, size_t len, int size) {
  using images_fn = XcursorImages* (*)(int);
  using image_fn = XcursorImage* (*)(int, int);
  using destroy_fn = void (*)(XcursorImages*);
  static images_fn make_images = cursor_library_symbol<images_fn>("XcursorImagesCreate");
  static image_fn make_image = cursor_library_symbol<image_fn>("XcursorImageCreate");
  static destroy_fn destroy = cursor_library_symbol<destroy_fn>("XcursorImagesDestroy");
  std::vector<qu::cursor_image_view> views;
  if (!make_images || !make_image || !destroy ||
      !qu::plain_cursor_images({reinterpret_cast<const char*>(data), len},
                               static_cast<uint32_t>(size), &views))
    return nullptr;
  XcursorImages* images = make_images(static_cast<int>(views.size()));
  if (!images) return nullptr;
  for (const auto& v : views) {
    XcursorImage* im = make_image(static_cast<int>(v.width), static_cast<int>(v.height));
    if (!im) {
      destroy(images);
      return nullptr;
    }
    im->size = v.size;
    im->xhot = v.xhot;
    im->yhot = v.yhot;
    im->delay = v.delay;
    const unsigned char* p = v.pixels;
    for (size_t i = 0, n = static_cast<size_t>(v.width) * v.height; i < n; ++i, p += 4)
      im->pixels[i] = static_cast<XcursorPixel>(p[0]) | static_cast<XcursorPixel>(p[1]) << 8 |
                      static_cast<XcursorPixel>(p[2]) << 16 | static_cast<XcursorPixel>(p[3]) << 24;
    images->images[images->nimage++] = im;
  }
  ++cursor_files_plain;
  return images;
}

}  // namespace

extern "C" XcursorImages* XcursorFileLoadImages(FILE* file, int size) {
  if (!file) return nullptr;
  static xc_load_fn xc_load = cursor_library_symbol<xc_load_fn>("XcursorXcFileLoadImages");
  struct stat st;
  long start = std::ftell(file);
  int fd = fileno(file);
  if (xc_load && fd >= 0 && start >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size > 0 && start <= st.st_size) {
    size_t len = static_cast<size_t>(st.st_size);
    void* p = mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) {
      mapped_file m{static_cast<const unsigned char*>(p), static_cast<long>(st.st_size), start};
      XcursorFile xf{&m, mapped_read, mapped_write, mapped_seek};
      // A file of the plain form is read here whole; any other the library's reader takes.
      XcursorImages* images = start == 0 ? plain_images(m.data, len, size) : nullptr;
      if (images)
        m.pos = m.size;
      else
        images = xc_load(&xf, size);
      munmap(p, len);
      std::fseek(file, m.pos, SEEK_SET);
      ++cursor_files_mapped;
      return images;
    }
  }
  static file_load_fn real = cursor_library_symbol<file_load_fn>("XcursorFileLoadImages");
  return real && real != XcursorFileLoadImages ? real(file, size) : nullptr;
}

namespace qu {

long cursor_files_read_mapped() { return cursor_files_mapped; }
long cursor_files_read_plain() { return cursor_files_plain; }

bool toolkit_initialize(int* argc, char** argv, const char* app_class) {
  bool lazy = known_toolkit();
  hide_locale_support = lazy;
  bool ok = fl_initialize(argc, argv, app_class, nullptr, 0) != nullptr;
  hide_locale_support = false;
  if (ok) take_alt_from_key_events();
  if (ok && lazy && fli_context && !*context_slot(kXimOffset) && !*context_slot(kXicOffset))
    input_method = im_state::pending;
  return ok;
}

void need_input_method() {
  if (input_method != im_state::pending) return;
  input_method = im_state::done;
  if (!real_supports_locale()) return;
  Display* dpy = fl_get_display();
  XSetLocaleModifiers("");
  XIM im = XOpenIM(dpy, nullptr, nullptr, nullptr);
  if (!im) return;
  XIC ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, nullptr);
  if (!ic) {
    XCloseIM(im);
    return;
  }
  *context_slot(kXimOffset) = im;
  *context_slot(kXicOffset) = ic;
  // Windows made from now on ask for focus events, on which the toolkit points the input
  // context at the focused window (dead keys and compose sequences need that).
  fli_default_xswa();
}

bool input_method_open() {
  if (!fli_context) return false;
  if (input_method == im_state::toolkit && !known_toolkit()) return true;  // the toolkit's own
  return *context_slot(kXicOffset) != nullptr;
}

colour_counts colour_allocations() { return counts; }

}  // namespace qu
