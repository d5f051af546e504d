// Reads any bytes as a folder's header cache file, as they are and framed as a whole cache
// (so the entries themselves are reached past the digest): an entry gives a record in the way
// it was made (short or full header) and for its file only, and what is kept reads back the
// same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/header_cache.h"
#include "store/records.h"

namespace {

void check(std::string bytes) {
  qu::header_cache cache({0, 0});
  if (!cache.take(std::move(bytes))) {
    if (cache.entries() != 0) abort();
    return;
  }
  auto contents = cache.contents();
  if (contents.size() != cache.entries()) abort();
  folder_rec shorts, fulls;
  shorts.status = F_MH | FF_SHORT_HEADERS;
  fulls.status = F_MH;
  std::vector<std::pair<long, qu::file_identity>> kept;
  for (const auto& [num, id] : contents) {
    msg_rec* a = cache.restore(num, id, &shorts);
    msg_rec* b = cache.restore(num, id, &fulls);
    if (a && b) abort();  // made in one of the two ways only
    msg_rec* m = a ? a : b;
    if (!m) continue;  // not a whole record
    if (m->num != num || !m->header || m->msg_len != id.size) abort();
    qu::file_identity other = id;
    ++other.ctime_nsec;
    if (cache.restore(num, other, a ? &shorts : &fulls)) abort();
    discard_message(m);
    cache.keep(num);
    kept.emplace_back(num, id);
  }
  if (cache.changed() != (kept.size() != contents.size())) abort();
  qu::header_cache again({0, 0});
  if (!again.take(cache.file_bytes()) || again.contents() != kept) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(std::string(bytes));
  check(qu::header_cache::framed(bytes));
  return 0;
}
