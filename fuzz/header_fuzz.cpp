// Header parser: any bytes parse without fault, and rewriting a header keeps what it held:
// the fields with their texts, the subject, the flags, and every plain address.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/report.h"
#include "store/store.h"
#include "store_fuzz_util.h"

namespace {

std::string written_header(msg_head* h) {
  msg_rec m;
  m.header = h;
  m.flags = h->flags;
  char* buf = nullptr;
  size_t len = 0;
  FILE* fp = open_memstream(&buf, &len);
  print_message_header(&m, fp);
  std::fclose(fp);
  std::string s(buf, len);
  std::free(buf);
  m.header = nullptr;
  return s;
}

// The kept fields as text; the writer places a second From, Sender or Subject after the first,
// so those are listed apart.
std::string fields(const msg_head* h) {
  std::string main, later[3];
  const char* moved_names[3] = {"From", "Sender", "Subject"};
  for (const field_rec* f = h->other_fields; f; f = f->next) {
    std::string one = f->f_name + "\x01" + f->f_line + "\x02";
    std::string* to = &main;
    for (int i = 0; i < 3; ++i)
      if (!is_raw_line(f) && qu::field_name_is(f->f_name, moved_names[i])) to = &later[i];
    *to += one;
  }
  return main + "\x03" + later[0] + "\x03" + later[1] + "\x03" + later[2];
}

// A folder in a private directory, for reading the input as a message file.
folder_rec* file_folder() {
  static folder_rec f;
  if (f.fold_path.empty()) {
    char tmpl[] = "/tmp/quenda-header-fuzz.XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    f.fold_path = tmpl;
    std::atexit([] {
      std::remove((f.fold_path + "/1").c_str());
      std::remove(f.fold_path.c_str());
    });
    f.status = F_MH | FF_READONLY;
  }
  return &f;
}

void discard(msg_head* h) {
  msg_rec m;
  m.header = h;
  discard_message_header(&m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  supress_errors = 1;
  std::string text(reinterpret_cast<const char*>(data), size);
  int ended = -1;
  unsigned flags = size && (data[0] & 1) ? MF_SHORT_HEADER : 0;
  msg_head* h = qu::parse_header_text(text.data(), text.size(), flags, &ended);
  fuzz::check(h && h->header_len <= size && (ended == 0 || ended == 1), "parse");
  if (ended == 1) fuzz::check(h->header_len >= 1 && text[h->header_len - 1] == '\n', "end");

  std::string once = written_header(h);
  msg_head* again = qu::parse_header_text(once.data(), once.size(), 0, &ended);
  fuzz::check(ended == 1 && again->header_len == once.size(), "written header ends once");
  fuzz::check(fields(again) == fields(h), "fields kept");
  fuzz::check(again->subject == h->subject, "subject kept");
  fuzz::check(again->flags == (h->flags & MF_PERSISTENT_MASK), "flags kept");
  // A short header keeps its dates in the record only; the program loads the full header before
  // it writes one, so only a full header must keep them through a write.
  if (!(flags & MF_SHORT_HEADER))
    fuzz::check(again->snt_time == h->snt_time && again->rcv_time == h->rcv_time, "times kept");
  for (auto chain :
       {&msg_head::from, &msg_head::to, &msg_head::cc, &msg_head::bcc, &msg_head::sender})
    if (fuzz::plain_chain(h->*chain))
      fuzz::check(fuzz::dump(again->*chain) == fuzz::dump(h->*chain), "addresses kept");

  // The same bytes read from a file behind a long first field, so that the mapping has to grow
  // while the header is read: the same header.
  std::string pad = "X-Pad: " + std::string(5000 + size % 3000, 'p') + "\n";
  folder_rec* f = file_folder();
  std::string path = f->fold_path + "/1";
  if (FILE* fp = std::fopen(path.c_str(), "w")) {
    std::fwrite(pad.data(), 1, pad.size(), fp);
    std::fwrite(text.data(), 1, text.size(), fp);
    std::fclose(fp);
    std::string whole = pad + text;
    msg_head* mem = qu::parse_header_text(whole.data(), whole.size(), flags, nullptr);
    f->status = F_MH | FF_READONLY | (flags ? FF_SHORT_HEADERS : 0);
    msg_rec* m = get_message(1, f);
    fuzz::check(m != nullptr, "read from the file");
    fuzz::check(fields(m->header) == fields(mem) && m->header->header_len == mem->header_len &&
                    m->header->subject == mem->subject,
                "file and memory agree");
    discard_message(m);
    discard(mem);
  }
  discard(h);
  discard(again);
  return 0;
}
