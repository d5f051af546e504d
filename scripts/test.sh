#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the unit and GUI tests (each
# GUI test program starts its own virtual X server), the unit tests again under AddressSanitizer
# and UndefinedBehaviorSanitizer, and every fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-20}

scripts/install-deps.sh

echo "== build"
BUILD_DIR=build scripts/build.sh
echo "== tests"
(cd build && ctest --output-on-failure -j "$JOBS" --timeout 300)

echo "== sanitizer build (ASan + UBSan) of the unit tests"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUENDA_SANITIZE=ON -DQUENDA_GUI=OFF >/dev/null
cmake --build build-asan -j "$JOBS"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j "$JOBS" -L unit --timeout 600)

echo "== fuzz targets (${FUZZ_SECONDS}s each)"
scripts/fuzz.sh "$FUZZ_SECONDS"
echo "== all tests passed"
