// Reads any bytes as the spool journal a killed run left: whatever the text, the reader takes
// only whole lines of the journal's own form, and only from a journal of this spool and boot.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "transport/spool_private.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const qu::spool_id id{1, 2, "/var/mail/fuzz"};
  qu::journal_text j = qu::read_journal_text(text, "fuzzboot", id);
  bool ours = false;
  for (const char* v : {"1", "2", "3"})
    ours = ours || text.rfind(std::string("QUENDA-SPOOL-JOURNAL ") + v + " fuzzboot 1 2\n", 0) == 0;
  if ((j.version != 0) != ours) abort();
  if (!j.version && (!j.filed.empty() || !j.direct.empty() || j.open.start >= 0)) abort();
  std::set<std::string> paths;  // a path is at most one message's
  for (const auto& [start, e] : j.direct)
    if (start < 0 || e.len < 0 || e.head_len > e.stored_len || e.path.empty() ||
        e.path.find('\n') != std::string::npos || !paths.insert(e.path).second)
      abort();
  for (const auto& [start, e] : j.filed)
    if (start < 0 || e.first < 0) abort();
  if (j.open.start >= 0 && (j.open.staging.empty() || j.open.staging.find('\n') != std::string::npos))
    abort();
  if (j.version && j.torn != (!text.empty() && text.back() != '\n')) abort();
  // Nobody else's journal counts, not even with the same lines.
  if (!qu::read_journal_text(text, "", id).filed.empty()) abort();
  return 0;
}
