#!/usr/bin/env bash
# The programs as shipped, run from a command prompt under wine:
# - zobrin.exe, a window program, answers --help and --version on the prompt's console, as a
#   window program started from a prompt gets no standard output (console_probe starts it so);
#   its answer is the Linux loader's, word for word; sent to a file, it goes to the file;
# - the utilities' help says where their shared log is on Windows, and the Linux build's does
#   not;
# - names outside the console's code page (Cyrillic, Polish) read back from the console itself
#   as typed, from zobrin_cli.exe and zobrin_post_compile.exe, and as UTF-8 when sent to a file.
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
# The same for a console program, which gets the console as its standard handles.
on_own_console() { wine "$out/bin/zobrin_console_probe.exe" -c "$(winepath -w "$1")" "${@:2}" 2>/dev/null | tr -d '\r'; }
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
name='C:\Плата\szkic ł.hex'
got=$(on_own_console "$stage/zobrin_cli.exe" "$name")
grep -qxF "$name: no such file, or not readable" <<<"$got" ||
  fail "zobrin_cli.exe on the console does not show the name $name:"$'\n'"$got"
wine "$stage/zobrin_cli.exe" "$name" 2>"$TMPDIR/cli.err" >/dev/null || true
grep -qxF "$name: no such file, or not readable" <(tr -d '\r' <"$TMPDIR/cli.err") ||
  fail "zobrin_cli.exe sent to a file does not write the name $name in UTF-8:"$'\n'"$(cat "$TMPDIR/cli.err")"
tools='C:\Инструменты ł'
got=$(on_own_console "$stage/zobrin_post_compile.exe" -file=blink '-path=C:\windows' "-tools=$tools")
grep -qxF "  attempted: $tools\zobrin.exe" <<<"$got" ||
  fail "zobrin_post_compile.exe on the console does not show the name $tools:"$'\n'"$got"
[ $status = 0 ] && echo "ok: names outside the code page on the console and in a file"
exit $status
