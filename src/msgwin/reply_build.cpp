// Building replies, forwards, vacation replies and read receipts in the outbox.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <string>

#include "base/report.h"
#include "codec/charset.h"
#include "codec/encodings.h"
#include "config/cfgfile.h"
#include "config/identity.h"
#include "mime/mime.h"
#include "msgwin/msg.h"
#include "msgwin/reply.h"
#include "msgwin/sign.h"
#include "store/address.h"
#include "store/fmail.h"
#include "store/folders.h"
#include "store/header.h"
#include "transport/outgoing.h"

namespace {

// Turns a received message into a new one in the outbox. Each builder creates the outbox message,
// fills in subject, recipients and extra fields, and only then calls begin_file, because that call
// writes the header out and leaves the stream open for the body; end_file closes it and records
// the length. Replies and forwards go a step further: they assemble the visible text in a
// temporary file, hand that file to the message's text part and finish with update_mime. Vacation
// replies and receipts write plain text straight into the message file, and only the receipt is
// also sent from here.
const char* const kMimeFields[] = {"Content-Type", "MIME-Version", "Content-Transfer-Encoding",
                                   "Content-Description", "Content-ID", "Content-Length"};

// An empty chain counts as 0, so the caller needs no null test of its own.
int count_addr(const addr_rec* a) {
  int n = 0;
  for (; a; a = a->next) ++n;
  return n;
}

// Null means that the message has no get_file operation, so a caller must test the result before
// it opens or copies the path.
const char* path_of(msg_rec* msg) {
  return msg->has_op(&qu::message_ops::get_file) ? msg->get_file(msg) : nullptr;
}

// Writes the header of a new message over its (new, empty) file; the stream stays open for the
// body. Null when the file cannot be opened (reported).
FILE* begin_file(msg_rec* msg) {
  const char* path = path_of(msg);
  FILE* fp = path ? std::fopen(path, "w") : nullptr;
  if (!fp) {
    display_msg(MSG_WARN, "update", "Can not open file %s", path ? path : "");
    return nullptr;
  }
  print_message_header(msg, fp);
  // The stream stands just behind the header here, so its position is the header's length and the
  // offset at which the body begins.
  msg->header->header_len = static_cast<unsigned long>(std::ftell(fp));
  return fp;
}

// Closes the stream of a new message; false (and "DISK FULL!" or the path reported) when
// anything written was lost.
bool end_file(msg_rec* msg, FILE* fp) {
  // The flush comes before ftell and the error test, so that a write failure still held back in
  // the buffer shows up here. A failing fclose counts as a loss too.
  bool ok = std::fflush(fp) == 0 && !std::ferror(fp);
  msg->msg_len = static_cast<unsigned long>(std::ftell(fp));
  if (std::fclose(fp) != 0) ok = false;
  if (!ok) {
    if (errno == ENOSPC)
      display_msg(MSG_WARN, "update", "DISK FULL!");
    else
      display_msg(MSG_WARN, "update", "Can not process file %s", path_of(msg));
  }
  return ok;
}

// Only fields that `from` really has are replaced; the others keep whatever `to` already holds.
// The builders call it after copying a whole body, whose boundaries and encoding make sense only
// together with these fields.
void copy_mime_fields(msg_rec* from, msg_rec* to) {
  for (const char* name : kMimeFields)
    if (field_rec* f = find_field(from, name)) replace_field(to, name, f->f_line.c_str());
}

// A new temporary file for a text part; null when it cannot be made (reported with `title`).
FILE* new_part_file(const char* prefix, const char* title, std::string* path) {
  // On success the caller owns both the open stream and the file, and must close the one and
  // remove or hand over the other. `path` is set only on success, so after a failure there is
  // nothing to remove.
  const char* p = get_temp_file(prefix);
  FILE* fp = p ? std::fopen(p, "w") : nullptr;
  if (!fp) {
    display_msg(MSG_WARN, title, "Can not open %s", p ? p : prefix);
    return nullptr;
  }
  *path = p;
  return fp;
}

// Makes `path` the content of the message's text part (created at the head when missing).
void set_text_source(msg_rec* msg, const std::string& path) {
  // A message without a text part gets one at the head of its list, in front of the parts already
  // there, which stay linked behind it.
  mime_part* part = get_any_text_part(msg);
  if (!part) {
    part = create_mime();
    part->flags = PF_TEXT;
    part->m_next = msg->mime;
    msg->mime = part;
  }
  // The old temporary file has to go before src_file is overwritten, since its name is kept
  // nowhere else in this function. A source that is not marked temporary is left on disk.
  if ((part->flags & PF_TEMPFILE) && !part->src_file.empty()) ::unlink(part->src_file.c_str());
  part->src_file = path;
  part->mailcap = find_mailcap("text", "plain");
  // With PF_TEMPFILE set the part owns the new file, so the caller must not unlink it afterwards.
  part->flags |= PF_TEXT | PF_TEMPFILE;
}

// The header of `msg` as stored, without "Bcc" (and its continuation lines) and the status
// line.
std::string header_for_receipt(msg_rec* msg) {
  char* buf = nullptr;
  size_t len = 0;
  // The header is printed into memory so that it can be filtered line by line. The buffer and its
  // length are final only after fclose, and the buffer must be released with free.
  FILE* mem = open_memstream(&buf, &len);
  if (!mem) return "";
  print_message_header(msg, mem);
  std::fclose(mem);
  std::string all(buf, len);
  std::free(buf);
  std::string out;
  bool skipping = false;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t nl = all.find('\n', pos);
    size_t end = nl == std::string::npos ? all.size() : nl + 1;
    std::string_view line(all.data() + pos, end - pos);
    pos = end;
    // A line that begins with a blank or tab continues the field above and shares its fate, so
    // `skipping` is decided anew only on a line that starts a field. From "Bcc: a,", " b" and "To:
    // c" the first two lines are dropped and the third is kept.
    bool cont = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    if (!cont)
      skipping = strncasecmp(line.data(), "Bcc:", 4) == 0 ||
                 strncasecmp(line.data(), "QUENDAstatus:", 13) == 0;
    if (!skipping) out.append(line);
  }
  return out;
}

