#!/usr/bin/env bash
# The whole build-and-upload chain as a user lives it, on the virtual board host: a Zobrin 3.2
# runs an old program; the committed build of the blink sketch (HEX and ELF, made with the real
# toolchain), copied into a build folder as a compile leaves it, is handed over as the build
# environment does it, with zobrin_post_compile -reboot; the loader window starts, zobrin_reboot
# reboots the board through its serial port, the loader programs it and reboots it into the new
# program. Prints what each program printed, checks the board's flash against the HEX file,
# saves a screenshot, and ends with one line: "demo: OK ..." or "demo: FAILED: ...".
#   scripts/demo.sh [BUILD_DIR]
set -uo pipefail

if [ "${1:-}" != "--inside" ]; then
  build=${1:-build}
  cd "$(dirname "$0")/.."
  src=$PWD
  case "$build" in /*) ;; *) build="$src/$build" ;; esac
  missing=()
  for prog in zobrin zobrin_post_compile zobrin_reboot zobrin_sim; do
    [ -x "$build/bin/$prog" ] || missing+=("$prog")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "demo: FAILED: not built in $build/bin: ${missing[*]} (run 'make demo', which builds everything first)"
    exit 1
  fi
  # The user's display when it answers (the cookie file named, since the run gets its own
  # HOME), else a private Xvfb.
  x=--x
  if [ -n "${DISPLAY:-}" ] && xwininfo -root >/dev/null 2>&1; then
    x=""
    export XAUTHORITY=${XAUTHORITY:-$HOME/.Xauthority}
  fi
  ZOBRIN_ISOLATED= "$src/tests/support/run_isolated.sh" $x -- "$src/scripts/demo.sh" --inside "$src" "$build"
  exit $?
fi

# --- inside: own HOME, TMPDIR and network namespace, a display ----------------------------
src=$2
build=$3
bin=$build/bin
fixtures=$src/tests/fixtures
shot=$build/demo.png
work=$TMPDIR/demo
mkdir -p "$work/sketch build"
sketch="$work/sketch build"
export ZOBRIN_SIM=$TMPDIR/sim.sock
demo=demo
sim=$bin/zobrin_sim
utility_log=$TMPDIR/zobrin_reboot_log.txt
board=demo
sim_pid=""
# shellcheck source=lib/demo_chain.sh
. "$src/scripts/lib/demo_chain.sh"

# Loaders started in this run: those whose environment carries this run's private root.
our_loaders() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$bin/zobrin" ] || continue
    tr '\0' '\n' < "$p/environ" 2>/dev/null | grep -qx "ZOBRIN_TEST_ROOT=$ZOBRIN_TEST_ROOT" && echo "${p#/proc/}"
  done
}
cleanup() {
  local pid
  for pid in $(our_loaders); do kill "$pid" 2>/dev/null; done
  stop_board_host
}
trap cleanup EXIT

section "virtual board host"
start_board_host

section "build folder: the committed blink build (tests/fixtures/demo) copied in"
cp "$fixtures/demo/blink_zobrin32.hex" "$sketch/blink.hex"
cp "$fixtures/demo/blink_zobrin32.elf" "$sketch/blink.elf"
ls -l "$sketch" | tail -n +2 | indent

section "zobrin_post_compile -file=blink -path=... -tools=... -reboot (then zobrin_reboot)"
timeout 90 "$bin/zobrin_post_compile" -file=blink "-path=$sketch" "-tools=$bin" -reboot \
  >"$work/utility.out" 2>"$work/utility.err"
status=$?
show_utility_run zobrin_post_compile/zobrin_reboot $status
[ -n "$(our_loaders)" ] || fail "the loader window is not running"

check_board "$sketch/blink.hex"

section "screenshot"
# Right away, while the window still shows the result of the reboot; cut to the loader's window.
# xwininfo's line: 0x200007 "Zobrin": ("zobrin" "Zobrin")  180x195+100+100  +100+100 (size, then
# absolute position).
geometry=$(xwininfo -root -tree 2>/dev/null | awk '$2 == "\"Zobrin\":" { split($(NF-1), g, "+"); print g[1] $NF; exit }')
crop=(-trim)
[ -n "$geometry" ] && crop=(-crop "$geometry")
if import -window root "$work/full.png" 2>"$work/import.err" &&
  convert "$work/full.png" "${crop[@]}" +repage "$shot" 2>>"$work/import.err"; then
  echo "   $shot"
else
  fail "no screenshot: $(cat "$work/import.err")"
fi

echo
echo "demo: OK: the board was rebooted through its serial port, programmed with blink.hex (flash verified) and runs it; screenshot $shot"
