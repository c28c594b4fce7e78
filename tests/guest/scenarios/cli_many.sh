# zobrin_cli on a real kernel with many boards: eight in their bootloader programmed at once
# (--all), a production line (--count 2 --wait) fed boards as they are plugged in, and running
# boards asked to reboot first (--reboot-first --all, through their serial port and their HID
# interface). The device side's flash says what was programmed.
source "$ZOBRIN_SOURCE_DIR/tests/guest/scenario_lib.sh"
fixtures=$ZOBRIN_FIXTURES_DIR
cli=$ZOBRIN_BIN_DIR/zobrin_cli
hex=$fixtures/firmware/arm/mk20dx256.hex
/lib/systemd/systemd-udevd --daemon >/dev/null 2>&1
start_host 12

boards=()
for i in 1 2 3 4 5 6 7 8; do
  sim add "a$i" 0x21 >/dev/null || fail "could not add a$i"
  boards+=("a$i")
done
for b in "${boards[@]}"; do hidraw_of "$b" >/dev/null; done
"$cli" --all "$hex" >/job/all.out 2>&1 || fail "--all on 8 boards: status $?: $(cat /job/all.out)"
for b in "${boards[@]}"; do
  sim verify "$b" "$hex" >/dev/null || fail "$b's flash does not hold the file after --all"
  sim wait "$b" running --timeout 30 >/dev/null || fail "$b was not rebooted after --all"
done
for b in "${boards[@]}"; do sim remove "$b" >/dev/null; done

# A production line: the boards come after the program has started waiting.
"$cli" --count 2 --wait=120 "$hex" >/job/count.out 2>&1 &
line=$!
sleep 1
sim add c1 0x21 >/dev/null
hidraw_of c1 >/dev/null
sim add c2 0x21 >/dev/null
wait "$line" || fail "--count 2 --wait: status $?: $(cat /job/count.out)"
for b in c1 c2; do sim verify "$b" "$hex" >/dev/null || fail "$b's flash does not hold the file after --count"; done
sim remove c1 >/dev/null
sim remove c2 >/dev/null

# Running boards, one on its serial port, one on its HID interface, rebooted first.
sim add r1 0x21 --state running --interface serial --program "$fixtures/firmware/arm/mk20dx128.hex" >/dev/null
sim add r2 0x21 --state running --interface hid --program "$fixtures/firmware/arm/mk20dx128.hex" >/dev/null
tty_of r1 >/dev/null
hidraw_of r2 >/dev/null
udevadm settle --timeout 30
"$cli" --reboot-first --all --wait=60 "$hex" >/job/reboot.out 2>&1 || fail "--reboot-first --all: status $?: $(cat /job/reboot.out)"
sim events r1 | grep -q "request serial 134" || fail "r1 got no serial request: $(sim events r1)"
sim events r2 | grep -q "request hid" || fail "r2 got no HID request: $(sim events r2)"
for b in r1 r2; do sim verify "$b" "$hex" >/dev/null || fail "$b's flash does not hold the file after --reboot-first"; done
echo PASS