// The address fields and the subject of a forwarded message's header as a person reads them,
// in UTF-8, each field on one line.
std::string forwarded_fields(msg_head* oh) {
  std::string out;
  // An empty chain writes nothing, not even the field name. The addresses of a chain are joined
  // with ", " on a single line, however the original header was folded.
  auto list = [&](addr_rec* chain, const char* name) {
    if (!chain) return;
    out += std::string(name) + ": ";
    for (addr_rec* a = chain; a; a = a->next) out += qu::addr_line_utf8(nullptr, a) + (a->next ? ", " : "");
    out += '\n';
  };
  list(oh->sender, "Sender");
  list(oh->from, "From");
  list(oh->to, "To");
  if (!oh->subject.empty()) out += "Subject: " + header_to_utf8(oh->subject.str()) + "\n";
  list(oh->cc, "Cc");
  list(oh->bcc, "Bcc");
  return out;
}

}  // namespace

// Works in three stages: the header (subject, In-Reply-To, recipients), then the body and its MIME
// parts, then the text part with quotation and signature. Several failures after the header stage
// return the reply as far as it got, so a non-null result does not prove that the quotation is in
// it.
msg_rec* get_reply_msg(msg_rec* orig, const char* selection, int all) {
  if (!orig || !orig->header) return nullptr;
  int include = b_getcfg_int(conf_name, "include", 2);
  int inclmime = b_getcfg_int(conf_name, "inclmime", 1);
  int inclrecp = b_getcfg_int(conf_name, "inclrecp", 2);
  msg_rec* reply = create_message(outbox);
  if (!reply || !reply->header) return nullptr;
  reply->orig_type = 1;
  reply->orig_msg = orig;
  // add_signature skips a message that carries this flag unless it is forced, so the flag is
  // cleared to let the unforced call at the end of this function decide by the configuration
  // alone.
  reply->flags &= ~MF_SIGNATURE;
  if (include > 1 && !path_of(orig)) return nullptr;
  if (orig->has_op(&qu::message_ops::get_header)) orig->get_header(orig);
  // Set only after the early exits above, so a reply that fails there leaves the original
  // unmarked.
  orig->flags |= MF_LOCKED | MF_ANSWERED;
  msg_head* h = reply->header;
  msg_head* oh = orig->header;

  h->subject = reply_subject(oh->subject);
  if (field_rec* id = find_field(orig, "Message-ID")) add_field(reply, "In-Reply-To", id->f_line.c_str());

  addr_rec* reply_to = nullptr;
  if (field_rec* rt = find_field(orig, "Reply-To")) {
    reply_to = get_address(rt->f_line.c_str(), 0);
    // A Reply-To that yields no usable address is treated as absent, and the user is not asked
    // about it.
    if (reply_to && reply_to->addr.empty()) {
      discard_address(reply_to);
      reply_to = nullptr;
    }
    // Answering no falls back to the sender below. An accepted list is handed to the reply's
    // header, which is why it is discarded only on this path.
    if (reply_to && !display_msg(MSG_QUEST, "Reply to Reply-To?", "(%s)", rt->f_line.c_str())) {
      discard_address(reply_to);
      reply_to = nullptr;
    }
  }
  discard_address(h->to);
  // The recipient must be in place before the others are collected, because incl_in_reply refuses
  // an address that the reply already has.
  h->to = reply_to ? reply_to : copy_address(oh->from ? oh->from : oh->sender);

  if (all && inclrecp != 1) {
    // Finds out whether there is anybody to ask about: a first To address that may be included,
    // more than one To address, or any Cc or Bcc. Mail addressed to the user alone gives false,
    // and with "inclrecp" 3 no question appears.
    bool others = (oh->to && incl_in_reply(reply, oh->to)) || count_addr(oh->to) > 1 || oh->cc ||
                  oh->bcc;
    // "inclrecp" 1 was ruled out above, 3 includes the others only after a yes, and other values
    // include them without asking.
    bool go = inclrecp != 3 || (others && display_msg(MSG_QUEST, "Reply", "Include all recipients?"));
    if (go) {
      for (addr_rec* list : {oh->to, oh->cc}) {
        for (addr_rec* a = list; a; a = a->next) {
          // Tested against the growing reply, so an address found in both To and Cc of the
          // original is added once.
          if (!incl_in_reply(reply, a)) continue;
          addr_rec* c = copy_address(a);
          if (!c) continue;
          // Copies are put in front of the list, and the head carries the count. With A, B and C
          // added in this order the list reads C, B, A with num_addr 3, 2, 1.
          c->num_addr = h->cc ? h->cc->num_addr + 1 : 1;
          c->next = h->cc;
          h->cc = c;
        }
      }
    }
  }

  FILE* fp = begin_file(reply);
  if (!fp) return reply;
  // A yes turns 3 into 2, the value that copies the whole body; after a no the value stays 3 and
  // takes the text-only branch.
  if (inclmime == 3 && is_mime_msg(orig) &&
      display_msg(MSG_QUEST, "Reply", "Include MIME attachments in reply?"))
    inclmime = 2;
  if (inclmime == 2) {
    // The body goes directly behind the header that begin_file wrote. The flush makes a full disk
    // show here, before the MIME fields are taken over.
    if (!orig->has_op(&qu::message_ops::print_body) || orig->print_body(orig, fp) != 0 ||
        std::fflush(fp) != 0) {
      display_msg(MSG_WARN, "update", "Can not process file %s", path_of(reply));
      std::fclose(fp);
      return reply;
    }
    if (!end_file(reply, fp)) return reply;
    copy_mime_fields(orig, reply);
  } else {
    if (!end_file(reply, fp)) return reply;
    mime_part* part = create_mime();
    part->flags = PF_TEXT;
    // The new part takes over encoding and character set of the original's text, because the
    // quotation is written in that set; text_for_quoting relies on the same rule.
    if (mime_part* ot = get_any_text_part(orig)) {
      part->encoding = ot->encoding;
      part->charset = ot->charset;
    }
    discard_mime(reply->mime);
    reply->mime = part;
  }
  // The text-only branch has already hung in its part. After a copied body the parts are found by
  // scanning the new file.
  if (!reply->mime) mime_scan(reply);

  // The source of the quotation.
  std::string source;
  if (selection) {
    const char* p = get_temp_file("rtext");
    FILE* s = p ? std::fopen(p, "w") : nullptr;
    if (!s) {
      display_msg(MSG_WARN, "reply", "Can not open %s", p ? p : "rtext");
      return reply;
    }
    source = p;
    std::string sel = selection;
    // Makes the selection end in exactly one added line feed: "abc" and "abc\n" both become
    // "abc\n", and an empty selection becomes a single empty line.
    if (!sel.empty() && sel.back() == '\n') sel.pop_back();
    sel += '\n';
    bool ok = std::fwrite(sel.data(), 1, sel.size(), s) == sel.size();
    if (std::fclose(s) != 0) ok = false;
    if (!ok) {
      display_msg(MSG_WARN, "reply", "Can not write into %s", source.c_str());
      ::unlink(source.c_str());
      return reply;
    }
    // A selection is quoted even when "include" says not to quote, and always in the indented
    // form.
    include = 2;
  } else if (include == 2 || include == 3) {
    source = get_reply_text(orig);
    if (source.empty()) return reply;
  }

  std::string text_path;
  FILE* out = new_part_file("rep", "reply", &text_path);
  if (!out) {
    if (!source.empty()) ::unlink(source.c_str());
    return nullptr;
  }
  bool ok = true;
  if (include == 2 || include == 3) {
    FILE* src = std::fopen(source.c_str(), "r");
    if (!src) {
      display_msg(MSG_WARN, "reply", "Can not open %s", source.c_str());
      ok = false;
    } else {
      // Leaves an empty first line above the quotation.
      std::fputc('\n', out);
      // "include" 3 becomes mode 1, the framed quotation, and 2 becomes mode 0, the indented one.
      ok = write_quoted_original(orig, src, out, include == 3 ? 1 : 0);
      std::fclose(src);
    }
    ::unlink(source.c_str());
  }
  // Must follow the quotation: add_signature looks at the stream's position to decide whether a
  // line feed is needed first. With nothing quoted the position is 0 and none is written.
  add_signature(reply, out, 0);
  if (std::fclose(out) != 0) ok = false;
  set_text_source(reply, text_path);
  if (!ok) display_msg(MSG_WARN, "reply", "Can not write %s", text_path.c_str());
  update_mime(reply);
  return reply;
}

