# A board that goes away in the middle of its programming (its flash's second block unplugs it:
# the fixture's EEPROM data goes first, through the EEPROM writer): the next write fails, the
# program says the board is gone and exits with failure, and the board left the bus.
source "$ZOBRIN_SOURCE_DIR/tests/guest/scenario_lib.sh"
start_host 1
sim add b1 0x19 || fail "add"
# One controller, one board: another is refused, and says why.
err=$(sim add b2 0x19 2>&1) && fail "a second board was added on one controller"
echo "$err" | grep -q "no USB device controller left" || fail "the refusal says: $err"
sim set b1 unplug_at_block=2 || fail "set"
hidraw_of b1 >/dev/null
out=$("$ZOBRIN_BIN_DIR/zobrin_cli" "$ZOBRIN_FIXTURES_DIR/firmware/avr/at90usb162.hex" 2>&1)
rc=$?
echo "$out"
[ "$rc" -ne 0 ] || fail "zobrin_cli succeeded on a board that went away"
# The failed write's own words say the device is gone; "the board is gone" is added once the
# system has also dropped the node, which on a busy machine may come a moment later.
echo "$out" | grep -Eq "the board is gone \(unplugged\?\)|failed: No such device" ||
  fail "no word of the board being gone in: $out"
events=$(sim events b1)
echo "$events"
echo "$events" | grep -q "failed unplugged at block 2" || fail "the board was not unplugged at block 2"
[ "$(sim show b1 | sed -n 's/^state=//p')" = unplugged ] || fail "b1 is not unplugged"
echo "$events" | sed -n '/failed unplugged at block 2/,$p' | grep -q "^[0-9]* [0-9]* block " &&
  fail "b1 stored blocks after it was unplugged"
usb_dir_of b1 >/dev/null && fail "b1 is still on the bus"
stop_host
