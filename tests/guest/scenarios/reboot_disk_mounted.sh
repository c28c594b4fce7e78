# A product 0x0484 board, whose program shows a USB disk beside its HID interface, with that disk
# mounted through udisks2 as a desktop mounts it: the chain's reboot request unmounts and ejects
# the disk first, the HID interface stays for the feature report, and the board is programmed.
# guest: memory=1536
source "$ZOBRIN_SOURCE_DIR/tests/guest/scenario_lib.sh"
fixtures=$ZOBRIN_FIXTURES_DIR
start_udisks
start_host 1
sim add d 0x21 --state running --interface hid --product 0x0484 \
  --program "$fixtures/firmware/arm/mk20dx128.hex" >/dev/null || fail "could not add the board"
hidraw_of d >/dev/null
disk=$(node_of block d) || fail "no disk of board d"
mke2fs -q -F "$disk" >/dev/null 2>&1 || fail "mke2fs $disk"
udevadm settle --timeout 30
udisksctl mount -b "$disk" >/job/mount.out 2>&1 || fail "udisksctl mount: $(cat /job/mount.out)"
grep -q "^$disk " /proc/mounts || fail "$disk is not mounted"

start_xvfb
sketch=/tmp/sketch
blink_build "$sketch"
since=$(last_event d)
post_compile_reboot "$sketch"

events=$(sim events d --since "$since")
grep -q " eject USB disk removed" <<<"$events" || fail "the board's disk was not removed: $events"
grep -q "request hid" <<<"$events" || fail "the board got no HID reboot request: $events"
! grep -q "^$disk " /proc/mounts || fail "$disk is still mounted"
sim wait d running --timeout 60 >/dev/null || fail "the board did not come back running: $(sim events d | tail -n 5)"
sim verify d "$sketch/blink.hex" || fail "the board's flash does not hold blink.hex"
echo PASS
