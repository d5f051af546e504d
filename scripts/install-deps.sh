#!/usr/bin/env bash
# Installs every Debian package Quenda needs to build, run and test. Safe to run again: it only
# installs what is missing. Needs root (or sudo).
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config libssl-dev
  libforms-dev libxpm-dev libx11-dev libcompfaceg1-dev compface
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  xvfb xauth x11-utils xdotool xclip imagemagick x11vnc libxfixes-dev libxcursor-dev
  xfonts-base xfonts-75dpi xfonts-100dpi libxft-dev fontconfig fonts-dejavu-core
  procmail nmh coreutils netbase
  python3-aiosmtpd opensmtpd
  dovecot-imapd dovecot-pop3d
)

# QUENDA_PACKAGES replaces the list (the script's own test uses it).
if [ -n "${QUENDA_PACKAGES:-}" ]; then read -ra PACKAGES <<<"$QUENDA_PACKAGES"; fi
# How long to wait for another package installation that holds the package lock, in seconds.
LOCK_WAIT=${LOCK_WAIT:-600}

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# Runs apt-get. While another installation holds a package lock, says so once and tries again
# every two seconds for up to LOCK_WAIT seconds ("apt-get update" does not wait by itself).
apt_get() {
  local err rc holder said="" deadline=$((SECONDS + LOCK_WAIT))
  err=$(mktemp)
  while :; do
    rc=0
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=0 "$@" 2>"$err" || rc=$?
    if [ $rc -eq 0 ] || ! grep -q 'Could not get lock' "$err" || [ $SECONDS -ge $deadline ]; then
      cat "$err" >&2
      rm -f "$err"
      return $rc
    fi
    if [ -z "$said" ]; then
      holder=$(grep -o 'held by process [0-9]* ([^)]*)' "$err" | head -n1 || true)
      echo "Another package installation holds the package lock${holder:+ ($holder)}:" \
        "waiting for it, for up to $((LOCK_WAIT / 60)) minutes." >&2
      said=1
    fi
    sleep 2
  done
}

echo "Installing: ${missing[*]}"
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
