/*
 * Ties menu entries and picture buttons to the functions that carry them out, and holds the
 * operations they share: opening a folder, moving, copying and deleting messages, and stepping
 * through them. A menu choice passes from `table` through run_command and a button through
 * run_button; both use run_guarded to keep a second command out, apart from buttons allowed while
 * busy. Moving, copying, deleting and sending only set flags on messages, and the folder's
 * `update` then acts on them before the windows are redrawn. current_folder, current_message and
 * current_index are shared by all this, so current_message must be dropped or replaced when an
 * update may remove its record.
 */
#include "app/commands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>
#include <optional>
#include <string>

#include "app/choose_folder.h"
#include "app/help_commands.h"
#include "app/newmail.h"
#include "app/sending.h"
#include "app/shutdown.h"
#include "base/busy.h"
#include "base/report.h"
#include "base/window_port.h"
#include "config/cfgfile.h"
#include "config/identity.h"
#include "base/evloop.h"
#include "base/fileutil.h"
#include "filter/rules.h"
#include "msgwin/answer.h"
#include "msgwin/msg.h"
#include "msgwin/reply.h"
#include "store/fmail.h"
#include "store/folders.h"
#include "transport/imap.h"
#include "transport/outgoing.h"
#include "transport/spool.h"

namespace {

// Relies on clean_exit not coming back, as there is no result to return after it.
int cmd_exit(qu::command_context&) { clean_exit(0); }

int cmd_retrieve(qu::command_context&) {
  get_new_mail(0);
  return 0;
}

// Misc -> IMAP connect, or IMAP disconnect while the session is open.
int cmd_imap_connect(qu::command_context&) {
  if (imap_isconnected()) {
    imap_close(1);
    return 0;
  }
  qu::busy_guard guard;
  return imap_init();
}

int cmd_log(qu::command_context&) {
  qu::port().show_window(qu::window_id::log, nullptr);
  return 0;
}

// The message a one-message command works on: the current one, else the first chosen.
msg_rec* one_msg(const qu::command_context& ctx) {
  // The current message wins even when it is not among the chosen ones; the selection counts only
  // when there is no current message.
  if (current_message) return current_message;
  return ctx.selected.empty() ? nullptr : ctx.selected.front();
}

// As the `enabled` check of menu entries this lets cmd_view, cmd_print and the like use one_msg
// without a null test. Button entries have no such check, so btn_edit, btn_view and btn_print call
// it themselves.
bool has_msg(const qu::command_context& ctx) { return one_msg(ctx) != nullptr; }

// ---- File menu
int cmd_save_file(qu::command_context& ctx) {
  msg_rec* msg = one_msg(ctx);
  std::optional<std::string> path = qu::port().ask_file("Choose file to save as", "Save as", "");
  if (!path || path->empty()) return -1;
  return qu::save_message_to_file(msg, path->c_str());
}

int cmd_append_file(qu::command_context& ctx) {
  msg_rec* msg = one_msg(ctx);
  std::optional<std::string> path = qu::port().ask_file("Choose file to append", "Append to", "");
  if (!path || path->empty()) return -1;
  return qu::append_message_to_file(msg, path->c_str());
}

// ---- Message menu
int cmd_view(qu::command_context& ctx) {
  qu::port().show_window(qu::window_id::viewer, one_msg(ctx));
  return 0;
}

// The composer edits what stays in the outbox or the drafts; other messages are answered or
// forwarded instead.
int cmd_edit(qu::command_context& ctx) {
  msg_rec* msg = one_msg(ctx);
  if (!msg->folder || (msg->folder != outbox && msg->folder != draft)) {
    display_msg(MSG_WARN, "Edit", "Only messages of the outbox and the drafts can be edited");
    return -1;
  }
  qu::port().show_window(qu::window_id::composer, msg);
  qu::port().redraw_folder_line(msg->folder);
  qu::port().redraw_msg(msg);
  return 0;
}

int cmd_delete(qu::command_context& ctx) {
  delete_messages(ctx.selected);
  return 0;
}

int cmd_move(qu::command_context& ctx) {
  // The null destination makes move_messages ask for one.
  move_messages(nullptr, ctx.selected);
  return 0;
}

int cmd_copy(qu::command_context& ctx) {
  copy_messages(nullptr, ctx.selected);
  return 0;
}

// Changes the flags of every chosen unlocked message with `change` (which says whether it
// changed one), saves each changed one and shows the list again.
template <typename F>
int change_flags(qu::command_context& ctx, F change) {
  // The test of `busy` works because run_command sets it only for the Folder menu; a command that
  // uses this function from there would always get -1.
  if (!current_folder || busy) return -1;
  bool changed = false;
  for (msg_rec* m : ctx.selected) {
    if (!m || (m->flags & MF_LOCKED)) continue;
    if (change(m)) {
      m->update(m);
      changed = true;
    }
  }
  current_folder->update(current_folder);
  qu::window_port& p = qu::port();
  p.restore_message_list();
  if (changed) {
    p.redraw_folder_line(current_folder);
    p.update_title();
  }
  return 0;
}

int cmd_mark(qu::command_context& ctx) {
  return change_flags(ctx, [](msg_rec* m) {
    if (m->flags & MF_MARKED) return false;
    m->flags |= MF_MARKED;
    return true;
  });
}

int cmd_unmark(qu::command_context& ctx) {
  return change_flags(ctx, [](msg_rec* m) {
    // Both marks go, since "Select Marked" takes either one as marked.
    if (!(m->flags & (MF_MARKED | MF_SEARCH_MARK))) return false;
    m->flags &= ~(MF_MARKED | MF_SEARCH_MARK);
    return true;
  });
}

int cmd_read_unread(qu::command_context& ctx) {
  return change_flags(ctx, [](msg_rec* m) {
    folder_rec* f = m->folder;
    // Each message is switched on its own, so a mixed selection is swapped, not made uniform. The
    // folder's count follows the new state: with 3 unread, a message that becomes read leaves 2,
    // and one that becomes unread makes 4. The test for a positive count keeps it from going below
    // 0.
    m->flags ^= MF_UNREAD;
    if (f) {
      if (m->flags & MF_UNREAD)
        ++f->unread_num;
      else if (f->unread_num > 0)
        --f->unread_num;
    }
    return true;
  });
}

int cmd_print(qu::command_context& ctx) {
  qu::busy_guard guard(false);
  return lpr_message(one_msg(ctx));
}

// A copy of the message in the outbox, without its recipients, opened in the composer: the
// user only fills in whom it goes to. The bounced message stays as it was.
int cmd_bounce(qu::command_context& ctx) {
  msg_rec* msg = one_msg(ctx);
  if (!outbox) return -1;
  bool was_locked = msg->flags & MF_LOCKED;
  msg->flags |= MF_LOCKED;  // so that the copy comes back as a record of its own
  msg_rec* copy = copy_to_folder(msg, outbox);
  // A message that was locked before, by an open window for instance, keeps its lock; only the one
  // set above is taken off.
  if (!was_locked) msg->flags &= ~MF_LOCKED;
  // Getting the same record back counts as a failure too, because the steps below would then strip
  // the recipients from the original.
  if (!copy || copy == msg) {
    display_msg(MSG_WARN, "bounce", "Can not copy message");
    return -1;
  }
  copy->flags &= ~MF_LOCKED;
  copy->flags |= MF_NEW;
  // The header has to be loaded before its address lists are emptied and before the update saves
  // the copy. Each list pointer is set to null after discard_address, so that the update does not
  // meet a discarded list.
  if (copy->has_op(&qu::message_ops::get_header)) copy->get_header(copy);
  if (copy->header) {
    for (addr_rec** list : {&copy->header->to, &copy->header->cc, &copy->header->bcc}) {
      discard_address(*list);
      *list = nullptr;
    }
  }
  copy->flags |= MF_MODIFIED;
  if (copy->has_op(&qu::message_ops::update)) copy->update(copy);
  qu::port().show_window(qu::window_id::composer, copy);
  qu::port().redraw_folder_line(outbox);
  return 0;
}

// Select All / Select Marked: the list's lines of every message, or of the marked ones.
int select_lines(bool marked_only) {
  if (!current_folder) return -1;
  std::vector<msg_rec*> msgs;
  for (msg_rec* m = current_folder->messages; m; m = m->next)
    if (!marked_only || (m->flags & (MF_MARKED | MF_SEARCH_MARK))) msgs.push_back(m);
  qu::port().select_message_lines(msgs);
  return 0;
}

int cmd_select_all(qu::command_context&) { return select_lines(false); }
int cmd_select_marked(qu::command_context&) { return select_lines(true); }

// ---- Folder menu: the target is the folder a pop-up was opened on, else the current one.
folder_rec* target_folder(const qu::command_context& ctx) {
  return ctx.folder ? ctx.folder : current_folder;
}

int cmd_folder_create(qu::command_context&) {
  if (!create_folder(nullptr, qu::NEW_FOLDER_LOCAL)) return -1;
  qu::port().redraw_folder_list();
  return 0;
}

int cmd_folder_delete(qu::command_context& ctx) {
  folder_rec* f = target_folder(ctx);
  if (!f) return -1;
  if (!display_msg(MSG_QUEST, "WARNING", "Folder %s with all messages will be deleted",
                   f->name(f)))
    return -1;
  // Compared before the delete, as the record of `f` may be gone afterwards.
  bool was_current = f == current_folder;
  int r;
  {
    qu::busy_guard guard;
    r = f->fdelete(f);
  }
  if (r == 0 && was_current) {
    // Cleared before the inbox is opened: open_current_folder would otherwise take the deleted
    // folder for the old one and call its `close`.
    current_folder = nullptr;
    current_message = nullptr;
    current_index = 0;
    open_current_folder(inbox, 0);
  }
  qu::port().redraw_folder_list();
  qu::port().redraw_message_list();
  return r == 0 ? 0 : -1;
}

int cmd_folder_rename(qu::command_context& ctx) {
  folder_rec* f = target_folder(ctx);
  if (!f) return -1;
  std::optional<std::string> name = qu::port().ask_text("Rename", "Enter new name:", f->name(f));
  if (!name || name->empty()) return -1;
  // The unsigned type matters, since std::isalnum and std::ispunct are undefined for negative
  // values other than EOF. Blanks and control characters are refused here, so "my mail" is turned
  // down, while "my-mail" goes on to check_folder_name.
  for (unsigned char c : *name)
    if (!std::isalnum(c) && !std::ispunct(c)) {
      display_msg(MSG_WARN, "rename", "Illegal character in folder name");
      return -1;
    }
  if (const char* bad = check_folder_name(name->c_str())) {
    display_msg(MSG_WARN, "rename", bad, name->c_str());
    return -1;
  }
  // Copied before the rename, because both the failure message and the rules' renaming need the
  // name the folder had.
  std::string old = get_folder_full_name(f);
  if (f->rename(f, name->c_str()) != 0) {
    display_msg(MSG_WARN, "rename", "Can not rename folder %s to %s", old.c_str(),
                name->c_str());
    return -1;
  }
  rule_rename_folder(f, old.c_str());
  qu::port().redraw_folder_list();
  return 0;
}

int open_target(qu::command_context& ctx, int mode) {
  folder_rec* f = ctx.folder ? ctx.folder : qu::port().ask_folder("Open", nullptr);
  if (!f) return -1;
  // open_current_folder keeps the index when the same folder is opened again, so it is reset here
  // to start at the first message in that case too.
  current_index = 0;
  int r = open_current_folder(f, mode);
  if (r == 0) {
    current_index = 0;
    current_message = f->messages;
  }
  return r;
}

int cmd_folder_open(qu::command_context& ctx) { return open_target(ctx, 0); }
int cmd_folder_open_unread(qu::command_context& ctx) { return open_target(ctx, 1); }

int cmd_empty_trash(qu::command_context&) {
  empty_trash_folders();
  return 0;
}

int cmd_catch_up(qu::command_context&) {
  folder_rec* f = current_folder;
  if (!f) return -1;
  for (msg_rec* m = f->messages; m; m = m->next) {
    // A locked message keeps its unread flag and stays in the count, so the folder can still show
    // unread mail after this command.
    if (!(m->flags & MF_UNREAD) || (m->flags & MF_LOCKED)) continue;
    m->flags &= ~MF_UNREAD;
    if (f->unread_num > 0) --f->unread_num;
    m->update(m);
  }
  qu::window_port& p = qu::port();
  p.redraw_folder_line(f);
  p.restore_message_list();
  p.update_title();
  return 0;
}

int cmd_rescan_all(qu::command_context&) {
  int r = 0;
  {
    qu::busy_guard guard;
    for (int i = 0; i < folders_num; ++i) {
      folder_rec* f = mailbox[i];
      // Folders that are open, the current one among them, and folders without a `rescan`
      // operation are passed over.
      if (f == current_folder || !f->rescan || (f->status & FF_OPENED)) continue;
      // Abort is looked at between folders, so a rescan under way is finished first. Stopping this
      // way leaves the result at 0; a failed rescan also ends the loop, but gives -1.
      if (abortpressed()) break;
      display_msg(MSG_STAT, nullptr, "Rescanning %s", f->name(f));
      if (f->rescan(f) != 0) {
        r = -1;
        break;
      }
    }
    display_msg(MSG_STAT, nullptr, "%s", "");
  }
  qu::window_port& p = qu::port();
  p.redraw_folder_list();
  p.redraw_message_list();
  p.update_title();
  return r;
}

// Import and Export ask for the mailbox file the same way.
std::optional<std::string> ask_mailbox() {
  std::optional<std::string> path =
      qu::port().ask_file("Choose mailbox file", "Select mailbox", "");
  // An empty path is turned into no answer, so the callers have one case to test.
  if (path && path->empty()) return std::nullopt;
  return path;
}

// Files every message of a mailbox file as new mail is filed, but without the rules' forward,
// vacation, resend and execute actions: imported mail is old mail, nobody is to be answered.
// The file itself is left as it is.
int cmd_import(qu::command_context&) {
  std::optional<std::string> path = ask_mailbox();
  if (!path) return -1;
  int n;
  {
    qu::busy_guard guard;
    // The old value is put back instead of 0, so that an import started while the mark is already
    // set does not clear it for the outer one.
    int saved = qu::rules_filing_import;
    qu::rules_filing_import = 1;
    n = inc_mail(path->c_str(), 0, nullptr);
    qu::rules_filing_import = saved;
  }
  qu::window_port& p = qu::port();
  p.redraw_folder_list();
  p.redraw_message_list();
  p.update_title();
  // A count of 0 brings a warning but still gives the result 0, a negative count is a failure and
  // gives -1, and 12 reports "Imported 12 messages".
  if (n == 0)
    display_msg(MSG_WARN, "Import", "Nothing to import in %s", path->c_str());
  else if (n < 0)
    display_msg(MSG_WARN, "Import", "Failed to import from %s", path->c_str());
  else
    display_msg(MSG_MSG, "Import", "Imported %d messages from %s", n, path->c_str());
  return n < 0 ? -1 : 0;
}

// Appends the chosen messages to a mailbox file, each after its "From " line and followed by
// an empty line, in the form they are sent in.
int cmd_export(qu::command_context& ctx) {
  std::optional<std::string> path = ask_mailbox();
  if (!path) return -1;
  // Mode "a" keeps what the file already holds. Messages written before a failure stay in it as
  // well.
  FILE* fp = std::fopen(path->c_str(), "a");
  if (!fp) {
    display_msg(MSG_WARN, "Export", "Failed to open %s", path->c_str());
    return -1;
  }
  int r = 0;
  {
    qu::busy_guard guard;
    for (msg_rec* m : ctx.selected) {
      if (!m) continue;
      if (m->has_op(&qu::message_ops::get_header)) m->get_header(m);
      const char* subject =
          m->header && !m->header->subject.empty() ? m->header->subject.c_str() : "* No Subject *";
      display_msg(MSG_STAT, nullptr, "Exporting %s", subject);
      set_status_by_flags(m);
      if (qu::print_message_mbox(m, fp, 1) != 0) {
        r = -1;
        break;
      }
    }
    display_msg(MSG_STAT, nullptr, "%s", "");
  }
  // Writes are buffered, so a full disk may show up only at the flush or the close. The close is a
  // statement of its own and runs after an earlier failure too, so the file is not left open.
  if (std::fflush(fp) != 0 || std::ferror(fp)) r = -1;
  if (std::fclose(fp) != 0) r = -1;
  if (r != 0) display_msg(MSG_WARN, "Export", "Failed to write to %s", path->c_str());
  return r;
}

// ---- Send menu
int cmd_new(qu::command_context&) {
  if (!outbox) return -1;
  msg_rec* msg = create_message(outbox);
  if (!msg) {
    display_msg(MSG_WARN, "New", "Can not create a new message");
    return -1;
  }
  qu::port().show_window(qu::window_id::composer, msg);
  qu::port().redraw_folder_line(outbox);
  return 0;
}

int cmd_send_all(qu::command_context&) {
  send_all();
  return 0;
}

// Send menu: a reply or forward of the current message, opened in a composer.
int answer_current(int (*build)(msg_rec*)) {
  // Works on the current message alone and does not fall back to the selection as one_msg does.
  // `orig` is held in a local, so the redraw is for the answered message even if `build` changes
  // current_message. `build` reports success with 0.
  if (!current_message) return -1;
  qu::busy_guard guard;
  msg_rec* orig = current_message;
  if (build(orig) != 0) return -1;
  qu::port().redraw_folder_line(outbox);
  qu::port().redraw_msg(orig);
  return 0;
}
int cmd_reply_sender(qu::command_context&) {
  return answer_current([](msg_rec* m) { return qu::answer_reply(m, nullptr, 0); });
}
int cmd_reply_all(qu::command_context&) {
  return answer_current([](msg_rec* m) { return qu::answer_reply(m, nullptr, 1); });
}
int cmd_forward(qu::command_context&) { return answer_current(qu::answer_forward); }

// Message menu: the rules on every chosen message that is not held by a window; the moves are
// carried out by the folder's update.
int cmd_apply_rules(qu::command_context& ctx) {
  if (!current_folder) return -1;
  {
    qu::busy_guard guard;
    for (msg_rec* m : ctx.selected) {
      if (!m || (m->flags & MF_LOCKED)) continue;
      // The flag is set before apply_rule runs and taken back when that gives -1. Otherwise it
      // stays on for the folder's update after the loop.
      m->flags |= MF_RULE_REQUEST;
      if (apply_rule(m, 1) == -1) m->flags &= ~MF_RULE_REQUEST;
    }
    current_folder->update(current_folder);
  }
  qu::port().redraw_folder_list();
  qu::port().restore_message_list();
  qu::port().update_title();
  return 0;
}

// Delete and Rename are not for the system folders (inbox, outbox, trash ...).
bool current_not_system(const qu::command_context& ctx) {
  // No target counts as allowed here; the commands themselves return -1 for it.
  folder_rec* f = target_folder(ctx);
  return !f || !(f->status & FF_SYSTEM);
}

// ---- the picture buttons: most run a menu command; these are their own.

// The mouse button that counts as "the other one" on a picture button.
constexpr int RIGHT_MOUSE = 3;

int btn_exit(qu::command_context&, int) {
  // The question is asked only when "cexit" is set; it defaults to 0, which exits at once.
  if (b_getcfg_int(conf_name, "cexit", 0) && !display_msg(MSG_QUEST, "EXIT", "Are you sure?"))
    return -1;
  clean_exit(0);
}

int btn_edit(qu::command_context& ctx, int) {
  if (!has_msg(ctx)) return -1;
  return cmd_edit(ctx);
}

int btn_compose(qu::command_context& ctx, int) { return cmd_new(ctx); }

int btn_view(qu::command_context& ctx, int) {
  if (!has_msg(ctx)) return -1;
  return cmd_view(ctx);
}

int btn_print(qu::command_context& ctx, int) {
  if (!has_msg(ctx)) return -1;
  return cmd_print(ctx);
}

// The left button answers everybody, the right one the sender only.
int btn_reply(qu::command_context& ctx, int mouse) {
  return mouse == RIGHT_MOUSE ? cmd_reply_sender(ctx) : cmd_reply_all(ctx);
}

int btn_forward(qu::command_context& ctx, int) { return cmd_forward(ctx); }

// The right button picks the folder from the quick menu of folders.
int btn_move(qu::command_context& ctx, int mouse) {
  // With the left button this stays null, and move_messages asks with its own list. With the right
  // button an empty selection is turned away before the pop-up opens, so the user is not asked in
  // vain.
  folder_rec* to = nullptr;
  if (mouse == RIGHT_MOUSE) {
    if (ctx.selected.empty()) return -1;
    to = qu::port().ask_folder_popup("Move to", current_folder);
    if (!to) return -1;
  }
  move_messages(to, ctx.selected);
  return 0;
}

int btn_delete(qu::command_context& ctx, int) { return cmd_delete(ctx); }

int btn_retrieve(qu::command_context&, int mouse) {
  get_new_mail(mouse == RIGHT_MOUSE ? 1 : 0);
  return 0;
}

// Sends the chosen messages after one question. In the outbox the off-line mode does not hold
// for this: the user asked for these to go now.
int btn_send(qu::command_context& ctx, int) {
  folder_rec* f = current_folder;
  if (!f) return -1;
  bool asked = false;
  for (msg_rec* m : ctx.selected) {
    if (!m || (m->flags & MF_LOCKED)) continue;
    // The question comes at the first message that can be sent and before any flag is set, so a
    // "no" leaves the whole selection untouched. When every chosen message is locked or null,
    // nothing is asked and the result is -1.
    if (!asked) {
      if (!display_msg(MSG_QUEST, "Send", "Are you sure you want to send selected message(s)?"))
        return -1;
      asked = true;
    }
    m->flags &= ~MF_SEND_FAILED;
    m->flags |= MF_SEND;
  }
  if (!asked) return -1;
  // `offline` is lowered only around the update that acts on the flags, and is put back to the
  // user's setting afterwards. For a folder other than the outbox it is not changed at all.
  int saved_offline = offline;
  if (f == outbox) offline = 0;
  {
    qu::busy_guard guard;
    f->update(f);
  }
  offline = saved_offline;
  qu::window_port& p = qu::port();
  p.redraw_folder(outbox);
  if (sentm) p.redraw_folder(sentm);
  // The test keeps the outbox and the sent folder from being drawn a second time.
  if (f != outbox && f != sentm) p.redraw_folder(f);
  return 0;
}

// The text of the message without its header, written beside the file and renamed into place.
int save_body_to_file(msg_rec* msg, const char* path) {
  qu::atomic_file out;
  if (!out.open(path)) {
    display_msg(MSG_WARN, "save", "Can not open %s", path);
    return -1;
  }
  // The order of the tests matters: commit is reached only after the whole text was printed
  // without error. In every failing case the unfinished output is discarded and `path` is not
  // replaced.
  if (!msg->has_op(&qu::message_ops::print_body) || msg->print_body(msg, out.stream()) != 0 ||
      !out.commit()) {
    out.discard();
    display_msg(MSG_WARN, "save", "Can not write to %s", path);
    return -1;
  }
  return 0;
}

// The left button saves the text alone, the right one the whole message with its header.
int btn_save(qu::command_context& ctx, int mouse) {
  msg_rec* msg = one_msg(ctx);
  if (!msg) return -1;
  bool whole = mouse == RIGHT_MOUSE;
  std::optional<std::string> path = qu::port().ask_file(
      "Choose file to save as", whole ? "Save message with header as" : "Save message as", "");
  if (!path || path->empty()) return -1;
  return whole ? qu::save_message_to_file(msg, path->c_str())
               : save_body_to_file(msg, path->c_str());
}

int btn_abort(qu::command_context&, int) {
  // This button may run in the event loop of another command, so it only sets a flag and leaves
  // the stopping to the command at work.
  abortbutton = 1;
  return 0;
}

// A null function makes run_button report the button as not available. BTN_WHILE_BUSY lets Abort
// past the guard that holds back the others.
const qu::button_command buttons[] = {
    {"Exit", "Exit Quenda", "^XXx#X", btn_exit, 0},
    {"Edit", "Edit message", "^EEe#E", btn_edit, 0},
    {"Compose", "Compose new", "^CCc#C", btn_compose, 0},
    {"View", "View message", "^VVv#V ", btn_view, 0},
    {"Print", "Print message", "^PPp#P", btn_print, 0},
    {"Reply", "Reply to message", "^RRr#R", btn_reply, 0},
    {"Forward", "Forward message", "^FFf#F", btn_forward, 0},
    {"Move", "Move to another folder", "Mm#M", btn_move, 0},
    {"Delete", "Delete", "^DDd#D", btn_delete, 0},
    {"Retrieve", "Check new mail", "^NNn#N", btn_retrieve, 0},
    {"Send", "Send message", "^KKk#K", btn_send, 0},
    {"Save", "Save message", "^SSs#S", btn_save, 0},
    {"Abort", "Abort", "^AAa#A", btn_abort, qu::BTN_WHILE_BUSY},
    {"Help", "Help", "^HHh#H", nullptr, 0},
};

using qu::CMD_LINE_AFTER;
using qu::CMD_TOGGLE;

// The order within a menu is part of the interface, because run_menu_item counts entries by
// position: item 3 of "File" is "Exit", and an entry put in before it would shift that number.
// Names repeat between menus ("Delete" is in two), so a name identifies a command only together
// with its menu. The key text must not be null, since command_for_key compares it unchecked; ""
// stands for no key.
const qu::command table[] = {
    {"Save to File", "File", "Alt+S", "Ss#s", cmd_save_file, has_msg, 0},
    {"Append To File", "File", "", "Aa#a", cmd_append_file, has_msg, CMD_LINE_AFTER},
    {"Exit", "File", "Alt+X", "Xx#x", cmd_exit, nullptr, 0},

    {"View", "Message", "Alt+V", "Vv#v", cmd_view, has_msg, 0},
    {"Edit", "Message", "Alt+E", "Ee#e", cmd_edit, has_msg, 0},
    {"Delete", "Message", "Alt+D", "Dd#d", cmd_delete, nullptr, 0},
    {"Move to Folder", "Message", "Alt+M", "Mm#m", cmd_move, nullptr, 0},
    {"Copy to Folder", "Message", "", "Cc#c", cmd_copy, nullptr, 0},
    {"Mark", "Message", "", "Rr#r", cmd_mark, nullptr, 0},
    {"Unmark", "Message", "", "Uu#u", cmd_unmark, nullptr, 0},
    {"Mark Read/Unread", "Message", "", "Kk#k", cmd_read_unread, nullptr, 0},
    {"Print", "Message", "Alt+P", "Pp#p", cmd_print, has_msg, 0},
    {"Bounce", "Message", "", "Bb#b", cmd_bounce, has_msg, 0},
    {"Apply Rules", "Message", "", "Aa#a", cmd_apply_rules, nullptr, 0},
    {"Select All", "Message", "", "Ss#s", cmd_select_all, nullptr, 0},
    {"Select Marked", "Message", "", "Ff#f", cmd_select_marked, nullptr, 0},
    {"Delete from POP", "Message", "", "", qu::cmd_delete_from_pop, has_msg, 0},

    {"Create", "Folder", "", "Cc#c", cmd_folder_create, nullptr, 0},
    {"Delete", "Folder", "", "Dd#d", cmd_folder_delete, current_not_system, 0},
    {"Rename", "Folder", "", "Rr#r", cmd_folder_rename, current_not_system, 0},
    {"Open", "Folder", "", "Oo#o", cmd_folder_open, nullptr, 0},
    {"Open Unread", "Folder", "", "Pp#p", cmd_folder_open_unread, nullptr, 0},
    {"Empty Trash Folder", "Folder", "", "Ee#e", cmd_empty_trash, nullptr, 0},
    {"Catch Up Unread", "Folder", "", "Uu#u", cmd_catch_up, nullptr, 0},
    {"Search", "Folder", "", "Ss#s", nullptr, nullptr, 0},
    {"Rescan All", "Folder", "", "Aa#a", cmd_rescan_all, nullptr, 0},
    {"Options", "Folder", "", "t#t", nullptr, nullptr, CMD_LINE_AFTER},
    {"Import", "Folder", "", "Ii#i", cmd_import, nullptr, 0},
    {"Export", "Folder", "", "x#x", cmd_export, nullptr, 0},

    {"New", "Send", "Alt+C", "Cc#c", cmd_new, nullptr, CMD_LINE_AFTER},
    {"Reply to Sender", "Send", "", "Ss#s", cmd_reply_sender, nullptr, 0},
    {"Reply to All", "Send", "Alt+R", "Rr#r", cmd_reply_all, nullptr, 0},
    {"Forward", "Send", "Alt+F", "Ff#f", cmd_forward, nullptr, CMD_LINE_AFTER},
    {"Send All", "Send", "", "Aa#a", cmd_send_all, nullptr, 0},

    {"Address Book", "Misc", "", "Aa#a", nullptr, nullptr, 0},
    {"Config", "Misc", "", "Cc#c", nullptr, nullptr, 0},
    {"Signature", "Misc", "", "Ss#s",
     [](qu::command_context&) {
       qu::port().show_window(qu::window_id::signature, nullptr);
       return 0;
     },
     nullptr, 0},
    {"Rules", "Misc", "", "Rr#r", nullptr, nullptr, 0},
    {"Retrieve Mail", "Misc", "Alt+N", "mM#m", cmd_retrieve, nullptr, 0},
    {"IMAP connect", "Misc", "", "Ll#l", cmd_imap_connect, nullptr, 0},
    {"Log", "Misc", "", "", cmd_log, nullptr, CMD_TOGGLE},

    {"Contents", "Help", "", "Cc#c", nullptr, nullptr, 0},
    {"About", "Help", "", "Aa#a", nullptr, nullptr, 0},
    {"Bug report", "Help", "", "Bb#b", qu::cmd_bug_report, nullptr, 0},
    {"Subscribe to mailing list", "Help", "", "Ss#s", qu::cmd_subscribe, nullptr, 0},
    {"Unsubscribe from mailing list", "Help", "", "Uu#u", qu::cmd_unsubscribe, nullptr, 0},
    {"What's new", "Help", "", "Ww#w", nullptr, nullptr, 0},
};

// The two arrays run in parallel and must keep the same order and length: index 1 pairs "Message"
// with "#G". The names must also match the menu column of `table` exactly.
const char* const menus[] = {"File", "Message", "Folder", "Send", "Misc", "Help"};
const char* const menu_keys[] = {"#L", "#G", "#O", "", "", ""};

// One command at a time, whatever the way in: a command that runs the event loop (a box, an
// abort check) must not let a second one start inside it.
bool command_running = false;

// Runs `body` with the watch cursor and only Abort usable (`hold_busy`: also with `busy` set),
// undone on every way out; nothing while another command runs.
template <typename F>
int run_guarded(bool hold_busy, F body) {
  // Both tests are needed: a command run without `hold_busy` leaves `busy` at 0, and then only
  // command_running tells that it is still at work.
  if (busy || command_running) return -1;
  command_running = true;
  // Declared before the busy_guard and so destroyed after it: a new command can start only when
  // the cursor and `busy` have been put back. It also clears the mark when the body throws.
  struct reset {
    ~reset() { command_running = false; }
  } running;
  qu::busy_guard guard(hold_busy);
  // A command that throws ends in a warning and -1, so these exceptions do not reach the event
  // loop that called it.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    display_msg(MSG_WARN, "command", "Out of memory");
  } catch (const std::exception& e) {
    // The text goes through "%s" because it could itself contain a '%', which would be read as a
    // format.
    display_msg(MSG_WARN, "command", "%s", e.what());
  }
  return -1;
}

}  // namespace

