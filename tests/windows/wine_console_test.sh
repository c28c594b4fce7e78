#!/usr/bin/env bash
# The programs as shipped, run from a command prompt under wine:
# - zobrin.exe, a window program, answers --help and --version on the prompt's console, as a
#   window program started from a prompt gets no standard output (console_probe starts it so);
#   its answer is the Linux loader's, word for word; sent to a file, it goes to the file;
# - the utilities' help says where their shared log is on Windows, and the Linux build's does
#   not.
#   wine_console_test.sh MINGW_BUILD_DIR LINUX_BUILD_DIR   (isolated, with a display: the
#   console window)
set -euo pipefail
out=$1 linux=$2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/CMakeCache.txt")
stage=$out/zobrin-$version
export WINEDEBUG=-all WINEPREFIX=$TMPDIR/console-prefix
trap 'wineserver -k 2>/dev/null || true' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
wineboot -i >/dev/null 2>&1
wineserver -w

on_console() { wine "$out/bin/zobrin_console_probe.exe" "$(winepath -w "$1")" "${@:2}" 2>/dev/null | tr -d '\r'; }
for arg in --help --version; do
  expected=$("$linux/bin/zobrin" "$arg")$'\n'"status 0"
  got=$(on_console "$stage/zobrin.exe" "$arg")
  [ "$got" = "$expected" ] || fail "zobrin.exe $arg on the console:"$'\n'"$got"$'\n'"expected:"$'\n'"$expected"
done
[ $status = 0 ] && echo "ok: zobrin.exe --help and --version on the console of the prompt"
wine "$stage/zobrin.exe" --version >"$TMPDIR/version.txt" 2>/dev/null || fail "zobrin.exe --version >file: status $?"
[ "$(tr -d '\r' <"$TMPDIR/version.txt")" = "zobrin $version" ] || fail "zobrin.exe --version >file wrote: $(cat "$TMPDIR/version.txt")"
[ $status = 0 ] && echo "ok: zobrin.exe --version sent to a file"

line='On Windows the log is %TEMP%\zobrin_reboot_log.txt instead.'
for p in zobrin_post_compile zobrin_reboot; do
  help=$(wine "$stage/$p.exe" --help 2>/dev/null | tr -d '\r')
  grep -qxF "$line" <<<"$help" || fail "$p.exe --help does not say where the log is:"$'\n'"$help"
  ! "$linux/bin/$p" --help | grep -qF '%TEMP%' || fail "the Linux $p --help names %TEMP%"
done
[ $status = 0 ] && echo "ok: the utilities' help names %TEMP% on Windows only"
exit $status
