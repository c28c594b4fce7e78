#!/usr/bin/env bash
# The chain of `make demo` on the Windows builds, under wine, against the virtual board host over
# its loopback TCP endpoint: a Zobrin 3.2 runs an old program; zobrin_post_compile.exe -reboot
# (from a tools folder with spaces in its path, as under Program Files) starts zobrin.exe and
# hands over to zobrin_reboot.exe, which reboots the board through its serial port; the loader
# programs it and reboots it into the new program. Checks the flash, saves a screenshot of the
# Windows window, and ends with one line: "demo-windows: OK ..." or "demo-windows: FAILED: ...".
#   scripts/demo-windows.sh [LINUX_BUILD_DIR] [WINDOWS_BUILD_DIR]
set -uo pipefail

if [ "${1:-}" != "--inside" ]; then
  cd "$(dirname "$0")/.."
  src=$PWD
  linux=$(realpath "${1:-build}")
  out=${2:-build-mingw}
  # shellcheck source=lib/windows_build.sh
  . scripts/lib/windows_build.sh
  quiet_windows_build demo-windows "$out" || exit 1
  out=$(realpath "$out")
  cmake --build "$out" --target zobrin_window_probe >/dev/null ||
    { echo "demo-windows: FAILED: the window probe did not build"; exit 1; }
  [ -x "$linux/bin/zobrin_sim" ] || { echo "demo-windows: FAILED: no $linux/bin/zobrin_sim (run 'make demo-windows')"; exit 1; }
  ZOBRIN_ISOLATED= "$src/tests/support/run_isolated.sh" --x -- "$src/scripts/demo-windows.sh" --inside "$src" "$linux" "$out"
  exit $?
fi

# --- inside: own HOME, TMPDIR, network namespace and display --------------------------------
src=$2 linux=$3 out=$4
sim=$linux/bin/zobrin_sim
fixtures=$src/tests/fixtures
shot=$out/demo-windows.png
work=$TMPDIR/demo
tools="$work/Program Files/Zobrin"
sketch="$work/sketch build"
mkdir -p "$tools" "$sketch"
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all
export ZOBRIN_SIM=tcp:127.0.0.1:40127
demo=demo-windows
board=demo
sim_pid=""
# shellcheck source=lib/demo_chain.sh
. "$src/scripts/lib/demo_chain.sh"

probe() { wine "$out/bin/zobrin_window_probe.exe" "$@" 2>/dev/null | tr -d '\r'; }
cleanup() {
  probe close >/dev/null 2>&1
  wineserver -k 2>/dev/null
  stop_board_host
}
trap cleanup EXIT

section "wine prefix"
wineboot -i >/dev/null 2>&1
# The private display has no window manager, and wine's X11 driver waits up to 2 s for one to
# confirm each window it hides that it left to one to manage: the loader hides its progress
# window as it starts, so its control port opened only after some 2.3 s, longer than the
# post-compile utility waits for it (20 tries 100 ms apart). Windows has no such wait, nor has
# wine under a window manager; without one, wine is told to manage its windows itself.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 ||
  fail "could not set up the wine prefix"
wineserver -w
echo "   $WINEPREFIX (windows managed by wine: the display has no window manager)"
# The Windows programs' temporary folder is the prefix's, not TMPDIR.
utility_log=$(winepath -u "$(wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')" 2>/dev/null)/zobrin_reboot_log.txt

section "virtual board host on $ZOBRIN_SIM"
start_board_host

section "the Windows programs, installed in a folder with spaces"
cp "$out/bin/zobrin.exe" "$out/bin/zobrin_post_compile.exe" "$out/bin/zobrin_reboot.exe" "$tools/"
win_tools=$(winepath -w "$tools" 2>/dev/null)
win_sketch=$(winepath -w "$sketch" 2>/dev/null)
echo "   $win_tools"
cp "$fixtures/demo/blink_zobrin32.hex" "$sketch/blink.hex"
cp "$fixtures/demo/blink_zobrin32.elf" "$sketch/blink.elf"

section "zobrin_post_compile.exe -file=blink -path=... -tools=... -reboot (then zobrin_reboot.exe)"
timeout 90 wine "$tools/zobrin_post_compile.exe" -file=blink "-path=$win_sketch" "-tools=$win_tools" -reboot \
  >"$work/utility.out" 2>"$work/utility.err"
status=$?
section "what the utilities printed"
show_utility_run zobrin_post_compile.exe $status

check_board "$sketch/blink.hex"

section "screenshot of the Windows window"
read -r left top right bottom < <(probe info | awk '/^window/ {print $2, $3, $4, $5}')
[ -n "${left:-}" ] || fail "no loader window to photograph"
if import -window root -crop "$((right - left))x$((bottom - top))+$left+$top" +repage "$shot" 2>"$work/import.err"; then
  echo "   $shot"
else
  fail "no screenshot: $(cat "$work/import.err")"
fi

echo
echo "demo-windows: OK: zobrin_reboot.exe rebooted the board through its serial port, zobrin.exe programmed it with blink.hex (flash verified) and it runs it; screenshot $shot"