namespace qu {

std::span<const command> main_commands() { return table; }
std::span<const char* const> main_menus() { return menus; }

const char* menu_shortcut(const char* menu) {
  for (size_t i = 0; i < std::size(menus); ++i)
    if (std::strcmp(menus[i], menu) == 0) return menu_keys[i];
  return "";
}

std::span<const button_command> main_buttons() { return buttons; }

int run_button(const button_command& b, command_context& ctx, int mouse) {
  if (!b.run) {
    qu::not_available(b.name);
    return -1;
  }
  // Such a button skips run_guarded altogether, so it may start inside another command, and
  // exceptions it throws are not caught here.
  if (b.flags & BTN_WHILE_BUSY) return b.run(ctx, mouse);
  // `busy` is left unset because the work behind several buttons, such as move_messages and
  // delete_messages, does nothing while it is set.
  return run_guarded(false, [&] { return b.run(ctx, mouse); });
}

std::vector<const command*> menu_commands(const char* menu) {
  // The pointers lead into the constant table and stay valid for the life of the program.
  std::vector<const command*> r;
  for (const command& c : table)
    if (std::strcmp(c.menu, menu) == 0) r.push_back(&c);
  return r;
}

std::string command_label(const command& c) {
  std::string s = c.name;
  // "View" with the key "Alt+V" becomes "View (Alt+V)"; without a key the name stands alone.
  if (c.key && *c.key) s += std::string(" (") + c.key + ")";
  return s;
}

int run_command(const command& c, command_context& ctx) {
  if (!c.run) {
    qu::not_available(c.name);
    return -1;
  }
  // Tested on every run, whether it comes from a menu or a key, so a command can rely on its
  // condition.
  if (c.enabled && !c.enabled(ctx)) return -1;
  // The Folder menu keeps the new-mail and send timers out for the whole command, questions
  // included: they would change the folders under it.
  bool hold_busy = std::strcmp(c.menu, "Folder") == 0;
  // Commands of the other menus run with `busy` unset, since change_flags and schedule_messages
  // refuse to work while it is set and take their own guard where they need one.
  return run_guarded(hold_busy, [&] { return c.run(ctx); });
}

int run_menu_item(const char* menu, int item, command_context& ctx) {
  std::vector<const command*> items = menu_commands(menu);
  // Items count from 1; 0, negative numbers and numbers past the end of the menu, as well as
  // unknown menus, give -1.
  if (item < 1 || item > static_cast<int>(items.size())) return -1;
  return run_command(*items[item - 1], ctx);
}

const command* command_for_key(const char* key) {
  if (!key || !*key) return nullptr;
  // Case is ignored, so "alt+s" finds "Alt+S". The search runs over all menus and the first match
  // wins, so a key used twice would reach only the earlier entry.
  for (const command& c : table)
    if (strcasecmp(c.key, key) == 0) return &c;
  return nullptr;
}

}  // namespace qu

