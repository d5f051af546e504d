// Feeds server responses through the IMAP reader and the FETCH, LIST and STATUS handlers:
// nothing crashes, the reader never runs past its input, and a string quoted for a command
// reads back as itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/report.h"
#include "store/records.h"
#include "transport/imap.h"
#include "transport/imap_private.h"

#include "fuzz_support.h"

namespace {

// The handler a response line would get, by its first tokens.
void dispatch(qu::imap::memory_source* src, const std::string& line, folder_rec* f) {
  qu::imap::reader r(src, line);
  std::string tag, second, third;
  if (!r.get_atom(&tag) || !r.get_atom(&second)) return;
  size_t after_second = r.pos();
  qu::imap::reader probe(nullptr, line, after_second);
  probe.get_atom(&third);
  qu::imap::reader rest(src, line, after_second);
  ifold = f;
  if (qu::imap::token_comp("$num", second.c_str()) && qu::imap::token_comp("$FETCH", third.c_str()))
    qu::imap::fetch_handler(ICOM_UIDFETCH, tag.c_str(), second.c_str(), rest);
  else if (qu::imap::token_comp("LIST", second.c_str()))
    qu::imap::list_handler(ICOM_LIST, tag.c_str(), second.c_str(), rest);
  else if (qu::imap::token_comp("STATUS", second.c_str()))
    qu::imap::status_handler(ICOM_STATUS, tag.c_str(), second.c_str(), rest);
  else {
    qu::imap::value v;
    while (!rest.at_end() && rest.get_value(&v)) {
    }
  }
  ifold = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet_reports(1);
  std::string text(reinterpret_cast<const char*>(data), size);
  // the lines of one input are the responses of one command
  ++qu::imap::command_serial;

  folder_rec f;
  f.fold_path = "INBOX";
  imap_folder(&f);
  qu::imap::memory_source src(text);
  std::string line;
  for (int n = 0; n < 200 && src.next_line(&line); ++n) {
    (void)qu::imap::get_imap_date(line.c_str());
    (void)qu::imap::is_literal(line.c_str());
    dispatch(&src, line, &f);

    // round trip of the command-side quoting
    std::string q = qu::imap::imap_quoted(line.c_str());
    if (q[0] == '"') {
      qu::imap::reader back(nullptr, q);
      qu::imap::value v;
      if (!back.get_value(&v) || v.text != line.substr(0, line.find('\0'))) std::abort();
    }
  }
  while (f.messages) {
    msg_rec* m = f.messages;
    f.messages = m->next;
    discard_message(m);
  }
  discard_imap_folders();
  return 0;
}
