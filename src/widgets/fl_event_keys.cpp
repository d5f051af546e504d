#include "widgets/fl_event_keys.h"

#include <dlfcn.h>
#include <forms.h>
#include <X11/XKBlib.h>

#include <string_view>

// WORKAROUND: the toolkit's shortcut matching (1.2.3, handling.c do_shortcut) asks
// fl_keysym_pressed(XK_Alt_L) and (XK_Alt_R), which query the live keyboard, instead of
// reading the event's state. Both it and its caller fli_do_shortcut are reached through the
// library's procedure linkage table, so the definitions here are the ones it calls: the caller
// notes the key event for the time it runs, and the keyboard question about Alt is answered
// from that event. Everything else goes to the toolkit's own functions.
extern "C" {
int fli_do_shortcut(FL_FORM* form, int key, FL_Coord x, FL_Coord y, XEvent* xev);
}

namespace {

bool enabled = false;
// The key event whose shortcuts are being matched: its modifier state and display, copied (the
// toolkit reuses the event's storage for the events of a pop-up opened by the shortcut).
struct key_state {
  bool matching = false;
  unsigned int state = 0;
  Display* display = nullptr;
  unsigned int alt_mask = 0;  // the modifier bits that carry Alt, 0 until asked
};
key_state current;

template <typename Fn>
Fn next_symbol(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The modifiers the keyboard's modifier map puts Alt_L or Alt_R in; Mod1, where the map has
// none (or no keyboard extension to read the keys' symbols from).
unsigned int modifiers_with_alt(Display* dpy) {
  unsigned int mask = 0;
  if (XModifierKeymap* map = XGetModifierMapping(dpy)) {
    for (int m = 0; m < 8; ++m)
      for (int k = 0; k < map->max_keypermod; ++k) {
        KeyCode code = map->modifiermap[m * map->max_keypermod + k];
        if (!code) continue;
        for (unsigned int level = 0; level < 4; ++level) {
          KeySym sym = XkbKeycodeToKeysym(dpy, code, 0, level);
          if (sym == XK_Alt_L || sym == XK_Alt_R) mask |= 1u << m;
        }
      }
    XFreeModifiermap(map);
  }
  return mask ? mask : Mod1Mask;
}

// While the toolkit matches one key event's shortcuts (restored after, since a shortcut's
// object may run a dialog whose own keys are matched inside).
class matching_scope {
 public:
  explicit matching_scope(const XEvent* xev) : outer_(current) {
    if (enabled && xev && (xev->type == KeyPress || xev->type == KeyRelease))
      current = {true, xev->xkey.state, xev->xkey.display ? xev->xkey.display : fl_get_display(),
                 0};
  }
  ~matching_scope() { current = outer_; }
  matching_scope(const matching_scope&) = delete;
  matching_scope& operator=(const matching_scope&) = delete;

 private:
  key_state outer_;
};

}  // namespace

extern "C" int fli_do_shortcut(FL_FORM* form, int key, FL_Coord x, FL_Coord y, XEvent* xev) {
  using shortcut_fn = int (*)(FL_FORM*, int, FL_Coord, FL_Coord, XEvent*);
  static shortcut_fn real = next_symbol<shortcut_fn>("fli_do_shortcut");
  if (!real) return 0;
  matching_scope scope(xev);
  return real(form, key, x, y, xev);
}

extern "C" int fl_keysym_pressed(KeySym k) {
  if (current.matching && (k == XK_Alt_L || k == XK_Alt_R)) {
    if (!current.alt_mask) current.alt_mask = modifiers_with_alt(current.display);
    return (current.state & current.alt_mask) != 0;
  }
  using pressed_fn = int (*)(KeySym);
  static pressed_fn real = next_symbol<pressed_fn>("fl_keysym_pressed");
  return real ? real(k) : 0;
}

namespace qu {

bool take_alt_from_key_events() {
  int version = 0, revision = 0;
  fl_library_version(&version, &revision);
  enabled = FL_VERSION == 1 && FL_REVISION == 2 && std::string_view(FL_FIXLEVEL) == "3" &&
            version == 1 && revision == 2;
  return enabled;
}

}  // namespace qu
