#!/usr/bin/env bash
# Debian's arduino-builder through the installed integration: each compile of a sketch with
# EEPROM data for the Zobrin 2.0 starts the loader (when none runs), reboots the simulated board
# out of its old program, and the loader programs flash and EEPROM; an edit and a compile
# upload again; a sketch and a build folder whose paths hold spaces work the same. A build that
# fails the IDE's size check (too big a program, too much RAM, or one byte over) hands nothing
# over: the hook says so, and neither the loader nor the board hears of it.
source "$(dirname "$0")/arduino_lib.sh"

hw=$root/hardware
copy_platform "$hw"
"$source_dir/packaging/arduino/zobrin_arduino" --tools "$tools" --hardware "$hw" >"$root/install.out" ||
  fail "install: $(cat "$root/install.out")"

start_board "$ZOBRIN_FIXTURES_DIR/firmware/avr/at90usb162.hex"

# The loader refuses a board that comes back to its bootloader within a second of the reboot it
# gave it (its notice asks for 2 s), so back-to-back builds wait as a person would: 2 s after
# the last hand-over had its answer, which comes after the loader's reboot.
handed_over_at=0
pause_after_handover() {
  local wait
  wait=$(awk -v since="$handed_over_at" -v now="$(date +%s.%N)" 'BEGIN { w = since + 2 - now; print (w > 0 ? w : 0) }')
  sleep "$wait"
}
build() {  # sketch.ino build-dir [builder options...]; its exit status in $built
  local sketch=$1 dir=$2
  shift 2
  pause_after_handover
  built=0
  arduino-builder -compile -hardware "$hw" -hardware /usr/share/arduino-builder \
    -tools /usr/share/arduino-builder -fqbn arduino:avr:zobrin20 -verbose "$@" -build-path "$dir" "$sketch" \
    >"$root/compile.out" 2>"$root/compile.err" || built=$?
  output=$(cat "$root/compile.out" "$root/compile.err")
  grep -q zobrin_arduino_hook <<<"$output" || fail "the hook did not run: $output"
  grep -q "$hook_refused" "$root/compile.err" || handed_over_at=$(date +%s.%N)
}
compile() {  # sketch.ino build-dir [builder options...]
  build "$@"
  [ "$built" = 0 ] || { echo "$output" >&2; fail "compile of $1"; }
}

# The build fails with the IDE's MESSAGE, the hook's refusal is on standard error, and nothing
# reached the loader or the board.
refused() {  # message sketch.ino build-dir [builder options...]
  local message=$1 since log
  shift
  since=$(last_event)
  log=$(utility_log_text)
  build "$@"
  [ "$built" != 0 ] || fail "$1: the build did not fail: $output"
  grep -qF "$message" <<<"$output" || fail "$1: no '$message': $output"
  expect_untouched "$1" "$since" "$log"
  grep -q "$hook_refused" "$root/compile.err" || fail "$1: the hook did not say it refused: $output"
}
too_big="Sketch too big; see"
no_ram="Not enough memory; see"

# Too big for the board's 32256 bytes, not for the linker's 32 KiB: the first build of all, so
# no loader runs yet and none may be started.
big=$root/sketches/TooBig/TooBig.ino
write_big_sketch "$big"
mkdir -p "$root/build-big"
refused "$too_big" "$big" "$root/build-big"
[ -z "$(loaders)" ] || fail "a loader was started for a build that failed"

# First compile: no loader runs yet, the hook starts it.
sketch=$root/sketches/EepromBlink/EepromBlink.ino
write_sketch "$sketch" 5
mkdir -p "$root/build1"
since=$(last_event)
compile "$sketch" "$root/build1"
expect_programmed "$since" "$root/build1/EepromBlink.ino"

