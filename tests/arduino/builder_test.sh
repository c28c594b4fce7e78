#!/usr/bin/env bash
# Debian's arduino-builder through the installed integration: each compile of a sketch with
# EEPROM data for the Zobrin 2.0 starts the loader (when none runs), reboots the simulated board
# out of its old program, and the loader programs flash and EEPROM; an edit and a compile
# upload again; a sketch and a build folder whose paths hold spaces work the same.
source "$(dirname "$0")/arduino_lib.sh"

hw=$root/hardware
copy_platform "$hw"
"$source_dir/packaging/arduino/zobrin_arduino" --tools "$tools" --hardware "$hw" >"$root/install.out" ||
  fail "install: $(cat "$root/install.out")"

start_board "$ZOBRIN_FIXTURES_DIR/firmware/avr/at90usb162.hex"

compile() {  # sketch.ino build-dir
  arduino-builder -compile -hardware "$hw" -hardware /usr/share/arduino-builder \
    -tools /usr/share/arduino-builder -fqbn arduino:avr:zobrin20 -verbose -build-path "$2" "$1" \
    >"$root/compile.out" 2>&1 || { cat "$root/compile.out" >&2; fail "compile of $1"; }
  grep -q zobrin_arduino_hook "$root/compile.out" || fail "the hook did not run: $(cat "$root/compile.out")"
}

# First compile: no loader runs yet, the hook starts it.
sketch=$root/sketches/EepromBlink/EepromBlink.ino
write_sketch "$sketch" 5
mkdir -p "$root/build1"
since=$(last_event)
compile "$sketch" "$root/build1"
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
echo "PASS"