// ---- opening folders, moving messages -----------------------------------------------------------

int open_current_folder(folder_rec* folder, int mode) {
  if (!folder) return -1;
  folder_rec* old = current_folder;
  // The unread counts are taken before anything is closed or opened, because opening may change
  // them; the title is redrawn only when they differ at the end.
  int old_total = get_total_unread();
  int old_unread = folder->unread_num;
  bool opened;
  {
    qu::busy_guard guard(false);
    // The old folder is closed first, even when it is the one to be opened, which is how the same
    // folder can be reopened in another mode. If the new one fails, the old one is opened again
    // with mode 0, whatever mode it had, and current_folder stays as it was.
    if (old) old->close(old);
    opened = folder->open(folder, mode) == 0;
    if (!opened && old) {
      old->open(old, 0);
      qu::port().select_folder_line(old);
    }
  }
  if (!opened) {
    display_msg(MSG_WARN, "OPEN", "Can not open folder %s!", folder->name(folder));
    return -1;
  }
  if (folder != old) current_index = 0;
  current_folder = folder;
  // The index survives only a reopening of the same folder. If it was 5 and no message with that
  // index is found any more, the index becomes 0 and the first message is taken; an empty folder
  // gives null.
  current_message = get_msg_by_index(folder, current_index);
  if (!current_message) {
    current_index = 0;
    current_message = folder->messages;
  }
  qu::window_port& p = qu::port();
  if (old && old != folder) p.redraw_folder_line(old);
  p.redraw_folder_line(folder);
  p.select_folder_line(folder);
  if (folder == old)
    p.restore_message_list();
  else
    p.redraw_message_list();
  if (folder->unread_num != old_unread || get_total_unread() != old_total) p.update_title();
  return 0;
}

