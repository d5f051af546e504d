// The commands of the "Signature" window: choosing, adding, deleting and saving signatures and
// the question about unsaved changes. The window only reads its objects and shows the result.
#include <climits>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "base/fileutil.h"
#include "base/report.h"
#include "base/window_port.h"
#include "config/cfgfile.h"
#include "config/identity.h"
#include "msgwin/sign.h"

namespace {

// Writes `text` over the signature's file: beside the file the name leads to (a link stays a
// link), then renamed into place. False (reported) when it failed; the file is then unchanged.
bool write_sign_text(const sign_rec* s, std::string text) {
  // The path is kept apart from the resolved target so that the warnings name the file as the list
  // knows it.
  std::string path = sign_path(s);
  char real[PATH_MAX];
  // realpath fails when the file does not exist yet; the unresolved path is then the target, so a
  // missing file can still be created.
  std::string target = ::realpath(path.c_str(), real) ? std::string(real) : path;
  // A last line without a newline gets one, so "Bye" is stored as "Bye\n"; an empty text stays
  // empty.
  if (!text.empty() && text.back() != '\n') text += '\n';
  qu::atomic_file out;
  if (!out.open(target)) {
    display_msg(MSG_WARN, "signature", "Can not write %s", path.c_str());
    return false;
  }
  std::fwrite(text.data(), 1, text.size(), out.stream());
  // Until the commit succeeds the new text is not in place, so its failure is reported just like a
  // failed open.
  if (!out.commit()) {
    display_msg(MSG_WARN, "signature", "Can not write %s", path.c_str());
    return false;
  }
  return true;
}

// With no edited signature there is nothing to compare with, so field and rule then count as
// unchanged.
bool rule_changed(const sign_inputs& in) {
  return ed_sign && (in.field != ed_sign->sign_field || in.rule != ed_sign->sign_rule);
}

}  // namespace

sign_rec* sign_edit_start() {
  if (!signatures) load_signatures();
  ed_sign = find_signature("default");
  if (!ed_sign) ed_sign = signatures;
  return ed_sign;
}

bool sign_edit_changed(const sign_inputs& in) { return (ed_sign && in.text_changed) || rule_changed(in); }

// Any answer but 1 returns 0 and lets the caller go on without saving; in.text_changed then stays
// set, which tells the window that its text is still unsaved.
int sign_changed(sign_inputs& in, bool whole_list) {
  if (!sign_edit_changed(in) && !(whole_list && sign_list_changed)) return 0;
  if (display_msg(MSG_QUEST, "signature", "Signature has been changed, save?") != 1) return 0;
  return sign_save_command(in);
}

// The steps run from refusable to final: the rule check, then the text file, then the record, then
// the configuration. A refused rule or a failed write returns before ed_sign is touched. Without
// an edited signature only the list is stored, which is what remains to be saved when just
// sign_list_changed led here.
int sign_save_command(sign_inputs& in) {
  if (ed_sign) {
    if (const char* why = check_sign_rule(in.field, in.rule)) {
      display_msg(MSG_WARN, "signature", "%s", why);
      return -1;
    }
    if (in.text_changed && !write_sign_text(ed_sign, in.text)) return -1;
    // Cleared only after the write, so a failure leaves the edit marked for the next attempt.
    in.text_changed = false;
    ed_sign->sign_field = in.field;
    ed_sign->sign_rule = in.rule;
  }
  save_signatures();
  return 0;
}

sign_rec* sign_select_command(sign_inputs& in, const std::string& name) {
  sign_rec* s = find_signature(name);
  if (!s) {
    display_msg(MSG_WARN, "Select signature", "Can not find signature %s", name.c_str());
    return nullptr;
  }
  // Choosing the signature already shown must not raise the question about unsaved changes.
  if (s == ed_sign) return s;
  // ed_sign still points to the old signature here, because a save has to write to that one's
  // file.
  if (sign_changed(in) != 0) return nullptr;
  ed_sign = s;
  return s;
}

