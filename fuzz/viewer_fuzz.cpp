// What a viewer does with an arbitrary message file: the text it shows (with and without the
// header), the attachment list, the external viewer's file and the mbox form. The shown text
// stays within its limits, and in the mbox form no line but the separator begins with "From ".
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/fileutil.h"
#include "mime_fuzz_support.h"
#include "msgwin/msg.h"
#include "store/fmail.h"

namespace {

folder_rec* folder() {
  static folder_rec f;
  if (f.fold_path.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    char templ[] = "/viewerfuzzXXXXXX";
    std::string dir = base + templ;
    if (!mkdtemp(dir.data())) std::abort();
    f.fold_path = dir;
    f.sname = "fuzz";
    f.status = F_MH;
  }
  return &f;
}

std::string written(int (*fn)(msg_rec*, FILE*, void*), msg_rec* m, void* arg) {
  char* buf = nullptr;
  size_t size = 0;
  FILE* fp = open_memstream(&buf, &size);
  if (!fp) std::abort();
  fn(m, fp, arg);
  std::fclose(fp);
  std::string s(buf, size);
  std::free(buf);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qu::fuzz::quiet_reports();
  if (size == 0 || size > 200000) return 0;
  folder_rec* f = folder();
  std::string path = f->fold_path + "/1";
  if (FILE* fp = std::fopen(path.c_str(), "w")) {
    std::fwrite(data, 1, size, fp);
    std::fclose(fp);
  } else {
    std::abort();
  }
  msg_rec* m = get_message(1, f);
  if (!m) return 0;
  for (bool header : {false, true}) {
    qu::view_text t;
    qu::build_view_text(m, header, &t);
    size_t body = t.lines().size() - static_cast<size_t>(t.body_start());
    if (body > static_cast<size_t>(VIEW_MAX_LINES)) qu::fuzz::oracle_failed();
    size_t chars = 0;
    for (size_t k = static_cast<size_t>(t.body_start()); k < t.lines().size(); ++k)
      chars += t.lines()[k].text.size();
    if (chars > static_cast<size_t>(VIEW_MAX_CHARS) + 255) qu::fuzz::oracle_failed();
  }
  qu::attachment_lines(m);
  qu::viewer_fields v = qu::get_viewer_fields(m);
  if (v.subject.size() > static_cast<size_t>(VIEW_SUBJECT_LEN)) qu::fuzz::oracle_failed();
  qu::recipient_lines(m, nullptr);
  written([](msg_rec* x, FILE* fp, void*) { return qu::write_view_file(x, true, false, fp); }, m,
          nullptr);
  std::string mbox =
      written([](msg_rec* x, FILE* fp, void*) { return qu::print_message_mbox(x, fp, 0); }, m,
              nullptr);
  for (size_t at = mbox.find('\n'); at != std::string::npos && at + 1 < mbox.size();
       at = mbox.find('\n', at + 1))
    if (mbox.compare(at + 1, 5, "From ") == 0) qu::fuzz::oracle_failed();
  discard_message(m);
  return 0;
}
