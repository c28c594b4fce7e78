# shellcheck shell=bash
# Sourced by the tests that run zobrin.exe under wine. Needs win (the folder of the Windows
# programs), work (a scratch folder) and fail(); keeps the loader's process in loader_pid.
loader_pid=""

probe() { wine "$win/zobrin_window_probe.exe" "$@" 2>/dev/null | tr -d '\r'; }

# Starts zobrin.exe and waits (up to 60 s) until its window is shown and its control port
# answers.
start_loader() {
  wine "$win/zobrin.exe" 2>>"$work/wine.err" &
  loader_pid=$!
  for _ in $(seq 1 200); do
    if probe info >"$work/info" && ! grep -q "^window.*hidden" "$work/info" && greeting >/dev/null; then return; fi
    kill -0 "$loader_pid" 2>/dev/null || fail "zobrin.exe ended at start: $(cat "$work/wine.err")"
    sleep 0.3
  done
  fail "zobrin.exe showed no window with an answering control port within 60 s"
}
stop_loader() {
  probe close || fail "no window to close"
  wait "$loader_pid" || fail "zobrin.exe ended with status $? after its window was closed"
  loader_pid=""
  wineserver -w
}

# The control port as a Linux client sees it: the greeting alone, or the greeting then the
# replies to the commands given, each up to its end line ("Ok...", "Err...", or the status
# block's "EOT").
greeting() {
  exec 3<>/dev/tcp/127.0.0.1/3149 || return 1
  IFS= read -r -t 10 line <&3 || { exec 3>&-; return 1; }
  exec 3>&-
  printf '%s\n' "$line"
}
ask() {
  exec 3<>/dev/tcp/127.0.0.1/3149
  IFS= read -r -t 10 line <&3
  local reply="" l command
  for command in "$@"; do
    printf '%s\n' "$command" >&3
    while IFS= read -r -t 10 l <&3; do
      reply+="$l"$'\n'
      case "$l" in EOT* | Ok* | Err*) break ;; esac
    done
  done
  exec 3>&-
  printf '%s' "$reply"
}
# A field of the status, as a client of the code page sees it, or with utf8 first as one that
# asked for UTF-8 names.
status_value() { ask status | tr -d '\r' | sed -n "s/^$1://p"; }
utf8_status_value() { ask utf8:on status | tr -d '\r' | sed -n "s/^$1://p"; }
