// What a viewer shows of a message's MIME structure: the attachment list, the decoded text
// part with its header, and printing the text part through the print command.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "config/identity.h"
#include "base/fileutil.h"
#include "base/report.h"
#include "config/cfgfile.h"
#include "codec/charset.h"
#include "codec/encodings.h"
#include "mime/mime.h"
#include "msgwin/msg.h"
#include "store/fmail.h"
#include "store/header.h"
#include "transport/child.h"

namespace qu {

namespace {

constexpr int VIEW_LINE_BUF = 255;  // a line is read in pieces of at most 254 characters

bool is_attachment(const mime_part* p) { return (p->flags & PF_ATTACH) && !(p->flags & PF_TEXT); }

// Text in the part's set as it is shown: in UTF-8. Hebrew is put in visual order first.
std::string converted(utf8_decoder& dec, const charset_rec* cs, const char* data, size_t len) {
  std::string s(data, len);
  if (cs && cs->conv == hebrew_conv && hebrew_conv(s.data())) s = s.c_str();
  return dec.feed(s.data(), s.size());
}

std::string converted(const mime_part* part, const char* data, size_t len) {
  const charset_rec* cs = part ? part->charset : nullptr;
  utf8_decoder dec(cs);
  std::string s = converted(dec, cs, data, len);
  return s + dec.finish();
}

const encoding_rec* part_encoding(const mime_part* part) {
  if (part->encoding && part->encoding->decode) return part->encoding;
  return get_encoding_by_code(ENC_8BIT);
}

// Whether the decoded body from the current place to the part's end has 8-bit bytes that all
// form UTF-8 sequences; the place is kept. A sequence cut off where the mapping ends counts.
bool body_reads_as_utf8(const mime_part* part, const encoding_rec* enc) {
  long start = mmtell(0);
  std::string all;
  char buf[VIEW_LINE_BUF];
  int len = 0;
  enc->decode(nullptr, &len);
  while (mmtell(0) < part->m_end && mmgets(buf, sizeof buf, 0)) {
    len = 0;
    if (const char* d = enc->decode(buf, &len)) all.append(d, static_cast<size_t>(len));
  }
  bool cut = mmtell(0) < part->m_end;
  len = 0;
  if (const char* rest = enc->decode(nullptr, &len)) all.append(rest, static_cast<size_t>(len));
  mmseek(0, start, 0);
  if (cut) {
    // drop a last sequence the end of the mapping cut off
    size_t i = all.size(), back = 0;
    while (i > 0 && back < 3 && (static_cast<unsigned char>(all[i - 1]) & 0xC0) == 0x80) --i, ++back;
    if (i > 0 && static_cast<unsigned char>(all[i - 1]) >= 0xC0) all.resize(i - 1);
  }
  return is_utf8_text(all);
}

// Adds the header lines of the message file, as they are, up to the empty line.
int add_header_lines(msg_rec* msg, const mime_part* part, view_text* out) {
  if (!msg->header || !msg->has_op(&qu::message_ops::get_text)) return -1;
  if (msg->has_op(&qu::message_ops::free_text)) msg->free_text(msg);
  long end = static_cast<long>(msg->header->header_len) + 255;
  if (end > static_cast<long>(msg->msg_len)) end = static_cast<long>(msg->msg_len);
  msg_range r{0, end};
  if (end <= 0 || msg->get_text(msg, &r, 0) != 0 || !msg->msg_body) {
    display_msg(MSG_WARN, "view", "Can not access message");
    return -1;
  }
  mmseek(0, 0, 0);
  char buf[VIEW_LINE_BUF];
  while (mmgets(buf, sizeof buf, 0)) {
    bool whole = std::strchr(buf, '\n') != nullptr;
    strip_newline(buf);
    if (!*buf && whole) break;
    out->add_header_line(converted(part, buf, std::strlen(buf)));
    if (!whole) {
      // The rest of an over-long header line is not shown.
      while (mmgets(buf, sizeof buf, 0) && !std::strchr(buf, '\n')) {
      }
    }
  }
  out->add_header_line("");
  if (msg->has_op(&qu::message_ops::free_text)) msg->free_text(msg);
  return 0;
}

}  // namespace

std::string attachment_line(int n, mime_part* part) {
  if (!part) return {};
  std::string type;
  if (part->mailcap) type = part->mailcap->type_name + "/" + part->mailcap->subtype_name;
  const char* enc = part->encoding && part->encoding->enc_name ? part->encoding->enc_name : "";
  const char* cs = part->charset ? part->charset->charset_name.c_str() : "";
  const char* name = get_mime_fname(part);
  // Most names come in UTF-8 today (RFC 2231 or an encoded word): shown like a UTF-8 text.
  std::string shown_name = name ? name : "";
  if (is_utf8_text(shown_name)) shown_name = utf8_to_charset(shown_name, get_utf8_display_code());
  const char* fname = name ? shown_name.c_str() : nullptr;
  long fsize = get_mime_fsize(part);
  const char* descr = part->c_descr.c_str();
  char desc[256];
  if (fname && fsize > 0)
    std::snprintf(desc, sizeof desc, "%-12.12s %7ld %-43s", fname, fsize, descr);
  else if (fname)
    std::snprintf(desc, sizeof desc, "%-12.12s %-50s", fname, descr);
  else
    std::snprintf(desc, sizeof desc, "%-63s", descr);
  char line[512];
  std::snprintf(line, sizeof line, "%d %-22.22s %-10.10s %-10.10s %-63s", n, type.c_str(), enc, cs,
                desc);
  return line;
}

std::vector<std::string> attachment_lines(msg_rec* msg) {
  std::vector<std::string> out;
  if (!msg) return out;
  if (!msg->mime) mime_scan(msg);
  int n = 0;
  for (mime_part* p = msg->mime; p; p = p->m_next)
    if (is_attachment(p)) out.push_back(attachment_line(++n, p));
  return out;
}

mime_part* attachment_part(msg_rec* msg, int line) {
  if (!msg || line < 1) return nullptr;
  int n = 0;
  for (mime_part* p = msg->mime; p; p = p->m_next)
    if (is_attachment(p) && ++n == line) return p;
  return nullptr;
}

mime_part* shown_part(msg_rec* msg) {
  if (!msg) return nullptr;
  if (mime_part* t = get_text_part(msg)) return t;
  for (mime_part* p = msg->mime; p; p = p->m_next)
    if (p->flags & (PF_PREAMBLE | PF_EPILOGUE)) return p;
  return nullptr;
}

mime_part* shown_part(msg_rec* msg, mime_part* nested) {
  if (!msg) return nullptr;
  if (mime_part* t = get_text_part(msg)) return t;
  return nested ? nested : shown_part(msg);
}

namespace {

// "type/subtype" of a part's own Content-Type field, lower case; empty without one.
std::string part_type(mime_part* p) {
  field_rec* ct = find_mime_field(p, "Content-Type");
  if (!ct) return {};
  const std::string& f = ct->f_line;
  std::string t = f.substr(0, f.find(';'));
  size_t b = t.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  t = t.substr(b);
  t = t.substr(0, t.find_first_of(" \t\r\n"));
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

// The body parts of a multipart body part, scanned from the bytes of its range with its own
// boundary; offsets are moved into the message file. Null when it has no usable boundary.
owned_part scan_inner_parts(msg_rec* msg, mime_part* outer) {
  field_rec* ct = find_mime_field(outer, "Content-Type");
  const char* b = ct ? get_fld_param(ct->f_line.c_str(), "boundary") : nullptr;
  if (!b || !*b || std::strcmp(b, "exists") == 0 || std::strlen(b) > MAX_BOUNDARY_LEN)
    return nullptr;
  std::string boundary = b;
  const char* path = msg->has_op(&qu::message_ops::get_file) ? msg->get_file(msg) : nullptr;
  if (!path || outer->m_end <= outer->m_start) return nullptr;
  std::string range;
  {
    FILE* in = std::fopen(path, "r");
    if (!in) return nullptr;
    if (std::fseek(in, outer->m_start, SEEK_SET) == 0) {
      range.resize(static_cast<size_t>(outer->m_end - outer->m_start));
      range.resize(std::fread(range.data(), 1, range.size(), in));
    }
    std::fclose(in);
  }
  // Past the boundary line and the part's own header: its body follows the first empty line.
  size_t pos = 0;
  bool found_body = false;
  while (pos < range.size() && !found_body) {
    size_t nl = range.find('\n', pos);
    size_t end = nl == std::string::npos ? range.size() : nl + 1;
    std::string_view line(range.data() + pos, end - pos);
    pos = end;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    found_body = line.empty();
  }
  if (!found_body || pos >= range.size()) return nullptr;
  long base = outer->m_start + static_cast<long>(pos);
  std::string body = range.substr(pos);
  FILE* fp = fmemopen(body.data(), body.size(), "r");
  if (!fp) return nullptr;
  owned_part chain;
  mime_part* tail = nullptr;
  while (mime_part* q = scan_part(boundary.c_str(), fp)) {
    q->m_start += base;
    q->m_end += base;
    if (tail)
      tail->m_next = q;
    else
      chain.reset(q);
    tail = q;
    if (q->flags & PF_EPILOGUE) break;
  }
  std::fclose(fp);
  return chain;
}

// The chosen text part of a chain of body parts, unlinked from it; the rest is released.
owned_part take_text(owned_part chain) {
  mime_part* pick = nullptr;
  for (mime_part* p = chain.get(); p && !pick; p = p->m_next)
    if ((p->flags & PF_ATTACH) && is_mime_text(p)) pick = p;
  // HTML is markup, not text to read: an alternative with nothing else keeps its preamble.
  for (mime_part* p = chain.get(); p && !pick; p = p->m_next)
    if ((p->flags & PF_ATTACH) && p->mailcap && p->mailcap->type_code == MC_TEXT &&
        part_type(p) != "text/html")
      pick = p;
  if (!pick) return nullptr;
  mime_part** link = nullptr;
  mime_part* head = chain.release();
  if (head == pick) {
    head = pick->m_next;
  } else {
    link = &head->m_next;
    while (*link != pick) link = &(*link)->m_next;
    *link = pick->m_next;
  }
  pick->m_next = nullptr;
  discard_mime(head);
  return owned_part(pick);
}

}  // namespace

owned_part nested_text_part(msg_rec* msg) {
  if (!msg || get_text_part(msg)) return nullptr;
  for (mime_part* p = msg->mime; p; p = p->m_next) {
    if (!(p->flags & PF_ATTACH) || (p->flags & PF_MAIN)) continue;
    std::string type = part_type(p);
    if (type != "multipart/alternative" && type != "multipart/related") continue;
    owned_part inner = scan_inner_parts(msg, p);
    if (type == "multipart/related") {
      // One level down: an alternative inside the related part comes first.
      for (mime_part* q = inner.get(); q; q = q->m_next) {
        if (!(q->flags & PF_ATTACH) || part_type(q) != "multipart/alternative") continue;
        if (owned_part t = take_text(scan_inner_parts(msg, q))) return t;
      }
    }
    if (owned_part t = take_text(std::move(inner))) return t;
  }
  return nullptr;
}

int build_view_text(msg_rec* msg, bool header, view_text* out) {
  if (!msg || !out) return -1;
  owned_part nested = nested_text_part(msg);
  return build_view_text(msg, header, out, nested.get());
}

int build_view_text(msg_rec* msg, bool header, view_text* out, mime_part* nested) {
  if (!msg || !out) return -1;
  mime_part* part = shown_part(msg, nested);
  if (header && add_header_lines(msg, part, out) != 0) return -1;
  out->end_header();
  if (!part) return 1;
  if (!msg->has_op(&qu::message_ops::get_text)) return -1;
  if (msg->has_op(&qu::message_ops::free_text)) msg->free_text(msg);
  msg_range r{part->m_start, part->m_end};
  if (r.end <= r.start) return 0;  // an empty part
  if (msg->get_text(msg, &r, VIEW_MAP_LIMIT) != 0 || !msg->msg_body ||
      mmseek(0, part->m_start, 0) != 0) {
    display_msg(MSG_WARN, "view", "Can not access message");
    if (msg->has_op(&qu::message_ops::free_text)) msg->free_text(msg);
    return -1;
  }
  char buf[VIEW_LINE_BUF];
  // A body part begins with its boundary line and its own header; the epilogue with the
  // closing boundary line. The first record's body starts right at its offset.
  bool first = part == msg->mime || (part->flags & PF_MAIN);
  if (!first && !(part->flags & PF_PREAMBLE)) {
    if (part->flags & PF_EPILOGUE) {
      while (mmgets(buf, sizeof buf, 0) && !std::strchr(buf, '\n')) {
      }
    } else {
      // Only a read that starts a line can be the empty line: the line end left over from a
      // line that filled the buffer is not one.
      bool line_start = true;
      while (mmgets(buf, sizeof buf, 0)) {
        bool starts = line_start;
        line_start = std::strchr(buf, '\n') != nullptr;
        if (!line_start || !starts) continue;
        strip_newline(buf);
        if (!*buf) break;
      }
    }
  }
  const encoding_rec* enc = part_encoding(part);
  const charset_rec* cs = part->charset;
  // Mail programs send 8-bit UTF-8 text without a set or as "us-ascii": such a text is shown
  // as UTF-8 when all of it reads as UTF-8, as header fields are; Latin-1 text never does.
  if (part->charset == &supp_charsets[0] && body_reads_as_utf8(part, enc)) {
    int pos = get_charset_pos("utf-8");
    if (pos >= 0) cs = &supp_charsets[pos];
  }
  utf8_decoder dec(cs);
  int len = 0;
  int bad = 0;  // lines the decoder refused: left out, and said so
  enc->decode(nullptr, &len);
  while (mmtell(0) < part->m_end && mmgets(buf, sizeof buf, 0)) {
    len = 0;
    const char* d = enc->decode(buf, &len);
    if (!d) {
      ++bad;
      continue;
    }
    std::string s = converted(dec, cs, d, static_cast<size_t>(len));
    if (!out->add_decoded(s.data(), s.size())) break;
  }
  // Only the first VIEW_MAP_LIMIT bytes of a part are mapped: a longer one ends early.
  if (!out->too_big() && mmtell(0) < part->m_end) out->cut_short();
  len = 0;
  const char* rest = enc->decode(nullptr, &len);
  if (!rest && !out->too_big()) ++bad;
  if (rest && !out->too_big()) {
    std::string s = converted(dec, cs, rest, static_cast<size_t>(std::max(len, 0)));
    s += dec.finish();
    if (!s.empty()) out->add_flushed(s.data(), s.size());
  }
  if (bad) {
    const char* type = part->mailcap ? part->mailcap->type_name.c_str() : "text";
    const char* sub = part->mailcap ? part->mailcap->subtype_name.c_str() : "plain";
    display_msg(MSG_WARN, "MIME", "%d line%s of a %s/%s part could not be decoded (%s)", bad,
                bad == 1 ? "" : "s", type, sub, enc->enc_name ? enc->enc_name : "");
  }
  if (msg->has_op(&qu::message_ops::free_text)) msg->free_text(msg);
  return 0;
}

}  // namespace qu

// ---- printing ------------------------------------------------------------------------------------

int lpr_message(msg_rec* msg) {
  mime_part* part = msg ? get_text_part(msg) : nullptr;
  const char* tmp = get_temp_file("lpr");
  if (!part || !tmp) {
    display_msg(MSG_WARN, "lpr", "Can not print message!");
    return -1;
  }
  std::string path = tmp;
  bool ok = false;
  if (FILE* fp = std::fopen(path.c_str(), "w")) {
    int r = 0;
    if (part == msg->mime || (part->flags & PF_MAIN))
      r = print_message_header(msg, fp);
    else
      print_mime_header(part, fp);
    std::string text;
    if (r == 0 && decode_mime_part(msg, part, &text) >= 0) {
      std::fwrite(text.data(), 1, text.size(), fp);
      ok = !std::ferror(fp);
    }
    if (std::fclose(fp) != 0) ok = false;
  }
  if (!ok) {
    ::unlink(path.c_str());
    display_msg(MSG_WARN, "lpr", "Can not print message!");
    return -1;
  }
  const char* lpr = b_getcfg_str(conf_name, "lpr", "/usr/bin/lpr");
  const char* printer = b_getcfg_str(conf_name, "printer", "lp");
  pinfo p;
  init_pinfo(&p);
  p.flags = CHILD_NOWAIT;
  p.on_exit = lpr_exit;
  p.data = ::strdup(path.c_str());
  // The printer name and the file are single arguments: nothing in them is split again.
  std::vector<std::string> args{std::string("-P") + (printer ? printer : "lp"), path};
  // A missing print command would only end as "status 2": say which command is missing.
  std::vector<std::string> words;
  if (qu::split_command(lpr, &words) == 0 && !words.empty() && !qu::program_exists(words[0])) {
    display_msg(MSG_WARN, "Print",
                "The print command \"%s\" was not found.\nInstall it, or name another print "
                "command in the settings (\"lpr\").",
                words[0].c_str());
    lpr_exit(&p);
    return -1;
  }
  if (exec_child(lpr, args, &p) < 0) {
    lpr_exit(&p);
    return -1;
  }
  return 0;
}

void lpr_exit(pinfo* child) {
  if (!child || !child->data) return;
  char* path = static_cast<char*>(child->data);
  ::unlink(path);
  std::free(path);
  child->data = nullptr;
}

// ---- the external viewer's file and links --------------------------------------------------------

namespace qu {

int write_view_file(msg_rec* msg, bool header, bool raw, FILE* out) {
  const char* path = msg && msg->has_op(&qu::message_ops::get_file) ? msg->get_file(msg) : nullptr;
  FILE* in = path ? std::fopen(path, "r") : nullptr;
  if (!in) {
    display_msg(MSG_WARN, "ext view", "Can not open message file %s", path ? path : "");
    return -1;
  }
  char buf[VIEW_LINE_BUF];
  // The header lines up to the empty line; a line longer than the buffer comes in pieces.
  bool at_start = true;
  while (std::fgets(buf, sizeof buf, in)) {
    bool whole = std::strchr(buf, '\n') != nullptr;
    if (at_start && (std::strcmp(buf, "\n") == 0 || std::strcmp(buf, "\r\n") == 0)) break;
    if (header) std::fputs(buf, out);
    at_start = whole;
  }
  if (header) std::fputc('\n', out);
  int r = 0;
  if (raw) {
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) std::fwrite(buf, 1, n, out);
  } else if (mime_part* part = shown_part(msg)) {
    std::fseek(in, part->m_start, SEEK_SET);
    bool first = part == msg->mime || (part->flags & PF_MAIN);
    if (!first && !(part->flags & PF_PREAMBLE)) {
      bool epilogue = part->flags & PF_EPILOGUE;
      bool line_start = true;
      while (std::fgets(buf, sizeof buf, in)) {
        bool starts = line_start;
        line_start = std::strchr(buf, '\n') != nullptr;
        if (!line_start) continue;
        if (epilogue) break;
        if (!starts) continue;  // the end of a line that filled the buffer
        strip_newline(buf);
        if (!*buf) break;
      }
    }
    const encoding_rec* enc = part_encoding(part);
    int len = 0;
    enc->decode(nullptr, &len);
    while (std::ftell(in) < part->m_end && std::fgets(buf, sizeof buf, in)) {
      len = 0;
      if (const char* d = enc->decode(buf, &len)) std::fwrite(d, 1, static_cast<size_t>(len), out);
    }
    len = 0;
    if (const char* d = enc->decode(nullptr, &len)) std::fwrite(d, 1, static_cast<size_t>(len), out);
  } else {
    display_msg(MSG_WARN, "ext editor", "Empty message");
    r = -1;
  }
  std::fclose(in);
  if (std::ferror(out)) r = -1;
  return r;
}

std::string find_link(const char* text) {
  if (!text) return {};
  const char* p = std::strstr(text, "http://");
  if (!p) return {};
  std::string link(p, std::min<size_t>(std::strlen(p), 127));
  auto end_at_blank = [&link] {
    size_t e = link.find_first_of(" \t\r\n\f\v");
    if (e != std::string::npos) link.resize(e);
  };
  if (p == text) {
    end_at_blank();
    while (!link.empty() && (link.back() == '"' || link.back() == '\'' || link.back() == '>'))
      link.pop_back();
    return link;
  }
  char close = 0;
  switch (p[-1]) {
    case '"': close = '"'; break;
    case '<': close = '>'; break;
    case '>': close = '<'; break;
    case '(': close = ')'; break;
    case '[': close = ']'; break;
    default: break;
  }
  size_t e = close ? link.find(close) : std::string::npos;
  if (e != std::string::npos)
    link.resize(e);
  else
    end_at_blank();  // a link without brackets (or never closed) ends at white space
  return link;
}

bool open_link(const std::string& link) {
  if (link.empty()) return false;
  std::string cmd = b_getcfg_str(conf_name, "urlview", "");
  if (cmd.empty()) {
    mailcap_rec* html = find_mailcap("text", "html");
    if (html) {
      cmd = html->command;
      if (html->type_code == MC_ONFLY) discard_mailcap(html);
    }
  }
  std::vector<std::string> words;
  if (cmd.empty() || split_command(cmd.c_str(), &words) != 0 || words.empty()) return false;
  // The link is put into the words after splitting, so nothing in it is split or interpreted.
  bool used = false;
  for (std::string& w : words) {
    // The search goes on after the inserted link: a link may itself contain "%s".
    for (size_t at = 0; (at = w.find("%s", at)) != std::string::npos; at += link.size()) {
      w.replace(at, 2, link);
      used = true;
    }
  }
  if (!used) words.push_back(link);
  std::string program = words.front();
  words.erase(words.begin());
  pinfo p;
  init_pinfo(&p);
  p.flags = CHILD_NOWAIT;
  // The program name was one word already: quote it so that it is not split a second time.
  std::string quoted = "\"" + program + "\"";
  return exec_child(quoted.c_str(), words, &p) >= 0;
}

}  // namespace qu
