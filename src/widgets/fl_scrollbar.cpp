/*
 * Implements a scrollbar object whose knob length shows how much of a range is in view and whose
 * offset stands for a value. Two conversions keep value and offset in step: set_val turns a value
 * into pixels for the setters and for clicks beside the knob, and set_pos turns pixels into a
 * value during a drag. The event handler draws, pages and runs the object's callback as a drag
 * changes the value; the setters do not run it. The state hangs on obj->spec from creation until
 * FL_FREEMEM.
 */
#include "widgets/fl_scrollbar.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <new>

#include "widgets/textbuf.h"

namespace {

// val and pos describe the same place, so neither should be written alone: go through set_val or
// set_pos, and run set_val again after changing min, max or wsize.
struct ScrollbarSpec {
  double min = 0;
  double max = 1;
  double step = 1;
  // In the units of val: it sets the knob's share of the track and the distance one click beside
  // the knob moves.
  double wsize = 1;
  double val = 0;
  int pos = 0;   // knob offset from the start of the track
  int drag = 0;  // bit 0: the knob is being dragged
};

constexpr int kMinKnob = 30;

// Gives null for a null object, for one of another class and after FL_FREEMEM, so callers must
// test the result before using it.
ScrollbarSpec* spec_of(FL_OBJECT* obj) {
  return obj && obj->objclass == FL_EDITSCROLLBAR ? static_cast<ScrollbarSpec*>(obj->spec)
                                                  : nullptr;
}

bool vertical(FL_OBJECT* obj) { return obj->type == FL_EDIT_VSCROLLBAR; }
// The toolkit allows a negative border width as a drawing style, so geometry takes the absolute
// value while the box drawing calls get the signed one.
int border(FL_OBJECT* obj) { return FL_abs(obj->bw); }
int length(FL_OBJECT* obj) { return vertical(obj) ? obj->h : obj->w; }
int track(FL_OBJECT* obj) { return std::max(0, length(obj) - 2 * border(obj)); }
// Guards the divisions by max - min; with equal ends the knob fills the track.
bool empty_range(const ScrollbarSpec* s) { return std::fabs(s->max - s->min) < DBL_MIN; }

// The knob takes the window's share of the range: wsize 25 of 0..100 on a 200 pixel track gives
// 50. A wsize of 1 would give 2 and is raised to 30, but a track shorter than 30 caps the knob at
// its own length.
int knob_len(FL_OBJECT* obj, const ScrollbarSpec* s) {
  int t = track(obj);
  if (empty_range(s)) return t;
  double k = s->wsize / (s->max - s->min) * t;
  if (!(k >= kMinKnob)) k = kMinKnob;  // also catches NaN and negative sizes
  return k > t ? t : static_cast<int>(k);
}

// The lower bound is applied last, so min wins if the two ends cross. With range 0..100, a 200
// pixel track and a 50 pixel knob, 150 pixels of room remain, and v = 40 puts the knob at 60.
void set_val(FL_OBJECT* obj, ScrollbarSpec* s, double v) {
  if (v > s->max) v = s->max;
  if (v < s->min) v = s->min;
  s->val = v;
  // Here val keeps its clamped value although the knob is shown at the start.
  if (empty_range(s) || s->max < s->wsize) {
    s->pos = 0;
    return;
  }
  int room = length(obj) - knob_len(obj, s) - 2 * border(obj);
  s->pos = static_cast<int>(std::lround((v - s->min) / (s->max - s->min) * room));
}

// Moves the knob to offset `off` (dragging) and derives the value from it.
void set_pos(FL_OBJECT* obj, ScrollbarSpec* s, int off) {
  int room = track(obj) - knob_len(obj, s);
  if (off > room) off = room;
  if (off < 0) off = 0;
  s->pos = off;
  // Without room to move there is nothing to divide by, so the value falls back to min. Otherwise
  // it is rounded to a whole number: offset 61 of 150 in 0..100 gives 41.
  if (room <= 0 || empty_range(s))
    s->val = s->min;
  else
    s->val = std::round(s->min + (s->max - s->min) * off / room);
}

// fastdraw paints outside a toolkit draw, so it needs a real window and a form that is shown and
// not frozen. When it is skipped, pos is already stored for the next full draw.
bool drawable(FL_OBJECT* obj) {
  return obj->visible && obj->form && obj->form->visible == FL_VISIBLE && !obj->form->frozen &&
         FL_ObjWin(obj);
}

void knob_rect(FL_OBJECT* obj, ScrollbarSpec* s, int pos, FL_Coord* x, FL_Coord* y, FL_Coord* w,
               FL_Coord* h) {
  int bw = border(obj);
  int k = knob_len(obj, s);
  if (vertical(obj)) {
    *x = obj->x + bw;
    *y = obj->y + bw + pos;
    *w = obj->w - 2 * bw;
    *h = k;
  } else {
    *x = obj->x + bw + pos;
    *y = obj->y + bw;
    *w = k;
    *h = obj->h - 2 * bw;
  }
}

void draw_knob(FL_OBJECT* obj, ScrollbarSpec* s) {
  FL_Coord x, y, w, h;
  knob_rect(obj, s, s->pos, &x, &y, &w, &h);
  if (w <= 0 || h <= 0) return;
  int bw = border(obj);
  fl_drw_box(FL_UP_BOX, x, y, w, h, obj->col2, obj->bw);
  // Three ribs across the middle of the knob, each a white line with a black one beside it.
  static const int offsets[] = {-5, 0, 4};
  for (int d : offsets) {
    if (vertical(obj)) {
      int cy = y + h / 2 + d;
      fl_line(x + 3 * bw, cy, x + w - 1 - 3 * bw, cy, FL_WHITE);
      fl_line(x + 3 * bw, cy + 1, x + w - 1 - 3 * bw, cy + 1, FL_BLACK);
    } else {
      int cx = x + w / 2 + d;
      fl_line(cx, y + 3 * bw, cx, y + h - 1 - 3 * bw, FL_WHITE);
      fl_line(cx + 1, y + 3 * bw, cx + 1, y + h - 1 - 3 * bw, FL_BLACK);
    }
  }
}

void draw_all(FL_OBJECT* obj, ScrollbarSpec* s) {
  fl_drw_box(FL_DOWN_BOX, obj->x, obj->y, obj->w, obj->h, obj->col2, obj->bw);
  draw_knob(obj, s);
  fl_draw_object_label(obj);
}

// Redraws only what the knob's move changed, so dragging does not flicker.
void fastdraw(FL_OBJECT* obj, int old_pos) {
  ScrollbarSpec* s = spec_of(obj);
  if (!s || !drawable(obj)) return;
  // The current drawing window may belong to another form, so it is put back at the end.
  Window old = fl_winget();
  fl_winset(FL_ObjWin(obj));
  FL_Coord x, y, w, h;
  // The old rectangle is computed with the present knob length, so this erases properly only if
  // the length has not changed since the last draw.
  knob_rect(obj, s, old_pos, &x, &y, &w, &h);
  if (w > 0 && h > 0) fl_rectf(x, y, w, h, obj->col2);
  draw_knob(obj, s);
  fl_winset(old);
}

void redraw(FL_OBJECT* obj) {
  if (obj->visible && obj->form && obj->form->visible == FL_VISIBLE) fl_redraw_object(obj);
}

int handle_scrollbar(FL_OBJECT* obj, int event, FL_Coord mx, FL_Coord my, int, void*) {
  ScrollbarSpec* s = spec_of(obj);
  if (!s) return 0;
  switch (event) {
    case FL_DRAW:
      draw_all(obj, s);
      return 0;
    case FL_DRAWLABEL:
      fl_draw_object_label(obj);
      return 0;
    case FL_PUSH: {
      s->drag = 0;
      FL_Coord x, y, w, h;
      knob_rect(obj, s, s->pos, &x, &y, &w, &h);
      int p = vertical(obj) ? my : mx;
      int start = vertical(obj) ? y : x;
      int len = vertical(obj) ? h : w;
      if (p < start) {
        set_val(obj, s, s->val - s->wsize);
      } else if (p >= start + len) {
        set_val(obj, s, s->val + s->wsize);
      } else {
        s->drag = 1;
        return 0;
      }
      fl_redraw_object(obj);
      // A nonzero return makes the toolkit report the object, which is how a page click reaches
      // the application; grabbing the knob returns 0.
      return 1;
    }
    case FL_MOTION: {
      if (!(s->drag & 1)) return 0;
      FL_Coord x, y, w, h;
      knob_rect(obj, s, s->pos, &x, &y, &w, &h);
      // The knob's centre follows the pointer: with the centre at 85 and the pointer at 95, pos
      // grows by 10. No grab offset is kept, so the first motion may make the knob jump.
      int centre = vertical(obj) ? y + h / 2 : x + w / 2;
      int p = vertical(obj) ? my : mx;
      int old_pos = s->pos;
      double old_val = s->val;
      set_pos(obj, s, s->pos + (p - centre));
      if (s->pos != old_pos) fastdraw(obj, old_pos);
      // Several pixels can round to one value, so the knob may move without a callback.
      if (s->val != old_val && obj->object_callback) obj->object_callback(obj, obj->argument);
      return 0;
    }
    case FL_RELEASE:
    case FL_KEYPRESS:
      s->drag = 0;
      return 0;
    case FL_FREEMEM:
      delete s;
      // Clearing the pointer makes spec_of return null from here on.
      obj->spec = nullptr;
      return 0;
    default:
      return 0;
  }
}

}  // namespace