namespace {

// `msgs` scheduled with `flag` for `folder`, then the current folder updated.
void schedule_messages(folder_rec* folder, unsigned flag, const std::vector<msg_rec*>& msgs) {
  // `busy` is tested before the guard below sets it, so a call made while other work holds it
  // changes nothing.
  if (!current_folder || !folder || busy) return;
  qu::busy_guard guard;
  bool current_moved = false, unread_moved = false;
  for (msg_rec* m : msgs) {
    // A locked message can be copied but not moved, since a window may still hold its record.
    if (!m || (flag == MF_MOVE && (m->flags & MF_LOCKED))) continue;
    m->flags |= flag;
    // For the update that follows, this names the destination and not the folder the message still
    // lies in.
    m->folder = folder;
    if (m == current_message && flag == MF_MOVE) current_moved = true;
    if (m->flags & MF_UNREAD) unread_moved = true;
  }
  // Dropped before the update, which may take the record away. The index is kept, so the following
  // message moves into place: after moving the message at index 4, the one that was at 5 becomes
  // current. When the last message was moved, nothing is found at the index and the first one is
  // taken.
  if (current_moved) current_message = nullptr;
  current_folder->update(current_folder);
  if (!current_message) {
    current_message = get_msg_by_index(current_folder, current_index);
    if (!current_message) {
      current_index = 0;
      current_message = current_folder->messages;
    }
  }
  qu::window_port& p = qu::port();
  p.redraw_folder_line(current_folder);
  p.redraw_folder_line(folder);
  // A copy into another folder does not alter the list on show, so that list is left alone.
  if (flag == MF_MOVE || folder == current_folder) p.restore_message_list();
  if (unread_moved || flag == MF_COPY) p.update_title();
}

// The destination asked for when none was given, once there is a message to move or copy.
folder_rec* ask_destination(const char* title, unsigned flag, const std::vector<msg_rec*>& msgs) {
  if (!current_folder || busy) return nullptr;
  // Asks at the first message that qualifies and returns, so there is one question at most and
  // none when the messages are all null or, for a move, locked.
  for (msg_rec* m : msgs)
    if (m && !(flag == MF_MOVE && (m->flags & MF_LOCKED)))
      return qu::port().ask_folder(title, flag == MF_MOVE ? current_folder : nullptr);
  return nullptr;
}

}  // namespace

