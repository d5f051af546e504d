// The text edit object and the X primary selection: claiming it, answering other clients'
// requests, losing it, and pasting from whoever owns it. The text is UTF-8: it is offered as
// UTF8_STRING (and TEXT), and as STRING in Latin-1 for clients that know nothing else; a
// paste asks for UTF8_STRING first and falls back to STRING.
#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

#include "base/text_locale.h"
#include "widgets/fl_edit_priv.h"

namespace qu::te {
namespace {

// What this program offers as the primary selection: the text, the window that owns it and
// the object it was selected in. The text stays on offer after that object loses the focus,
// until another client takes the selection.
std::string primary_text;
Window primary_win = 0;
FL_OBJECT* primary_obj = nullptr;
// The object waiting for another client's selection, and its window.
FL_OBJECT* paste_obj = nullptr;
Window paste_win = 0;
Atom paste_target = None;  // what was asked for

Time event_time() {
  const XEvent* e = fl_last_event();
  if (!e) return CurrentTime;
  switch (e->type) {
    case ButtonPress:
    case ButtonRelease: return e->xbutton.time;
    case KeyPress:
    case KeyRelease: return e->xkey.time;
    case MotionNotify: return e->xmotion.time;
    default: return CurrentTime;
  }
}

Atom atom(const char* name) { return XInternAtom(fl_display, name, False); }
Atom utf8_atom() {
  static Atom a = atom("UTF8_STRING");
  return a;
}
Atom targets_atom() {
  static Atom a = atom("TARGETS");
  return a;
}
Atom text_atom() {
  static Atom a = atom("TEXT");
  return a;
}

void ask_owner(Window w, Atom target) {
  paste_target = target;
  XConvertSelection(fl_display, XA_PRIMARY, target, XA_PRIMARY, w, event_time());
  XFlush(fl_display);
}

void insert_pasted(FL_OBJECT* obj, const std::string& text) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp || (sp->te_flags & TE_READONLY) || text.empty()) return;
  drop_selection(obj);
  std::string t = text;
  if (sp->te_flags & TE_ONELINE)
    for (char& c : t)
      if (c == '\n' || c == '\r') c = ' ';
  insert_at_cursor(obj, t.c_str());
  finish(obj, true);
}

void answer_request(const XSelectionRequestEvent& r) {
  XSelectionEvent n{};
  n.type = SelectionNotify;
  n.display = r.display;
  n.requestor = r.requestor;
  n.selection = r.selection;
  n.target = r.target;
  n.time = r.time;
  n.property = None;
  // Any other target is refused with None, so the requestor can fall back to one of these.
  long max_bytes = std::max(XExtendedMaxRequestSize(r.display), XMaxRequestSize(r.display)) * 4 - 256;
  Atom prop = r.property != None ? r.property : r.target;
  if (r.selection == XA_PRIMARY && primary_win && r.owner == primary_win) {
    if (r.target == targets_atom()) {
      const Atom offered[] = {targets_atom(), utf8_atom(), text_atom(), XA_STRING};
      XChangeProperty(r.display, r.requestor, prop, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), 4);
      n.property = prop;
    } else if (r.target == utf8_atom() || r.target == text_atom() || r.target == XA_STRING) {
      bool latin1 = r.target == XA_STRING;
      std::string data = latin1 ? utf8_to_latin1(primary_text) : primary_text;
      if (static_cast<long>(data.size()) < max_bytes) {
        XChangeProperty(r.display, r.requestor, prop, latin1 ? XA_STRING : utf8_atom(), 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size()));
        n.property = prop;
      }
    }
  }
  XSendEvent(r.display, r.requestor, False, 0, reinterpret_cast<XEvent*>(&n));
  XFlush(r.display);
}

