#!/usr/bin/env bash
# The host's socket in a folder every user may write in: a claim file another user planted
# there (one we cannot open) leaves the board alone as in use, and a socket another user put
# there is not ours to talk to. Our side runs as a throwaway user, as root would open any file.
#   sim_shared_folder_test.sh ZOBRIN_SIM_BINARY ZOBRIN_CLI_BINARY FIXTURES_DIR   (as root)
set -euo pipefail
sim=$1 cli=$2 fixtures=$3
me=48213 other=48214 # no accounts of these numbers: throwaway users
as() { local uid=$1; shift; setpriv --reuid="$uid" --regid="$uid" --clear-groups "$@"; }
# A host of uid $1 on the socket $2, in the background; its log in $3.
serve_as() {
  ZOBRIN_SIM=$2 setpriv --reuid="$1" --regid="$1" --clear-groups "$sim" serve 2>"$3" &
  pids+=($!)
  ZOBRIN_SIM=$2 as "$1" "$sim" ping --timeout 10 || fail "host did not come up: $(cat "$3")"
}
if [ "$(id -u)" -ne 0 ] || ! as "$me" true 2>/dev/null; then
  echo "cannot run a program as another user here (needs root outside a user namespace)"
  exit 77
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# The run's own folders lead to ours: the other users may pass through them, no more.
for d in "${ZOBRIN_TEST_ROOT:-}" "${TMPDIR:-}" "$work"; do [ -n "$d" ] && chmod o+x "$d"; done
shared=$work/shared
mkdir -m 1777 "$shared"
as "$me" test -w "$shared" || { echo "the other users cannot reach $shared"; exit 77; }
hex=$fixtures/firmware/avr/atmega32u4.hex
cp "$hex" "$shared/sketch.hex"
chmod 644 "$shared/sketch.hex"
hex=$shared/sketch.hex

export ZOBRIN_SIM=$shared/sim.sock
serve_as "$me" "$ZOBRIN_SIM" "$work/serve.log"
as "$me" "$sim" add b1 0x1B >/dev/null

# Another user's claim file, which we may neither open nor lock: the board is in use.
as "$other" sh -c 'umask 077 && : >"$1"' - "$ZOBRIN_SIM.claim.b1"
status=0
as "$me" "$cli" -q -b b1 "$hex" >"$work/cli.out" 2>"$work/cli.err" || status=$?
[ "$status" = 4 ] || fail "zobrin_cli ended with $status: $(cat "$work/cli.out" "$work/cli.err")"
grep -qxF "zobrin_cli: b1: board in use by another program" "$work/cli.err" ||
  fail "zobrin_cli said: $(cat "$work/cli.err")"
if as "$me" "$sim" verify b1 "$hex" >/dev/null; then fail "the board was programmed past the claim"; fi
[ "$(stat -c %u "$ZOBRIN_SIM.claim.b1")" = "$other" ] || fail "the planted claim file was replaced"
# Once the other user lets go, the board is ours to program.
rm "$ZOBRIN_SIM.claim.b1"
as "$me" "$cli" -q -b b1 "$hex" >"$work/cli.out" 2>&1 || fail "zobrin_cli: $(cat "$work/cli.out")"
as "$me" "$sim" verify b1 "$hex" >/dev/null || fail "the board does not hold the sketch"

# A host of another user's in the shared folder: our programs refuse its socket by its owner,
# named or not.
for case in "65534:user nobody (uid 65534)" "$other:uid $other"; do
  uid=${case%%:*} who=${case#*:}
  theirs=$shared/theirs.$uid.sock
  serve_as "$uid" "$theirs" "$work/theirs.log"
  ZOBRIN_SIM=$theirs as "$uid" "$sim" add b1 0x1B >/dev/null
  expected="the socket $theirs belongs to $who, not to you: not connecting to it"
  if ZOBRIN_SIM=$theirs as "$me" "$sim" list >"$work/list.out" 2>&1; then
    fail "zobrin_sim listed another user's host: $(cat "$work/list.out")"
  fi
  grep -qF "$expected" "$work/list.out" || fail "zobrin_sim list, $who: $(cat "$work/list.out")"
  status=0
  ZOBRIN_SIM=$theirs as "$me" "$cli" -q -b b1 "$hex" >"$work/cli.out" 2>"$work/cli.err" ||
    status=$?
  [ "$status" != 0 ] || fail "zobrin_cli programmed through another user's host"
  grep -qF "$expected" "$work/cli.err" || fail "zobrin_cli, $who: $(cat "$work/cli.out" "$work/cli.err")"
  ZOBRIN_SIM=$theirs as "$uid" "$sim" show b1 | grep -qx "blocks=0" ||
    fail "their board was written: $(ZOBRIN_SIM=$theirs as "$uid" "$sim" show b1)"
done
echo PASS
