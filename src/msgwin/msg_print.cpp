// Writing a whole message to a stream: the stored form, and the form for sending with the
// fields that never leave the program left out and the header encoded.
#include <strings.h>

#include <cstdio>

#include "config/identity.h"
#include "config/cfgfile.h"
#include "codec/charset.h"
#include "codec/encodings.h"
#include "mime/mime.h"
#include "msgwin/msg.h"
#include "store/fmail.h"
#include "store/header.h"
#include "transport/outgoing.h"

namespace {

int charset_position(const charset_rec* cs) {
  if (!cs) return -1;
  for (int k = 0; k < MAX_CHARSETS && supp_charsets[k].charset_code != 255; ++k)
    if (&supp_charsets[k] == cs) return k;
  return -1;
}

}  // namespace

int print_message(msg_rec* msg, FILE* fp, int send) {
  if (!msg || !fp) return -1;
  if (!msg->has_op(&qu::message_ops::get_file) || !msg->get_file(msg)) return -1;
  if (!send) {
    if (print_message_header(msg, fp) != 0) return -1;
    return msg->has_op(&qu::message_ops::print_body) ? msg->print_body(msg, fp)
                                                     : print_message_body(msg, fp);
  }
  if ((msg->flags & MF_SHORT_HEADER) && msg->has_op(&qu::message_ops::get_header))
    msg->get_header(msg);
  msg_head* h = msg->header;
  if (!h) return -1;
  // -2: names and the subject go as they are; else the table position to encode them in.
  int cs = -2;
  if (b_getcfg_int(conf_name, "encheader", 1)) {
    mime_part* text = get_text_part(msg);
    cs = text ? charset_position(text->charset) : -1;
    if (cs < 0) cs = def_charset;
  }
  // "encheader" 0 leaves every header text as it is, as on the sending routes.
  for (field_rec* f = h->other_fields; f; f = f->next)
    if (!strip_when_send(f)) print_header_field(f, fp, cs >= -1 ? 1 : 0);
  print_addr(h->sender, "Sender", fp, cs);
  print_addr(h->from, "From", fp, cs);
  print_addr(h->to, "To", fp, cs);
  if (!h->subject.empty()) {
    const char* s = cs >= -1 ? rfc1522_encode(h->subject.c_str(), cs, -1) : h->subject.c_str();
    std::fprintf(fp, "Subject: %s\n", s ? s : h->subject.c_str());
  }
  print_addr(h->cc, "Cc", fp, cs);
  print_addr(h->bcc, "Bcc", fp, cs);
  std::fputc('\n', fp);
  if (std::fflush(fp) != 0 || std::ferror(fp)) return -1;
  int r = msg->has_op(&qu::message_ops::print_body) ? msg->print_body(msg, fp)
                                                    : print_message_body(msg, fp);
  return r != 0 || std::ferror(fp) ? -1 : 0;
}
