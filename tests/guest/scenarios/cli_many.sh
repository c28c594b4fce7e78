# zobrin_cli on a real kernel with many boards: eight in their bootloader programmed at once
# (--all), a production line (--count 2 --wait) fed boards as they are plugged in, and running
# boards asked to reboot first (--reboot-first --all, through their serial port and their HID
# interface), two running boards of one product told apart, and one that ignores the request
# named; a board chosen by its USB serial number into its bootloader and back to its program.
# The device side's flash says what was programmed.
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
# The second once the first is done: the line may take c1 before its node is looked for here.
sim wait c1 reboot --since 0 --timeout 60 >/dev/null || fail "--count 2 did not program c1: $(cat /job/count.out)"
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
for b in r1 r2; do sim remove "$b" >/dev/null; done

# Two running boards of one product each have an ID of their own, which --list shows; one that
# ignores the request to reboot is named, counted and fails the run.
sim add s1 0x21 --state running --interface serial --program "$fixtures/firmware/arm/mk20dx128.hex" >/dev/null
sim add s2 0x21 --state running --interface serial --program "$fixtures/firmware/arm/mk20dx128.hex" >/dev/null
tty_of s1 >/dev/null
tty_of s2 >/dev/null
udevadm settle --timeout 30
"$cli" --list >/job/list.out 2>&1 || fail "--list: $(cat /job/list.out)"
cat /job/list.out
ids=$(awk '/running/ { print $1 }' /job/list.out | sort -u | wc -l)
[ "$ids" = 2 ] || fail "two running boards do not have two IDs: $(cat /job/list.out)"
for b in s1 s2; do
  grep -q "^$(usb_id_of "$b") .*running" /job/list.out || fail "$b is not listed by its place $(usb_id_of "$b")"
done
sim set s2 ignore_reboot=1 >/dev/null
status=0
"$cli" --reboot-first --all --wait=30 "$hex" >/job/ignored.out 2>&1 || status=$?
cat /job/ignored.out
[ "$status" = 1 ] || fail "a board that never came back gave status $status"
grep -q "$(usb_id_of s2).*did not answer" /job/ignored.out || fail "s2 is not named as not answering"
grep -q "1 did not answer" /job/ignored.out || fail "the summary does not count s2"
sim verify s1 "$hex" >/dev/null || fail "s1 was not programmed beside the board that did not answer"
for b in s1 s2; do sim remove "$b" >/dev/null; done

# The USB serial number as the kernel tells it: listed, running and in the bootloader alike, and
# a board chosen by it to go into its bootloader and to run its program again.
sim add t1 0x21 --serial ZT-0042 --state running --interface hid --program "$fixtures/firmware/arm/mk20dx128.hex" >/dev/null
hidraw_of ZT-0042 >/dev/null
udevadm settle --timeout 30
place=$(usb_id_of ZT-0042)
"$cli" --list >/job/serial.out 2>&1 || fail "--list: $(cat /job/serial.out)"
grep -q "^$place  *ZT-0042  *- (HID, 16c0:0482) .*running" /job/serial.out ||
  fail "the running board's serial number is not listed: $(cat /job/serial.out)"
"$cli" --to-bootloader --board ZT-0042 >/job/to_bootloader.out 2>&1 ||
  fail "--to-bootloader --board ZT-0042: status $?: $(cat /job/to_bootloader.out)"
grep -q "^$place: ok, Zobrin 3.2 (MK20DX256), bootloader 1.05, in its bootloader" /job/to_bootloader.out ||
  fail "--to-bootloader did not tell the board in its bootloader: $(cat /job/to_bootloader.out)"
sim events t1 | grep -q "request hid" || fail "t1 got no HID request: $(sim events t1)"
"$cli" --list >/job/serial.out 2>&1 || fail "--list: $(cat /job/serial.out)"
grep -q "^$place  *ZT-0042  *Zobrin 3.2 (MK20DX256) .*bootloader" /job/serial.out ||
  fail "the bootloader's serial number is not listed: $(cat /job/serial.out)"
"$cli" --restart --board ZT-0042 >/job/restart.out 2>&1 || fail "--restart: status $?: $(cat /job/restart.out)"
sim wait t1 running --timeout 30 >/dev/null || fail "t1 does not run its program after --restart"
sim verify t1 "$fixtures/firmware/arm/mk20dx128.hex" >/dev/null || fail "--restart wrote to t1's flash"
echo PASS