void move_messages(folder_rec* folder, const std::vector<msg_rec*>& msgs) {
  if (!folder) folder = ask_destination("Move to", MF_MOVE, msgs);
  // Moving into the current folder is no change and is dropped; copying into it is allowed and
  // makes a duplicate, so copy_messages has no such test.
  if (!folder || folder == current_folder) return;
  schedule_messages(folder, MF_MOVE, msgs);
}

void copy_messages(folder_rec* folder, const std::vector<msg_rec*>& msgs) {
  if (!folder) folder = ask_destination("Copy to", MF_COPY, msgs);
  if (!folder) return;
  schedule_messages(folder, MF_COPY, msgs);
}

void delete_messages(const std::vector<msg_rec*>& msgs) {
  if (!current_folder || busy) return;
  bool unread = false;
  {
    qu::busy_guard guard;
    for (msg_rec* m : msgs) {
      if (!m || (m->flags & MF_LOCKED)) continue;
      // Noted before the update, after which the record may no longer be there to ask.
      if (m->flags & MF_UNREAD) unread = true;
      m->flags |= MF_DELETE;
      if (m == current_message) current_message = nullptr;
    }
    // the pending changes may take the current message away too
    if (current_message && (current_message->flags & (MF_DELETE | MF_MOVE)) &&
        !(current_message->flags & MF_LOCKED))
      current_message = nullptr;
    current_folder->update(current_folder);
  }
  qu::window_port& p = qu::port();
  p.redraw_folder_line(current_folder);
  // Deleted messages may land in a trash folder, so the line of each one is redrawn.
  for (int i = 0; i < folders_num; ++i)
    if (mailbox[i]->status & FF_TRASH) p.redraw_folder_line(mailbox[i]);
  // The index was not touched, so the message that followed the deleted one is now found there;
  // past the end the first message is taken.
  if (!current_message) {
    current_message = get_msg_by_index(current_folder, current_index);
    if (!current_message) {
      current_index = 0;
      current_message = current_folder->messages;
    }
  }
  p.restore_message_list();
  if (unread) p.update_title();
}

