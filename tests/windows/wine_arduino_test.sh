#!/usr/bin/env bash
# The Arduino integration for Windows under wine, on copies of the folders a Windows user has:
# an IDE 1.8 installed in Program Files (x86), a portable IDE 1.8 (found with --ide), the
# Boards Manager's packages in %LOCALAPPDATA%\Arduino15 (IDE 1.8 and 2.x), the sketchbook that
# IDE 1.8's preferences name (with the user's own platform.local.txt and a platform without the
# ATmega32U4 core) and the one IDE 2.x's arduino-cli.yaml names, with the programs themselves,
# all in folders whose names the ANSI code page cannot carry. zobrin_arduino.exe installs,
# changes nothing when run again, and --remove restores every byte; then the hook recipe,
# expanded from the installed files as the IDE on Windows expands it, runs
# zobrin_arduino_hook.exe with the real avr-size on a real ELF file: a sketch too big (or one
# byte over) is refused and nothing is started; one that fits is handed to a recording stand-in
# for zobrin_post_compile.exe with its words whole, names outside the code page included, its
# output and status passed on; and once through the real programs, which program a simulated
# Zobrin 2.0 over loopback TCP from Paweł.ino in arduino_build_Иван.
#   wine_arduino_test.sh MINGW_BUILD_DIR LINUX_BUILD_DIR SOURCE_DIR   (isolated, with a display)
set -euo pipefail
mingw=$1 linux=$2 src=$3
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$mingw/CMakeCache.txt")
stage=$mingw/zobrin-$version
sim=$linux/bin/zobrin_sim
recipe=$src/tests/windows/arduino_recipe.py
fixtures=$src/tests/fixtures
work=$TMPDIR/wine-arduino
mkdir -p "$work"
# Wine reads the names on its command line as UTF-8 only in a UTF-8 locale.
export LC_ALL=C.UTF-8 WINEDEBUG=-all WINEPREFIX=$work/prefix
export ZOBRIN_SIM=tcp:127.0.0.1:40128
sim_pid=""
cleanup() {
  wineserver -k 2>/dev/null || true
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

wineboot -i >/dev/null 2>&1
# No window manager on this display: wine manages its windows itself (see demo-windows.sh).
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
wineserver -w
drive=$WINEPREFIX/drive_c
user=$(cd "$drive/users" && ls | grep -vx Public | head -n 1)
profile=$drive/users/$user
win_profile="C:\\users\\$user"
local=$profile/AppData/Local
documents=$(cd "$profile/Documents" && pwd -P)

# --- the folders ------------------------------------------------------------------------------
platform_copy() {  # dir [as the Boards Manager installs it: its own compiler]
  mkdir -p "$1"
  cp -r /usr/share/arduino/hardware/arduino/avr/. "$1/"
  sed -i 's|^compiler.path=.*|compiler.path={runtime.tools.avr-gcc.path}/bin/|' "$1/platform.txt"
}
ide="$drive/Program Files (x86)/Arduino"
platform_copy "$ide/hardware/arduino/avr"
mkdir -p "$ide/hardware/tools/avr/bin"
portable="$drive/Tools/arduino-1.8.19 ł"
win_portable='C:\Tools\arduino-1.8.19 ł'
platform_copy "$portable/hardware/arduino/avr"
platform_copy "$portable/portable/packages/arduino/hardware/avr/1.8.6"
platform_copy "$portable/portable/sketchbook/hardware/mine/avr"
a15=$local/Arduino15
package=$a15/packages/arduino/hardware/avr/1.8.6
platform_copy "$package"
sketchbook="$documents/Szkice ł スケッチ"
win_sketchbook="$win_profile\\Documents\\Szkice ł スケッチ"
printf 'editor.linenumbers=true\r\nsketchbook.path=%s\r\n' "$win_sketchbook" >"$a15/preferences.txt"
platform_copy "$sketchbook/hardware/arduino/avr"
mkdir -p "$sketchbook/hardware/other/arm"
echo "name=Some ARM boards" >"$sketchbook/hardware/other/arm/platform.txt"
# The user's own lines: a CR LF line, an extra flag of theirs, no line end at the end.
user_file="$sketchbook/hardware/arduino/avr/platform.local.txt"
printf 'compiler.c.extra_flags=-DMINE\r\ncompiler.cpp.extra_flags=-DUSER_FLAG\r\n# my note' >"$user_file"
ide2_sketchbook="$documents/Arduino IDE 2"
mkdir -p "$profile/.arduinoIDE"
printf 'directories:\n  data: %s\\AppData\\Local\\Arduino15\n  user: %s\\Documents\\Arduino IDE 2\n' \
  "$win_profile" "$win_profile" >"$profile/.arduinoIDE/arduino-cli.yaml"
platform_copy "$ide2_sketchbook/hardware/mine/avr"
printf 'mine.name=My board' >"$ide2_sketchbook/hardware/mine/avr/boards.local.txt"

# The programs where a Windows user may install them: a folder whose name code page 1252 lacks.
tools="$drive/Programy/Zobrin ł"
win_tools='C:\Programy\Zobrin ł'
mkdir -p "$tools"
cp "$stage"/*.exe "$tools/"

roots=("$ide" "$portable" "$a15" "$sketchbook" "$ide2_sketchbook" "$profile/.arduinoIDE")
snapshot() {  # dir
  rm -rf "$1"
  local i=0 root
  for root in "${roots[@]}"; do mkdir -p "$1/$i" && cp -a "$root/." "$1/$i/"; i=$((i + 1)); done
}
# The files that differ from snapshot $1, one "N/path" a line.
changes() {
  local i=0 root
  for root in "${roots[@]}"; do
    diff -rq --no-dereference "$1/$i" "$root" 2>&1 | sed -e "s|$1/$i|$i|g" -e "s|$root|$i|g" || true
    i=$((i + 1))
  done | sort
}
snapshot "$work/pristine"

run() {  # expected status, arguments...
  local want=$1 got=0
  shift
  wine "$tools/zobrin_arduino.exe" "$@" >"$work/out" 2>"$work/err" || got=$?
  tr -d '\r' <"$work/out" >"$work/out.txt"
  tr -d '\r' <"$work/err" >>"$work/out.txt"
  [ "$got" = "$want" ] || fail "zobrin_arduino.exe $* exited $got: $(cat "$work/out.txt")"
}
said() { grep -qF -- "$1" "$work/out.txt" || fail "expected '$1' in: $(cat "$work/out.txt")"; }

# --- zobrin_arduino.exe -------------------------------------------------------------------------
run 0 --list
said 'C:\Program Files (x86)\Arduino\hardware\arduino\avr (Arduino AVR Boards (Debian packaged))'
said "$win_profile\\AppData\\Local\\Arduino15\\packages\\arduino\\hardware\\avr\\1.8.6 ("
said "$win_sketchbook\\hardware\\arduino\\avr ("
said "$win_sketchbook\\hardware\\other\\arm (Some ARM boards)"
said "$win_profile\\Documents\\Arduino IDE 2\\hardware\\mine\\avr ("
said "left alone: no ATmega32U4 core here"
grep -qF "$win_portable" "$work/out.txt" && fail "the portable IDE was searched without --ide"
[ -z "$(changes "$work/pristine")" ] || fail "--list changed files: $(changes "$work/pristine")"

run 0
said "created with the Zobrin additions"
said "Zobrin additions appended"
said "Restart the Arduino IDE, then choose Tools > Board > Zobrin 2.0."
expected=$(sort <<EOF_
Files 3/hardware/arduino/avr/platform.local.txt and 3/hardware/arduino/avr/platform.local.txt differ
Files 4/hardware/mine/avr/boards.local.txt and 4/hardware/mine/avr/boards.local.txt differ
Only in 0/hardware/arduino/avr: boards.local.txt
Only in 0/hardware/arduino/avr: platform.local.txt
Only in 2/packages/arduino/hardware/avr/1.8.6: boards.local.txt
Only in 2/packages/arduino/hardware/avr/1.8.6: platform.local.txt
Only in 3/hardware/arduino/avr: boards.local.txt
Only in 4/hardware/mine/avr: platform.local.txt
EOF_
)
[ "$(changes "$work/pristine")" = "$expected" ] || fail "changed files: $(changes "$work/pristine")"
# The user's lines first, byte for byte, and a line end closes their last one.
printf 'compiler.c.extra_flags=-DMINE\r\ncompiler.cpp.extra_flags=-DUSER_FLAG\r\n# my note\n' >"$work/user_lines"
cmp -n "$(stat -c %s "$work/user_lines")" "$work/user_lines" "$user_file" || fail "the user's lines were not kept"
grep -qxF "zobrin.tools=$win_tools" "$package/platform.local.txt" || fail "tools folder not named"
grep -qxF 'tools.zobrin.cmd.path.windows={path}\zobrin_post_compile.exe' "$package/platform.local.txt" ||
  fail "no Windows upload program"
grep -qxF 'zobrin20.recipe.hooks.postbuild.90.pattern.windows="{zobrin.hook}\zobrin_arduino_hook.exe" "{build.path}" "{build.project_name}" "{zobrin.tools}" "-max={upload.maximum_size}" "-max-data={upload.maximum_data_size}" "-regex={recipe.size.regex}" "-regex-data={recipe.size.regex.data}" -- {recipe.size.pattern}' \
  "$package/boards.local.txt" || fail "no Windows hook for the board"
echo "install: the five platforms with the core got the additions, the user's lines kept"

snapshot "$work/installed"
run 0
said "already up to date"
grep -qE "appended|created|updated" "$work/out.txt" && fail "a second install changed something: $(cat "$work/out.txt")"
[ -z "$(changes "$work/installed")" ] || fail "a second install changed files: $(changes "$work/installed")"
echo "install again: nothing changed"

# The portable IDE only when asked for, with its own packages and sketchbook.
run 0 --ide "$win_portable"
[ "$(grep -c "created with the Zobrin additions" "$work/out.txt")" = 6 ] || fail "portable IDE: $(cat "$work/out.txt")"
said "$win_portable\\portable\\packages\\arduino\\hardware\\avr\\1.8.6 ("
said "$win_portable\\portable\\sketchbook\\hardware\\mine\\avr ("
echo "install --ide: the portable IDE's three platforms"

# --- the hook, as the IDE on Windows runs its recipe --------------------------------------------
# The build folder as IDE 1.8 makes it in the temporary folder; the sketch's real ELF and HEX.
build="$local/Temp/arduino_build_123 é"
win_build="$win_profile\\AppData\\Local\\Temp\\arduino_build_123 é"
mkdir -p "$build"
cp "$fixtures/firmware/avr/atmega32u4.elf" "$build/EepromBlink.ino.elf"
cp "$fixtures/firmware/avr/atmega32u4.hex" "$build/EepromBlink.ino.hex"
# The toolchain's avr-size.exe: a stand-in that reads the ELF file's sections (wine runs the
# Linux avr-size, but gives a Unix program neither a pipe nor its exit status), checked here to
# print what the real one prints.
mkdir -p "$drive/avr-gcc/bin"
cp "$mingw/bin/zobrin_elf_size_probe.exe" "$drive/avr-gcc/bin/avr-size.exe"
sections() { tail -n +2 | tr -d '\r' | tr -s ' '; }
wine 'C:\avr-gcc\bin\avr-size.exe' -A "$win_build\EepromBlink.ino.elf" 2>&1 | sections >"$work/size.windows"
avr-size -A "$build/EepromBlink.ino.elf" | sections >"$work/size.linux"
cmp -s "$work/size.linux" "$work/size.windows" ||
  fail "the stand-in avr-size.exe prints: $(cat "$work/size.windows"); avr-size: $(cat "$work/size.linux")"
# The recording stand-in for zobrin_post_compile.exe.
stand_in="$drive/stand in"
win_stand_in='C:\stand in'
mkdir -p "$stand_in"
cp "$mingw/bin/zobrin_record_probe.exe" "$stand_in/zobrin_post_compile.exe"
echo 3 >"$stand_in/status.txt"

# The sketch the hook is run for.
project=EepromBlink.ino
# Runs the board's hook recipe from the Boards Manager platform; its status in $hooked.
hook() {  # build folder (Windows), NAME=VALUE...
  local dir=$1 words=()
  shift
  mapfile -d '' words < <(python3 "$recipe" "$package" zobrin20 recipe.hooks.postbuild.90.pattern \
    "build.path=$dir" "build.project_name=$project" 'runtime.tools.avr-gcc.path=C:\avr-gcc' "$@")
  [ "${words[0]}" = "$win_tools\\zobrin_arduino_hook.exe" ] || fail "the recipe runs ${words[0]}"
  rm -f "$stand_in/record.txt"
  hooked=0
  wine "${words[@]}" >"$work/hook.out" 2>"$work/hook.err" || hooked=$?
}
refused() {  # status, message, then hook's arguments
  local want=$1 message=$2
  shift 2
  hook "$@"
  [ "$hooked" = "$want" ] || fail "$message: the hook exited $hooked: $(cat "$work/hook.out" "$work/hook.err")"
  grep -qF "zobrin_arduino_hook: $message: not handed to the Zobrin Loader; the board is left as it is" "$work/hook.err" ||
    fail "$message: the hook said: $(cat "$work/hook.err")"
  [ ! -e "$stand_in/record.txt" ] || fail "$message: zobrin_post_compile.exe was started"
}
handed_over() {  # build folder (Windows), then hook's arguments
  hook "$@"
  [ "$hooked" = 3 ] || fail "the hook did not pass the utility's status on: $hooked: $(cat "$work/hook.err")"
  [ "$(tr -d '\r' <"$work/hook.out")" = "record_probe: on standard output" ] || fail "standard output: $(cat "$work/hook.out")"
  [ "$(tr -d '\r' <"$work/hook.err")" = "record_probe: on standard error" ] || fail "standard error: $(cat "$work/hook.err")"
  printf '%s\n' "$win_stand_in\\zobrin_post_compile.exe" "-file=$project" "-path=$1" \
    "-tools=$win_stand_in" -reboot >"$work/want.record"
  cmp -s "$work/want.record" "$stand_in/record.txt" ||
    fail "zobrin_post_compile.exe got: $(cat "$stand_in/record.txt" 2>&1), not: $(cat "$work/want.record")"
}
# The ELF holds 362 + 2 bytes of program and 2 of variables (avr-size -A, the AVR regexes).
to_stand_in="zobrin.tools=$win_stand_in"
handed_over "$win_build" "$to_stand_in"
echo "hook: a sketch that fits went to zobrin_post_compile.exe whole; its output and status passed on"
refused 0 "the sketch takes 364 bytes of program storage, more than the board's 363" "$win_build" "$to_stand_in" upload.maximum_size=363
refused 0 "the sketch's variables take 2 bytes, more than the board's 1 of RAM" "$win_build" "$to_stand_in" upload.maximum_data_size=1
handed_over "$win_build" "$to_stand_in" upload.maximum_size=364 upload.maximum_data_size=2
echo "hook: one byte over either limit refused, nothing started; at the limits handed over"
# Names code page 1252 lacks, one of them beyond the 16-bit range (a surrogate pair), go over
# whole: neither a look-alike ("l") nor "?" in their place.
ivan="$local/Temp/arduino_build_Иван ł"
mkdir -p "$ivan"
project='Blink🚀.ino'
cp "$build/EepromBlink.ino.elf" "$ivan/$project.elf"
handed_over "$win_profile\\AppData\\Local\\Temp\\arduino_build_Иван ł" "$to_stand_in"
project=EepromBlink.ino
echo "hook: a sketch and build folder outside the code page handed over as they are"
# Additions from before the hook checked sizes gave it no size recipe.
rm -f "$stand_in/record.txt"
hooked=0
wine "$tools/zobrin_arduino_hook.exe" "$win_build" EepromBlink.ino "$win_stand_in" >"$work/hook.out" 2>"$work/hook.err" || hooked=$?
[ "$hooked" = 1 ] && grep -qF "older than this hook (run zobrin_arduino again)" "$work/hook.err" &&
  [ ! -e "$stand_in/record.txt" ] || fail "old additions: status $hooked: $(cat "$work/hook.err")"
echo "hook: additions older than the size check fail the build"

# IDE 1.8's upload runs the tool's pattern: the utility itself, from the tools folder.
mapfile -d '' words < <(python3 "$recipe" "$package" zobrin20 tools.zobrin.upload.pattern "build.path=$win_build" build.project_name=EepromBlink.ino)
[ "${words[*]}" = "$win_tools\\zobrin_post_compile.exe -file=EepromBlink.ino -path=$win_build -tools=$win_tools" ] ||
  fail "upload recipe: ${words[*]}"

# --- the real chain: hook, zobrin_post_compile.exe, zobrin.exe, zobrin_reboot.exe, the board --------
"$sim" serve 2>"$work/sim.log" &
sim_pid=$!
"$sim" ping --timeout 10 >/dev/null || fail "the virtual board host did not start: $(cat "$work/sim.log")"
"$sim" add b1 0x1B --state running --interface serial --program "$fixtures/firmware/avr/at90usb162.hex" >/dev/null
since=$("$sim" show b1 | sed -n 's/^events=//p')
# A Polish sketch in the build folder of a Russian user.
build="$local/Temp/arduino_build_Иван"
mkdir -p "$build"
project='Paweł.ino'
cp "$fixtures/firmware/avr/atmega32u4.elf" "$build/$project.elf"
cp "$fixtures/firmware/avr/atmega32u4.hex" "$build/$project.hex"
hook "$win_profile\\AppData\\Local\\Temp\\arduino_build_Иван"
[ "$hooked" = 0 ] || fail "the chain: the hook exited $hooked: $(cat "$work/hook.out" "$work/hook.err")"
"$sim" wait b1 reboot --since "$since" --timeout 90 >/dev/null ||
  fail "the board was not programmed: $("$sim" events b1 --since "$since"; tr -d '\r' <"$work/hook.out"; tr -d '\r' <"$work/hook.err")"
"$sim" wait b1 running --timeout 30 >/dev/null || fail "the board did not come back"
programmed=""
for _ in $(seq 1 300); do
  if "$sim" verify b1 "$build/$project.hex" >"$work/verify" 2>&1 && "$sim" wait b1 running --timeout 0.1 >/dev/null 2>&1; then
    programmed=1
    break
  fi
  sleep 0.1
done
[ -n "$programmed" ] || fail "flash differs: $(cat "$work/verify"); $("$sim" events b1 --since "$since"; tr -d '\r' <"$work/hook.out" <"$work/hook.err")"
avr-objcopy -O binary -j .eeprom "$build/$project.elf" "$work/want.eep"
"$sim" dump-eeprom b1 "$work/got.eep" >/dev/null
cmp -n "$(stat -c %s "$work/want.eep")" "$work/want.eep" "$work/got.eep" || fail "EEPROM differs from the ELF's .eeprom data"
echo "chain: the hook handed $project over from arduino_build_Иван, zobrin.exe programmed the simulated Zobrin 2.0 (flash and EEPROM)"
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true

# --- remove -----------------------------------------------------------------------------------
# A line the user adds after the block stays.
echo 'tools.avrdude.upload.params.verbose=-v -v' >>"$user_file"
run 0 --remove
said "removed (it was ours)"
said "Zobrin additions taken out, your lines kept"
printf 'compiler.c.extra_flags=-DMINE\r\ncompiler.cpp.extra_flags=-DUSER_FLAG\r\n# my notetools.avrdude.upload.params.verbose=-v -v\n' >"$work/want"
cmp "$work/want" "$user_file" || fail "remove did not keep the user's file: $(od -c "$user_file" | tail -3)"
printf 'compiler.c.extra_flags=-DMINE\r\ncompiler.cpp.extra_flags=-DUSER_FLAG\r\n# my note' >"$user_file"
run 0 --remove --ide "$win_portable"
[ -z "$(changes "$work/pristine")" ] || fail "remove left differences: $(changes "$work/pristine")"
run 0 --remove
said "nothing to take out"
echo "remove: every file as it was, byte for byte"

# Refusals that change nothing: a tools folder that is not there, one the platform's files
# cannot name, a place without platforms.
run 2 --tools 'C:\nowhere'
said "zobrin_arduino: no directory C:\\nowhere"
mkdir -p "$drive/Zobrin {1}"
cp "$stage"/*.exe "$drive/Zobrin {1}/"
run 2 --tools 'C:\Zobrin {1}'
said "zobrin_arduino: the Arduino tools cannot run programs from C:\\Zobrin {1}: the platform's files cannot name a folder with \", { or } in it"
run 1 --hardware 'C:\empty'
said "zobrin_arduino: no Arduino platform found (looked in C:\\empty)"
[ -z "$(changes "$work/pristine")" ] || fail "a refused run changed files: $(changes "$work/pristine")"
echo "refusals: nothing changed"
echo PASS
