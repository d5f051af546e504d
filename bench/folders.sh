#!/usr/bin/env bash
# Opening, listing, sorting and threading folders and the start-up over 127 folders, side by
# side with nmh's scan of the same folder and with the floors of reading the files; each side a
# whole process, interleaved, measured by its CPU time. The benchmark program builds its own corpus
# in a fresh directory under $TMPDIR and gives scan a private MH profile, so nothing of the user's
# own mail setup is read or changed.
set -euo pipefail
BUILD=${QUENDA_BUILD:-build}
SCAN=/usr/bin/mh/scan
if [ ! -x "$SCAN" ]; then
  SCAN=$(command -v scan || true)
fi
exec "$BUILD/bench/folders_bench" --rounds "${ROUNDS:-7}" ${SCAN:+--scan "$SCAN"}
