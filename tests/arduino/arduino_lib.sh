# Shared by the Arduino tests (sourced): a platform copy with the integration installed, the
# virtual board host with a Zobrin 2.0 running an old program, and the checks on the board.
# Needs run_isolated.sh's private HOME, TMPDIR and ZOBRIN_TEST_ROOT, and ZOBRIN_BIN_DIR.
set -euo pipefail

bin=$ZOBRIN_BIN_DIR
root=$ZOBRIN_TEST_ROOT
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
sim=$bin/zobrin_sim
export ZOBRIN_SIM=$root/sim.sock
# The tools folder the hook names: with a space, as install folders may have.
tools="$root/zobrin tools"
mkdir -p "$tools"
for prog in zobrin zobrin_post_compile zobrin_reboot; do ln -sf "$bin/$prog" "$tools/$prog"; done

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

sim_pid=""
# Loaders the hooks started, one pid a line: detached, so found by the private root in their
# environment.
loaders() {
  local proc
  for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/exe" 2>/dev/null)" = "$bin/zobrin" ] || continue
    tr '\0' '\n' <"$proc/environ" 2>/dev/null | grep -qx "ZOBRIN_TEST_ROOT=$root" || continue
    echo "${proc#/proc/}"
  done
}
end_loaders() {
  local pid
  for pid in $(loaders); do
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$pid" 2>/dev/null || true
  done
}
cleanup_arduino() {
  end_loaders
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
}
trap cleanup_arduino EXIT

# Debian's AVR platform copied to $1/arduino/avr, as a user's own copy would be.
copy_platform() {
  mkdir -p "$1/arduino"
  cp -r /usr/share/arduino/hardware/arduino/avr "$1/arduino/"
}

start_board() {  # old program
  "$sim" serve 2>"$root/sim.log" &
  sim_pid=$!
  "$sim" ping --timeout 10 >/dev/null || fail "the virtual board host did not start"
  "$sim" add b1 0x1B --state running --interface serial --program "$1" >/dev/null
}

last_event() { "$sim" show b1 | sed -n 's/^events=//p'; }

# The board was rebooted after event $1, runs again, its flash holds $2.hex and its EEPROM
# begins with the ELF's .eeprom data.
expect_programmed() {  # since build/name
  local since=$1 base=$2
  "$sim" wait b1 reboot --since "$since" --timeout 30 >/dev/null || fail "$base: the board was not programmed"
  "$sim" wait b1 running --timeout 30 >/dev/null || fail "$base: the board did not come back"
  local ok=""
  for _ in $(seq 1 100); do
    if "$sim" verify b1 "$base.hex" >"$root/verify.out" 2>&1 && "$sim" wait b1 running --timeout 0.1 >/dev/null; then ok=1; break; fi
    sleep 0.1
  done
  [ -n "$ok" ] || fail "$base: flash differs from the HEX file: $(cat "$root/verify.out")"
  avr-objcopy -O binary -j .eeprom "$base.elf" "$root/want.eep"
  [ -s "$root/want.eep" ] || fail "$base: the ELF file has no .eeprom data"
  "$sim" dump-eeprom b1 "$root/got.eep" >/dev/null
  cmp -n "$(stat -c %s "$root/want.eep")" "$root/want.eep" "$root/got.eep" ||
    fail "$base: EEPROM differs from the ELF's .eeprom data"
}

# A sketch with EEPROM data; $2 picks its values so that each edit changes flash and EEPROM.
write_sketch() {  # file variant
  mkdir -p "$(dirname "$1")"
  cat >"$1" <<SKETCH
#include <avr/eeprom.h>
uint8_t EEMEM table[4] = {$2, 2, 3, 4};
void setup() { pinMode(LED_BUILTIN, OUTPUT); }
void loop() {
  digitalWrite(LED_BUILTIN, !digitalRead(LED_BUILTIN));
  delay(100 * eeprom_read_byte(&table[0]) + $2);
}
SKETCH
}

# A sketch too big for the Zobrin 2.0's 32256 bytes, but not for the linker's 32 KiB.
write_big_sketch() {  # file
  mkdir -p "$(dirname "$1")"
  cat >"$1" <<'SKETCH'
#include <avr/pgmspace.h>
const uint8_t filler[28400] PROGMEM = {1};
void setup() { pinMode(LED_BUILTIN, OUTPUT); }
void loop() { digitalWrite(LED_BUILTIN, pgm_read_byte(&filler[millis() % sizeof filler])); }
SKETCH
}

# The utilities' shared log: whoever talks to the loader writes to it.
utility_log=$TMPDIR/zobrin_reboot_log.txt
utility_log_text() { cat "$utility_log" 2>/dev/null || true; }
# The hook's line when it hands nothing over.
hook_refused='^zobrin_arduino_hook: .*not handed to the Zobrin Loader'

# Nothing happened to the board after event $2, and the utilities' log still reads $3.
expect_untouched() {  # what since log-text
  local events
  events=$("$sim" events b1 --since "$2")
  [ -z "$events" ] || fail "$1: the board heard of it: $events"
  [ "$(utility_log_text)" = "$3" ] || fail "$1: the loader was asked: $(utility_log_text)"
}
