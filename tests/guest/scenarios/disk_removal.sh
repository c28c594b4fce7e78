# The USB disk of a running product 0x0484 board, removed by the host as the system does it: a
# SCSI eject empties the drive (the board is told; one that refuses gets its medium back and
# keeps its disk), and udisks2's power-off takes the device off its port (the board is told).
source "$ZOBRIN_SOURCE_DIR/tests/guest/scenario_lib.sh"
fw=$ZOBRIN_FIXTURES_DIR/firmware
start_udisks
start_host 1
sim add d 0x21 --state running --interface hid --product 0x0484 --program "$fw/arm/mk20dx256.hex" ||
  fail "add"
sim set d eject_refused=1 || fail "set"
disk=$(node_of block d) || fail "no disk of board d"
hid=$(hidraw_of d)

eject "$disk" || fail "eject $disk"
wait_event d " ignored disk removal refused" || fail "d was not asked for its disk: $(sim events d)"
[ "$(sim show d | sed -n 's/^disk=//p')" = 1 ] || fail "d lost the disk it refused to give up"
eject "$disk" || fail "eject $disk again"
wait_event d " eject USB disk removed$" || fail "d was not told its disk left: $(sim events d)"
[ "$(sim show d | sed -n 's/^disk=//p')" = 0 ] || fail "d still shows its disk"
[ -e "$hid" ] || fail "the HID interface left with the disk's medium"

# Anew, and off its port.
sim set d state=unplugged state=running || fail "replug"
disk=$(node_of block d) || fail "no disk of board d after its replug"
since=$(last_event d)
udisksctl power-off -b "$disk" || fail "udisksctl power-off -b $disk"
wait_event d " eject USB disk removed$" || fail "d was not told of its power-off: $(sim events d)"
sim events d --since "$since" | grep -q " eject " || fail "the power-off was not told as a removal"
stop_host
