#!/usr/bin/env bash
# One writer per board under wine: the Windows claim on a HID interface holds against other
# processes (and goes with a holder that is killed); over the virtual board host's TCP endpoint,
# a second zobrin_cli.exe, and zobrin_cli.exe beside the loader window, are refused a board
# being programmed (status 4), and the board's flash holds the first program whole and nothing
# of the other.
#   wine_claim_test.sh MINGW_BUILD_DIR LINUX_BUILD_DIR SOURCE_DIR   (isolated, with a display)
set -euo pipefail
mingw=$1 linux=$2 src=$3
win=$mingw/bin
sim=$linux/bin/zobrin_sim
work=$TMPDIR/wine-claim
mkdir -p "$work"
export WINEDEBUG=-all WINEPREFIX=$work/prefix
export ZOBRIN_SIM=tcp:127.0.0.1:40127
sim_pid="" held_pid=""
cleanup() {
  [ -n "$held_pid" ] && kill "$held_pid" 2>/dev/null || true
  [ -n "$loader_pid" ] && kill "$loader_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# shellcheck source=wine_loader.sh
. "$src/tests/windows/wine_loader.sh"
wineboot -i >/dev/null 2>&1
wineserver -w 2>/dev/null || true
winpath() { winepath -w "$1" 2>/dev/null; }

# --- the claim itself, as the Windows HID backend takes it -------------------------------
claim=$win/zobrin_claim_probe.exe
path='\\?\hid#vid_16c0&pid_0478#6&2b7a2b0e&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}'
release=$work/release
# Starts a holder of path $1 in the background (held_pid), back once it holds the claim.
hold() {
  rm -f "$release" "$work/held.out"
  wine "$claim" "$1" "$(winpath "$release")" >"$work/held.out" 2>>"$work/wine.err" &
  held_pid=$!
  for _ in $(seq 600); do
    grep -q claimed "$work/held.out" 2>/dev/null && return
    kill -0 "$held_pid" 2>/dev/null || fail "the holder ended: status $(wait "$held_pid"; echo $?)"
    sleep 0.1
  done
  fail "the holder never said it held the claim"
}
probe_claim() {
  set +e
  wine "$claim" "$1" 2>>"$work/wine.err"
  local status=$?
  set -e
  echo $status
}

hold "$path"
[ "$(probe_claim "$path")" = 3 ] || fail "a second process took the claim held"
upper=$(tr '[:lower:]' '[:upper:]' <<<"$path")
[ "$(probe_claim "$upper")" = 3 ] || fail "the same path in capitals was not the same claim"
[ "$(probe_claim "${path/0000#/0001#}")" = 0 ] || fail "another interface's claim was refused"
: >"$release"
wait "$held_pid" || fail "the holder ended with status $?"
held_pid=""
[ "$(probe_claim "$path")" = 0 ] || fail "the claim stayed taken after its holder let go"
# A holder killed outright: the system closes its handles, and the claim is free again.
hold "$path"
kill -KILL "$held_pid"
wait "$held_pid" 2>/dev/null || true
held_pid=""
free=
for _ in $(seq 100); do
  [ "$(probe_claim "$path")" = 0 ] && { free=1; break; }
  sleep 0.1
done
[ -n "$free" ] || fail "the claim of a killed holder was never free again"
echo "claim: held against other processes, the same whatever the case, free once let go or killed"

# --- two programs, one board, over the virtual board host's TCP endpoint -----------------
"$sim" serve 2>"$work/sim.err" &
sim_pid=$!
"$sim" ping --timeout 10 >/dev/null || fail "zobrin_sim: $(cat "$work/sim.err")"

# Two programs for a Zobrin 3.2 (1 KiB blocks) below 64 KiB, neither with a byte 0xFF: the
# first in 48 blocks, the other in 56, with another byte than the first's at every address.
hex_of() {  # blocks first_byte
  awk -v blocks="$1" -v first="$2" 'BEGIN {
    for (a = 0; a < blocks * 1024; a += 16) {
      s = 16 + int(a / 256) + a % 256
      line = sprintf(":10%04X00", a)
      for (i = 0; i < 16; i++) { b = first + (a / 16 + i) % 32; line = line sprintf("%02X", b); s += b }
      print line sprintf("%02X", (256 - s % 256) % 256)
    }
    print ":00000001FF"
  }'
}
hex_of 48 64 >"$work/first.hex"
hex_of 56 16 >"$work/other.hex"
# The board's flash is the first program whole and nothing else.
holds_first_alone() {  # board
  "$sim" verify "$1" "$work/first.hex" >/dev/null || fail "$1's flash: $("$sim" verify "$1" "$work/first.hex")"
  "$sim" dump-flash "$1" "$work/flash.bin"
  local used
  used=$(od -An -v -tx1 "$work/flash.bin" | tr -s ' ' '\n' | grep -cv '^ff$\|^$')
  [ "$used" -eq $((48 * 1024)) ] || fail "$1's flash holds $used bytes, not the 49152 of the first program alone"
}
# A board that stores each block for a second, so that the first writer is still at it when the
# second comes; the blocks left go at once after.
slow_board() {
  "$sim" add "$1" 0x21 --state unplugged >/dev/null
  "$sim" set "$1" block_ms=1000 >/dev/null
  "$sim" set "$1" state=bootloader >/dev/null
}
refused() {  # board: zobrin_cli.exe with the other program, refused the board
  set +e
  timeout 120 wine "$win/zobrin_cli.exe" --board "$1" --no-reboot "$(winpath "$work/other.hex")" \
    >"$work/second.out" 2>"$work/second.err"
  local status=$?
  set -e
  [ $status -eq 4 ] || fail "the second writer of $1: status $status: $(cat "$work/second.out" "$work/second.err")"
  tr -d '\r' <"$work/second.err" | grep -qx "zobrin_cli: $1: board in use by another program" ||
    fail "the second writer of $1 said: $(cat "$work/second.err")"
}

# zobrin_cli.exe beside another zobrin_cli.exe.
slow_board c1
timeout 300 wine "$win/zobrin_cli.exe" --board c1 --no-reboot "$(winpath "$work/first.hex")" \
  >"$work/first.out" 2>"$work/first.err" &
first_pid=$!
"$sim" wait c1 block --since 0 --timeout 120 >/dev/null || fail "the first zobrin_cli.exe wrote no block to c1"
refused c1
"$sim" set c1 block_ms=0 >/dev/null
wait "$first_pid" || fail "the first zobrin_cli.exe: status $?: $(cat "$work/first.out" "$work/first.err")"
tr -d '\r' <"$work/first.out" | grep -q "^c1: ok" || fail "the first zobrin_cli.exe said: $(cat "$work/first.out")"
holds_first_alone c1
echo "zobrin_cli.exe: a second one refused the board the first was programming (status 4)"
# Left in its bootloader, c1 would be the window's: with a board online, automatic mode stays off.
"$sim" remove c1 >/dev/null

# zobrin_cli.exe beside the loader window programming the board in automatic mode.
start_loader
mkdir -p "$work/sketch"
cp "$work/first.hex" "$work/sketch/first.hex"
wine "$win/zobrin_post_compile.exe" -file=first "-path=$(winpath "$work/sketch")" >"$work/pc.out" 2>>"$work/wine.err" ||
  fail "zobrin_post_compile.exe: $(tr -d '\r' <"$work/pc.out")"
[ "$(status_value auto)" = 1 ] || fail "automatic mode is off: $(ask status)"
slow_board w1
"$sim" wait w1 block --since 0 --timeout 120 >/dev/null || fail "the window wrote no block to w1"
refused w1
"$sim" set w1 block_ms=0 >/dev/null
"$sim" wait w1 reboot --since 0 --timeout 120 >/dev/null || fail "the window did not finish w1: $("$sim" events w1 | tail -5)"
"$sim" events w1 | grep -q " failed " && fail "a write to w1 failed: $("$sim" events w1 | grep failed)"
holds_first_alone w1
echo "window: zobrin_cli.exe refused the board the window was programming (status 4)"
stop_loader
echo PASS
