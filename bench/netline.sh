#!/usr/bin/env bash
# Reading a large server reply line by line over loopback: Quenda's getline against a reader
# of 127-byte reads and against a bare recv loop (the floor).
set -euo pipefail
BUILD=${QUENDA_BUILD:-build}
exec "$BUILD/bench/netline_bench" --mb "${NETLINE_MB:-64}" --runs "${NETLINE_RUNS:-5}"
