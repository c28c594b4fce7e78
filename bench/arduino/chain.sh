#!/usr/bin/env bash
# One real compile through the installed integration, then rounds of what every later compile
# ends with: the build's hook, timed until the simulated Zobrin 2.0 runs the program again.
#   hand-over:   hook start to the loader holding the file (post-compile hands over to reboot)
#   reboot:      reboot request to the loader's first block (board seen in its bootloader)
#   programming: first block to the board running again (EEPROM writer, blocks, reboot)
# The virtual board spends no time of its own here, so what remains is the chain's own work. The
# loader sees the board on its arrival event; the device watch's 250 ms tick, 125 ms on average
# before a board that arrived is seen, is the figure a loader finding boards by the tick alone
# would add, and the peer the reboot figure is set beside.
source "$(dirname "$0")/../../tests/arduino/arduino_lib.sh"
rounds=${ZOBRIN_BENCH_ROUNDS:-7}

hw=$root/hardware
copy_platform "$hw"
"$source_dir/packaging/arduino/zobrin_arduino" --tools "$tools" --hardware "$hw" >/dev/null
start_board "$ZOBRIN_FIXTURES_DIR/firmware/avr/at90usb162.hex"
"$sim" set b1 erase_ms=0 block_ms=0 leave_ms=0 reenumerate_ms=0 reboot_ms=0 eeprom_ms=0 \
  eeprom_byte_us=0 >/dev/null
sketch=$root/sketches/EepromBlink/EepromBlink.ino
write_sketch "$sketch" 5
build=$root/build
mkdir -p "$build"
since=$(last_event)
arduino-builder -compile -hardware "$hw" -hardware /usr/share/arduino-builder -tools /usr/share/arduino-builder \
  -fqbn arduino:avr:zobrin20 -build-path "$build" "$sketch" >"$root/compile.out" 2>&1 || fail "compile"
expect_programmed "$since" "$build/EepromBlink.ino"

log=$TMPDIR/zobrin_reboot_log.txt
ms_of_day() { awk -F'[:.]' '{ printf "%d\n", (($1 * 60 + $2) * 60 + $3) * 1000 + substr($4, 1, 3) }'; }
results=$root/results
: >"$results"
for round in $(seq 1 "$rounds"); do
  sleep 1.2  # past the loader's guard against a board that returns too soon
  : >"$log"
  since=$(last_event)
  start=$(date +%H:%M:%S.%N | ms_of_day)
  # The hand-over alone: the build's size check passed above, so the hook is given no limits.
  "$source_dir/packaging/arduino/zobrin_arduino_hook" "$build" EepromBlink.ino "$tools" -- true >/dev/null
  expect_programmed "$since" "$build/EepromBlink.ino"
  handed=$(grep -m1 'post_compile: Running zobrin_reboot' "$log" | cut -d' ' -f1 | ms_of_day)
  requested=$(grep -m1 'reboot: do_reset' "$log" | cut -d' ' -f1 | ms_of_day)
  # Board events carry the board's own milliseconds: anchored at the request, which both see.
  "$sim" events b1 --since "$since" >"$root/events"
  awk -v start="$start" -v handed="$handed" -v requested="$requested" '
    $3 == "request" && !req { req = $2 }
    $3 == "block" && !blk { blk = $2 }
    $3 == "state" && $4 == "running" { run = $2 }
    END { printf "%d %d %d %d\n", handed - start, blk - req, run - blk, requested - handed }' \
    "$root/events" >>"$results"
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
hand=$(cut -d' ' -f1 "$results" | median)
reboot=$(cut -d' ' -f2 "$results" | median)
prog=$(cut -d' ' -f3 "$results" | median)
setup=$(cut -d' ' -f4 "$results" | median)
total=$((hand + setup + reboot + prog))
own=$((hand + setup + prog))
echo "arduino chain, end of compile to board running (Zobrin 2.0 with EEPROM data, median of $rounds):"
echo "  hand-over $hand ms, reboot utility to its request $setup ms, reboot (request to board seen) $reboot ms,"
echo "  programming and return $prog ms; total $total ms"
awk -v own="$own" -v reboot="$reboot" 'BEGIN {
  printf "  board seen on its arrival event: %d ms, against 125 ms on average (250 at most) by the\n", reboot
  printf "  watch tick alone: ratio %.2f; hand-over, request and programming together %d ms\n", reboot / 125, own }'
