// The composer's commands: loading and writing back the text part, the recipients, the
// encoding and character set of the text, sending and leaving.
#include "msgwin/compose.h"
#include "msgwin/sign.h"
#include "config/cfgfile.h"
#include "config/identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/evloop.h"
#include "base/fileutil.h"
#include "abook/addr_book.h"
#include "base/report.h"
#include "base/window_port.h"
#include "codec/charset.h"
#include "codec/encodings.h"
#include "mime/mime.h"
#include "store/address.h"
#include "store/fmail.h"
#include "store/header.h"

namespace qu {

// The table is created on the first call, so callers may fill it at start-up whatever the order in
// which files are initialised.
compose_features& compose_feature_hooks() {
  static compose_features f;
  return f;
}

void compose_not_available(const char* what) { not_available(what); }

namespace {

// Compares addresses, not names: cs must point into supp_charsets itself to be found. An entry
// with code 255 ends the table.
int charset_pos_of(const charset_rec* cs) {
  if (!cs) return -1;
  for (int k = 0; k < MAX_CHARSETS && supp_charsets[k].charset_code != 255; ++k)
    if (&supp_charsets[k] == cs) return k;
  return -1;
}

// Item numbers are 1 for 7 bit, 2 for 8 bit and 3 for quoted-printable; compose_set_encoding maps
// them back. A null or other encoding shows as 2.
int enc_item_of(const encoding_rec* e) {
  if (!e) return 2;
  switch (e->enc_code) {
    case ENC_7BIT:
      return 1;
    case ENC_QPRT:
      return 3;
    default:
      return 2;
  }
}

// The whole content of a file, appended to *out.
bool read_whole_file(const char* path, std::string* out) {
  FILE* fp = std::fopen(path, "rb");
  if (!fp) return false;
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) out->append(buf, n);
  // The error state has to be read before the stream is closed. On false, *out may already hold
  // part of the file.
  bool ok = !std::ferror(fp);
  std::fclose(fp);
  return ok;
}

// The decoded content of the text part as the message file holds it now.
bool decoded_text(msg_rec* msg, mime_part* part, std::string* out) {
  if (!part->src_file.empty()) {
    // Written back but not yet rebuilt: the file is the text itself.
    out->clear();
    return read_whole_file(part->src_file.c_str(), out);
  }
  return decode_mime_part(msg, part, out) >= 0;
}

}  // namespace

// Returns 0 when text was loaded, 1 when the message has no text part and -1 when it can not be
// read. A text cut at a limit still returns 0, with the reason in status and the rest counted in
// unread_tail.
int load_compose_text(msg_rec* msg, compose_load* out) {
  *out = compose_load{};
  mime_part* part = get_text_part(msg);
  if (!part) {
    out->status = "Edit: Nothing to display";
    out->charset_pos = 0;
    return 1;
  }
  out->charset_pos = charset_pos_of(part->charset);
  out->enc_item = out->charset_pos >= 0 ? enc_item_of(part->encoding) : 2;
  if (out->charset_pos < 0) out->charset_pos = 0;
  std::string all;
  if (!decoded_text(msg, part, &all)) {
    display_msg(MSG_WARN, "edit", "Can not access message");
    return -1;
  }
  // Whole lines within the limits; what is left stays in the message.
  size_t taken = 0;
  int lines = 0;
  while (taken < all.size()) {
    size_t nl = all.find('\n', taken);
    // A last line without a newline counts as a line too: "ab\ncd" gives 3 and then 5.
    size_t next = nl == std::string::npos ? all.size() : nl + 1;
    if (lines + 1 > EDIT_MAX_LINES) {
      out->status = "Too many lines in message. Use external editor";
      break;
    }
    // The limit applies to the total up to the end of this line, so a first line that is too long
    // leaves the editor empty and the whole part in the tail.
    if (static_cast<long>(next) > EDIT_MAX_CHARS) {
      out->status = "Message is too big. Use external editor";
      break;
    }
    taken = next;
    ++lines;
  }
  out->text = qu::part_text_as_utf8(part, all.substr(0, taken));  // the editor holds UTF-8
  // Counted in bytes of the decoded part before conversion to UTF-8, because compose_msg_text cuts
  // the same number of bytes off the end of that decoded content.
  out->unread_tail = static_cast<long>(all.size() - taken);
  return 0;
}