// With "fwdinclude" 4 the original's file is attached unchanged. Otherwise the whole body is
// copied, attachments included, and just the text part is rewritten: introduction, a header block
// for 2 or the full header for 3, the decoded text, the closing line and the signature.
msg_rec* get_fwd_msg(msg_rec* orig) {
  if (!orig || !orig->header) return nullptr;
  const char* opath = path_of(orig);
  if (!opath) return nullptr;
  // Kept as a string of its own, since several other calls run before the path is used for the
  // attachment.
  std::string orig_path = opath;
  msg_rec* fwd = create_message(outbox);
  if (!fwd || !fwd->header) return nullptr;
  if (orig->has_op(&qu::message_ops::get_header)) orig->get_header(orig);
  orig->flags |= MF_FORWARDED;
  msg_head* oh = orig->header;
  fwd->header->subject = fwd_subject(oh->subject);
  // No "Resent-" fields: they would say that the original's author sent it again.

  int how = b_getcfg_int(conf_name, "fwdinclude", 2);
  if (how == 4) {
    if (!attach_file(fwd, orig_path.c_str(), find_mailcap("message", "rfc822"), ENC_8BIT, 6)) {
      display_msg(MSG_WARN, "forward", "Failed to attach message");
      // The flag is set before mdelete so that the half-made message is removed for good and not
      // merely marked.
      fwd->flags |= MF_DELETE_PERMANENT;
      if (fwd->has_op(&qu::message_ops::mdelete)) fwd->mdelete(fwd);
      return nullptr;
    }
    return fwd;
  }
  fwd->flags &= ~MF_SIGNATURE;
  FILE* fp = begin_file(fwd);
  if (!fp) return fwd;
  if (!orig->has_op(&qu::message_ops::print_body) || orig->print_body(orig, fp) != 0 ||
      std::fflush(fp) != 0) {
    display_msg(MSG_WARN, "update", "Can not process message");
    std::fclose(fp);
    return fwd;
  }
  if (!end_file(fwd, fp)) return fwd;
  copy_mime_fields(orig, fwd);
  // The part list must describe the body just copied, so the old one is dropped and the new file
  // is scanned with the copied MIME fields already in place.
  discard_mime(fwd->mime);
  fwd->mime = nullptr;
  mime_scan(fwd);

  mime_part* part = get_text_part(fwd);
  // A body without a text part is forwarded as copied, without introduction or signature.
  if (!part) return fwd;
  std::string text;
  // The text is decoded before the part gets a new source, because its present content is what
  // goes below the introduction.
  if (decode_mime_part(fwd, part, &text) < 0) {
    display_msg(MSG_WARN, "forward", "Can not open %s", path_of(fwd));
    return fwd;
  }
  std::string text_path;
  FILE* out = new_part_file("fwd", "forward", &text_path);
  if (!out) return nullptr;
  std::fputc('\n', out);
  char intro[EXPAND_STR_LEN];
  // The setting is copied through "%s" because it holds percent escapes of its own, meant for
  // expand_str and not for printf. The buffer has the size that expand_str requires for working in
  // place. With the message id X the default becomes "-----FW: X-----" and an empty line.
  std::snprintf(intro, sizeof intro, "%s", b_getcfg_str(conf_name, "fwdstr", "-----FW: %i-----%n%n"));
  expand_str(orig, intro);
  std::fputs(intro, out);
  if (how == 2) {
    field_rec* date = find_field(orig, "Date");
    // Without a Date field the time of receipt stands in for it.
    std::fprintf(out, "Date: %s\n", date ? date->f_line.c_str() : get_arpa_date(oh->rcv_time));
    // The names and the subject decoded, in the set of the text; as they stand in the header
    // when they do not fit it.
    std::string block = forwarded_fields(oh);
    std::string in_set = text_for_quoting(orig, block);
    if (!in_set.empty()) {
      std::fwrite(in_set.data(), 1, in_set.size(), out);
    } else {
      print_addr(oh->sender, "Sender", out, -2);
      print_addr(oh->from, "From", out, -2);
      print_addr(oh->to, "To", out, -2);
      if (!oh->subject.empty()) std::fprintf(out, "Subject: %s\n", oh->subject.c_str());
      print_addr(oh->cc, "Cc", out, -2);
      print_addr(oh->bcc, "Bcc", out, -2);
    }
    std::fputc('\n', out);
  } else if (how == 3) {
    print_message_header(orig, out);
  }
  std::fwrite(text.data(), 1, text.size(), out);
  std::fputs("\n--------------End of forwarded message-------------------------\n", out);
  add_signature(fwd, out, 0);
  bool ok = std::fclose(out) == 0;
  // The part has not been switched to the new file yet, so removing the file leaves the part's
  // content as it was copied.
  if (!ok) {
    display_msg(MSG_WARN, "forward", "Can not write %s", text_path.c_str());
    ::unlink(text_path.c_str());
    return fwd;
  }
  // The part keeps its encoding and character set; only its content changes.
  if ((part->flags & PF_TEMPFILE) && !part->src_file.empty()) ::unlink(part->src_file.c_str());
  part->src_file = text_path;
  part->flags |= PF_TEMPFILE;
  update_mime(fwd);
  return fwd;
}

