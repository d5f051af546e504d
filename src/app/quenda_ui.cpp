#include "app/quenda_ui.h"

#include <forms.h>

int quenda_main(int argc, char** argv) {
  if (!fl_initialize(&argc, argv, "Quenda", nullptr, 0)) return 1;
  FL_FORM* form = fl_bgn_form(FL_UP_BOX, 800, 415);
  fl_end_form();
  fl_show_form(form, FL_PLACE_FREE, FL_FULLBORDER, "Quenda");
  for (;;) fl_do_forms();
}