std::string subject_for_editor(const std::string& raw) { return header_to_utf8(raw); }

int text_charset_pos(msg_rec* msg) {
  mime_part* part = msg ? get_text_part(msg) : nullptr;
  int cs = part ? charset_pos_of(part->charset) : -1;
  return cs < 0 ? def_charset : cs;
}

std::string local_file_charset() {
  // The program runs with a UTF-8 LC_CTYPE of its own; the files are the environment's.
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  std::string cs;
  if (loc) {
    // The returned string belongs to the locale object, so it is copied before freelocale.
    cs = nl_langinfo_l(CODESET, loc);
    freelocale(loc);
  } else {
    // A locale that is not installed still names its set: "cs_CZ.ISO-8859-2@euro".
    const char* v = nullptr;
    // The first variable that is set and not empty wins, in the order of precedence the C library
    // uses.
    for (const char* k : {"LC_ALL", "LC_CTYPE", "LANG"})
      if ((v = std::getenv(k)) && *v) break;
    std::string name = v ? v : "";
    size_t dot = name.find('.');
    // In the example above the dot is at 5 and the at sign at 16, so 10 characters from 6 on are
    // taken: ISO-8859-2. Without an at sign the count is huge and the rest of the name is taken.
    if (dot != std::string::npos) cs = name.substr(dot + 1, name.find('@', dot) - dot - 1);
  }
  std::string low;
  for (char c : cs) low += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // An empty result tells the caller that the environment names no usable set besides UTF-8: ASCII
  // adds nothing to it, and a set iconv does not know can not be converted.
  if (low.empty() || low == "utf-8" || low == "utf8" || low == "ansi_x3.4-1968" ||
      low == "us-ascii" || low == "ascii" || !iconv_knows(cs.c_str()))
    return "";
  return cs;
}

int file_text_for_editor(const char* path, int part_charset, inserted_file* out) {
  *out = inserted_file{};
  std::string bytes;
  if (!path || !read_whole_file(path, &bytes)) {
    display_msg(MSG_WARN, "Insert file", "Can not read %s", path ? path : "");
    return -1;
  }
  // A NUL byte marks the file as binary; it is refused before any guess at its character set.
  if (bytes.find('\0') != std::string::npos) {
    display_msg(MSG_WARN, "Insert file", "%s is not a text file", path);
    return -1;
  }
  bool high = false;
  for (char c : bytes) high = high || static_cast<unsigned char>(c) >= 0x80;
  // Pure ASCII and well-formed UTF-8 go in unchanged. What follows is for other bytes, and tries
  // the environment's set, then the part's own set, then iso-8859-1.
  if (!high || is_utf8_text(bytes)) {
    out->text = std::move(bytes);
    return 0;
  }
  std::string cs = local_file_charset();
  if (cs.empty() && part_charset > CHARSET_US_ASCII && part_charset < MAX_CHARSETS &&
      supp_charsets[part_charset].charset_code != 255 &&
      supp_charsets[part_charset].charset_code != supp_charsets[CHARSET_UTF8].charset_code)
    cs = supp_charsets[part_charset].charset_name;
  if (cs.empty()) cs = "iso-8859-1";
  out->text = charset_to_utf8(bytes, cs.c_str());
  const char* base = std::strrchr(path, '/');
  // The set is a guess, so the note names it for the user to judge.
  out->note = std::string(base ? base + 1 : path) + " is not UTF-8: read as " + cs;
  return 0;
}

