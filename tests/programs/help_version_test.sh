#!/usr/bin/env bash
# Every program answers --help and --version, wherever they stand on the command line, and does
# nothing else: no window without a display, no loader contacted or started, no board rebooted,
# no board programmed, no Arduino platform changed.
#   help_version_test.sh BIN_DIR VERSION PROGRAM...
# A PROGRAM is a name in BIN_DIR, or the path of one kept elsewhere (the Arduino commands).
set -euo pipefail
bin=$1 version=$2
shift 2
work=$(mktemp -d)
host_pid=
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A virtual board host with a running board: a reboot request would show in its events.
export ZOBRIN_SIM=$work/sim.sock
"$bin/zobrin_sim" serve 2>/dev/null &
host_pid=$!
"$bin/zobrin_sim" ping
"$bin/zobrin_sim" add r 0x21 --state running --program "$ZOBRIN_FIXTURES_DIR/demo/blink_zobrin32.hex"
"$bin/zobrin_sim" wait r running --timeout 5
"$bin/zobrin_sim" add b 0x21
before=$("$bin/zobrin_sim" events r | wc -l)
before_b=$("$bin/zobrin_sim" events b | wc -l)
# An Arduino platform with the ATmega32U4 core, which an install would add to.
platform=$work/hardware/vendor/avr
mkdir -p "$platform/cores/arduino" "$platform/variants/leonardo"
echo "name=A platform" >"$platform/platform.txt"
: >"$platform/boards.txt"
: >"$platform/variants/leonardo/pins_arduino.h"

# The arguments a program would otherwise act on, so that doing something shows.
args_of() {
  case $1 in
    zobrin_post_compile) echo "-file=blink -path=$work -tools=$bin -reboot" ;;
    zobrin_reboot) echo "-v" ;;
    zobrin_cli) echo "--all $ZOBRIN_FIXTURES_DIR/demo/blink_zobrin32.hex" ;;
    zobrin_arduino) echo "--tools $bin --hardware $work/hardware" ;;
    # Before its size command, where the build puts it: the build's own arguments.
    zobrin_arduino_hook) echo "$work blink $bin -max=100000" ;;
    *) echo "" ;;
  esac
}
for path in "$@"; do
  case $path in */*) ;; *) path=$bin/$path ;; esac
  prog=$(basename "$path")
  for opt in --help --version; do
    for where in first last; do
      # shellcheck disable=SC2046
      if [ $where = first ]; then set -- "$opt" $(args_of "$prog"); else set -- $(args_of "$prog") "$opt"; fi
      status=0
      env -u DISPLAY -u WAYLAND_DISPLAY "$path" "$@" >"$work/out" 2>"$work/err" || status=$?
      [ $status = 0 ] || fail "$prog $*: exit status $status, said: $(cat "$work/out" "$work/err")"
      [ ! -s "$work/err" ] || fail "$prog $*: wrote to standard error: $(cat "$work/err")"
      if [ $opt = --version ]; then
        [ "$(cat "$work/out")" = "$prog $version" ] || fail "$prog $*: version line '$(cat "$work/out")'"
      else
        head -1 "$work/out" | grep -qi "^usage: $prog" || fail "$prog $*: help starts '$(head -1 "$work/out")'"
        grep -q -- "--version" "$work/out" || fail "$prog $*: help does not name --version"
      fi
    done
  done
done
[ "$("$bin/zobrin_sim" events r | wc -l)" = "$before" ] || fail "a board got a request: $("$bin/zobrin_sim" events r)"
[ "$("$bin/zobrin_sim" events b | wc -l)" = "$before_b" ] || fail "a board was opened: $("$bin/zobrin_sim" events b)"
[ -z "$(find "$work/hardware" -name '*.local.txt')" ] || fail "an Arduino platform was changed"
[ ! -e "$TMPDIR/zobrin_reboot_log.txt" ] || fail "a utility ran: $(cat "$TMPDIR/zobrin_reboot_log.txt")"
for p in /proc/[0-9]*; do
  # A loader started from here would carry this run's TMPDIR.
  if [ "$(readlink "$p/exe" 2>/dev/null)" = "$bin/zobrin" ] && tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qx "TMPDIR=$TMPDIR"; then
    fail "a loader was started (pid ${p#/proc/})"
  fi
done

# The post-compile utility's usage stays as it is for any other command line.
status=0
"$bin/zobrin_post_compile" -path=x >"$work/out" || status=$?
[ $status = 1 ] || fail "usage exit status $status"
grep -qx "   zobrin_post_compile -file=<file> -path=<path> -tools=<toolspath>" "$work/out" || fail "usage: $(cat "$work/out")"
echo "help and version test passed"
