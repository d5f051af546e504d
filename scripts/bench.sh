#!/usr/bin/env bash
# Builds and runs the benchmarks (not part of the test suite). Each bench/*.sh builds its own
# corpus in a fresh temporary directory, runs the bench program side by side with the tool a
# user would otherwise use, and prints medians and ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD_DIR=build scripts/build.sh
export QUENDA_BUILD=$PWD/build
shopt -s nullglob
for b in bench/*.sh; do
  echo "== $(basename "$b" .sh)"
  bash "$b"
done