// ---- stepping through messages ------------------------------------------------------------------

msg_rec* next_msg(int unread_only, msg_rec* msg) {
  // Looks only forward from `msg` and does not wrap round to messages before it.
  if (!msg) return nullptr;
  for (msg_rec* m = msg->next; m; m = m->next) {
    if (m->flags & MF_LOCKED) continue;
    if (unread_only && !(m->flags & MF_UNREAD)) continue;
    return m;
  }
  // With no unread message left below, the search may go on in other folders: get_unread_msg is
  // asked when some folder has unread mail and "switchfold" is not turned off.
  if (unread_only && get_total_unread() != 0 && b_getcfg_int(conf_name, "switchfold", 1))
    return get_unread_msg();
  return nullptr;
}

msg_rec* prev_msg(int unread_only, msg_rec* msg) {
  if (!msg || !msg->folder || msg->folder->messages == msg) return nullptr;
  msg_rec* found = nullptr;
  // Walks from the head of the list and keeps the last match before `msg`. With unread, read,
  // read, `msg` and unread_only set, the first message is the result.
  for (msg_rec* m = msg->folder->messages; m && m != msg; m = m->next) {
    if (m->flags & MF_LOCKED) continue;
    if (unread_only && !(m->flags & MF_UNREAD)) continue;
    found = m;
  }
  if (!found && unread_only && get_total_unread() != 0 && b_getcfg_int(conf_name, "switchfold", 1))
    return get_unread_msg();
  return found;
}

