// Attaching arbitrary bytes at every encoding and rebuilding the message: scanned again and
// decoded, the attachment and the text must give back exactly the bytes they were given.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/fileutil.h"
#include "mime/mime.h"
#include "mime_fuzz_support.h"
#include "store/fmail.h"

namespace {

// Empty until make_dir() has run; after that every input in the process reuses the same directory
// and overwrites its files.
std::string g_dir;

// mkdtemp() fills in the X's inside t's own buffer, so t holds the real name afterwards. An empty
// TMPDIR counts as unset.
void make_dir() {
  if (!g_dir.empty()) return;
  const char* tmp = std::getenv("TMPDIR");
  std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/composefuzzXXXXXX";
  if (!mkdtemp(t.data())) std::abort();
  g_dir = t;
}

// The temporary stream closes at the end of the statement, so the bytes can be read back as soon
// as this returns.
void put(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  qu::fuzz::quiet_reports();
  make_dir();
  const int encodings[] = {ENC_NONE, ENC_7BIT, ENC_QPRT, ENC_BASE64, ENC_8BIT};
  // One byte picks both encodings: 13 gives 13 % 5 = 3, base64 for the attachment, and 13 / 5 = 2,
  // quoted-printable for the text.
  int att_enc = encodings[data[0] % 5];
  int text_enc = encodings[(data[0] / 5) % 5];
  bool text_type = data[1] & 1;
  // Ranges from 0 to size - 2, the body's whole length, so either piece may be empty; size >= 2
  // keeps the divisor above zero.
  size_t split = data[1] % (size - 1);
  std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::string text = body.substr(0, split), att = body.substr(split);
  // The composer's text always ends its lines.
  if (!text.empty() && text.back() != '\n') text += '\n';

  put(g_dir + "/1", "From: a@example.org\nTo: b@example.org\nSubject: fuzz\n\nold\n");
  folder_rec folder;
  folder.fold_path = g_dir;
  folder.status = F_MH;
  msg_rec* msg = get_message(1, &folder);
  if (!msg) std::abort();
  mime_scan(msg);
  mime_part* t = get_text_part(msg);
  if (!t) qu::fuzz::oracle_failed();
  t->src_file = g_dir + "/text.mai";
  put(t->src_file, text);
  t->flags |= PF_TEMPFILE;
  t->encoding = get_encoding_by_code(text_enc == ENC_NONE ? ENC_8BIT : text_enc);
  std::string att_path = g_dir + "/att.bin";
  put(att_path, att);
  mailcap_rec* type = text_type ? &mailcap[0] : nullptr;
  if (!attach_file(msg, att_path.c_str(), type, att_enc, 1)) qu::fuzz::oracle_failed();
  if (update_mime(msg) != 0) qu::fuzz::oracle_failed();
  mime_scan(msg);
  if (text.empty() && att.empty()) {  // only the header is left
    discard_message(msg);
    return 0;
  }
  std::string want[2] = {text, att};
  int k = 0;
  // Parts must come in the order of want. With no text and an attachment "abc", k skips to 1,
  // matches, and ends at 2.
  for (mime_part* p = msg->mime; p; p = p->m_next) {
    if (!(p->flags & (PF_ATTACH | PF_TEXT))) continue;
    // Empty pieces are dropped from the message.
    while (k < 2 && want[k].empty()) ++k;
    if (k >= 2) qu::fuzz::oracle_failed();
    std::string got;
    if (decode_mime_part(msg, p, &got) != 0 || got != want[k]) qu::fuzz::oracle_failed();
    ++k;
  }
  while (k < 2 && want[k].empty()) ++k;
  // A non-empty piece that no part matched leaves k below 2.
  if (k != 2) qu::fuzz::oracle_failed();
  discard_message(msg);
  ::unlink(att_path.c_str());
  return 0;
}
