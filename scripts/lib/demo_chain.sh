# shellcheck shell=bash
# The steps both chain demos share (sourced inside their isolated run). The demo sets first:
#   demo      the word its last line starts with ("demo", "demo-windows")
#   sim       the virtual board host program, with ZOBRIN_SIM naming its endpoint
#   board     the simulated board's name
#   fixtures  the tests' fixtures folder
#   work      a scratch folder of the run
#   utility_log  the utilities' shared log file (in the temporary folder they see)

fail() {
  echo
  echo "$demo: FAILED: $*"
  exit 1
}
section() { printf '\n== %s\n' "$*"; }
indent() { sed 's/^/   | /'; }
# Prints a file indented (without the carriage returns of Windows lines), or says it was empty.
show_output() {
  if [ -s "$1" ]; then tr -d '\r' <"$1" | indent; else echo "   | (nothing)"; fi
}

# Board events with runs of the same event (busy erasing, blocks) folded into one line.
folded_events() {
  "$sim" events "$board" | awk '
    { kind = $4; for (i = 5; i <= NF; i++) if ($i !~ /^0x/ && $i !~ /^[0-9]+$/) kind = kind " " $i }
    kind == last { n++; next }
    { flush(); line = $0; last = kind; n = 1 }
    function flush() { if (n > 1) print line "   (and " n - 1 " more like it)"; else if (n == 1) print line }
    END { flush() }'
}

# The virtual board host with a Zobrin 3.2 on its serial port running an old program, which is
# not the demo's new build (else the demo would show nothing). Sets sim_pid.
start_board_host() {
  "$sim" serve 2>"$work/sim.err" &
  sim_pid=$!
  "$sim" ping --timeout 10 >/dev/null || fail "the virtual board host did not start: $(cat "$work/sim.err")"
  "$sim" add "$board" 0x21 --state running --interface serial \
    --program "$fixtures/firmware/arm/mk20dx128.hex" >/dev/null || fail "could not add the simulated board"
  "$sim" show "$board" | grep -E '^(name|state|model_name|interface|product|baud)=' | indent
  if "$sim" verify "$board" "$fixtures/demo/blink_zobrin32.hex" >/dev/null 2>&1; then
    fail "the board holds the new program before the upload: nothing would be shown"
  fi
  echo "   a Zobrin 3.2 runs its old program; its flash does not hold the new build yet"
}
stop_board_host() {
  [ -n "${sim_pid:-}" ] || return 0
  "$sim" stop >/dev/null 2>&1 || kill "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null
}

show_utility_log() {
  section "shared log file of both utilities (status block lines left out)"
  if [ -f "$utility_log" ]; then
    grep -v ': Receive status ' "$utility_log" | tr -d '\r' | indent
  else
    echo "   | (no log file)"
  fi
}

# What the utilities printed (work/utility.out and .err) and logged; fails unless WHAT ended
# with status 0 (124: timeout ended it).
show_utility_run() {
  local what=$1 status=$2
  echo "   standard output:"
  show_output "$work/utility.out"
  echo "   standard error:"
  show_output "$work/utility.err"
  echo "   exit status of $what: $status"
  show_utility_log
  [ "$status" -ne 124 ] || fail "$what did not end within 90 s"
  [ "$status" -eq 0 ] || fail "$what ended with status $status"
}

# The board was programmed with HEX, rebooted, and runs it.
check_board() {
  local hex=$1
  section "the board"
  "$sim" wait "$board" reboot --timeout 60 --since 0 >/dev/null ||
    fail "the loader did not program and reboot the board within 60 s: $("$sim" events "$board" | tail -n 5)"
  "$sim" wait "$board" running --timeout 10 >/dev/null || fail "the board did not start its new program"
  folded_events | indent
  "$sim" verify "$board" "$hex" 2>&1 | indent
  "$sim" verify "$board" "$hex" >/dev/null 2>&1 || fail "the board's flash does not equal $(basename "$hex")"
}
