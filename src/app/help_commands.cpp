#include "app/help_commands.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/busy.h"
#include "base/evloop.h"
#include "base/report.h"
#include "base/window_port.h"
#include "config/cfgfile.h"
#include "config/cfgkeys.h"
#include "config/identity.h"
#include "mime/mime.h"
#include "store/fmail.h"
#include "store/folders.h"
#include "store/header.h"
#include "transport/pop.h"

namespace {

std::string platform_name() {
  struct utsname u;
  if (::uname(&u) != 0) return "Unix";
  return std::string(u.sysname) + " " + u.release + " " + u.machine;
}

// A private directory of its own (mode 0700) for a file that must carry a fixed name; it and
// what it holds are removed when this goes.
class private_dir {
 public:
  private_dir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/quenda-report.XXXXXX";
    if (::mkdtemp(templ.data())) path_ = templ;
  }
  ~private_dir() {
    for (const std::string& f : files_) ::unlink(f.c_str());
    if (!path_.empty()) ::rmdir(path_.c_str());
  }
  private_dir(const private_dir&) = delete;
  private_dir& operator=(const private_dir&) = delete;
  bool ok() const { return !path_.empty(); }
  // The path of `name` inside, removed with the directory.
  std::string file(const char* name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// Links `path` to the message as an attachment described by `descr`; false when there is no
// such file. These files are text: a type the extension does not tell is text/plain.
bool attach_report_file(msg_rec* msg, const std::string& path, const char* descr) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  mailcap_rec* type = qu::mailcap_by_ext(path.c_str());
  if (!type || (type->type_name == "application" && type->subtype_name == "octet-stream"))
    type = find_mailcap("text", "plain");
  const encoding_rec* enc = qu::proposed_encoding(path.c_str(), type);
  mime_part* part = attach_file(msg, path.c_str(), type, enc ? enc->enc_code : 0, 1);
  if (!part) return false;
  set_mime_descr(part, descr);
  return true;
}

// A new outbox message to `to` with `subject` and `text`, or null (reported).
msg_rec* new_outbox_message(const char* title, const std::string& to, const char* subject,
                            const std::string& text) {
  if (!outbox) return nullptr;
  msg_rec* msg = create_message(outbox);
  if (!msg || !msg->header) {
    display_msg(MSG_WARN, title, "Can not create a new message");
    return nullptr;
  }
  discard_address(msg->header->to);
  msg->header->to = get_address(to.c_str(), 0);
  if (subject) msg->header->subject = subject;
  if (update_message_text(msg, text.c_str()) != 0) {
    msg->flags |= MF_DELETE_PERMANENT;
    if (msg->has_op(&qu::message_ops::mdelete)) msg->mdelete(msg);
    return nullptr;
  }
  return msg;
}

void open_in_composer(msg_rec* msg) {
  qu::port().show_window(qu::window_id::composer, msg);
  qu::port().redraw_folder_line(outbox);
}

// The request to the list server opens in the composer; the user sends it from there.
int list_request(const char* what) {
  std::string addr = qu::mailing_list_address();
  if (!display_msg(MSG_QUEST, what, "Are you sure you want to %s?\n(mail will be sent to %s)",
                   what, addr.c_str()))
    return -1;
  msg_rec* msg = new_outbox_message(what, addr, nullptr, std::string(what) + " quenda\n");
  if (!msg) {
    display_msg(MSG_WARN, what, "Failed to send message to %s", addr.c_str());
    return -1;
  }
  open_in_composer(msg);
  return 0;
}

}  // namespace

namespace qu {

// The defaults are addresses in the reserved ".invalid" domain: nothing sent there can arrive,
// and the composer shows them before anything is sent.
std::string bug_report_address() { return cfg_str("bugaddr"); }
std::string mailing_list_address() { return cfg_str("listaddr"); }

std::vector<report_file> bug_report_files() {
  return {{".quendarules", "Filtering rules file"},
          {".quendadefaults", "Quendadefaults file"},
          {".quendafolders", "Folders file"},
          {".quendafolders-imap", "IMAP folders file"}};
}

int cmd_bug_report(command_context&) {
  if (!outbox) return -1;
  busy_guard guard(false);
  display_msg(MSG_MSG, "BUG REPORT",
              "Please write down detailed information about the problem and press send\n"
              "(before this please consult with KNOWNBUGS file\nincluded in Quenda distribution)");
  char text[512];
  std::snprintf(text, sizeof text,
                "Quenda %s %s on %s.\nCompiled %s\n"
                "------------------------Start of bug report------------------------------\n\n"
                "------------------------End of bug report--------------------------------\n",
                QUENDA_VERSION, QUENDA_PATCHLEVEL, platform_name().c_str(),
                __DATE__ " " __TIME__);
  msg_rec* msg = new_outbox_message("Bug report", bug_report_address(), "Quenda bug report", text);
  if (!msg) return -1;

  // Only these names are attached: never the lock file, never a file half written beside one.
  bool attached = false;
  for (const report_file& f : bug_report_files())
    attached |= attach_report_file(msg, std::string(configdir) + "/" + f.name, f.descr);
  // The configuration as a copy without the passwords, under its own name, in a directory
  // nobody else can read; both are gone once the message holds it.
  private_dir dir;
  if (dir.ok()) {
    std::string copy = dir.file(".quendarc");
    if (save_cfg_file(copy.c_str(), 1) == 0)
      attached |= attach_report_file(msg, copy, "Configuration file");
  }
  if (!attached || update_mime(msg) != 0)
    display_msg(MSG_WARN, "Bug report", "Failed to attach configuration files");
  open_in_composer(msg);
  port().composer_cursor(msg, 0, 3);  // the empty line of the report, where the user writes
  return 0;
}

int cmd_subscribe(command_context&) { return list_request("subscribe"); }
int cmd_unsubscribe(command_context&) { return list_request("unsubscribe"); }

int cmd_delete_from_pop(command_context& ctx) {
  if (busy) return -1;
  int deleted = 0;
  {
    busy_guard guard;
    if (pop_init() != 0) return -1;
    for (msg_rec* m : ctx.selected) {
      if (abortpressed()) break;
      if (!m) continue;
      if (pop_delmsg_by_uidl(m) != 0) continue;
      ++deleted;
      if (m->has_op(&qu::message_ops::update))
        m->update(m);  // keeps the cleared "body on the server" mark
      port().redraw_msg(m);
    }
    pop_end();
  }
  if (deleted > 0)
    display_msg(MSG_MSG, "POP", "Deleted %d messages from POP server", deleted);
  else
    display_msg(MSG_WARN, "POP", "No messages were deleted");
  return deleted > 0 ? 0 : -1;
}

}  // namespace qu
