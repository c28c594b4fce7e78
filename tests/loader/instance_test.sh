#!/usr/bin/env bash
# One loader per user: a second start of the same user ends at once and silently, and the first
# goes on running.
set -euo pipefail
zobrin=$1
"$zobrin" >"$TMPDIR/first.out" 2>&1 &
first=$!
trap 'kill $first 2>/dev/null || true' EXIT
for _ in $(seq 1 50); do
  ls "$TMPDIR"/instance-Zobrin-* >/dev/null 2>&1 && break
  sleep 0.1
done
ls "$TMPDIR"/instance-Zobrin-* >/dev/null
start=$(date +%s%N)
set +e
timeout 10 "$zobrin" --some-option file.hex >"$TMPDIR/second.out" 2>&1
status=$?
set -e
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
if [ $status -eq 124 ]; then echo "FAIL: the second loader kept running"; exit 1; fi
if [ -s "$TMPDIR/second.out" ]; then echo "FAIL: the second loader printed:"; cat "$TMPDIR/second.out"; exit 1; fi
kill -0 $first || { echo "FAIL: the first loader ended"; exit 1; }
echo "PASS: second start ended silently after ${elapsed_ms} ms, status $status; first still runs"
