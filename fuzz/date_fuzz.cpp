// Date parser: any text parses without fault; a date it accepts, written the program's way,
// reads back to the same instant.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "store/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  time_t t = get_date(text.c_str());
  // 1900-01-02 .. 9999-12-30: away from the ends, where a zone could move the year out of range
  if (t != 0 && t > -2208902400LL && t < 253402041600LL) {
    const char* w = get_arpa_date(t);
    if (std::strlen(w) > 60) std::abort();
    if (get_date(w) != t) std::abort();
  }
  return 0;
}
