#!/usr/bin/env bash
# Debian's Arduino IDE 1.8 from its command line, with the integration installed by
# zobrin_arduino into the sketchbook's copy of the AVR platform: Verify, and after an edit
# Upload, each leave the simulated Zobrin 2.0 running the sketch with its EEPROM data. A Verify
# that the IDE fails as too big leaves the board and the loader alone, and says why.
source "$(dirname "$0")/arduino_lib.sh"

# The IDE's Java takes its home from the password file unless told.
export JAVA_TOOL_OPTIONS="-Duser.home=$HOME"
copy_platform "$HOME/Arduino/hardware"
# The places a user's IDE looks in, with Debian's system folder kept out of the test's reach.
ZOBRIN_ARDUINO_SYSTEM=$root/no-system "$source_dir/packaging/arduino/zobrin_arduino" --tools "$tools" \
  >"$root/install.out" || fail "install: $(cat "$root/install.out")"
grep -q "^$HOME/Arduino/hardware/arduino/avr " "$root/install.out" || fail "sketchbook platform not found: $(cat "$root/install.out")"

start_board "$ZOBRIN_FIXTURES_DIR/firmware/avr/at90usb162.hex"

ide() {  # --verify|--upload, extra arguments...
  local what=$1
  shift
  arduino "$what" --board arduino:avr:zobrin20 --pref "build.path=$build" "$@" -v "$sketch" \
    >"$root/ide.out" 2>&1 || { cat "$root/ide.out" >&2; fail "arduino $what"; }
  grep -q zobrin_arduino_hook "$root/ide.out" || fail "arduino $what: the hook did not run"
}

# Too big, without -v: the hook's line is on standard error, which the IDE always shows.
big="$HOME/Arduino/TooBig/TooBig.ino"
write_big_sketch "$big"
since=$(last_event)
log=$(utility_log_text)
built=0
arduino --verify --board arduino:avr:zobrin20 --pref "build.path=$root/big build" "$big" \
  >"$root/ide.out" 2>&1 || built=$?
[ "$built" != 0 ] || fail "the too big sketch was verified: $(cat "$root/ide.out")"
grep -q "^Sketch too big" "$root/ide.out" || fail "no size message from the IDE: $(cat "$root/ide.out")"
expect_untouched "too big" "$since" "$log"
grep -q "$hook_refused" "$root/ide.out" || fail "the hook did not say it refused: $(cat "$root/ide.out")"
[ -z "$(loaders)" ] || fail "a loader was started for a build that failed"

# The IDE takes no spaces in sketch names, but in the folders above them.
sketch="$HOME/Arduino/my sketches/EepromBlink/EepromBlink.ino"
build="$root/ide build"
mkdir -p "$build"
write_sketch "$sketch" 5
since=$(last_event)
ide --verify
expect_programmed "$since" "$build/EepromBlink.ino"

write_sketch "$sketch" 8
since=$(last_event)
ide --upload --port "$root/no-port"
grep -qF "zobrin_post_compile -file=EepromBlink.ino -path=$build " "$root/ide.out" || fail "Upload did not hand over: $(cat "$root/ide.out")"
expect_programmed "$since" "$build/EepromBlink.ino"
echo "PASS"
