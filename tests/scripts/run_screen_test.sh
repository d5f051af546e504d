#!/usr/bin/env bash
# scripts/run.sh without a display, as a new user starts it: its screenshot shows what a person
# at the virtual screen sees, an open menu and a message box included, and its VNC server
# answers on the loopback address only. QUENDA_BIN names the program (no build).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
for tool in Xvfb import xdotool xwininfo x11vnc; do
  command -v "$tool" >/dev/null || { echo "needs $tool"; exit 77; }
done
[ -x "${QUENDA_BIN:-}" ] || { echo "needs QUENDA_BIN"; exit 77; }
d=$(mktemp -d)
run=""
cleanup() {
  if [ -n "$run" ]; then kill -TERM "$run" 2>/dev/null || true; wait "$run" 2>/dev/null || true; fi
  rm -rf "$d"
}
trap cleanup EXIT
mkdir -p "$d/home"
shot=$d/screen.png
( unset DISPLAY
  exec env HOME="$d/home" USER=newbie QUENDA_SCREENSHOT="$shot" QUENDA_SHOT_SECONDS=0.3 \
    "$root/scripts/run.sh" </dev/null >"$d/out" 2>&1 ) &
run=$!
for _ in $(seq 200); do grep -q 'virtual display' "$d/out" 2>/dev/null && break; sleep 0.05; done
DISPLAY=$(sed -n 's/.*virtual display \(:[0-9]*\)\..*/\1/p' "$d/out")
[ -n "$DISPLAY" ] || { cat "$d/out"; echo "FAIL: no virtual display named"; exit 1; }
export DISPLAY
fail=0

# The topmost window whose line in the root's list matches the pattern: "id x y w h".
window() {
  xwininfo -root -children 2>/dev/null | grep -E "^ *0x[0-9a-f]+ $1" | head -n1 |
    awk '{ for (i = 2; i <= NF; ++i) if ($i ~ /^[0-9]+x[0-9]+[+-][0-9]+[+-][0-9]+$/) {
             split($i, g, /[x+]/); print $1, g[3], g[4], g[1], g[2]; exit } }' || true
}
# Whether a screenshot shows the window's picture at its place. Tried a few times: under load
# another box may come on top between the two pictures.
shown() {
  local id x y w h diff
  read -r id x y w h <<<"$1"
  for _ in 1 2 3 4 5; do
    sleep 0.5  # drawn by now
    import -window "$id" "$d/win.png" 2>/dev/null || return 1
    touch "$d/since"
    for _ in $(seq 50); do [ "$shot" -nt "$d/since" ] && break; sleep 0.1; done
    sleep 0.2
    /usr/bin/convert "$shot" -crop "${w}x${h}+${x}+${y}" +repage "$d/crop.png" 2>/dev/null || continue
    diff=$(/usr/bin/compare -metric AE "$d/win.png" "$d/crop.png" null: 2>&1 || true)
    [ "${diff%% *}" = 0 ] && return 0
  done
  return 1
}

# The first box of the first start.
box=""
for _ in $(seq 100); do
  box=$(window '"(Message|Alert|Question|Input)"')
  [ -n "$box" ] && break
  sleep 0.1
done
[ -n "$box" ] || { echo "FAIL: no box came"; exit 1; }
shown "$box" || { echo "FAIL: the screenshot does not show the box"; fail=1; }

# Answer the boxes of the first start; then open the File menu and keep it open.
for _ in $(seq 30); do
  b=$(window '"(Message|Alert|Question|Input)"')
  [ -z "$b" ] && { sleep 0.5; b=$(window '"(Message|Alert|Question|Input)"'); }
  [ -z "$b" ] && break
  id=${b%% *}
  if xwininfo -id "$id" | grep -q '"Input"'; then
    xdotool mousemove --window "$id" 100 60 type 'host.example.org'
  fi
  xdotool mousemove --window "$id" 20 20 key Return
  sleep 0.3
done
main=$(window '"Quenda"')
[ -n "$main" ] || { echo "FAIL: no main window"; exit 1; }
xdotool mousemove --window "${main%% *}" 25 10 mousedown 1
menu=""
for _ in $(seq 50); do
  menu=$(window '\(has no name\)')
  [ -n "$menu" ] && break
  sleep 0.1
done
if [ -z "$menu" ]; then
  echo "FAIL: the menu did not open"; fail=1
else
  shown "$menu" || { echo "FAIL: the screenshot does not show the open menu"; fail=1; }
fi
xdotool mouseup 1

# The VNC server: on loopback only, and it speaks RFB.
port=$(sed -n 's/^VNC: 127\.0\.0\.1:\([0-9]*\) .*/\1/p' "$d/out")
if [ -z "$port" ]; then
  echo "FAIL: no VNC server named"; fail=1
else
  # listening sockets of that port, from the kernel's tables: "address:port" in hex
  hexport=$(printf '%04X' "$port")
  listen=$(awk -v p="$hexport" '$4 == "0A" && $2 ~ (":" p "$") { print $2 }' /proc/net/tcp /proc/net/tcp6)
  for a in $listen; do
    case ${a%:*} in
      0100007F|00000000000000000000000001000000) ;;  # 127.0.0.1, ::1
      *) echo "FAIL: VNC listens on $a"; fail=1 ;;
    esac
  done
  [ -n "$listen" ] || { echo "FAIL: nothing listens on $port"; fail=1; }
  greeting=$(timeout 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port; head -c 12 <&3" || true)
  case $greeting in RFB\ 003.*) ;; *) echo "FAIL: no RFB greeting on $port: '$greeting'"; fail=1 ;; esac
fi
grep -q 'ssh -N -L' "$d/out" || { echo "FAIL: no word on the ssh tunnel"; fail=1; }
[ $fail -eq 0 ] && echo "the screenshot shows the box and the open menu; VNC on 127.0.0.1:$port"
exit $fail
