#!/usr/bin/env bash
# Transfer encodings and the structure scan, side by side with coreutils' base64 on the same
# data in the same run: each side a whole process, the two run in turn round by round, measured by
# the CPU time the kernel reports for the process. Prints medians in MB/s (MB of input) and the
# ratio to coreutils.
set -euo pipefail
BUILD=${QUENDA_BUILD:-build}
BENCH=$BUILD/bench/mime_bench
RUNS=${RUNS:-7}
CPU=$BUILD/bench/cputime_bench
SIZE=${SIZE:-40000000}
[ -x "$BENCH" ] && [ -x "$CPU" ] || { echo "no $BENCH or $CPU (build first)"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quenda-mime-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Median CPU seconds of a command line over $RUNS runs (stdout discarded).
median_of() { sort -n | sed -n "$(( (RUNS + 1) / 2 ))p" | awk '{printf "%.4f", $1 / 1e3}'; }
median_time() {
  for _ in $(seq "$RUNS"); do "$CPU" "$@"; done | median_of
}
# Two command lines (separated by "--") run in turn, round by round; prints both medians.
paired_times() {
  local a=() b=() in_b=0
  for x in "$@"; do
    if [ "$x" = "--" ]; then in_b=1; elif [ $in_b = 0 ]; then a+=("$x"); else b+=("$x"); fi
  done
  local ta=() tb=()
  for _ in $(seq "$RUNS"); do
    ta+=("$("$CPU" "${a[@]}")")
    tb+=("$("$CPU" "${b[@]}")")
  done
  echo "$(printf '%s\n' "${ta[@]}" | median_of) $(printf '%s\n' "${tb[@]}" | median_of)"
}

rate() {  # bytes seconds -> MB/s
  awk -v b="$1" -v s="$2" 'BEGIN { printf "%8.0f MB/s", (s > 0 ? b / 1e6 / s : 0) }'
}

size_of() { stat -c %s "$1"; }

echo "corpus: $((SIZE / 1000000)) MB of random bytes and of Latin-1 text, in $work"
head -c "$SIZE" /dev/urandom >"$work/raw"
base64 -w 76 "$work/raw" >"$work/raw.b64"
line="Caf$(printf '\351') cr$(printf '\350')me = br$(printf '\373')l$(printf '\351')e, a line of mail text with trailing blanks   "
(set +o pipefail; yes "$line" | head -c "$SIZE" >"$work/text")  # yes ends on a broken pipe
"$BENCH" qpenc "$work/text" >"$work/text.qp" 2>/dev/null

# Same results before any timing.
"$BENCH" b64dec "$work/raw.b64" 2>/dev/null | cmp -s - "$work/raw" || { echo "base64 decoding differs"; exit 1; }
"$BENCH" b64enc "$work/raw" 2>/dev/null | cmp -s - "$work/raw.b64" || { echo "base64 encoding differs from coreutils"; exit 1; }
"$BENCH" b64stream "$work/raw" 2>/dev/null | cmp -s - "$work/raw.b64" || { echo "streaming base64 encoding differs from coreutils"; exit 1; }
"$BENCH" qpdec "$work/text.qp" 2>/dev/null | cmp -s - "$work/text" || { echo "quoted-printable round trip differs"; exit 1; }

b64=$(size_of "$work/raw.b64"); raw=$(size_of "$work/raw")
txt=$(size_of "$work/text"); qp=$(size_of "$work/text.qp")
ratio() { awk -v q="$1" -v c="$2" 'BEGIN { printf "%5.2f x", (q > 0 ? c / q : 0) }'; }
printf '%-34s %s   %s   %s\n' "" "quenda" "coreutils" "speed ratio"
read -r t_q t_c < <(paired_times "$BENCH" b64dec "$work/raw.b64" -- /usr/bin/base64 -d "$work/raw.b64")
printf '%-34s %s   %s   %s\n' "base64 decode (76-char lines)" "$(rate "$b64" "$t_q")" "$(rate "$b64" "$t_c")" "$(ratio "$t_q" "$t_c")"
read -r t_q t_c < <(paired_times "$BENCH" b64enc "$work/raw" -- /usr/bin/base64 -w 76 "$work/raw")
printf '%-34s %s   %s   %s\n' "base64 encode (lines of 76)" "$(rate "$raw" "$t_q")" "$(rate "$raw" "$t_c")" "$(ratio "$t_q" "$t_c")"
read -r t_q t_c < <(paired_times "$BENCH" b64stream "$work/raw" -- /usr/bin/base64 -w 76 "$work/raw")
printf '%-34s %s   %s   %s\n' "base64 encode (150-byte chunks)" "$(rate "$raw" "$t_q")" "$(rate "$raw" "$t_c")" "$(ratio "$t_q" "$t_c")"
t_q=$(median_time "$BENCH" qpdec "$work/text.qp")
printf '%-34s %s\n' "quoted-printable decode" "$(rate "$qp" "$t_q")"
t_q=$(median_time "$BENCH" qpenc "$work/text")
printf '%-34s %s\n' "quoted-printable encode" "$(rate "$txt" "$t_q")"

# A folder of multipart messages: a text part and a base64 attachment each.
folder="$work/folder"
mkdir "$folder"
head -c 15000 "$work/raw.b64" >"$work/att"
for i in $(seq 1 2000); do
  {
    printf 'From: sender%d@example.org\nTo: you@example.org\nSubject: message %d\n' "$i" "$i"
    printf 'MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary="=_b%d"\n\n' "$i"
    printf 'This is a multi-part message.\n\n--=_b%d\nContent-Type: text/plain; charset=utf-8\n' "$i"
    printf 'Content-Transfer-Encoding: quoted-printable\n\nHello, the file is attached.\n\n'
    printf -- '--=_b%d\nContent-Type: application/octet-stream; name="f%d.bin"\n' "$i" "$i"
    printf 'Content-Transfer-Encoding: base64\n\n'
    cat "$work/att"
    printf -- '\n--=_b%d--\n' "$i"
  } >"$folder/$i"
done
fsize=$(du -sb "$folder" | cut -f1)
read -r t_q t_c < <(paired_times "$BENCH" scan "$folder" -- /bin/sh -c "cat '$folder'/* | base64 -w 76")
printf '%-34s %s   %s\n' "scan a folder of 2000 messages" "$(rate "$fsize" "$t_q")" "$(rate "$fsize" "$t_c") (cat | base64)"