// Unsaved edits are settled first, since success replaces the signature the window shows. Each
// later refusal or cancelled dialog returns null before add_sign has been called.
sign_rec* sign_add_command(sign_inputs& in) {
  if (sign_changed(in) != 0) return nullptr;
  if (count_signatures() >= MAX_SIGNATURES) {
    display_msg(MSG_WARN, "add signature", "Can not have more then %d sigantures", MAX_SIGNATURES);
    return nullptr;
  }
  auto name = qu::port().ask_text("add signature", "Signature name:", "");
  if (!name || name->empty()) return nullptr;
  if (const char* why = check_new_signature(*name)) {
    display_msg(MSG_WARN, "add signature", "%s", why);
    return nullptr;
  }
  std::string proposed = ".signature." + *name;
  auto file = qu::port().ask_file_as("Signature file", "Signature file", homedir, ".signature*",
                                     proposed.c_str());
  if (!file || file->empty()) return nullptr;
  // Only the last component is kept, as signature files are relative to the home directory:
  // "/tmp/.signature.work" becomes ".signature.work" and is looked for in homedir.
  std::string base = file->substr(file->rfind('/') == std::string::npos ? 0 : file->rfind('/') + 1);
  // Two signatures on one file would overwrite each other's text, so a name already in the list is
  // refused.
  for (sign_rec* s = signatures; s; s = s->next) {
    if (s->sign_file == base) {
      display_msg(MSG_WARN, "add signature", "File %s already used by signature %s", base.c_str(),
                  s->sign_name.c_str());
      return nullptr;
    }
  }
  std::string path = std::string(homedir) + "/" + base;
  // The question comes only when the file can not be read; an existing readable file is taken over
  // without asking.
  if (!base.empty() && ::access(path.c_str(), R_OK) != 0 &&
      display_msg(MSG_QUEST, "add signature", "%s does not exists, create?", path.c_str()) != 1)
    return nullptr;
  return add_sign(*name, base, true);
}

int sign_delete_command() {
  sign_rec* s = ed_sign;
  if (!s) return -1;
  if (s->sign_name == "default") {
    display_msg(MSG_WARN, "Delete signature", "Can not delete default signature");
    return -1;
  }
  if (display_msg(MSG_QUEST, "Delete signature", "Are you sure want to delete signature %s?",
                  s->sign_name.c_str()) != 1)
    return -1;
  // The path is worked out before the deletion, while the record still exists. The second question
  // is asked only for a file that is there, and any answer but 1 keeps it.
  std::string path = sign_path(s);
  bool remove_file = ::access(path.c_str(), F_OK) == 0 &&
                     display_msg(MSG_QUEST, "Delete signature", "Remove %s ?", path.c_str()) == 1;
  return delete_signature(s, remove_file);
}

sign_options sign_current_options() {
  sign_options o;
  o.sattach = b_getcfg_int(conf_name, "sattach", 2);
  o.signprefix = b_getcfg_int(conf_name, "signprefix", 0);
  o.fortune = b_getcfg_str(conf_name, "fortune", "/usr/games/fortune -s");
  return o;
}

void sign_store_options(const sign_options& opts) {
  // A value outside 1 to 3 leaves the stored setting as it was.
  if (opts.sattach >= 1 && opts.sattach <= 3) b_putcfg_int(conf_name, "sattach", opts.sattach);
  b_putcfg_int(conf_name, "signprefix", opts.signprefix ? 1 : 0);
  b_putcfg_str(conf_name, "fortune", opts.fortune.c_str());
}

// Passing true also asks when signatures were only added or deleted. The options are stored after
// that, so a refused save leaves them alone here and the window stays open.
int sign_exit_command(sign_inputs& in, const sign_options& opts) {
  if (sign_changed(in, true) != 0) return -1;
  sign_store_options(opts);
  return 0;
}
