#!/usr/bin/env bash
# One loader per user: a second start of the same user ends at once with one line of why, and the
# first goes on running; a dead loader's lock keeps nobody out; a start by another user (when we
# may run one) gets its own loader.
set -euo pipefail
zobrin=$1
. "$(dirname "$0")/../support/other_user.sh"
# A temporary directory that every user may write to, as /tmp is.
shared=$(mktemp -d /tmp/zobrin-instance.XXXXXX)
chmod 1777 "$shared"
export TMPDIR="$shared"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$shared"' EXIT

"$zobrin" >"$shared/first.out" 2>&1 &
pids+=($!)
first=$!
# The lock is taken once it holds the first loader's process number.
for _ in $(seq 1 300); do
  [ "$(cat "$shared"/instance-Zobrin-* 2>/dev/null | tr -d '\0[:space:]')" = "$first" ] && break
  sleep 0.1
done
[ "$(cat "$shared"/instance-Zobrin-* 2>/dev/null | tr -d '\0[:space:]')" = "$first" ] ||
  { echo "FAIL: the first loader took no lock"; cat "$shared/first.out"; exit 1; }

set +e
timeout 10 "$zobrin" --some-option file.hex >"$shared/second.out" 2>&1
status=$?
set -e
if [ $status -eq 124 ]; then echo "FAIL: the second loader kept running"; exit 1; fi
# Status 0, as a starter of the loader (zobrin_post_compile) takes it, and one line that says why.
expected="zobrin: another Zobrin Loader of this user is running (process $first)"
if [ $status -ne 0 ] || ! grep -qxF "$expected" "$shared/second.out"; then
  echo "FAIL: the second loader ended with status $status, saying:"
  cat "$shared/second.out"
  exit 1
fi
kill -0 $first || { echo "FAIL: the first loader ended"; exit 1; }
echo "PASS: a second start by the same user ended at once with status 0, saying so; the first still runs"

# A loader that died but is not yet reaped (init in a container reaps late) leaves its lock
# naming a zombie; the next loader starts all the same.
kill $first
wait $first 2>/dev/null || true
lock=$(ls "$shared"/instance-Zobrin-*)
# The child ends after its parent has become sleep, which never reaps it.
sh -c 'sleep 1 & echo $! >"$1"; exec sleep 60' sh "$shared/zombie.pid" &
pids+=($!)
for _ in $(seq 1 50); do [ -s "$shared/zombie.pid" ] && break; sleep 0.1; done
zombie=$(cat "$shared/zombie.pid")
for _ in $(seq 1 300); do grep -q ') Z' "/proc/$zombie/stat" 2>/dev/null && break; sleep 0.1; done
grep -q ') Z' "/proc/$zombie/stat" || { echo "FAIL: the test's zombie did not appear"; exit 1; }
printf '%s\n' "$zombie" >"$lock"
"$zobrin" >"$shared/third.out" 2>&1 &
pids+=($!)
third=$!
for _ in $(seq 1 100); do
  [ "$(tr -d '\0[:space:]' <"$lock" 2>/dev/null)" = "$third" ] && break
  kill -0 $third 2>/dev/null || break
  sleep 0.1
done
if [ "$(tr -d '\0[:space:]' <"$lock" 2>/dev/null)" != "$third" ]; then
  echo "FAIL: a loader after a dead one's lock did not start:"
  cat "$shared/third.out"
  exit 1
fi
echo "PASS: a lock naming a dead, unreaped loader did not keep the next one from starting"

if ! why=$(why_not_other_user 65534); then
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
  echo "another user's start not tried: $why"
fi
