# The whole chain on a real kernel, as a user's build runs it: zobrin_post_compile -reboot
# starts the loader window (under Xvfb) and hands it the build; zobrin_reboot asks the running
# board over its real serial port (134 baud); the board arrives in its bootloader as a new USB
# device; the loader in automatic mode programs it and reboots it into the new program.
# guest: memory=1536
source "$ZOBRIN_SOURCE_DIR/tests/guest/scenario_lib.sh"
fixtures=$ZOBRIN_FIXTURES_DIR
bin=$ZOBRIN_BIN_DIR
/lib/systemd/systemd-udevd --daemon >/dev/null 2>&1
start_host 1
sim add b1 0x21 --state running --interface serial --program "$fixtures/firmware/arm/mk20dx128.hex" >/dev/null ||
  fail "could not add the board"
tty_of b1 >/dev/null
udevadm settle --timeout 30

start_xvfb

sketch=/tmp/sketch
blink_build "$sketch"
since=$(last_event b1)
post_compile_reboot "$sketch"

events=$(sim events b1 --since "$since")
grep -q "request serial 134" <<<"$events" || fail "the board never had its serial port set to 134 baud: $events"
sim wait b1 running --timeout 60 >/dev/null || fail "the board did not come back running: $(sim events b1 | tail -n 5)"
sim verify b1 "$sketch/blink.hex" || fail "the board's flash does not hold blink.hex"
import -window root /job/window.png 2>/dev/null || true
echo PASS
