#!/usr/bin/env bash
# Installs what is missing, builds and starts Quenda. Without a display it starts a virtual X
# server, takes a screenshot of the screen every few seconds into quenda-screen.png and tells
# how to look at it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
TARGET=quenda scripts/build.sh
BIN=$PWD/build/quenda
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$BIN" "$@"
fi
ready=$(mktemp)
Xvfb -screen 0 1280x1024x24 -nolisten tcp -noreset -displayfd 3 3>"$ready" </dev/null >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$ready" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$ready")"
rm -f "$ready"
shot=$PWD/quenda-screen.png
echo "No display: Quenda runs on the virtual display $DISPLAY."
echo "A screenshot is written to $shot every 5 seconds; view it with any image viewer,"
echo "or point a VNC server (x11vnc -display $DISPLAY) at it. Stop with Ctrl-C."
( while kill -0 $xvfb 2>/dev/null; do sleep 5; import -window root "$shot" 2>/dev/null || true; done ) &
shooter=$!
trap 'kill $shooter $xvfb 2>/dev/null || true' EXIT
"$BIN" "$@"
