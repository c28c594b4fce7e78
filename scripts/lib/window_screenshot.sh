#!/usr/bin/env bash
# Starts the loader on the current display with the given firmware file remembered, waits for
# its window, and saves the window as a PNG.
#   window_screenshot.sh ZOBRIN OUT.png [FILE.hex] [SECONDS]
set -euo pipefail
zobrin=$1 out=$2 hex=${3:-} wait_s=${4:-2}
if [ -n "$hex" ]; then
  conf="${XDG_CONFIG_HOME:-$HOME/.config}/zobrin.conf"
  mkdir -p "$(dirname "$conf")"
  printf 'dir=%s/\nfile=%s\n' "$(cd "$(dirname "$hex")" && pwd)" "$(basename "$hex")" > "$conf"
fi
"$zobrin" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
id=""
for _ in $(seq 1 100); do
  id=$(xwininfo -name Zobrin 2>/dev/null | awk '/Window id:/ {print $4}') && [ -n "$id" ] && break
  sleep 0.1
done
[ -n "$id" ] || { echo "screenshot: the loader window did not appear" >&2; exit 1; }
sleep "$wait_s"
import -window "$id" "$out"
