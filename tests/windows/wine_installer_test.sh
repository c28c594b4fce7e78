#!/usr/bin/env bash
# The installer under wine, silently (/S): the programs, the README and the manual pages in
# Program Files (the shipped folder, file for file), the Start-menu shortcut, the entry in the
# list of installed programs, and the board Zobrin 2.0 in the user's Arduino platform (the
# Arduino section is on by default); the silent uninstall removes all of that and nothing else:
# a file the user put beside the programs and the user's settings stay, and the Arduino
# platform's files are as they were, byte for byte.
#   wine_installer_test.sh SETUP.exe
set -euo pipefail
setup=$1
export WINEDEBUG=-all WINEPREFIX=$TMPDIR/installer-prefix
trap 'wineserver -k 2>/dev/null || true' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
wineboot -i >/dev/null 2>&1
wineserver -w
drive=$WINEPREFIX/drive_c
dir="$drive/Program Files/Zobrin"
shortcut="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Zobrin.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zobrin'
ours() { find "$drive" -iname '*zobrin*' -not -path '*/users/*/AppData/Local/Temp/*' | sort; }
[ -z "$(ours)" ] || fail "a fresh prefix already has: $(ours)"
# The AVR platform as the Boards Manager installs it, and as it was before.
user=$(cd "$drive/users" && ls | grep -vx Public | head -n 1)
platform=$drive/users/$user/AppData/Local/Arduino15/packages/arduino/hardware/avr/1.8.6
mkdir -p "$platform"
cp -r /usr/share/arduino/hardware/arduino/avr/. "$platform/"
cp -a "$platform" "$TMPDIR/platform-before"

wine "$setup" /S 2>/dev/null || fail "setup /S: status $?"
wineserver -w
[ -f "$dir/uninstall.exe" ] || fail "no uninstaller in $dir"
# The programs, README and manual pages as shipped: the folder the zip is made from too.
diff -r -x uninstall.exe "${setup%-setup.exe}" "$dir" >"$TMPDIR/diff" ||
  fail "the installed folder differs from the shipped one: $(cat "$TMPDIR/diff")"
[ -f "$dir/zobrin_cli.exe" ] && [ -f "$dir/README.txt" ] && [ -n "$(ls "$dir/doc")" ] ||
  fail "zobrin_cli.exe, README.txt or the manual pages not installed: $(ls -R "$dir")"
[ -f "$shortcut" ] || fail "no Start-menu shortcut: $(find "$drive/ProgramData" -name '*.lnk')"
wine reg query "$key" 2>/dev/null | tr -d '\r' >"$TMPDIR/uninstall-key"
grep -Eq '^ *DisplayName *REG_SZ *Zobrin$' "$TMPDIR/uninstall-key" || fail "uninstall entry: $(cat "$TMPDIR/uninstall-key")"
grep -Eq '^ *UninstallString *REG_SZ *"C:\\Program Files\\Zobrin\\uninstall.exe"$' "$TMPDIR/uninstall-key" ||
  fail "uninstall command: $(cat "$TMPDIR/uninstall-key")"
grep -Eq '^ *DisplayIcon *REG_SZ *C:\\Program Files\\Zobrin\\zobrin.exe,0$' "$TMPDIR/uninstall-key" ||
  fail "uninstall entry icon: $(cat "$TMPDIR/uninstall-key")"
grep -qxF 'zobrin.tools=C:\Program Files\Zobrin' "$platform/platform.local.txt" &&
  grep -q '^zobrin20.recipe.hooks.postbuild.90.pattern.windows=' "$platform/boards.local.txt" ||
  fail "the Arduino platform has no Zobrin additions: $(ls "$platform")"
echo "installed: programs, README and manual pages, shortcut, uninstall entry, the board in the Arduino platform"

# What the user adds: a file beside the programs, and the loader's settings.
echo "my notes" >"$dir/notes.txt"
wine reg add 'HKCU\Software\Norv\zobrin' /v pos_x /t REG_DWORD /d 321 /f >/dev/null 2>&1

wine "$dir/uninstall.exe" /S 2>/dev/null || fail "uninstall /S: status $?"
wineserver -w
[ "$(ours)" = "$(printf '%s\n' "$dir")" ] || fail "left behind after the uninstall: $(ours)"
[ "$(ls -A "$dir")" = notes.txt ] || fail "the program folder holds: $(ls -A "$dir")"
if wine reg query "$key" >/dev/null 2>&1; then fail "the uninstall entry is still there"; fi
diff -r --no-dereference "$TMPDIR/platform-before" "$platform" || fail "the Arduino platform is not as it was"
wine reg query 'HKCU\Software\Norv\zobrin' /v pos_x 2>/dev/null | tr -d '\r' | grep -Eq 'pos_x *REG_DWORD *0x141$' ||
  fail "the user's settings were removed by a silent uninstall"
echo "uninstalled: nothing of ours left, the Arduino platform as it was; the user's file and settings stay"
echo PASS