// Returns how many addresses were added, 0 when the input held none, or -1 when the message has
// too many already.
int add_recipients(msg_rec* msg, const char* input, int list) {
  if (!msg || !msg->header || !input) return 0;
  if (count_recipients(msg) > MAX_RECIPIENTS) {
    display_msg(MSG_WARN, "edit", "Can not add more then %d recipients", MAX_RECIPIENTS);
    return -1;
  }
  // Input of nothing but blanks and commas, the empty string included, is no address and no error.
  if (std::strspn(input, " \t,") == std::strlen(input)) return 0;
  addr_rec* a = get_address(input, 0);
  if (!a) return 0;
  a = expand_aliases(a);  // a name without an at sign may be an alias of the address book
  if (!a) return 0;
  int n = 0;
  // Counted after the aliases are expanded, so an alias that stands for three addresses adds 3.
  for (addr_rec* p = a; p; p = p->next) ++n;
  addr_rec** chain = list == 2 ? &msg->header->cc : list == 3 ? &msg->header->bcc : &msg->header->to;
  while (*chain) chain = &(*chain)->next;
  *chain = a;
  a->num_addr = 0;
  return n;
}

addr_rec* get_msgaddr_byline(msg_rec* msg, int line) {
  if (!msg || !msg->header || line < 1) return nullptr;
  int k = 0;
  for (addr_rec* chain : {msg->header->to, msg->header->cc, msg->header->bcc})
    for (addr_rec* a = chain; a; a = a->next)
      if (++k == line) return a;
  return nullptr;
}

int delete_recipient(msg_rec* msg, int line) {
  addr_rec* target = get_msgaddr_byline(msg, line);
  if (!target) return -1;
  // Walks the links rather than the records, so removing the head of a list needs no case of its
  // own.
  for (addr_rec** chain : {&msg->header->to, &msg->header->cc, &msg->header->bcc})
    for (addr_rec** pp = chain; *pp; pp = &(*pp)->next)
      if (*pp == target) {
        *pp = target->next;
        // Cut off first, so that discard_address gets this one record and not the recipients
        // behind it.
        target->next = nullptr;
        discard_address(target);
        return 0;
      }
  return -1;
}

}  // namespace qu

namespace {

bool write_all_to(FILE* fp, const std::string& s) {
  return s.empty() || std::fwrite(s.data(), 1, s.size(), fp) == s.size();
}

}  // namespace

