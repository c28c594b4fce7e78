#!/usr/bin/env bash
# The Windows builds against the virtual board host over its loopback TCP endpoint, under wine:
# the shared HID layer's sim backend finds and opens a Zobrin 3.2 in its bootloader, and the
# reboot utility's single request reboots a running one through its serial port.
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

"$sim" add r1 0x21 --state running --program "$hex" >/dev/null
seq=$("$sim" events r1 | tail -n1 | awk '{print $1}')
run "$mingw/bin/zobrin_reboot.exe" -s >"$work/reboot.out" || fail "zobrin_reboot.exe -s: $(cat "$work/reboot.out" "$work/wine.err")"
"$sim" wait r1 bootloader --since "$seq" --timeout 10 ||
  fail "the running board was not rebooted: $("$sim" events r1)"
"$sim" events r1 | grep -q "request serial 134" || fail "no serial reboot request: $("$sim" events r1)"
echo "zobrin_reboot.exe -s rebooted the running board through its serial port over tcp"
