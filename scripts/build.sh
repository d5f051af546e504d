#!/usr/bin/env bash
# Configures and builds Quenda into build/ (or the directory given as $BUILD_DIR); $TARGET builds
# only that target.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
# TARGET names one target (for example "quenda"); empty builds everything.
cmake --build "$BUILD_DIR" -j "$JOBS" ${TARGET:+--target "$TARGET"}
