# The reboot requests over the real devices: zobrin_cli --reboot-first asks a running board to
# go to its bootloader through its serial port (134 baud, through termios and the ACM driver)
# and through its HID interface (the feature report), then programs it; the boards saw the
# request, went to their bootloaders and took the program. Before that, a port held by another
# program and a board that refuses the feature report fail the request, and the program says so.
# Last, zobrin_reboot -s sends its request over each.
source "$ZOBRIN_SOURCE_DIR/tests/guest/scenario_lib.sh"
fw=$ZOBRIN_FIXTURES_DIR/firmware
start_host 2
sim add ser 0x21 --state running --interface serial --program "$fw/arm/mk20dx256.hex" || fail "add ser"
sim add hid 0x1B --state unplugged --interface hid --program "$fw/avr/atmega32u4.hex" ||
  fail "add hid"
# A port another program holds (the host holds it while serial_busy is set): the request cannot
# be sent, and says so.
sim set ser state=running serial_busy=1 || fail "set ser"
tty=$(tty_of ser)
until ls -l "/proc/$sim_pid/fd" | grep -q " $tty$"; do
  [ "$SECONDS" -lt 30 ] || fail "the host does not hold $tty"
  sleep 0.1
done
out=$("$ZOBRIN_BIN_DIR/zobrin_cli" --reboot-first --wait=1 "$fw/arm/mk20dx256.hex" 2>&1) &&
  fail "zobrin_cli programmed a board whose port is held"
echo "$out" | grep -q "Found serial '$tty', but unable to open for reboot request" ||
  fail "no word of the held port in: $out"
sim events ser | grep -q " request " && fail "ser got a request through a held port"
sim set ser serial_busy=0 state=unplugged || fail "set ser"
# A board that refuses the feature report: the system's request fails, and the program says so.
sim set hid state=running feature_refused=1 || fail "set hid"
hidraw_of hid >/dev/null
out=$("$ZOBRIN_BIN_DIR/zobrin_cli" --reboot-first --wait=1 "$fw/avr/atmega32u4.hex" 2>&1) &&
  fail "zobrin_cli programmed a board that refused its reboot request"
echo "$out" | grep -q "error sending reboot command" || fail "no word of the refusal in: $out"
sim events hid | grep -q " ignored feature report refused: feature_refused$" ||
  fail "hid did not refuse a feature report: $(sim events hid)"
sim set hid feature_refused=0 state=unplugged || fail "set hid"

# Plugged in one at a time: --reboot-first asks whichever board runs.
for b in "ser arm/mk20dx256 tty" "hid avr/atmega32u4 hidraw"; do
  set -- $b
  sim set "$1" state=running
  node_of "$3" "$1" >/dev/null || fail "no $3 device of $1"
  "$ZOBRIN_BIN_DIR/zobrin_cli" --list
  "$ZOBRIN_BIN_DIR/zobrin_cli" --reboot-first --wait=30 "$fw/$2.hex" ||
    fail "zobrin_cli --reboot-first for $1: $(sim events "$1" | tail -8)"
  sim wait "$1" running --timeout 20 || fail "$1 does not run after its programming"
  sim set "$1" state=unplugged
done
events=$(sim events ser)
echo "$events"
echo "$events" | grep -q " request serial 134$" || fail "ser saw no request at 134 baud"
echo "$events" | sed -n '/ request serial 134$/,$p' | grep -q " state bootloader$" ||
  fail "ser did not go to its bootloader after the request"
echo "$events" | grep -q " programmed " || fail "ser was not programmed"
events=$(sim events hid)
echo "$events"
echo "$events" | grep -q " request hid$" || fail "hid saw no feature report request"
echo "$events" | sed -n '/ request hid$/,$p' | grep -q " state bootloader$" ||
  fail "hid did not go to its bootloader after the request"
# The reboot utility's own request (-s: without a loader), over each in turn.
for b in "ser tty serial 134" "hid hidraw hid"; do
  set -- $b
  since=$(last_event "$1")
  sim set "$1" state=running
  node_of "$2" "$1" >/dev/null || fail "no $2 device of $1"
  "$ZOBRIN_BIN_DIR/zobrin_reboot" -s || fail "zobrin_reboot -s for $1"
  sim wait "$1" bootloader --timeout 20 || fail "$1 did not go to its bootloader"
  sim events "$1" --since "$since" | grep -q " request ${*:3}$" ||
    fail "$1 saw no request ${*:3}: $(sim events "$1" --since "$since")"
  sim set "$1" state=unplugged
done
sim verify ser "$fw/arm/mk20dx256.hex" || fail "ser's flash"
sim verify hid "$fw/avr/atmega32u4.hex" || fail "hid's flash"
stop_host
