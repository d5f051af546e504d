#!/usr/bin/env bash
# Opening the 2047-message folder on a private Dovecot IMAP server on loopback, side by side with
# the floor of the same commands without parsing and with neomutt (header cache off) when it is
# installed. Needs root (Dovecot drops to its own users).
set -euo pipefail
BUILD=${QUENDA_BUILD:-build}
exec "$BUILD/bench/imap_bench" --rounds "${ROUNDS:-7}"
