// The attachment dialog: a file, its type and subtype from the type table, a description and
// the transfer encoding. What it decides is in mime/attach.h.
#include <forms.h>

#include <string>

#include "base/report.h"
#include "base/window_port.h"
#include "mime/attach.h"
#include "mime/mime.h"

// Set before the form is built and cleared by close_form; together with att_obj it keeps a second
// dialog from opening.
int att_ready = 0;

namespace {

// The objects belong to the form and go with fl_free_form; the struct itself is deleted
// separately.
struct attach_form {
  FL_FORM* form = nullptr;
  FL_OBJECT* file = nullptr;
  FL_OBJECT* file_button = nullptr;
  FL_OBJECT* type = nullptr;
  FL_OBJECT* type_menu = nullptr;
  FL_OBJECT* subtype = nullptr;
  FL_OBJECT* subtype_menu = nullptr;
  FL_OBJECT* descr = nullptr;
  FL_OBJECT* enc[4] = {};  // "8-bit (None)", "7-bit", "Base64", "Quoted-Printable"
  FL_OBJECT* ok = nullptr;
  FL_OBJECT* cancel = nullptr;
  FL_OBJECT* help = nullptr;
};
// Null while no dialog exists. The helpers below use it unchecked, so they may run only between
// create_form_Attach and close_form.
attach_form* att_obj = nullptr;

// Encoding codes of the four buttons, in the order get_encode reads them.
const int button_codes[4] = {ENC_NONE, ENC_7BIT, ENC_BASE64, ENC_QPRT};

// Sets all four buttons, so exactly one is on. ENC_8BIT shares the first button with ENC_NONE, and
// codes without a button show as Base64.
void set_encode(int code) {
  int b = code == ENC_7BIT ? 1 : code == ENC_QPRT ? 3 : (code == ENC_NONE || code == ENC_8BIT) ? 0 : 2;
  for (int k = 0; k < 4; ++k) fl_set_button(att_obj->enc[k], k == b);
}

// A part shown as 8-bit reads back as ENC_NONE here; finish_attachment turns that into ENC_8BIT
// for a new part.
int get_encode() {
  for (int k = 0; k < 4; ++k)
    if (fl_get_button(att_obj->enc[k])) return button_codes[k];
  return ENC_BASE64;
}

// Overwrites the subtype and the encoding with the type's first choice, so a caller that wants
// other values must set them after this call. The menu is cleared first, or the entries of the
// previous type would stay in it.
void fill_subtypes(const std::string& type) {
  fl_set_input(att_obj->subtype, "");
  fl_clear_menu(att_obj->subtype_menu);
  qu::attach_subtypes s = qu::subtypes_of(type);
  for (const std::string& n : s.names) fl_addto_menu(att_obj->subtype_menu, n.c_str());
  if (!s.names.empty()) fl_set_input(att_obj->subtype, s.names[0].c_str());
  set_encode(s.encoding);
}

// Also called with a null menu by compose_attachment, to fill the subtypes for a type already in
// the field. When nothing was picked, the type stays and its subtypes are filled again.
void Att_Type_Choose_Call(FL_OBJECT* menu, long) {
  if (menu && fl_get_menu(menu) > 0) {
    const char* t = fl_get_menu_text(menu);
    fl_set_input(att_obj->type, t ? t : "");
  }
  fill_subtypes(fl_get_input(att_obj->type));
}

// A subtype may propose another encoding than its type's first one: "application" starts with
// octet-stream in base64, while "pgp" switches the buttons to 7-bit.
void Att_Subtype_Choose_Call(FL_OBJECT* menu, long) {
  if (fl_get_menu(menu) <= 0) return;
  const char* t = fl_get_menu_text(menu);
  fl_set_input(att_obj->subtype, t ? t : "");
  mailcap_rec* m = find_mailcap(fl_get_input(att_obj->type), t ? t : "");
  if (m) set_encode(m->att_encoding);
  discard_mailcap(m);
}

// A cancelled or empty choice leaves all fields as they were.
void Att_File_Choose_Call(FL_OBJECT*, long) {
  auto f = qu::port().ask_file("Choose file to attach", "Attach", "");
  if (!f || f->empty()) return;
  qu::attach_guess g = qu::guess_attachment(*f);
  fl_set_input(att_obj->file, f->c_str());
  fl_set_input(att_obj->descr, g.descr.c_str());
  fl_set_input(att_obj->type, g.type.c_str());
  // Must come before the subtype and encoding are set, as it resets both. For a "jpg" file it
  // first puts in "gif", the first image subtype, and the next line corrects that to "jpeg".
  fill_subtypes(g.type);
  fl_set_input(att_obj->subtype, g.subtype.c_str());
  // What the file's content needs, which may differ from what its type proposes.
  set_encode(g.encoding);
}

// Leaves att_obj set and the form hidden; close_form undoes both. The file button and the menus
// have callbacks, whereas Ok, Cancel and Help have none and so come back from fl_do_forms.
void create_form_Attach() {
  att_obj = new attach_form;
  attach_form& a = *att_obj;
  a.form = fl_bgn_form(FL_NO_BOX, 430, 250);
  fl_add_box(FL_UP_BOX, 0, 0, 430, 250, "");
  a.file = fl_add_input(FL_NORMAL_INPUT, 90, 10, 290, 26, "File");
  a.file_button = fl_add_button(FL_NORMAL_BUTTON, 385, 10, 35, 26, "...");
  fl_set_object_shortcut(a.file_button, "^F", 1);
  fl_set_object_helper(a.file_button, "Select file to attach");
  fl_set_object_callback(a.file_button, Att_File_Choose_Call, 0);
  a.type = fl_add_input(FL_NORMAL_INPUT, 90, 44, 100, 26, "Type");
  a.type_menu = fl_add_menu(FL_PULLDOWN_MENU, 192, 44, 24, 26, "@2->");
  fl_set_object_boxtype(a.type_menu, FL_UP_BOX);
  fl_set_object_callback(a.type_menu, Att_Type_Choose_Call, 0);
  a.subtype = fl_add_input(FL_NORMAL_INPUT, 290, 44, 100, 26, "Subtype");
  a.subtype_menu = fl_add_menu(FL_PULLDOWN_MENU, 392, 44, 24, 26, "@2->");
  fl_set_object_boxtype(a.subtype_menu, FL_UP_BOX);
  fl_set_object_callback(a.subtype_menu, Att_Subtype_Choose_Call, 0);
  a.descr = fl_add_input(FL_NORMAL_INPUT, 90, 78, 330, 26, "Description");
  fl_add_labelframe(FL_ENGRAVED_FRAME, 10, 122, 410, 70, "Encoding");
  // Radio buttons exclude each other within their group, so the group keeps the four encodings to
  // themselves.
  fl_bgn_group();
  const char* labels[4] = {"8-bit (None)", "7-bit", "Base64", "Quoted-Printable"};
  const int xs[4] = {20, 120, 200, 290};
  for (int k = 0; k < 4; ++k) a.enc[k] = fl_add_round3dbutton(FL_RADIO_BUTTON, xs[k], 140, 30, 30, labels[k]);
  fl_end_group();
  fl_set_button(a.enc[1], 1);
  // A return button is also pressed by the Enter key.
  a.ok = fl_add_button(FL_RETURN_BUTTON, 20, 205, 100, 32, "Ok");
  a.cancel = fl_add_button(FL_NORMAL_BUTTON, 165, 205, 100, 32, "Cancel");
  a.help = fl_add_button(FL_NORMAL_BUTTON, 310, 205, 100, 32, "Help");
  fl_end_form();
}

// The form is reached through att_obj, so it must be freed before the struct is deleted. Clearing
// the pointer and att_ready lets the next call open the dialog.
void close_form() {
  fl_hide_form(att_obj->form);
  fl_free_form(att_obj->form);
  delete att_obj;
  att_obj = nullptr;
  att_ready = 0;
}

}  // namespace

