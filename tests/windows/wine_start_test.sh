#!/usr/bin/env bash
# zobrin_post_compile.exe under wine with a loader slower to start than its twenty tries: a
# stand-in zobrin.exe that ends, or is joined by a loader that serves, only once the utility's
# log says it waits for it. Serving, the loader is set up; ended, the utility stops at once (the
# limit, far off, would outlast the run).
#   wine_start_test.sh MINGW_BUILD_DIR FAKE_LOADER_SERVE   (in a private network namespace)
set -euo pipefail
mingw=$1 serve=$2
export WINEPREFIX=$TMPDIR/wineprefix WINEDEBUG=-all ZOBRIN_LOADER_START_LIMIT=3600
work=$(mktemp -d)
serve_pid=
cleanup() {
  [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null || true
  touch "$work/tools/release" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

wineboot -i >/dev/null 2>&1
temp=$work/temp tools=$work/tools
mkdir -p "$temp" "$tools"
wine reg add 'HKCU\Environment' /v TEMP /d "$(winepath -w "$temp" 2>/dev/null)" /f >/dev/null 2>&1
wine reg add 'HKCU\Environment' /v TMP /d "$(winepath -w "$temp" 2>/dev/null)" /f >/dev/null 2>&1
wineserver -w
cp "$mingw/bin/zobrin_start_probe.exe" "$tools/zobrin.exe"
log=$temp/zobrin_reboot_log.txt
not_found='Unable find Zobrin Loader.  (p)  Is the Zobrin Loader application running?
Is a firewall (eg, ZoneAlarm) blocking localhost communication?'

# Runs the utility in the background; then_do runs once the log says it waits. Leaves its
# status in status.
run_until_waiting() {
  local then_do=$1
  rm -f "$log" "$tools/started.pid" "$tools/release"
  timeout 120 wine "$mingw/bin/zobrin_post_compile.exe" -file=blink '-path=C:\b' \
    "-tools=$(winepath -w "$tools" 2>/dev/null)" >"$work/out" 2>"$work/err" &
  local pc=$!
  for _ in $(seq 1 1200); do
    grep -q 'is still starting' "$log" 2>/dev/null && break
    kill -0 "$pc" 2>/dev/null || break
    sleep 0.05
  done
  grep -q 'is still starting' "$log" 2>/dev/null ||
    { wait "$pc" || true; fail "no wait in the log: $(tr -d '\r' <"$log" 2>&1 | tail -5)"; }
  $then_do
  status=0
  wait "$pc" || status=$?
  pid=$(tr -d '\r' <"$tools/started.pid")
  grep -qF "post_compile: the loader started at pid $pid is still starting; waiting up to 3600 s" "$log" ||
    fail "the log names another process than the stand-in's ($pid): $(grep -F 'still starting' "$log")"
}

end_loader() { echo 3 >"$tools/release"; }
run_until_waiting end_loader
[ $status = 1 ] || fail "with the started loader ended: status $status: $(tr -d '\r' <"$work/err")"
[ "$(tr -d '\r' <"$work/err")" = "Opening Zobrin Loader...
$not_found" ] || fail "with the started loader ended, standard error: $(tr -d '\r' <"$work/err")"
echo "ended: the utility stopped as the loader it started ended, with the usual messages"
wineserver -w

serve_loader() {
  "$serve" "$work/received.txt" &
  serve_pid=$!
}
run_until_waiting serve_loader
[ $status = 0 ] || fail "with a loader serving: status $status: $(tr -d '\r' <"$work/out" "$work/err")"
grep -qx 'file:blink.hex' "$work/received.txt" && grep -qx 'auto:on' "$work/received.txt" ||
  fail "the loader got: $(cat "$work/received.txt")"
echo 0 >"$tools/release"
echo "serves: the loader that answered after the twenty tries was set up"
