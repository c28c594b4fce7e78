# Shared steps of the guest scenarios: source it, then start_host N; the boards' side is
# zobrin_sim with ZOBRIN_SIM set, the programs under test run without it (the real hidraw,
# udev and termios backends).
#   fail MESSAGE            print it (and the host's log) and end the scenario with status 1
#   start_host N            dummy_hcd with N controllers, zobrin_sim serve --usb in the background
#   sim ARGS...             zobrin_sim against that host
#   hidraw_of NAME [SECS]   print the /dev/hidrawN of board NAME once it is there (its USB
#                           serial number is the board's name), fail after SECS (default 20)
#   tty_of NAME [SECS]      the same for its /dev/ttyACMN
#   usb_id_of NAME          the board's USB port path ("1-1"), as zobrin_cli --board takes it
#   stop_host               zobrin_sim stop, and nothing of its USB devices left
#   start_udisks            udevd, the system bus and udisksd
#   wait_event NAME RE [S]  wait until a line of the board's events matches RE
#   last_event NAME         the number of the board's newest event, for "events --since"
#   start_xvfb              an Xvfb display of its own for the loader window (sets DISPLAY)
#   blink_build DIR         the committed blink build (blink.hex, blink.elf) in DIR
#   post_compile_reboot DIR zobrin_post_compile -reboot on that build; fails unless programmed
set -u
guest_log=/job/host.log

fail() {
  echo "FAIL: $*" >&2
  if [ -s "$guest_log" ]; then
    echo "== zobrin_sim serve --usb" >&2
    tail -n 40 "$guest_log" >&2
  fi
  exit 1
}

sim() { ZOBRIN_SIM=$sim_socket "$ZOBRIN_BIN_DIR/zobrin_sim" "$@"; }

start_host() {
  modprobe dummy_hcd "num=$1" || fail "modprobe dummy_hcd num=$1"
  sim_socket=/tmp/zobrin_sim.sock
  ZOBRIN_SIM=$sim_socket "$ZOBRIN_BIN_DIR/zobrin_sim" serve --usb >"$guest_log" 2>&1 &
  sim_pid=$!
  sim ping --timeout 20 >/dev/null 2>&1 || fail "the host did not start"
}

# Stops the host, which leaves no gadget and no functionfs behind.
stop_host() {
  sim stop >/dev/null 2>&1 || fail "zobrin_sim stop"
  wait "$sim_pid" || fail "zobrin_sim serve --usb ended with status $?"
  [ -z "$(ls /sys/kernel/config/usb_gadget)" ] ||
    fail "gadgets left behind: $(ls /sys/kernel/config/usb_gadget)"
  ! grep -q " functionfs " /proc/mounts || fail "functionfs left mounted: $(grep functionfs /proc/mounts)"
}

# The USB device folder in sysfs whose serial number is NAME, of vendor 16c0.
usb_dir_of() {
  local d
  for d in /sys/bus/usb/devices/*; do
    [ "$(cat "$d/serial" 2>/dev/null)" = "$1" ] && [ "$(cat "$d/idVendor" 2>/dev/null)" = 16c0 ] &&
      { echo "$d"; return 0; }
  done
  return 1
}

usb_id_of() {
  local d
  d=$(usb_dir_of "$1") || return 1
  basename "$d"
}

# The node of a class (hidraw, tty) under board NAME's USB device.
node_of() {
  local class=$1 name=$2 secs=${3:-20} d n
  local until=$((SECONDS + secs))
  while [ "$SECONDS" -le "$until" ]; do
    if d=$(usb_dir_of "$name"); then
      for n in /sys/class/"$class"/*; do
        case "$(readlink -f "$n/device")" in
          "$(readlink -f "$d")"/*) [ -e "/dev/$(basename "$n")" ] && { echo "/dev/$(basename "$n")"; return 0; } ;;
        esac
      done
    fi
    sleep 0.1
  done
  return 1
}

hidraw_of() { node_of hidraw "$1" "${2:-20}" || fail "no hidraw device of board $1"; }
tty_of() { node_of tty "$1" "${2:-20}" || fail "no serial port of board $1"; }

# udevd, the system bus and udisks2, for the scenarios that remove a board's disk.
start_udisks() {
  mkdir -p /run/dbus /run/udev
  /lib/systemd/systemd-udevd --daemon >/dev/null 2>&1 || fail "systemd-udevd did not start"
  dbus-daemon --system --fork >/dev/null || fail "dbus-daemon did not start"
  /usr/libexec/udisks2/udisksd >/job/udisks.log 2>&1 &
  local until=$((SECONDS + 20))
  until udisksctl status >/dev/null 2>&1; do
    [ "$SECONDS" -le "$until" ] || fail "udisksd did not start"
    sleep 0.2
  done
}

last_event() { sim show "$1" | sed -n 's/^events=//p'; }

# Exit 0 once board NAME's events hold a line matching the extended regex, within SECS.
wait_event() {
  local name=$1 pattern=$2 until=$((SECONDS + ${3:-20}))
  until sim events "$name" | grep -Eq "$pattern"; do
    [ "$SECONDS" -le "$until" ] || return 1
    sleep 0.1
  done
}

# An Xvfb display of its own for the loader window; sets DISPLAY.
start_xvfb() {
  exec 5<> <(:)
  Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp >/job/xvfb.log 2>&1 &
  local display
  read -r -t 60 display <&5 || fail "Xvfb did not start: $(cat /job/xvfb.log)"
  exec 5<&-
  export DISPLAY=:$display
}

# The committed blink build for a Zobrin 3.2 (blink.hex and blink.elf) in folder $1, as a
# compile leaves it.
blink_build() {
  mkdir -p "$1"
  cp "$ZOBRIN_FIXTURES_DIR/demo/blink_zobrin32.hex" "$1/blink.hex"
  cp "$ZOBRIN_FIXTURES_DIR/demo/blink_zobrin32.elf" "$1/blink.elf"
}

# zobrin_post_compile -reboot with the build in folder $1 (file blink): the build tools' step
# after a compile. Its output in /job/utility.out and .err; fails unless it ends with status 0
# and says the board was programmed.
post_compile_reboot() {
  local status=0
  timeout 300 "$ZOBRIN_BIN_DIR/zobrin_post_compile" -file=blink "-path=$1" "-tools=$ZOBRIN_BIN_DIR" -reboot \
    >/job/utility.out 2>/job/utility.err || status=$?
  cat /job/utility.out /job/utility.err
  [ "$status" = 0 ] || fail "zobrin_post_compile -reboot ended with $status; log: $(tail -n 20 "$TMPDIR/zobrin_reboot_log.txt" 2>/dev/null)"
  grep -q "is programmed into the board" /job/utility.out /job/utility.err || fail "no word of the board being programmed"
}