msg_rec* delete_msg(msg_rec* msg) {
  if (!msg) return nullptr;
  // A locked message is handed back unchanged, so the caller stays on it.
  if (msg->flags & MF_LOCKED) return msg;
  folder_rec* folder = msg->folder;
  // Taken before the update, after which `msg` may no longer be a valid record.
  msg_rec* succ = msg->next;
  msg->flags |= MF_DELETE;
  if (current_message == msg) current_message = succ;
  if (folder) folder->update(folder);
  // Looked up after the update because the positions have shifted: when the message at 3 goes, its
  // successor moves from 4 to 3. A negative answer from the lookup becomes 0.
  current_index = succ ? std::max(0, get_msg_index(folder, succ)) : 0;
  qu::window_port& p = qu::port();
  for (int i = 0; i < folders_num; ++i)
    if (mailbox[i]->status & FF_TRASH) p.redraw_folder_line(mailbox[i]);
  p.redraw_folder_line(folder);
  // The list on show changes when it lost the message, and may change when it is a trash folder
  // that received it.
  if (folder == current_folder || (current_folder && (current_folder->status & FF_TRASH)))
    p.restore_message_list();
  // A locked successor is not given to the caller, although current_message may already point to
  // it.
  if (!succ || (succ->flags & MF_LOCKED)) return nullptr;
  return succ;
}

void empty_trash_folders() {
  qu::window_port& p = qu::port();
  for (int i = 0; i < folders_num; ++i) {
    folder_rec* f = mailbox[i];
    if (!(f->status & FF_TRASH) || !f->empty) continue;
    f->empty(f);
    // Success is judged by what is left in the folder, not by a result of `empty`.
    if (f->num_msg > 0) display_msg(MSG_WARN, "Empty Trash", "Can not empty %s", f->name(f));
    p.redraw_folder_line(f);
    if (f == current_folder) {
      // The messages of the shown folder may be gone, so the current one is dropped before the
      // list is drawn again.
      current_message = nullptr;
      current_index = 0;
      p.redraw_message_list();
    }
  }
}
