#!/usr/bin/env bash
# Starts the loader on the current display, waits for its window, and saves the screen around it.
#   window_screenshot.sh ZOBRIN OUT.png [SECONDS]
set -euo pipefail
zobrin=$1 out=$2 wait_s=${3:-2}
"$zobrin" &
pid=$!
sleep "$wait_s"
import -window root -crop 400x300+0+0 "$out.full.png" 2>/dev/null || import -window root "$out.full.png"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
mv "$out.full.png" "$out"
