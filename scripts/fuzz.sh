#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time (seconds, default 20)
# on its seed corpus in fuzz/corpus/<target>/. A crash or any sanitizer report (undefined
# behaviour halts the target) fails the run and leaves its input in build-fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-20}
JOBS=${JOBS:-$(nproc)}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENDA_FUZZ=ON \
  -DQUENDA_GUI=OFF -DQUENDA_TESTS=OFF -DQUENDA_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$JOBS"
mkdir -p build-fuzz/crashes
shopt -s nullglob
targets=(build-fuzz/fuzz/*_fuzz)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets"
  exit 0
fi
pids=()
for t in "${targets[@]}"; do
  name=$(basename "$t")
  corpus=fuzz/corpus/$name
  work=build-fuzz/corpus/$name
  mkdir -p "$work"
  [ -d "$corpus" ] && cp -n "$corpus"/* "$work"/ 2>/dev/null || true
  # Any sanitizer report fails the run, also one that did not stop the target.
  ( UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=abort_on_error=1 \
      "$t" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix=build-fuzz/crashes/"$name"- "$work" >build-fuzz/"$name".log 2>&1 \
    && ! grep -qE 'runtime error:|ERROR: [A-Za-z]+Sanitizer|SUMMARY: [A-Za-z]+Sanitizer' \
         build-fuzz/"$name".log \
    && echo "fuzz $name: ok" \
    || { echo "fuzz $name: FAILED (see build-fuzz/$name.log)"; tail -40 build-fuzz/"$name".log; exit 1; } ) &
  pids+=($!)
done
rc=0
for p in "${pids[@]}"; do wait "$p" || rc=1; done
exit $rc
