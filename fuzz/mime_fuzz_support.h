// Shared by the MIME fuzz targets: reports go nowhere, so the run measures the code, not the
// terminal.
#pragma once

#include <cstdlib>

#include "base/report.h"

namespace qu::fuzz {

class quiet_sink : public report_sink {
 public:
  void alert(int, const char*, const char*, const char*) override {}
  int question(const char*, const char*) override { return 1; }
  void status(const char*) override {}
  void message(const char*, const char*) override {}
};

inline void quiet_reports() {
  static quiet_sink sink;
  set_report_sink(&sink);
  init = 1;
}

// Stops the run with a clear line when an oracle fails (libFuzzer keeps the input).
[[noreturn]] inline void oracle_failed() { std::abort(); }

}  // namespace qu::fuzz
