#!/usr/bin/env bash
# The Windows builds against the virtual board host over its loopback TCP endpoint, under wine:
# the shared HID layer's sim backend finds and opens a Zobrin 3.2 in its bootloader and is told
# of one arriving, and the reboot utility's single request reboots a running one through its
# serial port.
#   wine_sim_test.sh MINGW_BUILD_DIR ZOBRIN_SIM_BINARY PROGRAM.hex   (in a private network namespace)
set -euo pipefail
mingw=$1 sim=$2 hex=$3
export WINEPREFIX=$TMPDIR/wineprefix WINEDEBUG=-all
export ZOBRIN_SIM=tcp:127.0.0.1:40125
work=$(mktemp -d)
host_pid=
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
run() { timeout 120 wine "$@" 2>>"$work/wine.err"; }

"$sim" serve 2>"$work/serve.log" &
host_pid=$!
"$sim" ping --timeout 5 || fail "host did not come up: $(cat "$work/serve.log")"

# No board: the probe finds no bootloader (status 1); with one, it opens it (status 0).
set +e
run "$mingw/hid_link_probe.exe"; status=$?
set -e
[ $status -eq 1 ] || fail "hid_link_probe.exe without a board: status $status; $(cat "$work/wine.err")"
"$sim" add b1 0x21 >/dev/null
run "$mingw/hid_link_probe.exe" || fail "hid_link_probe.exe did not open the board over TCP: $(cat "$work/wine.err")"
echo "hid_link_probe.exe opened the simulated Zobrin 3.2 over tcp"

# The watch is told of a board arriving, and ends, its thread's wait on the socket cut short.
run "$mingw/hid_watch_probe.exe" wait >"$work/watch.out" &
watch_pid=$!
for _ in $(seq 600); do
  grep -q "watch: started" "$work/watch.out" 2>/dev/null && break
  kill -0 "$watch_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "watch: started" "$work/watch.out" ||
  fail "hid_watch_probe.exe did not start its watch: $(cat "$work/watch.out" "$work/wine.err")"
"$sim" add w1 0x21 >/dev/null
wait "$watch_pid" || fail "hid_watch_probe.exe wait: status $?; $(cat "$work/watch.out" "$work/wine.err")"
[ "$(tr -d '\r' <"$work/watch.out")" = $'watch: started\nwatch: told\nwatch: ended' ] ||
  fail "hid_watch_probe.exe wait said: $(cat "$work/watch.out")"
"$sim" remove w1 >/dev/null
echo "hid_watch_probe.exe was told of a board arriving over tcp, and its watch ended"

"$sim" add r1 0x21 --state running --program "$hex" >/dev/null
seq=$("$sim" events r1 | tail -n1 | awk '{print $1}')
run "$mingw/bin/zobrin_reboot.exe" -s >"$work/reboot.out" || fail "zobrin_reboot.exe -s: $(cat "$work/reboot.out" "$work/wine.err")"
"$sim" wait r1 bootloader --since "$seq" --timeout 10 ||
  fail "the running board was not rebooted: $("$sim" events r1)"
"$sim" events r1 | grep -q "request serial 134" || fail "no serial reboot request: $("$sim" events r1)"
echo "zobrin_reboot.exe -s rebooted the running board through its serial port over tcp"

# Ctrl+C, which wine hands the program as a console control event, stops zobrin_cli.exe after
# the block under way: the documented status, and a line that counts what the board holds.
# timeout(1) passes the signal on to the program and to its group: twice, one request still.
"$sim" add p1 0x21 >/dev/null
"$sim" set p1 block_ms=100 >/dev/null
big=$work/big.hex
awk 'BEGIN {
  for (a = 0; a < 65536; a += 16) {
    s = 16 + int(a / 256) + a % 256
    line = sprintf(":10%04X00", a)
    for (i = 0; i < 16; i++) { line = line sprintf("%02X", 64 + i); s += 64 + i }
    print line sprintf("%02X", (256 - s % 256) % 256)
  }
  print ":00000001FF"
}' >"$big"
timeout 120 wine "$mingw/bin/zobrin_cli.exe" --board p1 "$(winepath -w "$big" 2>/dev/null)" \
  >"$work/cli.out" 2>"$work/cli.err" &
cli_pid=$!
for _ in $(seq 300); do
  [ "$("$sim" events p1 | grep -c ' block ')" -ge 3 ] && break
  sleep 0.1
done
# A program already gone takes no signal: say how it ended, and what it said, instead of
# letting set -e end the test without a word.
if ! kill -INT "$cli_pid" 2>/dev/null; then
  status=0
  wait "$cli_pid" || status=$?
  fail "zobrin_cli.exe ended before Ctrl+C reached it: status $status;" \
    "$(cat "$work/cli.out" "$work/cli.err")"
fi
set +e
wait "$cli_pid"; status=$?
set -e
blocks=$("$sim" events p1 | grep -c ' block ')
[ $status -eq 130 ] || fail "zobrin_cli.exe after Ctrl+C: status $status; $(cat "$work/cli.out" "$work/cli.err")"
grep -q "^zobrin_cli: p1: interrupted after $blocks of 64 blocks; the board holds part of the program" \
  "$work/cli.err" || fail "no line for the $blocks blocks written: $(cat "$work/cli.err")"
grep -q "^1 board: 0 programmed, 1 interrupted" "$work/cli.out" ||
  fail "no count after Ctrl+C: $(cat "$work/cli.out")"
"$sim" events p1 | grep -q ' reboot ' && fail "the interrupted board was rebooted: $("$sim" events p1)"
echo "zobrin_cli.exe stopped on Ctrl+C after block $blocks of 64, status 130"
