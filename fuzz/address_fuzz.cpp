// Address parser and address lines: any text parses without fault, every display form stays in
// its buffer, and a list of plain addresses reads back exactly as the writer wrote it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/report.h"
#include "codec/encodings.h"
#include "store/store.h"
#include "store_fuzz_util.h"
#include "transport/smtp.h"

namespace {

std::string written(addr_rec* a) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* fp = open_memstream(&buf, &len);
  print_addr(a, "To", fp, -2);
  std::fclose(fp);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

// The chain the header parser makes of a written To field.
addr_rec* reparse(const std::string& field) {
  msg_head* h = qu::parse_header_text(field.data(), field.size(), 0, nullptr);
  addr_rec* a = h->to;
  h->to = nullptr;
  msg_rec m;
  m.header = h;
  discard_message_header(&m);
  return a;
}

// Raw 8-bit text that is not UTF-8 and holds no encoded word goes out as older drafts hold it,
// in the chosen set, which need not be the Latin-1 a reader guesses for it.
bool raw_8bit(const std::string& s) {
  bool eight = false;
  for (unsigned char c : s) eight = eight || c >= 0x80;
  if (!eight || is_utf8_text(s)) return false;
  for (const header_piece& p : split_encoded_words(s))
    if (p.word) return false;
  return true;
}

// The one address of `r` as it goes out in a To field and a reader parses it again.
addr_rec* sent_and_read(addr_rec* r, int cs) {
  addr_rec* next = r->next;
  r->next = nullptr;
  std::string line;
  qu::data_out out(&line);
  smtp_addr(r, "To", out, cs);
  out.flush();
  r->next = next;
  for (size_t p; (p = line.find("\r\n ")) != std::string::npos;) line.replace(p, 3, " ");
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  fuzz::check(line.rfind("To: ", 0) == 0 && line.find_first_of("\r\n") == std::string::npos, "one To line");
  return qu::get_address(std::string_view(line).substr(4), 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  supress_errors = 1;
  if (size == 0) return 0;
  int mode = data[0] & 3;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  addr_rec* a = qu::get_address(text, mode);
  fuzz::check(a != nullptr, "a chain");
  int n = 0;
  bool plain = true;
  for (addr_rec* r = a; r; r = r->next) {
    ++n;
    int cs = -1;
    fuzz::check(std::strlen(get_charset_addr_line("To: ", r, &cs)) <= 255, "decoded form");
    fuzz::check(std::strlen(get_full_addr_line(r)) <= 255, "full form");
    fuzz::check(std::strlen(get_addr_addr(r)) <= 255, "bare form");
    get_short_addr_line(r);
    if (!fuzz::plain_address(r)) plain = false;
  }
  // The composer's form of each address reads back into the same address and meaning, and
  // sent (as received or as edited) it reads as the same name again.
  static const int sets[] = {get_charset_pos("iso-8859-1"), get_charset_pos("iso-8859-2"), CHARSET_UTF8,
                             CHARSET_US_ASCII};
  int cs = sets[(data[0] >> 2) & 3];
  for (addr_rec* r = a; r; r = r->next) {
    if (r->addr.empty() || !fuzz::editable(r)) continue;
    std::string seen = qu::addr_line_utf8(nullptr, r);
    fuzz::check(utf8_mended(seen) == seen, "the name in UTF-8");
    std::string shown = qu::addr_line_for_editor(r);
    addr_rec* b = qu::get_address(shown, 0);
    fuzz::check(b && !b->next, "edited form is one address");
    fuzz::check(b->addr.str() == r->addr.str(), "edited form keeps the address");
    fuzz::check(qu::addr_line_utf8(nullptr, b) == seen, "edited form keeps the name");
    for (addr_rec* x : {r, b}) {
      if (x == r && (raw_8bit(qu::unescaped_phrase(r->name.str())) || raw_8bit(qu::unescaped_phrase(r->comment.str()))))
        continue;
      addr_rec* s = sent_and_read(x, cs);
      fuzz::check(s && !s->next && s->addr.str() == r->addr.str(), "sent form is the same address");
      fuzz::check(qu::addr_line_utf8(nullptr, s) == seen, "sent form keeps the name");
      discard_address(s);
    }
    discard_address(b);
  }
  fuzz::check(a->num_addr == n, "count");
  if (mode & ADDR_FIRST) fuzz::check(n == 1, "first only");
  if (plain && !(mode & ADDR_SINGLE)) {
    addr_rec* b = reparse(written(a));
    fuzz::check(fuzz::dump(b) == fuzz::dump(a), "plain addresses read back");
    discard_address(b);
  }
  discard_address(a);
  return 0;
}
