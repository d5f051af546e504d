#!/usr/bin/env bash
# The whole program under a private virtual X server, as a person starts it: taking 2000
# messages from a spool at start-up and opening a 2047-message inbox, each measured by the CPU
# time of the quenda process, side by side in the same rounds with nmh's inc and scan.
# Arguments are passed on (--only open, --keep ...).
set -euo pipefail
BUILD=${QUENDA_BUILD:-build}
exec "$BUILD/bench/program_bench" --rounds "${ROUNDS:-5}" --quenda "$BUILD/quenda" \
  --inc "${NMH_INC:-/usr/bin/mh/inc}" --scan "${NMH_SCAN:-/usr/bin/mh/scan}" "$@"
