// The one-line entry field: a text edit object without scrollbars whose text stays one line.
#include <string>

#include "widgets/fl_edit_priv.h"

// Builds on fl_add_textedit and adds TE_ONELINE, the flag that makes handle_textedit end the entry
// on Return and move the focus on Tab.
FL_OBJECT* fl_add_textedit_field(FL_Coord x, FL_Coord y, FL_Coord w, FL_Coord h, const char* label) {
  FL_OBJECT* obj = fl_add_textedit(0, x, y, w, h, label);
  if (!obj) return nullptr;
  fl_set_textedit_vscrollbar(obj, FL_TEXTEDIT_SB_OFF);
  fl_set_textedit_hscrollbar(obj, FL_TEXTEDIT_SB_OFF);
  fl_set_textedit_wrap(obj, 0, 0);
  fl_set_textedit_color(obj, FL_COL1, FL_BLACK, FL_BLUE, 1);
  fl_set_object_lalign(obj, FL_ALIGN_LEFT);
  qu::te::spec_of(obj)->te_flags |= TE_ONELINE;
  return obj;
}

// A wrong kind of object or a missing first line gives "", so callers never get null.
const char* fl_get_textedit_field(FL_OBJECT* obj) {
  const char* t = qu::te::spec_of(obj) ? fl_get_textedit_line(obj, 0) : nullptr;
  return t ? t : "";
}

void fl_set_textedit_field(FL_OBJECT* obj, const char* text) {
  std::string one = text ? text : "";
  // Each break byte becomes one space, so the length stays: "a\r\nb" turns into "a", two spaces,
  // "b".
  for (char& c : one)
    if (c == '\n' || c == '\r') c = ' ';
  fl_set_textedit(obj, one.c_str(), static_cast<int>(one.size()));
  if (one.empty()) fl_clear_textedit(obj);
}
