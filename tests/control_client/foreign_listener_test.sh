#!/usr/bin/env bash
# Another user listens on the first control port before the loader starts: the utilities send
# it nothing, say whose it is, and reach the user's own loader on the next port (a scripted one,
# then the real window programming a virtual board).
#   foreign_listener_test.sh BUILD_DIR FIXTURES_DIR   (run_isolated.sh --x, as root)
set -euo pipefail
build=$1 fixtures=$2
serve=$build/tests-bin/fake_loader_serve
other=48213 # no account of that number: a throwaway user
if [ "$(id -u)" -ne 0 ] || ! setpriv --reuid="$other" --regid="$other" --clear-groups true 2>/dev/null; then
  echo "cannot run a program as another user here (needs root outside a user namespace)"
  exit 77
fi

work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
listening() { ss -Hltn "sport = :$1" | grep -q .; }
wait_listening() {
  for _ in $(seq 300); do listening "$1" && return 0; sleep 0.1; done
  fail "nothing listens on $1"
}
# A scripted loader of uid $1 on port $2 that writes every line it gets to $3.
start_fake() {
  : >"$3"
  chmod 666 "$3"
  # The other user cannot reach into our directories: its output file is handed to it open.
  setpriv --reuid="$1" --regid="$1" --clear-groups "$serve" --port "$2" /dev/stdout >"$3" &
  pids+=($!)
  wait_listening "$2"
}
stop_last() {
  local p=${pids[-1]}
  kill "$p"
  wait "$p" 2>/dev/null || true
  unset 'pids[-1]'
}
log=$TMPDIR/zobrin_reboot_log.txt
mkdir "$work/build"
cp "$fixtures/demo/blink.hex" "$work/build/y.hex"

# Named and nameless users, against a scripted loader of ours on the next port.
for case in "65534:user nobody (uid 65534)" "$other:uid $other"; do
  uid=${case%%:*} who=${case#*:}
  expected="the program listening on 127.0.0.1:3149 belongs to $who, not to you: not the Zobrin Loader of yours"
  rm -f "$log"
  start_fake "$uid" 3149 "$work/foreign.txt"
  start_fake "$(id -u)" 25981 "$work/mine.txt"

  "$build/bin/zobrin_reboot" >"$work/r.out" 2>"$work/r.err" || true
  grep -qxF "Zobrin: $expected (r)" "$work/r.err" || fail "zobrin_reboot, $who: $(cat "$work/r.err")"
  grep -q '^comment:.*(zobrin_reboot)$' "$work/mine.txt" || fail "own loader: $(cat "$work/mine.txt")"

  "$build/bin/zobrin_post_compile" -file=y -path="$work/build" -tools=/nonexistent \
    >"$work/p.out" 2>"$work/p.err" || fail "zobrin_post_compile: $(cat "$work/p.out" "$work/p.err")"
  grep -qxF "Zobrin: $expected (p)" "$work/p.err" || fail "zobrin_post_compile, $who: $(cat "$work/p.err")"
  grep -qxF "file:y.hex" "$work/mine.txt" || fail "own loader: $(cat "$work/mine.txt")"
  grep -qF "$expected" "$log" || fail "the shared log lacks the refusal"

  # Without a loader of ours the other user's program is still told nothing.
  stop_last
  if "$build/bin/zobrin_reboot" >"$work/r.out" 2>"$work/r.err"; then fail "zobrin_reboot found a loader"; fi
  grep -q "Unable find Zobrin Loader" "$work/r.out" || fail "no loader: $(cat "$work/r.out" "$work/r.err")"
  stop_last
  [ ! -s "$work/foreign.txt" ] || fail "the other user's program got: $(cat "$work/foreign.txt")"
done

# The real loader takes the next port and programs a board the reboot utility asks to restart.
start_fake "$other" 3149 "$work/foreign.txt"
export ZOBRIN_SIM=$work/sim.sock
"$build/bin/zobrin_sim" serve 2>"$work/sim.log" &
pids+=($!)
"$build/bin/zobrin_sim" ping --timeout 10 || fail "virtual board host: $(cat "$work/sim.log")"
"$build/bin/zobrin_sim" add b1 0x1B --state running >/dev/null
cp "$fixtures/demo/blink.hex" "$fixtures/demo/blink.elf" "$work/build/"
"$build/bin/zobrin" 2>"$work/loader.err" &
pids+=($!)
wait_listening 25981
"$build/bin/zobrin_post_compile" -file=blink -path="$work/build" -tools="$build/bin" -reboot \
  >"$work/e.out" 2>"$work/e.err" || fail "post-compile and reboot: $(cat "$work/e.out" "$work/e.err")"
grep -q "blink.hex is programmed into the board (r)" "$work/e.err" || fail "$(cat "$work/e.out" "$work/e.err")"
grep -qF "belongs to uid $other, not to you" "$work/e.err" || fail "no refusal: $(cat "$work/e.err")"
"$build/bin/zobrin_sim" verify b1 "$work/build/blink.hex" || fail "the board does not hold the sketch"
[ ! -s "$work/foreign.txt" ] || fail "the other user's program got: $(cat "$work/foreign.txt")"
echo PASS
