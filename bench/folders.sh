#!/usr/bin/env bash
# Opening, listing, sorting and threading folders, side by side with nmh's scan of the same
# folder. The benchmark program builds its own corpus in a fresh temporary directory and gives
# scan a private MH profile, so nothing of the user's own mail setup is read or changed.
set -euo pipefail
BUILD=${QUENDA_BUILD:-build}
SCAN=/usr/bin/mh/scan
if [ ! -x "$SCAN" ]; then
  SCAN=$(command -v scan || true)
fi
exec "$BUILD/bench/folders_bench" --runs "${RUNS:-5}" ${SCAN:+--scan "$SCAN"}
