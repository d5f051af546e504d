// The text field object class; see fl_textfield.h.
#include "widgets/fl_textfield.h"

#include <algorithm>
#include <string>

#include "widgets/fl_textdraw.h"

namespace {

// The text a field shows: made with the object, kept in obj->spec and deleted on FL_FREEMEM.
struct field_spec {
  std::string text;
};

// Null for a null object or one of another class, which the setter and getter check before
// touching the text.
field_spec* spec_of(FL_OBJECT* obj) {
  return obj && obj->objclass == FL_TEXTFIELD ? static_cast<field_spec*>(obj->spec) : nullptr;
}

void draw_field(FL_OBJECT* obj) {
  field_spec* sp = spec_of(obj);
  fl_drw_box(obj->boxtype, obj->x, obj->y, obj->w, obj->h, obj->col1, obj->bw);
  if (sp->text.empty()) return;
  qu::td::font* f = qu::td::get_font(obj->lstyle, obj->lsize);
  qu::td::metrics m = qu::td::font_metrics(f);
  // The toolkit allows negative border widths, so the geometry uses the magnitude.
  int bw = FL_abs(obj->bw);
  // The text starts 3 pixels inside the clip's left edge; a long line is cut at its right edge.
  int cx = obj->x + bw + 1, cy = obj->y + bw, cw = obj->w - 2 * bw - 2, ch = obj->h - 2 * bw;
  // Centres the line's height, then steps down to the baseline: h 30, height 16, ascent 12 give y
  // + 7 + 12.
  int base = obj->y + (obj->h - m.height) / 2 + m.ascent;
  qu::td::canvas c(FL_ObjWin(obj), cx, cy, cw, ch);
  c.draw(f, obj->x + bw + 4, base, sp->text.data(), static_cast<int>(sp->text.size()), obj->lcol);
}

int handle_field(FL_OBJECT* obj, int event, FL_Coord, FL_Coord, int, void*) {
  switch (event) {
    case FL_DRAW:
      draw_field(obj);
      return 0;
    case FL_FREEMEM:
      delete spec_of(obj);
      obj->spec = nullptr;
      return 0;
    default:
      return 0;
  }
}

}  // namespace

FL_OBJECT* fl_create_textfield(int boxtype, FL_Coord x, FL_Coord y, FL_Coord w, FL_Coord h) {
  FL_OBJECT* obj = fl_make_object(FL_TEXTFIELD, 0, x, y, w, h, "", handle_field);
  obj->boxtype = boxtype;
  obj->col1 = FL_MCOL;
  obj->col2 = FL_MCOL;
  obj->lcol = FL_BLACK;
  obj->lstyle = FL_NORMAL_STYLE;
  obj->lsize = FL_NORMAL_SIZE;
  // Must be set before the first FL_DRAW, since draw_field uses it unchecked.
  obj->spec = new field_spec;
  return obj;
}

FL_OBJECT* fl_add_textfield(int boxtype, FL_Coord x, FL_Coord y, FL_Coord w, FL_Coord h) {
  FL_OBJECT* obj = fl_create_textfield(boxtype, x, y, w, h);
  fl_add_object(fl_current_form, obj);
  return obj;
}

void fl_set_textfield(FL_OBJECT* obj, const char* text) {
  field_spec* sp = spec_of(obj);
  if (!sp) return;
  // Null counts as empty. The copy is taken before the old text changes, so `text` may point into
  // this field's own string.
  std::string t = text ? text : "";
  // Setting the same text again costs no redraw.
  if (t == sp->text) return;
  sp->text = std::move(t);
  fl_redraw_object(obj);
}

// The pointer is into the field's own string: it holds until the text is changed or the object
// freed.
const char* fl_get_textfield(FL_OBJECT* obj) {
  field_spec* sp = spec_of(obj);
  return sp ? sp->text.c_str() : "";
}
