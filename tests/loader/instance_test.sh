#!/usr/bin/env bash
# One loader per user: a second start of the same user ends at once and silently, and the first
# goes on running; a start by another user (when we may run one) gets its own loader.
set -euo pipefail
zobrin=$1
# A temporary directory that every user may write to, as /tmp is.
shared=$(mktemp -d /tmp/zobrin-instance.XXXXXX)
chmod 1777 "$shared"
export TMPDIR="$shared"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$shared"' EXIT

"$zobrin" >"$shared/first.out" 2>&1 &
pids+=($!)
first=$!
for _ in $(seq 1 50); do
  ls "$shared"/instance-Zobrin-* >/dev/null 2>&1 && break
  sleep 0.1
done
ls "$shared"/instance-Zobrin-* >/dev/null

set +e
timeout 10 "$zobrin" --some-option file.hex >"$shared/second.out" 2>&1
status=$?
set -e
if [ $status -eq 124 ]; then echo "FAIL: the second loader kept running"; exit 1; fi
if [ -s "$shared/second.out" ]; then echo "FAIL: the second loader printed:"; cat "$shared/second.out"; exit 1; fi
kill -0 $first || { echo "FAIL: the first loader ended"; exit 1; }
echo "PASS: a second start by the same user ended silently (status $status); the first still runs"

if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  other_home="$shared/other-home"
  mkdir -p "$other_home" && chown 65534:65534 "$other_home"
  HOME="$other_home" XDG_CONFIG_HOME="$other_home/.config" \
    setpriv --reuid=65534 --regid=65534 --clear-groups "$zobrin" >"$shared/other.out" 2>&1 &
  other=$!
  pids+=($other)
  sleep 2
  kill -0 $other || { echo "FAIL: another user's loader did not keep running:"; cat "$shared/other.out"; exit 1; }
  ls "$shared"/instance-Zobrin-* | grep -q -v "instance-Zobrin-$(id -un)" ||
    { echo "FAIL: another user's loader holds no lock of its own"; exit 1; }
  echo "PASS: another user's loader runs beside the first"
else
  echo "another user's start not tried (needs root to run as another user)"
fi
