#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the unit and GUI tests (each
# GUI test program starts its own virtual X server), the unit tests and the toolkit object
# classes' window tests again under AddressSanitizer and UndefinedBehaviorSanitizer, and every
# fuzz target for a bounded time. The three parts are independent and run side by side, each
# into its own log under build-logs/; a failing part prints the end of its log.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-20}

scripts/install-deps.sh

plain() {
  BUILD_DIR=build scripts/build.sh
  (cd build && ctest --output-on-failure -j "$JOBS" --timeout 300)
}

sanitized() {
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUENDA_SANITIZE=ON -DQUENDA_GUI=ON >/dev/null
  cmake --build build-asan -j "$JOBS" --target sanitized_tests
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure -j "$JOBS" -L '^(unit|gui_widgets)$' --timeout 600)
}

fuzz() { scripts/fuzz.sh "$FUZZ_SECONDS"; }

mkdir -p build-logs
names=(plain sanitized fuzz)
titles=("build and tests" "sanitizer build (ASan + UBSan) and tests" "fuzz targets (${FUZZ_SECONDS}s each)")
pids=()
for n in "${names[@]}"; do
  "$n" >"build-logs/$n.log" 2>&1 &
  pids+=($!)
done
rc=0
for k in "${!names[@]}"; do
  if wait "${pids[$k]}"; then
    echo "== ${titles[$k]}: passed"
  else
    rc=1
    echo "== ${titles[$k]}: FAILED (build-logs/${names[$k]}.log)"
    tail -60 "build-logs/${names[$k]}.log"
  fi
done
[ "$rc" -eq 0 ] && echo "== all tests passed"
exit "$rc"