FL_OBJECT* fl_create_edit_scrollbar(int type, FL_Coord x, FL_Coord y, FL_Coord w, FL_Coord h,
                                    const char* label) {
  FL_OBJECT* obj = fl_make_object(FL_EDITSCROLLBAR, type, x, y, w, h, label, handle_scrollbar);
  if (!obj) return nullptr;
  obj->boxtype = FL_DOWN_BOX;
  obj->col1 = FL_BLACK;
  // Resizing the form stretches the bar along its length and not across it.
  obj->resize = type == FL_EDIT_VSCROLLBAR ? FL_RESIZE_Y : FL_RESIZE_X;
  auto* s = new (std::nothrow) ScrollbarSpec;
  if (!s) {
    fl_edit_error("Could not malloc space for SPEC structure in object:%s", label ? label : "");
    std::exit(1);
  }
  obj->spec = s;
  return obj;
}

FL_OBJECT* fl_add_edit_scrollbar(int type, FL_Coord x, FL_Coord y, FL_Coord w, FL_Coord h,
                                 const char* label) {
  FL_OBJECT* obj = fl_create_edit_scrollbar(type, x, y, w, h, label);
  if (obj) fl_add_object(fl_current_form, obj);
  return obj;
}

void fl_set_edit_scrollbar_step(FL_OBJECT* obj, double v) {
  if (ScrollbarSpec* s = spec_of(obj)) s->step = v;
}

