#!/usr/bin/env bash
# Installs what is missing, builds and starts Quenda. Without a display it starts a virtual X
# server, writes a screenshot of it to quenda-screen.png every few seconds, and serves it to a
# VNC viewer on this machine's loopback address only (from another machine: an ssh tunnel).
#
# QUENDA_BIN runs that program as it is (no installing, no build); QUENDA_SCREENSHOT and
# QUENDA_SHOT_SECONDS change the screenshot's file and interval; QUENDA_VNC=0 starts no VNC server.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${QUENDA_BIN:-}" ]; then
  BIN=$QUENDA_BIN
else
  scripts/install-deps.sh
  TARGET=quenda scripts/build.sh
  BIN=$PWD/build/quenda
fi
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$BIN" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Without the Composite extension every window has the root's depth and is drawn into the
# screen itself, so a screenshot (and the VNC server) sees menus and boxes as well.
Xvfb -screen 0 1280x1024x24 -extension Composite -nolisten tcp -noreset -displayfd 3 \
  3>"$work/ready" </dev/null >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/ready" ] && break; sleep 0.05; done
[ -s "$work/ready" ] || { echo "The virtual X server did not start." >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/ready")"

shot=${QUENDA_SCREENSHOT:-$PWD/quenda-screen.png}
every=${QUENDA_SHOT_SECONDS:-5}
echo "No display: Quenda runs on the virtual display $DISPLAY."
echo "A screenshot is written to $shot every $every seconds; view it with any image viewer."
( while :; do
    import -window root "$shot.tmp.png" 2>/dev/null && mv -f "$shot.tmp.png" "$shot"
    sleep "$every"
  done ) &
pids+=($!)

if [ "${QUENDA_VNC:-1}" != 0 ] && command -v x11vnc >/dev/null; then
  # A password of this run only, so that other users of this machine cannot watch.
  pass=$(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 8)
  x11vnc -storepasswd "$pass" "$work/vncpass" >/dev/null 2>&1
  x11vnc -display "$DISPLAY" -localhost -rfbauth "$work/vncpass" -forever -shared \
    -autoport 5900 -o "$work/vnc.log" </dev/null >"$work/vnc.out" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 200); do grep -q '^PORT=' "$work/vnc.out" 2>/dev/null && break; sleep 0.05; done
  port=$(sed -n 's/^PORT=//p' "$work/vnc.out" | head -n1)
  if [ -n "$port" ]; then
    echo "VNC: 127.0.0.1:$port (this machine only), password $pass."
    echo "From another machine: ssh -N -L 5900:127.0.0.1:$port $(id -un)@$(hostname)," \
      "then point a VNC viewer at localhost:5900."
  else
    echo "The VNC server did not start (see nothing but the screenshot)." >&2
  fi
fi
echo "Stop with Ctrl-C."
# In the background, so that a signal to this script ends the program and the servers at once.
"$BIN" "$@" &
pids+=($!)
wait $!
