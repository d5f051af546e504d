// The attachment dialog ("New attachment", "Edit attachment"): its decisions here, its window
// in attach_ui.
#pragma once

#include <string>
#include <vector>

struct mime_part;

// Runs the dialog for a new attachment (null) or to edit `part`; the part, or null when
// cancelled. The caller links a new part into the chain and rebuilds the message.
mime_part* compose_attachment(mime_part* part);
// 1 while the dialog is open.
extern int att_ready;

namespace qu {

// The type menu: each type of the table once, in table order, without multipart and the
// user's entries.
std::vector<std::string> attach_types();
// The subtypes of a type (not its wildcard), and the encoding its first one proposes.
struct attach_subtypes {
  std::vector<std::string> names;
  int encoding = 3;  // base64 when the type has none
};
attach_subtypes subtypes_of(const std::string& type);

// What choosing a file fills in: the type of its extension (else application/octet-stream),
// the encoding proposed for it (one that carries its content), and its name as description.
struct attach_guess {
  std::string type, subtype;
  int encoding = 3;
  std::string descr;
};
attach_guess guess_attachment(const std::string& path);

// What the dialog holds when "Ok" is pressed.
struct attach_input {
  std::string file, type, subtype, descr;
  int encoding = 3;  // read only for a new attachment
};
// Makes the new part (editing null) or changes `editing`. 0 done (*result set); 1 an error
// the user can put right (reported, the dialog goes on); -1 the dialog ends with nothing.
int finish_attachment(mime_part* editing, const attach_input& in, mime_part** result);

}  // namespace qu
