// What the attachment dialog decides, without the dialog: its type and subtype menus, the
// guess from a chosen file, and the part made (or changed) when "Ok" is pressed.
#include "mime/attach.h"

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <strings.h>

#include "base/report.h"
#include "mime/mime.h"

namespace qu {

// A name goes in only when its code is higher than the last one taken, which folds the
// neighbouring rows of a type into one. A new type therefore needs a code above those before it.
std::vector<std::string> attach_types() {
  std::vector<std::string> out;
  int last = 0;
  for (int i = 0; i < MAX_MAILCAP && mailcap[i].type_code != MC_ONFLY; ++i) {
    const mailcap_rec& m = mailcap[i];
    if (m.type_code == MC_MULTIPART || m.type_code == MC_USER) continue;
    if (m.type_code > last) {
      out.push_back(m.type_name);
      last = m.type_code;
    }
  }
  return out;
}

// An unknown type gives no names and the default encoding. For "text" the names are plain,
// richtext and html, with the encoding of plain.
attach_subtypes subtypes_of(const std::string& type) {
  attach_subtypes s;
  for (int i = 0; i < MAX_MAILCAP && mailcap[i].type_code != MC_ONFLY; ++i) {
    const mailcap_rec& m = mailcap[i];
    if (strcasecmp(m.type_name.c_str(), type.c_str()) != 0 || m.subtype_code == 0) continue;
    if (s.names.empty()) s.encoding = m.att_encoding;
    s.names.push_back(m.subtype_name);
  }
  return s;
}

// For "docs/report.ps" the description is "report.ps". The type record is discarded last, after
// its names are copied and proposed_encoding has used it.
attach_guess guess_attachment(const std::string& path) {
  attach_guess g;
  size_t slash = path.rfind('/');
  g.descr = slash == std::string::npos ? path : path.substr(slash + 1);
  mailcap_rec* m = mailcap_by_ext(path.c_str());
  g.type = m ? m->type_name : "application";
  g.subtype = m ? m->subtype_name : "octet-stream";
  const encoding_rec* e = proposed_encoding(path.c_str(), m);
  g.encoding = e ? e->enc_code : ENC_BASE64;
  discard_mailcap(m);
  return g;
}

// All error returns come before the first change to an edited part, so a failed edit leaves it as
// it was.
int finish_attachment(mime_part* editing, const attach_input& in, mime_part** result) {
  *result = nullptr;
  mime_part* part = editing;
  int code = in.encoding;
  if (!editing) {
    part = create_mime();
    if (!part) {
      display_msg(MSG_WARN, "MIME", "Can not create new attachment");
      return -1;
    }
  } else {
    // An edited part keeps its encoding, whatever in.encoding says.
    code = editing->encoding ? editing->encoding->enc_code : ENC_BASE64;
  }
  // Frees only a part made here; an edited one belongs to the caller.
  auto drop_new = [&] {
    if (!editing) discard_mime(part);
  };
  // This may be a table row or a record made for this call, so each way out must either discard it
  // or store it in the part.
  mailcap_rec* type = find_mailcap(in.type.c_str(), in.subtype.c_str());
  if (!type) {
    display_msg(MSG_WARN, "MIME", "Unknown MIME type");
    drop_new();
    return -1;
  }
  long size = 0;
  if (!editing) {
    struct stat st;
    if (in.file.empty()) {
      display_msg(MSG_WARN, "MIME", "Must specify filename");
      discard_mailcap(type);
      drop_new();
      return 1;
    }
    if (::stat(in.file.c_str(), &st) != 0) {
      display_msg(MSG_WARN, "MIME", "Can not access %s", in.file.c_str());
      discard_mailcap(type);
      drop_new();
      return 1;
    }
    size = static_cast<long>(st.st_size);
    part->src_file = in.file;
  } else {
    // Comes from SizeOnDisk in the old Content-Type, so it must be read before that field is
    // replaced below.
    size = in.file.empty() ? 0 : get_mime_fsize(part);
  }
  // The part takes over the new record; the old one is let go unless both are the same.
  if (part->mailcap != type) discard_mailcap(part->mailcap);
  part->mailcap = type;
  const encoding_rec* e = get_encoding_by_code(code);
  // ENC_NONE becomes 8-bit, and a code without a record becomes base64, so the part gets a named
  // transfer encoding.
  if (!e || e->enc_code == ENC_NONE) e = get_encoding_by_code(e ? ENC_8BIT : ENC_BASE64);
  part->encoding = e;
  // Replaces the other flags. With PF_ATTACH set, print_mime_header writes Content-Type even for
  // plain US-ASCII text.
  part->flags = PF_ATTACH;
  size_t slash = in.file.rfind('/');
  std::string name = slash == std::string::npos ? in.file : in.file.substr(slash + 1);
  std::string qname = quoted_param(name);
  replace_mime_field(part, "Content-Disposition",
                     name.empty() ? "attachment" : ("attachment; filename=" + qname).c_str());
  replace_mime_field(part, "Content-Transfer-Encoding", cte_name(e).c_str());
  // A text outside 2 to 63 bytes leaves c_descr and the field as they are.
  if (in.descr.size() >= 2 && in.descr.size() <= 63) {
    part->c_descr = in.descr;
    replace_mime_field(part, "Content-Description", in.descr.c_str());
  }
  // A 1200-byte "a.ps" gives application/PostScript with its name and SizeOnDisk=1200, which
  // get_mime_fsize reads back on a later edit. Size 0 is left out and reads back as 0 too.
  std::string ct = type->type_name + "/" + type->subtype_name;
  if (type->type_code == MC_TEXT)
    ct += "; charset=" + (part->charset ? part->charset->charset_name : std::string("us-ascii"));
  if (!name.empty()) {
    ct += "; name=" + qname;
    if (size != 0) ct += "; SizeOnDisk=" + std::to_string(size);
  }
  replace_mime_field(part, "Content-Type", ct.c_str());
  *result = part;
  return 0;
}

}  // namespace qu