# The IDE's own sums, one byte either side of the limits: flash is text plus data, RAM is data
# plus bss.
flash=$(sed -n 's/^Sketch uses \([0-9]*\) bytes.*/\1/p' "$root/compile.out")
ram=$(sed -n 's/^Global variables use \([0-9]*\) bytes.*/\1/p' "$root/compile.out")
[ -n "$flash" ] && [ -n "$ram" ] || fail "no sizes in: $(cat "$root/compile.out")"
refused "$too_big" "$sketch" "$root/build1" -prefs "upload.maximum_size=$((flash - 1))"
refused "$no_ram" "$sketch" "$root/build1" -prefs "upload.maximum_data_size=$((ram - 1))"
since=$(last_event)
compile "$sketch" "$root/build1" -prefs "upload.maximum_size=$flash" -prefs "upload.maximum_data_size=$ram"
expect_programmed "$since" "$root/build1/EepromBlink.ino"

# An edit and a compile: uploaded again, nobody clicks.
cp "$root/build1/EepromBlink.ino.hex" "$root/first.hex"
write_sketch "$sketch" 9
since=$(last_event)
compile "$sketch" "$root/build1"
cmp -s "$root/first.hex" "$root/build1/EepromBlink.ino.hex" && fail "the edit did not change the program"
expect_programmed "$since" "$root/build1/EepromBlink.ino"

# Spaces in the sketch's path and in the build folder.
sketch="$root/my sketches/Blink Two/Blink Two.ino"
write_sketch "$sketch" 7
mkdir -p "$root/build two"
since=$(last_event)
compile "$sketch" "$root/build two"
expect_programmed "$since" "$root/build two/Blink Two.ino"

# A compile whose board does not get the program says why on standard error (shown without
# verbose output too). What failed fails the build: a board of another model, a write that
# fails. No board answering the reboot request does not: the loader stays in automatic mode
# and programs the board once its button is pressed, as the line says; so a board that ignores
# the request, and no board at all, leave the build passing.
handed_over() {  # what, "passes" or "fails", the line expected on standard error
  build "$sketch" "$root/build two"
  case $2 in
    passes) [ "$built" = 0 ] || fail "$1: the build failed ($built): $output" ;;
    fails) [ "$built" != 0 ] || fail "$1: the build passed: $output" ;;
  esac
  grep -qF "$3" "$root/compile.err" || fail "$1: no '$3' on standard error: $output"
  "$sim" verify b1 "$root/build two/Blink Two.ino.hex" >/dev/null 2>&1 && fail "$1: the board holds the sketch"
  return 0
}
running_board() {  # model, old program, settings...
  "$sim" remove b1 >/dev/null
  "$sim" add b1 "$1" --state running --interface serial --program "$2" >/dev/null
  shift 2
  [ $# -eq 0 ] || "$sim" set b1 "$@" >/dev/null
}
running_board 0x21 "$ZOBRIN_FIXTURES_DIR/firmware/arm/mk20dx256.hex"
handed_over "a Zobrin 3.2" fails 'Zobrin: the board was NOT programmed: File Compatibility Error: "Blink Two.ino.hex" is compiled for Zobrin 2.0'
running_board 0x1B "$ZOBRIN_FIXTURES_DIR/firmware/avr/at90usb162.hex" fail_writes=1
handed_over "a failed write" fails 'Zobrin: programming the board FAILED: writing the '
running_board 0x1B "$ZOBRIN_FIXTURES_DIR/firmware/avr/at90usb162.hex" serial_busy=1
unanswered='Zobrin: the board was NOT programmed: it did not answer the request to reboot'
handed_over "an unanswered request" passes "$unanswered"
"$sim" remove b1 >/dev/null
build "$sketch" "$root/build two"
[ "$built" = 0 ] || fail "no board attached: the build failed ($built): $output"
grep -qF "$unanswered" "$root/compile.err" || fail "no board attached: no '$unanswered' on standard error: $output"
grep -qF "Please press the PROGRAM MODE BUTTON" <<<"$output" || fail "no board attached: no word of the button: $output"
echo "PASS"