void read_pasted(const XSelectionEvent& e) {
  FL_OBJECT* obj = paste_obj;
  if (e.property == None && paste_target == utf8_atom() && obj) {
    ask_owner(paste_win, XA_STRING);  // an old client: it may still know STRING
    return;
  }
  paste_obj = nullptr;
  if (!obj || e.property == None) return;
  std::string data;
  Atom got = None;
  long offset = 0;
  for (;;) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* p = nullptr;
    if (XGetWindowProperty(e.display, e.requestor, e.property, offset, 1024, False,
                           AnyPropertyType, &type, &format, &n, &after, &p) != Success)
      break;
    bool ok = (type == XA_STRING || type == utf8_atom()) && format == 8;
    if (ok && p) data.append(reinterpret_cast<char*>(p), n);
    if (ok) got = type;
    if (p) XFree(p);
    if (!ok || after == 0) break;
    offset += static_cast<long>(n / 4);
  }
  XDeleteProperty(e.display, e.requestor, e.property);
  insert_pasted(obj, got == XA_STRING ? latin1_to_utf8(data) : data);
}

// One X event of the selection traffic may reach us twice (event callback and FL_OTHER).
bool seen_before(const XEvent* ev) {
  static unsigned long last_serial = 0;
  static int last_type = 0;
  static Window last_win = 0;
  Window w = ev->xany.window;
  if (ev->xany.serial == last_serial && ev->type == last_type && w == last_win) return true;
  last_serial = ev->xany.serial;
  last_type = ev->type;
  last_win = w;
  return false;
}

int selection_event(XEvent* ev, void*) {
  if (!ev || seen_before(ev)) return 0;
  switch (ev->type) {
    case SelectionRequest:
      answer_request(ev->xselectionrequest);
      return 1;
    case SelectionClear:
      if (ev->xselectionclear.selection == XA_PRIMARY && ev->xselectionclear.window == primary_win) {
        primary_text.clear();
        primary_win = 0;
        if (FL_OBJECT* o = primary_obj) {
          primary_obj = nullptr;
          drop_selection(o);
          refresh_screen(o, false);
        }
      }
      return 1;
    case SelectionNotify:
      if (ev->xselection.selection == XA_PRIMARY && paste_obj && ev->xselection.requestor == paste_win)
        read_pasted(ev->xselection);
      return 1;
    default:
      return 0;
  }
}

}  // namespace

int handle_selection_event(XEvent* ev) { return selection_event(ev, nullptr); }

void watch_selection_events(FL_OBJECT* obj) {
  static std::set<Window> watched;
  Window w = FL_ObjWin(obj);
  if (!w || watched.count(w)) return;
  watched.insert(w);
  fl_add_event_callback(w, SelectionRequest, selection_event, nullptr);
  fl_add_event_callback(w, SelectionClear, selection_event, nullptr);
  fl_add_event_callback(w, SelectionNotify, selection_event, nullptr);
}

void forget_object(FL_OBJECT* obj) {
  if (primary_obj == obj) primary_obj = nullptr;
  if (paste_obj == obj) paste_obj = nullptr;
}

void claim_primary(FL_OBJECT* obj) {
  char* text = fl_get_textedit_seltext(obj);
  Window w = FL_ObjWin(obj);
  if (!text || !w) {
    std::free(text);
    return;
  }
  watch_selection_events(obj);
  XSetSelectionOwner(fl_display, XA_PRIMARY, w, event_time());
  if (XGetSelectionOwner(fl_display, XA_PRIMARY) == w) {
    primary_text = text;
    primary_win = w;
    if (primary_obj && primary_obj != obj) {
      FL_OBJECT* old = primary_obj;
      drop_selection(old);
      refresh_screen(old, false);
    }
    primary_obj = obj;
  }
  std::free(text);
}

void paste_primary(FL_OBJECT* obj) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp || (sp->te_flags & TE_READONLY)) return;
  Window owner = XGetSelectionOwner(fl_display, XA_PRIMARY);
  if (owner == None) return;
  if (owner == primary_win && primary_win) {
    insert_pasted(obj, primary_text);
    return;
  }
  Window w = FL_ObjWin(obj);
  if (!w) return;
  watch_selection_events(obj);
  paste_obj = obj;
  paste_win = w;
  ask_owner(w, utf8_atom());
}

}  // namespace qu::te
