#!/usr/bin/env bash
# A board programmed with a file that carries EEPROM data first runs the EEPROM writer, then
# the program: "wait running" (and "wait programmed") return only once the program runs, so a
# verify right after finds the file in flash. The claim files beside the socket go with the
# program that held them and with the host.
#   sim_programmed_test.sh ZOBRIN_SIM_BINARY ZOBRIN_CLI_BINARY FIXTURES_DIR
set -euo pipefail
sim=$1 cli=$2 fixtures=$3
work=$(mktemp -d)
export ZOBRIN_SIM=$work/sim.sock
host_pid= cli_pid=
cleanup() {
  for p in $cli_pid $host_pid; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
hex=$fixtures/firmware/avr/atmega32u4.hex
[ -f "${hex%.hex}.elf" ] || fail "no ELF file beside $hex"

"$sim" serve 2>"$work/serve.log" &
host_pid=$!
"$sim" ping --timeout 10 || fail "host did not come up: $(cat "$work/serve.log")"

# A writer that takes its time: a wait that took its run for the program's would verify the
# writer's image.
"$sim" add b1 0x1B
"$sim" set b1 eeprom_ms=1500
"$cli" -q -b b1 "$hex" >"$work/cli.out" 2>&1 &
cli_pid=$!
"$sim" wait b1 running --timeout 60 || fail "the board did not run: $("$sim" events b1)"
"$sim" verify b1 "$hex" >"$work/verify" || fail "running, but $(cat "$work/verify"): $("$sim" events b1)"
"$sim" show b1 | grep -qx "eeprom_runs=1" || fail "the EEPROM writer did not run: $("$sim" show b1)"
"$sim" wait b1 programmed --since 0 --timeout 0 || fail "no programmed event: $("$sim" events b1)"
"$sim" events b1 >"$work/events"
grep -q "^[0-9]* [0-9]* state eeprom$" "$work/events" || fail "the writer's run: $(cat "$work/events")"
[ "$(grep -c " programmed " "$work/events")" = 1 ] || fail "programmed once: $(cat "$work/events")"
wait "$cli_pid" || fail "zobrin_cli: $(cat "$work/cli.out")"
cli_pid=
[ ! -e "$ZOBRIN_SIM.claim.b1" ] || fail "zobrin_cli left its claim file behind"

# A writer that never returns: the board is in state eeprom and never counts as running.
"$sim" set b1 state=bootloader never_return=1
"$cli" -q -b b1 "$hex" >"$work/cli.out" 2>&1 &
cli_pid=$!
"$sim" wait b1 eeprom --timeout 60 || fail "the writer did not run: $("$sim" events b1)"
"$sim" show b1 | grep -qx "state=eeprom" || fail "show: $("$sim" show b1 | grep ^state)"
"$sim" list | grep -qx "b1 eeprom" || fail "list: $("$sim" list)"
if "$sim" wait b1 running --timeout 0.3; then fail "the EEPROM writer counted as running"; fi
if "$sim" wait b1 programmed --timeout 0.3; then fail "the EEPROM writer counted as programmed"; fi
kill "$cli_pid"
wait "$cli_pid" || true
cli_pid=

[ ! -e "$ZOBRIN_SIM.claim.b1" ] || fail "zobrin_cli, stopped, left its claim file behind"

# What a program that died left behind (a file nobody holds) goes with the host; one still held
# stays for its holder to remove.
: >"$ZOBRIN_SIM.claim.gone"
exec 9>"$ZOBRIN_SIM.claim.held"
flock -n 9 || fail "could not lock a claim file"
"$sim" stop >/dev/null
wait "$host_pid" || fail "the host ended with an error: $(cat "$work/serve.log")"
host_pid=
left=$(cd "$work" && ls sim.sock* 2>/dev/null | tr '\n' ' ')
[ "$left" = "sim.sock.claim.held " ] || fail "after stop: $left"