// Runs without questions: a usable Reply-To is taken at once, otherwise the From address. The
// message is returned unsent, and also when its body could not be written completely; end_file has
// then told the user.
msg_rec* get_vac_msg(msg_rec* msg, const char* file) {
  if (!msg) return nullptr;
  if (msg->has_op(&qu::message_ops::get_header)) msg->get_header(msg);
  if (!msg->header) return nullptr;
  msg_rec* vac = create_message(outbox);
  if (!vac) return nullptr;
  // Opened before anything is filled in, so that a missing text removes the new message again
  // instead of leaving an empty answer in the outbox.
  FILE* in = file ? std::fopen(file, "r") : nullptr;
  if (!in) {
    display_msg(MSG_WARN, "vacation", "Can not open %s", file ? file : "");
    vac->flags |= MF_DELETE_PERMANENT;
    if (vac->has_op(&qu::message_ops::mdelete)) vac->mdelete(vac);
    return nullptr;
  }
  msg_head* h = vac->header;
  h->subject = vac_subject(msg->header->subject);
  addr_rec* to = nullptr;
  if (field_rec* rt = find_field(msg, "Reply-To")) {
    to = get_address(rt->f_line.c_str(), ADDR_FIRST);
    if (to && to->addr.empty()) {
      discard_address(to);
      to = nullptr;
    }
  }
  discard_address(h->to);
  h->to = to ? to : copy_address(msg->header->from);
  // An automatic answer says so, and names what it answers.
  add_field(vac, "Auto-Submitted", "auto-replied");
  if (field_rec* id = find_field(msg, "Message-ID")) add_field(vac, "In-Reply-To", id->f_line.c_str());
  // Subject, recipient and both added fields have to be set by now, since the header is written
  // here.
  FILE* fp = begin_file(vac);
  if (!fp) {
    std::fclose(in);
    return vac;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) std::fwrite(buf, 1, n, fp);
  std::fclose(in);
  end_file(vac, fp);
  return vac;
}

