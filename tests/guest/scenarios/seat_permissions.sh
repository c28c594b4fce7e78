# Who may open a board, with systemd, udevd and logind as on a desktop, and the programs and the
# udev rule installed by make install (not the build tree's): a user at the machine's seat
# programs a board (uaccess); without the rule the same user is told which board it is, that
# permission is missing and what mends it.
# guest: systemd memory=1536
source "$ZOBRIN_SOURCE_DIR/tests/guest/scenario_lib.sh"
fixtures=$ZOBRIN_FIXTURES_DIR
rule=/etc/udev/rules.d/60-zobrin.rules

(cd "$ZOBRIN_SOURCE_DIR" && PREFIX=/usr/local ./scripts/install.sh install "$ZOBRIN_BIN_DIR/..") >/job/install.log 2>&1 ||
  fail "make install's script failed: $(cat /job/install.log)"
[ -f "$rule" ] || fail "no udev rule installed at $rule"
useradd -m seatuser
cp "$fixtures/firmware/arm/mk20dx256.hex" /tmp/board.hex
chmod 644 /tmp/board.hex

# Runs a command as seatuser in a session on the seat's first console, which is in front; its
# output in /tmp/seat.out (and /job/seat.log), its status printed.
at_seat() {
  systemd-run --wait --quiet -p PAMName=login -p TTYPath=/dev/tty1 -p StandardInput=tty \
    -p User=seatuser -p StandardOutput=null \
    bash -c "$1 >/tmp/seat.out 2>&1; echo \$? >/tmp/seat.rc"
  { echo "\$ $1"; cat /tmp/seat.out; } >>/job/seat.log
  cat /tmp/seat.out
  cat /tmp/seat.rc
}

start_host 2
sim add b1 0x21 >/dev/null || fail "could not add b1"
node=$(hidraw_of b1)
udevadm settle --timeout 30
getfacl -p "$node" 2>/dev/null | grep -q '^user:[^:]' && fail "$node has a user's ACL before anyone is at the seat"
rc=$(at_seat "/usr/local/bin/zobrin_cli /tmp/board.hex" | tail -n1)
[ "$rc" = 0 ] || fail "the user at the seat could not program b1 (status $rc): $(cat /tmp/seat.out)"
sim verify b1 /tmp/board.hex >/dev/null || fail "b1's flash does not hold the file"

# Without the rule, a board plugged in now is root's alone.
rm "$rule"
udevadm control --reload
sim add b2 0x21 >/dev/null || fail "could not add b2"
node=$(hidraw_of b2)
udevadm settle --timeout 30
rc=$(at_seat "/usr/local/bin/zobrin_cli --board $(usb_id_of b2) /tmp/board.hex" | tail -n1)
[ "$rc" != 0 ] || fail "programming a board the user may not open succeeded"
out=$(cat /tmp/seat.out)
grep -qi "permission" <<<"$out" || fail "no word of the missing permission: $out"
grep -q "$(usb_id_of b2)" <<<"$out" || fail "the board is not named: $out"
grep -q "udevadm\|60-zobrin.rules" <<<"$out" || fail "no word of what mends it: $out"
at_seat "/usr/local/bin/zobrin_cli --list" >/dev/null
out=$(cat /tmp/seat.out)
grep -qi "permission" <<<"$out" || fail "--list says nothing of the board it may not open: $out"
echo PASS