// Writes the editor's text, followed by the tail it did not hold, to a temporary file that becomes
// the source of the text part. With update the message is rebuilt from it at once; without, the
// caller does that. The result is null on failure, otherwise a name in a static buffer that the
// next call overwrites, so copy it to keep it. With update and nothing to write, the name returned
// is of a file already removed and just means success.
const char* compose_msg_text(msg_window* w, const std::string& text, int update) {
  static std::string name;
  if (!w || !w->msg) return nullptr;
  msg_rec* msg = w->msg;
  const char* tmp = get_temp_file("nfile", ".mai");
  if (!tmp) {
    display_msg(MSG_WARN, "Can not open file", "%s", "nfile.mai");
    return nullptr;
  }
  name = tmp;
  mime_part* part = get_text_part(msg);
  if (!part) {
    if (update && text.empty()) {
      ::unlink(name.c_str());
      return name.c_str();
    }
    part = create_mime();
    if (!part) {
      ::unlink(name.c_str());
      display_msg(MSG_WARN, "compose text", "Can not create MIME text part");
      return nullptr;
    }
    const encoding_rec* e = get_encoding_by_code(def_encoding);
    // A default of no encoding would leave the part without a usable one, so 8 bit takes its
    // place.
    if (!e || e->enc_code == ENC_NONE) e = get_encoding_by_code(ENC_8BIT);
    part->encoding = e;
    if (def_charset >= 0 && def_charset < MAX_CHARSETS && supp_charsets[def_charset].charset_code != 255)
      part->charset = &supp_charsets[def_charset];
    part->flags = PF_TEXT;
    // The new part goes to the head of the list, before the attachments already there.
    part->m_next = msg->mime;
    msg->mime = part;
  }
  // What the editor did not hold: the end of the part as it stands now.
  std::string tail;
  if (w->unread_tail > 0) {
    std::string all;
    if (!qu::decoded_text(msg, part, &all)) {
      ::unlink(name.c_str());
      display_msg(
          MSG_WARN, "Can not open message file", "%s",
          msg->has_op(&qu::message_ops::get_file) && msg->get_file(msg) ? msg->get_file(msg) : "");
      return nullptr;
    }
    // The tail is found by its length from the end: with 1000 bytes and 200 unread it starts at
    // 800. A part shorter than the count is taken whole.
    size_t k = static_cast<size_t>(w->unread_tail);
    tail = k <= all.size() ? all.substr(all.size() - k) : all;
  }
  FILE* fp = std::fopen(name.c_str(), "w");
  bool ok = fp != nullptr;
  // The editor holds lines; the file ends each of them.
  std::string body = text;
  // Without this newline the last line of the editor would run into the first line of the tail.
  if (!body.empty() && body.back() != '\n') body += '\n';
  // The editor's UTF-8 goes out in the chosen set when it fits there, else as UTF-8; the part
  // the editor did not hold follows into UTF-8 then.
  charset_rec* chosen = part->charset;
  body = qu::text_for_part(part, body);
  // A changed charset means the body went out as UTF-8 while the tail is still in the chosen set.
  // The part is given its old set for the conversion, so that the tail is read correctly, and then
  // the new one again.
  if (part->charset != chosen && !tail.empty()) {
    charset_rec* now = part->charset;
    part->charset = chosen;
    tail = qu::part_text_as_utf8(part, tail);
    part->charset = now;
  }
  if (ok) ok = write_all_to(fp, body) && write_all_to(fp, tail);
  // Saved now because fclose may overwrite it, and the disk-full message below depends on it.
  int err = errno;
  // Buffered data may reach the disk just here, so a failing close counts as a failed write. The
  // stream is closed even when ok is already false.
  if (fp && std::fclose(fp) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(name.c_str());
    if (err == ENOSPC)
      display_msg(MSG_WARN, "compose text", "DISK FULL!");
    else
      display_msg(MSG_WARN, "compose text", "Can not write %s", name.c_str());
    return nullptr;
  }
  if (body.empty() && tail.empty() && update) {
    ::unlink(name.c_str());
    part->flags = 0;  // the text part goes at the rebuild
    part->src_file.clear();
  } else {
    // PF_TEMPFILE marks a source file this code may delete; one without the flag is left alone.
    if ((part->flags & PF_TEMPFILE) && !part->src_file.empty() && part->src_file != name)
      ::unlink(part->src_file.c_str());  // an earlier write-back not yet rebuilt
    part->src_file = name;
    part->flags |= PF_TEMPFILE;
  }
  if (update) {
    if (update_mime(msg) != 0) {
      // The message file is as it was; the text is still in the editor.
      ::unlink(name.c_str());
      return nullptr;
    }
    // Conversion can change the tail's length, as one Latin-1 byte above 127 becomes two in UTF-8.
    // The next save cuts by this count, so it has to match what was just written.
    w->unread_tail = static_cast<long>(tail.size());
  }
  return name.c_str();
}

// Header fields are set before the text is written, so that the rebuild started there finds them
// in place. They stay changed even when null is returned.
const char* form_to_msg(msg_window* w, const qu::compose_form& form, const std::string& text,
                        int update) {
  if (!w || !w->msg || !w->msg->header) return nullptr;
  msg_head* h = w->msg->header;
  h->subject = form.subject;
  addr_rec* from = form.from.empty() ? nullptr : get_address(form.from.c_str(), ADDR_FIRST);
  // A message keeps one From address; further ones typed in the field are dropped.
  if (from && from->next) {
    discard_address(from->next);
    from->next = nullptr;
  }
  discard_address(h->from);
  h->from = from;
  if (from) from->num_addr = 0;
  // An address still standing in the input is added to the list it was typed for; compose_autosave
  // empties the field to prevent that.
  if (!form.address.empty()) qu::add_recipients(w->msg, form.address.c_str(), form.addr_list);
  return compose_msg_text(w, text, update);
}

