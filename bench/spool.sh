#!/usr/bin/env bash
# Incorporating a spool of about 2000 realistic messages: Quenda's inc_mail (flushed to disk
# before the spool is emptied) against a plain split of the same mbox into message files and
# against nmh's "inc -file" (Debian's nmh, run with a private MH profile in a temporary
# directory). The corpus and all folders live in a fresh directory made with mkdtemp under
# $TMPDIR (default /tmp).
set -euo pipefail
BUILD=${QUENDA_BUILD:-build}
exec "$BUILD/bench/spool_bench" --count "${SPOOL_COUNT:-2000}" --runs "${SPOOL_RUNS:-7}" \
  --inc "${NMH_INC:-/usr/bin/mh/inc}"
