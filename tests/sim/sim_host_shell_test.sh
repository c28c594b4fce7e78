#!/usr/bin/env bash
# The virtual board host as people and scripts use it: start it, add a Zobrin 3.2 in its
# bootloader, program it through the loader's sim backend, reboot it, read its flash back;
# owner-only socket; bad control input is answered and the host keeps serving.
#   sim_host_shell_test.sh ZOBRIN_SIM_BINARY SIM_BACKEND_CLIENT PROGRAM.hex REBOOT_FEATURE_HEX MAN_PAGE
set -euo pipefail
sim=$1 client=$2 hex=$3 feature=$4 man=$5
work=$(mktemp -d)
export ZOBRIN_SIM=$work/sim.sock
host_pid=
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$sim" --help | grep -q "dump-flash NAME OUT.bin" || fail "--help does not list the commands"
# Each command --help lists (its lines up to the first blank one after the usage) is named on
# a bold line of the manual page, where "-" is written "\-".
commands=$("$sim" --help | awk 'NR > 2 && /^$/ { exit } NR > 2 && /^  [a-z]/ { print $1 }')
[ "$(wc -w <<<"$commands")" -ge 10 ] || fail "no commands found in --help: $commands"
for c in $commands; do
  grep -qE "^\.BR? (.* )?${c//-/'\\-'}( |$)" "$man" || fail "the manual page does not name $c"
done

"$sim" serve 2>"$work/serve.log" &
host_pid=$!
"$sim" ping --timeout 5 || fail "host did not come up"
[ "$(stat -c %a "$ZOBRIN_SIM")" = 600 ] || fail "socket mode is $(stat -c %a "$ZOBRIN_SIM"), not 600"

# A second host on the same socket is refused and leaves the first one serving.
if "$sim" serve 2>"$work/second.log"; then fail "second host started"; fi
grep -q "another virtual board host" "$work/second.log" || fail "second host: $(cat "$work/second.log")"

# Bad control input: a clear error line, a failing status, and the host still serves.
check_error() {  # expected-text command...
  local expect=$1
  shift
  if "$sim" "$@" 2>"$work/err"; then fail "'$*' succeeded"; fi
  grep -q "$expect" "$work/err" || fail "'$*' said: $(cat "$work/err")"
}
check_error "unknown command 'frobnicate'" request frobnicate
check_error "no board named 'ghost'" show ghost
check_error "bad model" add x1 banana
check_error "unknown option '--colour'" add x1 0x21 --colour red
check_error "no board named 'ghost'" set ghost speed=1
"$sim" add b 0x21 --release 0x0105
check_error "unknown setting 'speed'" set b speed=1
check_error "bad value 'soon'" set b erase_ms=soon
check_error "exists already" add b 0x21
check_error "unknown event 'party'" wait b party
# Exit status 2 for what the command line got wrong, 1 for what failed; each message quotes
# what was typed and says why it was refused.
check_status() {  # status expected-text command...
  local want=$1 expect=$2 status=0
  shift 2
  "$sim" "$@" 2>"$work/err" || status=$?
  [ "$status" = "$want" ] || fail "'$*' exited $status, not $want: $(cat "$work/err")"
  grep -qF -- "$expect" "$work/err" || fail "'$*' said: $(cat "$work/err")"
}
check_status 2 "bad model 'banana'" add x2 banana
check_status 2 "bad --state 'sleeping' (bootloader, running or unplugged)" add x2 0x21 --state sleeping
check_status 2 "bad --interface 'usb' (serial or hid)" add x2 0x21 --interface usb
check_status 2 "unknown setting 'speed'" set b speed=1
check_status 2 "bad value 'soon' for erase_ms" set b erase_ms=soon
check_status 2 "unknown event 'party'" wait b party
check_status 2 "unknown command 'frobnicate'" frobnicate
check_status 1 "cannot open $work/old.hex: No such file or directory" add x2 0x21 --program "$work/old.hex"
check_status 1 "cannot open $work/old.hex: No such file or directory" verify b "$work/old.hex"
check_status 1 "no board named 'ghost'" show ghost
check_status 1 "exists already" add b 0x21
ZOBRIN_SIM=$work/none.sock check_status 2 "bad model 'banana'" add x2 banana
ZOBRIN_SIM=$work/none.sock check_status 2 "no virtual board host" list
"$sim" --help | grep -q "^  0x21    Zobrin 3.2 (MK20DX256) *262144$" || fail "--help lacks the model table"
head -c 100000 /dev/zero | tr '\0' 'x' | "$sim" request "$(cat)" 2>/dev/null && fail "garbage accepted"
kill -0 "$host_pid" || fail "host died on bad input"

"$sim" set b erase_ms=300 block_ms=1
"$sim" wait b bootloader --timeout 1 || fail "board not in its bootloader"

objcopy -I ihex -O binary "$hex" "$work/program.bin"
"$client" "$work/program.bin" >"$work/client.log" || fail "backend client: $(cat "$work/client.log")"
grep -q "HID/sim: found sim:b:bl" "$work/client.log" || fail "client log: $(cat "$work/client.log")"

"$sim" wait b running --timeout 2 || fail "board did not run its program"
"$sim" verify b "$hex" >"$work/verify.log" || fail "verify: $(cat "$work/verify.log")"
"$sim" dump-flash b "$work/flash.bin"
[ "$(stat -c %s "$work/flash.bin")" = 262144 ] || fail "flash dump is not 256 KiB"
size=$(stat -c %s "$work/program.bin")
cmp -n "$size" "$work/flash.bin" "$work/program.bin" || fail "flash differs from the program"