// The refusals come before anything is built, so they need no clean-up. After that, the only way
// out is through close_form.
mime_part* compose_attachment(mime_part* part) {
  // fl_do_forms serves the program's other windows as well, so this can be called again while the
  // loop below is still running.
  if (att_ready && att_obj) {
    fl_raise_form(att_obj->form);
    display_msg(MSG_WARN, "Attach", "Dialog is currently in use, close it and open again");
    return nullptr;
  }
  if (part && part->mailcap && part->mailcap->type_code == MC_MULTIPART) {
    display_msg(MSG_WARN, "Attach", "Multipart attachment can not be edited");
    return nullptr;
  }
  if (part && part->mailcap && part->mailcap->type_code == MC_USER) {
    display_msg(MSG_WARN, "Attach", "External attachment can not be edited");
    return nullptr;
  }
  // A new part, and one whose type is not in the table (MC_ONFLY), starts with this type; Ok
  // stores it unless another is chosen.
  std::string type = "application", subtype = "octet-stream";
  if (part && part->mailcap && part->mailcap->type_code != MC_ONFLY) {
    type = part->mailcap->type_name;
    subtype = part->mailcap->subtype_name;
  }
  att_ready = 1;
  create_form_Attach();
  attach_form& a = *att_obj;
  fl_deactivate_object(a.type);  // chosen through its menu only
  for (const std::string& t : qu::attach_types()) fl_addto_menu(a.type_menu, t.c_str());
  fl_set_input(a.type, type.c_str());
  // Resets the subtype and the encoding for the type just set, so both are filled in after it.
  Att_Type_Choose_Call(nullptr, 0);
  fl_set_input(a.subtype, subtype.c_str());
  // For an existing part the content is already fixed, so file and encoding are shown but locked;
  // type, subtype and description can change.
  if (part) {
    set_encode(part->encoding ? part->encoding->enc_code : ENC_BASE64);
    const char* n = get_mime_fname(part);
    fl_set_input(a.file, n ? n : "");
    fl_set_input(a.descr, part->c_descr.c_str());
    fl_deactivate_object(a.file_button);
    fl_deactivate_object(a.file);
    for (FL_OBJECT* b : a.enc) fl_deactivate_object(b);
  } else {
    set_encode(ENC_BASE64);
  }
  fl_show_form(a.form, FL_PLACE_MOUSE, FL_TRANSIENT, part ? "Edit attachment" : "New attachment");
  mime_part* result = nullptr;
  // Objects with a callback are dealt with inside fl_do_forms. What comes back is Cancel, Help, Ok
  // or an input field, and the last is ignored.
  while (true) {
    FL_OBJECT* o = fl_do_forms();
    if (o == a.cancel) break;
    if (o == a.help) {
      // TODO: help chapter 12 once the help window is there.
      display_msg(MSG_MSG, "Help", "Help is not available yet");
      continue;
    }
    if (o != a.ok) continue;
    qu::attach_input in;
    in.file = fl_get_input(a.file);
    in.type = fl_get_input(a.type);
    in.subtype = fl_get_input(a.subtype);
    in.descr = fl_get_input(a.descr);
    in.encoding = get_encode();
    int r = qu::finish_attachment(part, in, &result);
    // With 1 the form stays open with its entries, so a wrong file name can be corrected. Both 0
    // and -1 end the dialog; on -1 result is null, as finish_attachment clears it first.
    if (r == 1) continue;
    break;
  }
  // The reference `a` points into the struct freed here and must not be used afterwards.
  close_form();
  return result;
}
