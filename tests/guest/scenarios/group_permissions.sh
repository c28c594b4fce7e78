# Who may open a board away from the seat: with udevd and the udev rule installed by make
# install, but no login session (as an SSH login, a build runner or a production line's service
# account has none at the seat), the board's nodes belong to the plugdev group; a user in it
# reboots a running board through its serial port and programs it, and a user in neither the
# group nor at the seat is told that permission is missing, where the rule is and how to join
# the group.
source "$ZOBRIN_SOURCE_DIR/tests/guest/scenario_lib.sh"
cli=/usr/local/bin/zobrin_cli
rule=/etc/udev/rules.d/60-zobrin.rules

mkdir -p /run/udev
/lib/systemd/systemd-udevd --daemon >/dev/null 2>&1 || fail "systemd-udevd did not start"
(cd "$ZOBRIN_SOURCE_DIR" && PREFIX=/usr/local ./scripts/install.sh install "$ZOBRIN_BIN_DIR/..") >/job/install.log 2>&1 ||
  fail "make install's script failed: $(cat /job/install.log)"
[ -f "$rule" ] || fail "no udev rule installed at $rule"
useradd -m -G plugdev lineuser
useradd -m otheruser
cp "$ZOBRIN_FIXTURES_DIR/firmware/arm/mk20dx256.hex" /tmp/board.hex
chmod 644 /tmp/board.hex

# Runs a command as USER without a session (no PAM, no logind): its output in /tmp/as.out (and
# /job/as.log), its status printed.
as_user() {
  local user=$1 rc=0
  shift
  runuser -u "$user" -- env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="/home/$user" USER="$user" \
    TMPDIR="/home/$user" "$@" >/tmp/as.out 2>&1 || rc=$?
  { echo "$user\$ $*"; cat /tmp/as.out; echo "status $rc"; } >>/job/as.log
  echo "$rc"
}
# The node's group and mode, as ls shows them.
owner_of() { stat -c '%G %a' "$1"; }

start_host 2
sim add b1 0x21 --state running --interface serial --program "$ZOBRIN_FIXTURES_DIR/firmware/arm/mk20dx256.hex" >/dev/null ||
  fail "could not add b1"
tty=$(tty_of b1)
udevadm settle --timeout 30
[ "$(owner_of "$tty")" = "plugdev 660" ] || fail "$tty is $(owner_of "$tty"), not plugdev 660"
ls /run/systemd/sessions 2>/dev/null | grep -q . && fail "a login session exists: $(ls /run/systemd/sessions)"

rc=$(as_user lineuser "$cli" --reboot-first /tmp/board.hex)
[ "$rc" = 0 ] || fail "the plugdev user could not reboot and program b1 (status $rc): $(cat /tmp/as.out)"
sim events b1 | grep -q ' request serial 134' || fail "b1 was not asked through its serial port: $(sim events b1)"
sim verify b1 /tmp/board.hex >/dev/null || fail "b1's flash does not hold the file"

# A bootloader's node: the plugdev user lists and programs it; the other user is refused.
sim add b2 0x21 >/dev/null || fail "could not add b2"
node=$(hidraw_of b2)
udevadm settle --timeout 30
[ "$(owner_of "$node")" = "plugdev 660" ] || fail "$node is $(owner_of "$node"), not plugdev 660"
id=$(usb_id_of b2)
rc=$(as_user otheruser "$cli" --board "$id" /tmp/board.hex)
[ "$rc" = 5 ] || fail "the user in neither group nor seat got status $rc, not 5: $(cat /tmp/as.out)"
out=$(cat /tmp/as.out)
grep -q "$id: no permission" <<<"$out" || fail "the board is not named with the missing permission: $out"
grep -qF "the udev rule $rule is in place: join the plugdev group (sudo adduser otheruser plugdev) and log in again" <<<"$out" ||
  fail "no word of the rule's place and the group: $out"
rc=$(as_user otheruser "$cli" --list)
grep -q "bootloader, no permission" /tmp/as.out || fail "--list says nothing of the board it may not open: $(cat /tmp/as.out)"
rc=$(as_user lineuser "$cli" --board "$id" /tmp/board.hex)
[ "$rc" = 0 ] || fail "the plugdev user could not program b2 (status $rc): $(cat /tmp/as.out)"
sim verify b2 /tmp/board.hex >/dev/null || fail "b2's flash does not hold the file"
echo PASS