# The board now offers its serial port; the events tell the story in order.
"$sim" request serial-list | grep -q "^serial sim:b:tty.* 16C0 0483 9600 serial=b$" || fail "no serial port"
"$sim" events b >"$work/events"
# The erase wait is a write refused (and tried again) until it is done: one line, no failure.
grep -q "^[0-9]* [0-9]* busy erasing 0x00000, write refused until the erase is done" "$work/events" ||
  fail "no erase wait in the events: $(cat "$work/events")"
[ "$(grep -c " busy " "$work/events")" = 1 ] || fail "erase wait not on one line: $(cat "$work/events")"
grep -q " failed " "$work/events" && fail "a failure in the events: $(cat "$work/events")"
grep -c " block 0x" "$work/events" | grep -qx 2 || fail "not two blocks: $(cat "$work/events")"
awk '{print $3}' "$work/events" | tr '\n' ' ' | grep -q "block .*reboot state" || fail "order: $(cat "$work/events")"
"$sim" show b | grep -qx "blocks=2" || fail "show: blocks"

# A changed byte is reported as the first difference.
printf ':01001000FFF0\n:00000001FF\n' >"$work/changed.hex"  # 0xFF where the program has 0x00
if "$sim" verify b "$work/changed.hex" >"$work/verify2.log"; then fail "verify passed a changed file"; fi
grep -q "differs at 0x00010" "$work/verify2.log" || fail "verify said: $(cat "$work/verify2.log")"

# A reboot request through the serial port brings it back to its bootloader.
tty=$("$sim" request serial-list | awk '/^serial/{print $2}')
"$sim" set b reboot_ms=50
"$sim" request serial-baud "$tty" 134 >/dev/null
"$sim" wait b bootloader --timeout 2 || fail "no return to the bootloader"
"$sim" wait b block --timeout 0.1 && fail "wait block without a block"

# A board added with a program runs it; a program larger than the board is refused.
"$sim" add r 0x21 --state running --program "$hex"
"$sim" show r | grep -qx "state=running" || fail "added board not running"
"$sim" request serial-list | grep -q "^serial sim:r:tty" || fail "added board offers no serial port"
# Its serial number is the one given, in its bootloader as running; none when given empty.
"$sim" add s 0x21 --serial Z-0042
"$sim" request hid-list | grep -q "^hid sim:s:bl.* serial=Z-0042$" || fail "serial number not listed"
"$sim" set s serial= || fail "serial number not taken away"
"$sim" request hid-list | grep "^hid sim:s:bl" | grep -q "serial=" && fail "serial number still listed"
"$sim" set s "serial=$(printf 'Z%.0s' $(seq 65))" 2>/dev/null && fail "serial number of 65 characters taken"
"$sim" remove s
# The reboot utility's side: a product 0x0484 board shows its disk, which the utility removes
# before its request.
"$sim" add d 0x1F --state running --interface hid --product 0x0484 --program "$hex"
"$sim" set d reboot_ms=20
hid=$("$sim" request hid-list | awk '/^hid sim:d:hid/{print $2}')
"$sim" request hid-list | grep -q "^hid $hid 16C0 0484 0100 FFC9 " || fail "reboot interface: $("$sim" request hid-list)"
disk=$("$sim" request disk-list | awk '/^disk sim:d:disk/{print $2}')
[ -n "$disk" ] || fail "no USB disk for the 0x0484 board"
"$sim" request disk-eject "$disk" >/dev/null
[ -z "$("$sim" request disk-list | grep '^disk')" ] || fail "disk still listed after removal"
check_error "length 4, expected 5" request hid-feature "$hid" 00A945C2
"$sim" request hid-feature "$hid" "$feature" >/dev/null
"$sim" wait d bootloader --timeout 2 || fail "0x0484 board did not reboot"
# With its disk still there it reboots all the same.
"$sim" set d state=running
hid=$("$sim" request hid-list | awk '/^hid sim:d:hid/{print $2}')
[ -n "$("$sim" request disk-list | grep '^disk sim:d:disk')" ] || fail "no USB disk after the restart"
"$sim" request hid-feature "$hid" "$feature" >/dev/null
"$sim" wait d bootloader --timeout 2 || fail "0x0484 board with its disk did not reboot"
# A program's interface on another page is not the reboot interface: it refuses the report.
"$sim" set d state=running usage_page=FF00
hid=$("$sim" request hid-list | awk '/^hid sim:d:hid/{print $2}')
"$sim" request hid-list | grep -q "^hid $hid 16C0 0484 0100 FF00 " || fail "page not set: $("$sim" request hid-list)"
check_error "page 0xFF00 is not the reboot interface" request hid-feature "$hid" "$feature"
"$sim" show d | grep -qx "state=running" || fail "rebooted through a program's own interface"

printf ':020000040001F9\n:0100000042BD\n:00000001FF\n' >"$work/big.hex"  # one byte at 0x10000
check_error "beyond the flash" add small 0x19 --program "$work/big.hex"
check_error "no board named 'small'" show small

"$sim" stop
wait "$host_pid" || fail "host did not end cleanly"
host_pid=
[ ! -e "$ZOBRIN_SIM" ] || fail "socket left behind"

# A signal ends the host as cleanly.
"$sim" serve 2>>"$work/serve.log" &
host_pid=$!
"$sim" ping --timeout 5 || fail "host did not come up again"
kill -TERM "$host_pid"
wait "$host_pid" || fail "host did not end cleanly on SIGTERM"
host_pid=
[ ! -e "$ZOBRIN_SIM" ] || fail "socket left behind after SIGTERM"
echo "sim host shell test passed"