int read_confirm(msg_rec* msg) {
  field_rec* req = need_read_confirm(msg);
  if (!req) return -1;
  std::string request = req->f_line;
  msg_rec* rc = create_message(outbox);
  if (!rc) return -1;
  addr_rec* to = get_address(request.c_str(), 0);
  // Without an address to answer there is nobody to send to, so the message just created is
  // deleted and the result is -1.
  if (!to || to->addr.empty()) {
    discard_address(to);
    rc->flags |= MF_DELETE_PERMANENT;
    if (rc->has_op(&qu::message_ops::mdelete)) rc->mdelete(rc);
    return -1;
  }
  discard_address(rc->header->to);
  rc->header->to = to;
  rc->header->subject = "Receipt: " + msg->header->subject;
  add_field(rc, "Auto-Submitted", "auto-replied");
  FILE* fp = begin_file(rc);
  if (!fp) return -1;
  std::fputs("Message opening confirmation:\n", fp);
  if (msg->header->to)
    std::fprintf(fp, "\nThe message you sent to: %s\nhas been received and opened.\n",
                 get_full_addr_line(msg->header->to));
  std::fputs("\n----------Original message header follows----------------\n", fp);
  // The original's header as stored, less what must not travel: its Bcc and our status line.
  std::fputs(header_for_receipt(msg).c_str(), fp);
  std::fputs("---------------------------------------------------------\n\n", fp);
  if (!end_file(rc, fp)) return -1;
  // Only -1 counts as failure; any other result is reported to the caller as 0.
  if (send_message(rc) == -1) {
    display_msg(MSG_WARN, "Failed to send confirmation message", "%s",
                msg->header->subject.empty() ? "* No Subject *" : msg->header->subject.c_str());
    return -1;
  }
  return 0;
}