void fl_set_scrollbar_val(FL_OBJECT* obj, double v) {
  ScrollbarSpec* s = spec_of(obj);
  if (!s) return;
  int old = s->pos;
  set_val(obj, s, v);
  // A change of value too small to move the knob by a pixel needs no drawing.
  if (s->pos != old) fastdraw(obj, old);
}

double fl_get_scrollbar_val(FL_OBJECT* obj) {
  ScrollbarSpec* s = spec_of(obj);
  return s ? s->val : 0;
}

void fl_set_scrollbar_min(FL_OBJECT* obj, double v) {
  ScrollbarSpec* s = spec_of(obj);
  if (!s) return;
  s->min = v;
  // The offset depends on the range, so set_val must run even when the value itself stays the
  // same.
  set_val(obj, s, s->val < v ? v : s->val);
  redraw(obj);
}

void fl_set_scrollbar_max(FL_OBJECT* obj, double v) {
  ScrollbarSpec* s = spec_of(obj);
  if (!s) return;
  s->max = v;
  set_val(obj, s, s->val > v ? v : s->val);
  redraw(obj);
}

double fl_get_scrollbar_max(FL_OBJECT* obj) {
  ScrollbarSpec* s = spec_of(obj);
  return s ? s->max : 0;
}

void fl_set_scrollbar_wsize(FL_OBJECT* obj, double v) {
  fl_set_scrollbar_wsizeval(obj, v);
  redraw(obj);
}

// Updates the offset but leaves the screen alone, for callers that redraw themselves.
void fl_set_scrollbar_wsizeval(FL_OBJECT* obj, double v) {
  ScrollbarSpec* s = spec_of(obj);
  if (!s) return;
  s->wsize = v;
  set_val(obj, s, s->val);
}

double fl_get_scrollbar_wsize(FL_OBJECT* obj) {
  ScrollbarSpec* s = spec_of(obj);
  return s ? s->wsize : 0;
}

// A negative argument means "keep the current setting", so negative ends or values cannot be set
// through this call.
void fl_set_scrollbar_parameters(FL_OBJECT* obj, double min, double max, double val,
                                 double wsize) {
  ScrollbarSpec* s = spec_of(obj);
  if (!s) return;
  int old = s->pos;
  int old_len = knob_len(obj, s);
  if (max >= 0) s->max = max;
  if (min >= 0) s->min = min;
  if (wsize >= 0) s->wsize = wsize;
  set_val(obj, s, val >= 0 ? val : s->val);
  // A new knob length needs the full redraw: going from 50 to 30 pixels, fastdraw would erase 30
  // and leave 20 of the old knob behind.
  if (knob_len(obj, s) != old_len)
    redraw(obj);
  else if (s->pos != old)
    fastdraw(obj, old);
}

// Returns the knob's length in pixels and, if pos is given, its offset; for an object that is not
// a scrollbar it returns 0 and leaves *pos untouched.
int fl_get_scrollbar_knob(FL_OBJECT* obj, int* pos) {
  ScrollbarSpec* s = spec_of(obj);
  if (!s) return 0;
  if (pos) *pos = s->pos;
  return knob_len(obj, s);
}