namespace qu {

// Returns the code of the encoding now set, which may differ from the item asked for, or -1. The
// caller should show what comes back.
int compose_set_encoding(msg_window* w, const std::string& text, int item) {
  if (!w || !w->msg) return -1;
  msg_rec* msg = w->msg;
  if ((msg->flags & (MF_PGP_SIGNED | MF_PGP_ENCRYPTED)) && item != 2) {
    display_msg(MSG_WARN, "Encoding", "non-8 bit encoding is not recommended with PGP messages");
    item = 2;
  }
  // Written without a rebuild, so that the new encoding is set first and one update_mime below
  // applies both.
  const char* file = compose_msg_text(w, text, 0);
  if (!file) return -1;
  mime_part* part = get_text_part(msg);
  if (!part) {
    ::unlink(file);
    return -1;
  }
  // Checked after the write-back, because that may have moved the part to UTF-8.
  if (item == 1 && part->charset != &supp_charsets[0]) {
    display_msg(MSG_WARN, "Encoding", "You can use 7 bit encoding only with US-ASCII");
    return -1;
  }
  int code = item == 1 ? ENC_7BIT : item == 3 ? ENC_QPRT : ENC_8BIT;
  part->encoding = get_encoding_by_code(code);
  w->mode |= MW_MODIFIED;
  if (update_mime(msg) != 0) return -1;
  return code;
}

// Relabels the part without touching its text: the editor holds UTF-8, and the next
// compose_msg_text converts it to the new set.
int compose_set_charset(msg_window* w, int pos) {
  if (!w || !w->msg || pos < 0 || pos >= MAX_CHARSETS || supp_charsets[pos].charset_code == 255)
    return -1;
  mime_part* part = get_text_part(w->msg);
  if (!part) return -1;
  part->charset = &supp_charsets[pos];
  std::string ct = part->mailcap->type_name + "/" + part->mailcap->subtype_name +
                   "; charset=" + supp_charsets[pos].charset_name;
  replace_mime_field(part, "Content-Type", ct.c_str());
  w->mode |= MW_MODIFIED;
  return 0;
}

// Returns 0 when the message was handed over, 1 when sending was refused or called off before
// anything changed, and -1 when writing or sending failed.
int compose_send(msg_window* w, const compose_form& form, const std::string& text,
                 bool text_changed, bool pgp_sign, int queue) {
  if (!w || !w->msg || (w->mode & MW_BUSY)) return 1;
  msg_rec* msg = w->msg;
  compose_features& f = compose_feature_hooks();
  bool has_to = (msg->header && msg->header->to);
  // A To address typed but not yet added counts as well. It is parsed here just for the test and
  // discarded; form_to_msg adds it for good.
  if (!has_to && !form.address.empty() && form.addr_list == 1) {
    addr_rec* a = get_address(form.address.c_str(), 0);
    has_to = a != nullptr;
    discard_address(a);
  }
  if (!has_to) {
    display_msg(MSG_WARN, "send", "Please specify at least one recipient");
    return 1;
  }
  if (form.subject.empty() && display_msg(MSG_QUEST, "send", "Empty subject, are you sure?") != 1)
    return 1;
  if (!f.send_msg) {
    compose_not_available("Sending");
    return 1;
  }
  if (pgp_sign && !(msg->flags & MF_PGP_SIGNED)) {
    // TODO: signing with the PGP program once it is there.
    compose_not_available("PGP signing");
    return 1;
  }
  std::string body = text;
  // "sattach" 3: the signature goes at Send, once.
  if (b_getcfg_int(conf_name, "sattach", 2) == 3 && !(msg->flags & MF_SIGNATURE)) {
    std::string sig = signature_text(msg, body);
    if (!sig.empty()) {
      if (!body.empty() && body.back() != '\n') body += '\n';
      body += sig;
      text_changed = true;
    }
  }
  if (text_changed) w->mode |= MW_MODIFIED;
  if (!form_to_msg(w, form, body, 1)) {
    msg->flags &= ~MF_SIGNATURE;  // the text with the signature was not kept: add it again
    return -1;
  }
  // The flags are cleared before send_msg runs and put back if it returns -1, so the message is
  // again the held draft it was. After success msg is not touched again.
  unsigned was_new = msg->flags & MF_NEW;
  msg->flags &= ~(MF_NEW | MF_LOCKED | MF_SEND_FAILED);
  evloop().set_busy_cursor(true);
  int r = f.send_msg(msg, queue);
  evloop().set_busy_cursor(false);
  if (r == -1) {
    msg->flags |= MF_LOCKED | was_new;
    return -1;
  }
  return 0;
}

// Returns 0 when the window may close and 1 when it has to stay open.
int compose_leave(msg_window* w, const compose_form& form, const std::string& text,
                  bool text_changed) {
  if (!w || !w->msg || (w->mode & MW_BUSY)) return 1;
  msg_rec* msg = w->msg;
  if (text_changed) w->mode |= MW_MODIFIED;
  if (!(msg->flags & MF_NEW)) {
    if ((w->mode & MW_MODIFIED) && display_msg(MSG_QUEST, "edit", "Save changes?") == 1)
      if (!form_to_msg(w, form, text, 1)) return 1;  // kept open: nothing is lost
    return 0;
  }
  // 1 keeps a draft, 2 discards and 3 stays in the composer. A new message without changes is
  // discarded with no question; the fallback question can give just 1 or 2.
  int answer = 2;
  if (w->mode & MW_MODIFIED) {
    compose_features& f = compose_feature_hooks();
    answer = f.ask_save_draft ? f.ask_save_draft()
                              : (display_msg(MSG_QUEST, "edit",
                                             "Changes were made to this message\nDo you want to save as draft?") == 1
                                     ? 1
                                     : 2);
  }
  if (answer == 3) return 1;
  if (answer == 1 && !form_to_msg(w, form, text, 1)) return 1;  // the write failed: stay
  // The message is just marked here, for deletion or for a move; neither is carried out in this
  // function.
  msg->flags &= ~(MF_NEW | MF_LOCKED | MF_SEND_FAILED);
  if (answer == 2)
    msg->flags |= MF_DELETE | MF_DELETE_PERMANENT;
  else
    msg->flags |= MF_MOVE;
  return 0;
}

int compose_autosave(msg_window* w, const compose_form& form, const std::string& text) {
  if (!w || !w->msg) return -1;
  qu::compose_form kept = form;
  kept.address.clear();  // a half-typed address stays in its input
  const char* r = form_to_msg(w, kept, text, 1);
  if (!r) return -1;
  // Set even though the text was saved, so that compose_leave still asks the user what to do with
  // it.
  w->mode |= MW_MODIFIED;
  return 0;
}

msg_rec* message_from_template(msg_rec* tmpl) {
  if (!tmpl || !outbox) return nullptr;
  if (display_msg(MSG_QUEST, "Template", "Create new message from template?") != 1) return nullptr;
  // Held locked during the copy, so that the copy is made from the loaded message.
  unsigned locked = tmpl->flags & MF_LOCKED;
  tmpl->flags |= MF_LOCKED;
  msg_rec* copy = copy_to_folder(tmpl, outbox);
  // Restores the lock bit alone, keeping other flags the copying may have changed.
  tmpl->flags = (tmpl->flags & ~MF_LOCKED) | locked;
  if (!copy) {
    display_msg(MSG_WARN, "template", "Can not copy message");
    return nullptr;
  }
  // As a new message the copy is discarded by compose_leave if its composer is closed without
  // changes.
  copy->flags |= MF_NEW;
  copy->flags &= ~MF_LOCKED;
  port().redraw_folder_line(outbox);
  return copy;
}

}  // namespace qu
