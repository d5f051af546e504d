#!/usr/bin/env bash
# scripts/install-deps.sh while another installation holds the package lock: it says that it
# waits, waits, and goes on once the lock is free. The lock is the one of a private copy of the
# package lists (through APT_CONFIG), so no real installation on this machine is held up.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
  echo "needs root and apt-get"
  exit 77
fi
d=$(mktemp -d)
holder=""
trap 'if [ -n "$holder" ]; then kill "$holder" 2>/dev/null || true; fi; rm -rf "$d"' EXIT
mkdir -p "$d/lists/partial"
cp -p /var/lib/apt/lists/*_InRelease /var/lib/apt/lists/*_Packages* "$d/lists/" 2>/dev/null || true
printf 'Dir::State::Lists "%s/lists/";\n' "$d" >"$d/apt.conf"
# Hold the lists lock for three seconds, as a running "apt-get update" does.
/usr/bin/python3 -c '
import fcntl, sys, time
f = open(sys.argv[1], "w")
fcntl.lockf(f, fcntl.LOCK_EX)
print("locked", flush=True)
time.sleep(3)
' "$d/lists/lock" >"$d/held" &
holder=$!
for _ in $(seq 100); do [ -s "$d/held" ] && break; sleep 0.05; done
[ -s "$d/held" ] || { echo "FAIL: could not take the lock"; exit 1; }

start=$SECONDS
rc=0
APT_CONFIG=$d/apt.conf QUENDA_PACKAGES="quenda-no-such-package" \
  "$root/scripts/install-deps.sh" >"$d/out" 2>&1 </dev/null || rc=$?
took=$((SECONDS - start))
cat "$d/out"
fail=0
grep -q 'holds the package lock.*waiting for it' "$d/out" || { echo "FAIL: did not say it waits"; fail=1; }
grep -q 'Could not get lock' "$d/out" && { echo "FAIL: gave up on the lock"; fail=1; }
[ "$took" -ge 2 ] || { echo "FAIL: did not wait (${took}s)"; fail=1; }
# Past the lock the real installation runs and refuses the unknown package.
grep -q 'Unable to locate package quenda-no-such-package' "$d/out" ||
  { echo "FAIL: did not go on to the installation"; fail=1; }
[ $rc -ne 0 ] || { echo "FAIL: an unknown package was taken as installed"; fail=1; }
[ $fail -eq 0 ] && echo "install-deps waited ${took}s for the lock and went on"
exit $fail
