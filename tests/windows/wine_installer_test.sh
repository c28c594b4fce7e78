#!/usr/bin/env bash
# The installer under wine, as a Windows user and an administrator's script meet it:
# - silently (/S): the programs, the README and the manual pages in Program Files (the shipped
#   folder, file for file), the Start-menu shortcut and the entry in the list of installed
#   programs, with the folder's size, and the board Zobrin 2.0 in the user's Arduino platform
#   (the Arduino section is on by default);
# - the silent uninstall removes all of it and nothing else: a file the user put beside the
#   programs and the user's settings stay, and the Arduino platform's files are as they were,
#   byte for byte;
# - an install into another folder removes the first one, so there is one install; an
#   uninstaller left in another folder (a copy, or the one run in place with _?=) removes its
#   own folder and leaves the install in use whole: its entry, shortcut, Arduino board and
#   programs;
# - a folder chosen at one install is where the next install goes;
# - while a program of the folder runs (the loader, or zobrin_cli waiting for a board), a
#   silent install and a silent uninstall each fail and change nothing: no file, no entry;
# - interactively, the installer asks to close the running loader, closes it and updates;
# - an interactive uninstall asked to remove the settings removes those of the user. (Under
#   wine the user who asks and the account that runs the uninstaller are always one.)
# - an install into a folder the Arduino tools cannot run programs from says so: status 3;
#   wine_installer_test.sh SETUP.exe PROBE_DIR   (isolated, with a display)
set -euo pipefail
setup=$1 probes=$2
shipped=${setup%-setup.exe}
title="Zobrin $(basename "$shipped" | sed 's/^zobrin-//') Setup"
export WINEDEBUG=-all WINEPREFIX=$TMPDIR/installer-prefix
bg_pids=()
cleanup() {
  for p in "${bg_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
wineboot -i >/dev/null 2>&1
# Without a window manager each hidden window would cost a wait.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
wineserver -w
drive=$WINEPREFIX/drive_c
dir="$drive/Program Files/Zobrin"
shortcut="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Zobrin.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zobrin'
ours() { find "$drive" -iname '*zobrin*' -not -path '*/users/*/AppData/Local/Temp/*' | sort; }
entry() { wine reg query "$key" 2>/dev/null | tr -d '\r'; }
probe() { wine "$probes/$1.exe" "${@:2}" 2>/dev/null | tr -d '\r'; }
# Runs the command until it succeeds: up to 120 s, for a wizard page or a window to come.
until_ok() {
  local what=$1
  shift
  for _ in $(seq 1 600); do "$@" >/dev/null 2>&1 && return; sleep 0.2; done
  fail "$what did not happen within 120 s"
}
# Every file of the folder with its time: an install that replaces a file gives it the time of
# the shipped one, so files set to 2001 first show whether any was touched.
times() { (cd "$1" && find . -type f -printf '%p %TY\n' | sort); }
age_all() { find "$1" -type f -exec touch -d 2001-01-01 {} +; }
[ -z "$(ours)" ] || fail "a fresh prefix already has: $(ours)"
# The AVR platform as the Boards Manager installs it, and as it was before.
user=$(cd "$drive/users" && ls | grep -vx Public | head -n 1)
platform=$drive/users/$user/AppData/Local/Arduino15/packages/arduino/hardware/avr/1.8.6
mkdir -p "$platform"
cp -r /usr/share/arduino/hardware/arduino/avr/. "$platform/"
cp -a "$platform" "$TMPDIR/platform-before"

# --- a fresh silent install -----------------------------------------------------------------
wine "$setup" /S 2>/dev/null || fail "setup /S: status $?"
wineserver -w
[ -f "$dir/uninstall.exe" ] || fail "no uninstaller in $dir"
# The programs, README and manual pages as shipped: the folder the zip is made from too.
diff -r -x uninstall.exe "$shipped" "$dir" >"$TMPDIR/diff" || fail "the installed folder differs from the shipped one: $(cat "$TMPDIR/diff")"
[ -f "$dir/zobrin_cli.exe" ] && [ -f "$dir/README.txt" ] && [ -n "$(ls "$dir/doc")" ] ||
  fail "zobrin_cli.exe, README.txt or the manual pages not installed: $(ls -R "$dir")"
[ -f "$shortcut" ] || fail "no Start-menu shortcut: $(find "$drive/ProgramData" -name '*.lnk')"
entry >"$TMPDIR/uninstall-key"
grep -Eq '^ *DisplayName *REG_SZ *Zobrin$' "$TMPDIR/uninstall-key" || fail "uninstall entry: $(cat "$TMPDIR/uninstall-key")"
grep -Eq '^ *UninstallString *REG_SZ *"C:\\Program Files\\Zobrin\\uninstall.exe"$' "$TMPDIR/uninstall-key" ||
  fail "uninstall command: $(cat "$TMPDIR/uninstall-key")"
grep -Eq '^ *DisplayIcon *REG_SZ *C:\\Program Files\\Zobrin\\zobrin.exe,0$' "$TMPDIR/uninstall-key" ||
  fail "uninstall entry icon: $(cat "$TMPDIR/uninstall-key")"
grep -qxF 'zobrin.tools=C:\Program Files\Zobrin' "$platform/platform.local.txt" &&
  grep -q '^zobrin20.recipe.hooks.postbuild.90.pattern.windows=' "$platform/boards.local.txt" ||
  fail "the Arduino platform has no Zobrin additions: $(ls "$platform")"
# The size in KiB of what is in the folder, give or take the rounding of each file.
size=$(sed -n 's/^ *EstimatedSize *REG_DWORD *0x\([0-9a-f]*\)$/\1/p' "$TMPDIR/uninstall-key")
[ -n "$size" ] || fail "no EstimatedSize in the uninstall entry: $(cat "$TMPDIR/uninstall-key")"
size=$((16#$size))
bytes=$(find "$dir" -type f -printf '%s\n' | awk '{n += $1} END {print n}')
files=$(find "$dir" -type f | wc -l)
[ $((size * 1024)) -ge $((bytes - files * 1024)) ] && [ $((size * 1024)) -le $((bytes + files * 1024)) ] ||
  fail "EstimatedSize $size KiB for $bytes bytes in $files files"
version=$(basename "$shipped" | sed 's/^zobrin-//')
probe zobrin_resource_probe version 'C:\Program Files\Zobrin\uninstall.exe' >"$TMPDIR/uninstall-version" || true
grep -qxF "ProductVersion: $version" "$TMPDIR/uninstall-version" && grep -qxF "CompanyName: Norv" "$TMPDIR/uninstall-version" ||
  fail "uninstall.exe's version resource: $(cat "$TMPDIR/uninstall-version")"
echo "installed: programs, README and manual pages, shortcut, uninstall entry of $size KiB, the board in the Arduino platform, an uninstaller of $version"

# --- the silent uninstall: ours goes, the user's stays ---------------------------------------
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

# --- one install: a second folder replaces the first --------------------------------------
tools="$drive/Tools/Zobrin"
rm -r "$dir"
wine "$setup" /S 2>/dev/null || fail "setup /S: status $?"
wineserver -w
# An uninstaller left in a folder of its own, as by a copy of the install.
cp -a "$dir" "$drive/Old"
wine "$setup" /S '/D=C:\Tools\Zobrin' 2>/dev/null || fail "setup /S /D= over an install in Program Files: status $?"
wineserver -w
[ ! -e "$dir" ] || fail "the install in Program Files stays beside the new one: $(ls -A "$dir")"
diff -r -x uninstall.exe "$shipped" "$tools" >"$TMPDIR/diff" || fail "the new folder differs from the shipped one: $(cat "$TMPDIR/diff")"
in_use_whole() {  # after what
  entry >"$TMPDIR/entry-now"
  grep -Eq '^ *InstallLocation *REG_SZ *C:\\Tools\\Zobrin$' "$TMPDIR/entry-now" &&
    grep -Eq '^ *UninstallString *REG_SZ *"C:\\Tools\\Zobrin\\uninstall.exe"$' "$TMPDIR/entry-now" ||
    fail "$1: the uninstall entry: $(cat "$TMPDIR/entry-now")"
  [ -f "$shortcut" ] && strings -a -el "$shortcut" | grep -qiF 'C:\Tools\Zobrin\zobrin.exe' ||
    fail "$1: the Start-menu shortcut: $( [ -f "$shortcut" ] && strings -a -el "$shortcut")"
  grep -qxF 'zobrin.tools=C:\Tools\Zobrin' "$platform/platform.local.txt" &&
    grep -q '^zobrin20.recipe.hooks.postbuild.90.pattern.windows=' "$platform/boards.local.txt" ||
    fail "$1: the Arduino board: $(cat "$platform/platform.local.txt" 2>&1)"
  [ -f "$tools/uninstall.exe" ] && diff -r -x uninstall.exe "$shipped" "$tools" >"$TMPDIR/diff" ||
    fail "$1: the programs in use: $(cat "$TMPDIR/diff")"
}
in_use_whole "the install into C:\Tools\Zobrin"
echo "one install: the one in Program Files removed, the entry, shortcut and Arduino board name the new folder"
cp -a "$platform" "$TMPDIR/platform-installed"
entry >"$TMPDIR/entry-installed"
# In place (_?=), then the uninstaller that this leaves behind, the plain way.
wine "$drive/Old/uninstall.exe" /S '_?=C:\Old' 2>/dev/null || fail "the old folder's uninstall /S _?=: status $?"
wineserver -w
in_use_whole "the old folder's uninstaller run in place"
[ "$(ls -A "$drive/Old")" = uninstall.exe ] || fail "the old folder's uninstaller left: $(ls -A "$drive/Old")"
wine "$drive/Old/uninstall.exe" /S 2>/dev/null || fail "the left uninstaller /S: status $?"
wineserver -w
[ ! -e "$drive/Old" ] || fail "left in the old folder: $(ls -A "$drive/Old")"
in_use_whole "the uninstaller left in the old folder"
entry | cmp -s - "$TMPDIR/entry-installed" || fail "the uninstall entry changed: $(entry)"
diff -r --no-dereference "$TMPDIR/platform-installed" "$platform" || fail "the Arduino platform changed"
echo "old uninstaller: its folder removed, the install in use whole (entry, shortcut, Arduino board, programs)"

# --- a chosen folder is kept for the next install --------------------------------------------
[ -f "$tools/zobrin.exe" ] || fail "not installed in the chosen folder: $(ours)"
age_all "$tools"
wine "$setup" /S 2>/dev/null || fail "setup /S again: status $?"
wineserver -w
[ -z "$(times "$tools" | grep ' 2001$')" ] || fail "the second install did not update the chosen folder: $(times "$tools")"
[ ! -e "$dir/zobrin.exe" ] || fail "the second install went to Program Files"
entry | grep -Eq '^ *InstallLocation *REG_SZ *C:\\Tools\\Zobrin$' || fail "install location: $(entry)"
echo "folder: a second install went to the folder chosen at the first"

# --- nothing changes while a program of the folder runs (the folder chosen above) -----------
start_loader() {
  wine "$tools/zobrin.exe" >/dev/null 2>&1 &
  bg_pids+=("$!")
  until_ok "the loader's window" probe zobrin_window_probe info
}
age_all "$tools"
before=$(times "$tools")
entry >"$TMPDIR/entry-before"
running_loader() { start_loader; }
running_cli() {
  # Waits for a board for ever: none comes.
  printf ':0100000000FF\r\n:00000001FF\r\n' >"$drive/one.hex"
  wine "$tools/zobrin_cli.exe" --wait 'C:\one.hex' >/dev/null 2>&1 &
  bg_pids+=("$!")
  until_ok "zobrin_cli.exe running" wine "$probes/zobrin_in_use_probe.exe" 'C:\Tools\Zobrin\zobrin_cli.exe'
}
for what in loader cli; do
  "running_$what"
  set +e
  wine "$setup" /S 2>/dev/null
  install_status=$?
  # Run in place (_?=, which takes the folder unquoted: one without spaces here), the
  # uninstaller's status is its own; the plain command hands over to a copy of itself and ends
  # at once with 0.
  wine "$tools/uninstall.exe" /S '_?=C:\Tools\Zobrin' 2>/dev/null
  uninstall_status=$?
  set -e
  [ $install_status -ne 0 ] || fail "setup /S while the $what runs: status 0"
  [ $uninstall_status -ne 0 ] || fail "uninstall /S while the $what runs: status 0"
  [ "$(times "$tools")" = "$before" ] || fail "files changed while the $what runs: $(diff <(echo "$before") <(times "$tools"))"
  [ -f "$shortcut" ] || fail "the shortcut was removed while the $what runs"
  entry | cmp -s - "$TMPDIR/entry-before" || fail "the uninstall entry changed while the $what runs: $(entry)"
  if [ $what = loader ]; then
    probe zobrin_window_probe info >/dev/null || fail "a silent install or uninstall closed the loader"
    probe zobrin_window_probe close
  else
    kill "${bg_pids[-1]}" 2>/dev/null ||
      fail "zobrin_cli.exe --wait ended while setup /S (status $install_status) and uninstall /S" \
        "(status $uninstall_status) ran"
  fi
  wait "${bg_pids[-1]}" || true
  wineserver -w
done
echo "in use: while the loader or zobrin_cli.exe runs, setup /S (status $install_status) and uninstall /S (status $uninstall_status) change nothing"

# --- interactively: the question, and the loader closed --------------------------------------
start_loader
wine "$setup" 2>/dev/null &
setup_pid=$!
bg_pids+=("$setup_pid")
until_ok "the installer's components page" probe zobrin_dialog_probe click "$title" 1 "&Next >"
until_ok "the installer's folder page" probe zobrin_dialog_probe click "$title" 1 "&Install"
until_ok "the installer's question" probe zobrin_dialog_probe box "$title"
question=$(probe zobrin_dialog_probe box "$title")
grep -q "The Zobrin Loader is running" <<<"$question" && grep -q "Close the Zobrin Loader now?" <<<"$question" ||
  fail "the installer asked: $question"
[ "$(times "$tools")" = "$before" ] || fail "files changed before the question was answered"
probe zobrin_dialog_probe answer "$title" 6 || fail "no Yes in: $question"
until_ok "the end of the install" probe zobrin_dialog_probe click "$title" 1 "&Close"
wait "$setup_pid" || fail "the interactive setup ended with status $?"
wineserver -w
! probe zobrin_window_probe info >/dev/null || fail "the loader still runs after the installer closed it"
[ -z "$(times "$tools" | grep ' 2001$')" ] || fail "files not updated: $(times "$tools" | grep ' 2001$')"
echo "interactive: asked \"$(head -n 1 <<<"$question")\", closed the loader, updated every file"

# --- an interactive uninstall removes the asking user's settings -----------------------------
wine reg add 'HKCU\Software\Norv\zobrin' /v pos_x /t REG_DWORD /d 321 /f >/dev/null 2>&1
wine "$tools/uninstall.exe" 2>/dev/null
until_ok "the uninstaller's confirmation page" probe zobrin_dialog_probe click "${title% Setup} Uninstall" 1 "&Uninstall"
until_ok "the uninstaller's question" probe zobrin_dialog_probe box "${title% Setup} Uninstall"
question=$(probe zobrin_dialog_probe box "${title% Setup} Uninstall")
grep -q "Also remove your Zobrin settings" <<<"$question" || fail "the uninstaller asked: $question"
probe zobrin_dialog_probe answer "${title% Setup} Uninstall" 6 || fail "no Yes in: $question"
until_ok "the end of the uninstall" probe zobrin_dialog_probe click "${title% Setup} Uninstall" 1 "&Close"
wineserver -w
[ ! -e "$tools" ] || fail "left in the chosen folder: $(ls -A "$tools")"
if wine reg query 'HKCU\Software\Norv\zobrin' >/dev/null 2>&1; then fail "the user's settings stay after Yes"; fi
if wine reg query 'HKCU\Software\Norv' >/dev/null 2>&1; then fail "the empty vendor key stays"; fi
echo "interactive uninstall: the user's settings removed on request"

# --- a folder the Arduino tools cannot run programs from --------------------------------------
set +e
wine "$setup" /S '/D=C:\Zobrin{1}' 2>/dev/null
install_status=$?
set -e
[ $install_status = 3 ] || fail "setup /S into C:\Zobrin{1}: status $install_status, not 3"
[ -f "$drive/Zobrin{1}/zobrin.exe" ] || fail "the programs were not installed in C:\Zobrin{1}"
diff -r --no-dereference "$TMPDIR/platform-before" "$platform" || fail "the Arduino platform changed"
echo "arduino: an install into C:\Zobrin{1} ends with status 3, without the board"
echo PASS
