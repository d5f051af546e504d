// The decoded content of one part, as the viewer, the savers and the inspection tool need it.
#include <cstring>
#include <string>
#include <string_view>

#include "base/report.h"
#include "mime/mime.h"
#include "mime/mime_private.h"

namespace {

// Encodings whose decoder gives the bytes back unchanged: copied whole, NUL bytes included.
bool is_identity(const encoding_rec* e) {
  return e->enc_code != ENC_QPRT && e->enc_code != ENC_BASE64;
}

constexpr size_t READ_PIECE = 254;  // what the viewer reads per call

}  // namespace

int decode_mime_part(msg_rec* msg, mime_part* part, std::string* out) {
  if (!part || !out) return -1;
  out->clear();
  const bool own_file = !part->src_file.empty();
  const char* path =
      own_file ? part->src_file.c_str()
               : (msg && msg->has_op(&qu::message_ops::get_file) ? msg->get_file(msg) : nullptr);
  qu::mime::mapped_file file;
  if (!file.open(path)) {
    display_msg(MSG_WARN, "MIME", "Can not open %s", path ? path : "");
    return -1;
  }
  size_t start = 0, end = file.size();
  if (!own_file) {
    start = part->m_start < 0 ? 0 : static_cast<size_t>(part->m_start);
    if (part->m_end >= 0 && static_cast<size_t>(part->m_end) < end) end = static_cast<size_t>(part->m_end);
    if (start > end) start = end;
  }
  qu::mime::line_cursor c{file.data(), end, start};
  std::string_view line;
  if (!own_file && !part->boundary.empty() &&
      !(part->flags & (PF_MAIN | PF_PREAMBLE | PF_EPILOGUE))) {
    // A body part's own header comes first: skip it with the empty line that ends it.
    while (c.next(line))
      if (qu::mime::strip_line_end(line).empty()) break;
  }
  const encoding_rec* enc = part->encoding ? part->encoding : get_encoding_by_code(ENC_8BIT);
  if (is_identity(enc)) {
    out->assign(file.data() + c.pos, end - c.pos);
    return 0;
  }
  int bad = 0;
  int len = 0;
  enc->decode(nullptr, &len);
  char piece[READ_PIECE + 1];
  while (c.next(line)) {
    for (size_t k = 0; k < line.size(); k += READ_PIECE) {
      size_t n = std::min(READ_PIECE, line.size() - k);
      std::memcpy(piece, line.data() + k, n);
      piece[n] = '\0';
      const char* r = enc->decode(piece, &len);
      if (r)
        out->append(r, static_cast<size_t>(len));
      else
        ++bad;
    }
  }
  const char* r = enc->decode(nullptr, &len);
  if (r)
    out->append(r, static_cast<size_t>(len));
  else
    ++bad;
  if (bad) {
    const char* type = part->mailcap ? part->mailcap->type_name.c_str() : "text";
    const char* sub = part->mailcap ? part->mailcap->subtype_name.c_str() : "plain";
    display_msg(MSG_WARN, "MIME", "%d line%s of a %s/%s part could not be decoded (%s)", bad,
                bad == 1 ? "" : "s", type, sub, enc->enc_name);
  }
  return bad;
}
