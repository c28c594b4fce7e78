#!/usr/bin/env bash
# Names as a Windows user types or picks them, under wine (code page 1252): outside the code
# page, and longer than MAX_PATH. Each reaches the file system exactly as given: the chain from
# a build folder to a simulated board programs the file in that very folder, never the one in
# the folder of its look-alike name beside it; the loader starts from a tools folder of such a
# name; zobrin_cli.exe reads such files; the loader keeps such a name in the registry and reads
# the file again at its next start; the shared log follows a TEMP of such a name; a loader from
# before UTF-8 names is sent a name only in the bytes of its code page, and never one that code
# page would turn into another. And -reboot ends with the reboot utility's own status, after
# its output; the reboot utility names the file programmed as it is, in a file and on the
# console.
#   wine_names_test.sh MINGW_BUILD_DIR LINUX_BUILD_DIR SOURCE_DIR   (isolated, with a display)
set -euo pipefail
mingw=$1 linux=$2 src=$3
win=$mingw/bin
sim=$linux/bin/zobrin_sim
old_loader=$linux/tests-bin/fake_loader_serve
hex=$src/tests/fixtures/demo/blink_zobrin32.hex
work=$TMPDIR/wine-names
mkdir -p "$work"
export WINEDEBUG=-all WINEPREFIX=$work/prefix ZOBRIN_SIM=tcp:127.0.0.1:40127
sim_pid=""
# The old loader's process, kept in a file: the parts run in subshells.
stop_old_loader() {
  [ -s "$work/old.pid" ] || return 0
  kill "$(cat "$work/old.pid")" 2>/dev/null || true
  while kill -0 "$(cat "$work/old.pid")" 2>/dev/null; do sleep 0.1; done
  rm -f "$work/old.pid"
}
cleanup() {
  stop_old_loader
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# shellcheck source=wine_loader.sh
. "$src/tests/windows/wine_loader.sh"
# The Windows name of a file or folder. winepath cuts names at MAX_PATH: the long folder's
# name is made from that of the folder above it.
wpath() {
  if [ "${1#"$long_top"/}" != "$1" ]; then
    local rest=${1#"$long_top"/}
    printf '%s\\%s\n' "$(winepath -w "$long_top" 2>/dev/null)" "${rest//\//\\}"
  else
    winepath -w "$1" 2>/dev/null
  fi
}

# The build folders: one with a letter code page 1252 lacks and whose look-alike it has (its
# look-alike's folder beside it holds another program, which no board may get), one with
# letters that have no look-alike there, one that code page holds, and one whose name is longer
# than MAX_PATH.
latin=$work/Paweł/sketch
cyrillic=$work/Плата/sketch
cafe=$work/Café/sketch
long_top=$work/long
long=$long_top
for part in 1 2 3 4 5; do long+=/$(printf "part$part-%.0s" {1..10}); done
for dir in "$latin" "$cyrillic" "$cafe" "$long"; do
  mkdir -p "$dir"
  cp "$hex" "$dir/blink.hex"
done
[ "$(wpath "$long" | wc -c)" -gt 300 ] || fail "the long folder's name is not longer than MAX_PATH: $(wpath "$long")"
mkdir -p "$work/Pawel/sketch"
printf ':0400000001020304F2\r\n:00000001FF\r\n' >"$work/Pawel/sketch/blink.hex"

# No window manager here: wine is told to manage its windows itself, or hiding one would cost
# the loader 2 s of its start, longer than the post-compile utility waits for it.
wineboot -i >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 ||
  fail "could not set up the wine prefix"
wineserver -w

"$sim" serve 2>"$work/sim.err" &
sim_pid=$!
"$sim" ping --timeout 10 >/dev/null || fail "zobrin_sim: $(cat "$work/sim.err")"

# Each board must hold the very file of its folder.
programmed() {
  local board=$1 from=$2
  "$sim" wait "$board" reboot --since 0 --timeout 60 >/dev/null || fail "$board was not programmed from $from: $("$sim" events "$board" | tail -5)"
  "$sim" wait "$board" running --timeout 10 >/dev/null || fail "$board did not start its program"
  "$sim" verify "$board" "$hex" >/dev/null ||
    fail "$board holds another program than the one in $from: $("$sim" verify "$board" "$hex" 2>&1)"
}

# The loader started by the post-compile utility from a tools folder of such a name.
part_tools() {
  local tools=$work/Инструменты name
  mkdir -p "$tools"
  cp "$win/zobrin.exe" "$tools/"
  name=$(wpath "$latin")
  local status=0
  wine "$win/zobrin_post_compile.exe" -file=blink "-path=$name" "-tools=$(wpath "$tools")" \
    >"$work/pc.out" 2>"$work/pc.err" || status=$?
  [ $status -eq 0 ] ||
    fail "zobrin_post_compile.exe -tools=$(wpath "$tools"): status $status: $(cat "$work/pc.out" "$work/pc.err" | tr -d '\r')"
  [ "$(utf8_status_value dir)" = "$name\\" ] && [ "$(status_value readable)" = 1 ] ||
    fail "the loader started from $(wpath "$tools") holds: $(ask utf8:on status)"
  probe close || fail "no window to close"
  for _ in $(seq 1 100); do greeting >/dev/null 2>&1 || break; sleep 0.3; done
  wineserver -w
  echo "tools: the loader started from $(wpath "$tools")"
}

part_chain() {
  start_loader
  local n=0 dir name
  for dir in "$latin" "$long" "$cyrillic"; do
    n=$((n + 1))
    name=$(wpath "$dir")
    wine "$win/zobrin_post_compile.exe" -file=blink "-path=$name" >"$work/pc.out" 2>>"$work/wine.err" ||
      fail "zobrin_post_compile.exe -path=$name: status $?: $(tr -d '\r' <"$work/pc.out")"
    [ "$(utf8_status_value dir)" = "$name\\" ] && [ "$(status_value readable)" = 1 ] ||
      fail "after -path=$name the loader holds: $(ask utf8:on status)"
    "$sim" add "b$n" 0x21 >/dev/null
    programmed "b$n" "$name"
    echo "chain: the file in $name programmed into b$n"
    # A board in its bootloader within a second of the loader's last reboot is taken for that
    # board back from a reboot that failed, and turns automatic mode off.
    sleep 2
  done
  stop_loader

  # The registry holds the name itself (reg export writes UTF-16), and the next start reads
  # the file under it again.
  wine reg export 'HKCU\Software\Norv\zobrin' "$(wpath "$work")\\zobrin.reg" /y >/dev/null 2>&1 ||
    fail "no settings in the registry"
  local stored
  stored=$(iconv -f UTF-16LE -t UTF-8 "$work/zobrin.reg" | tr -d '\r' | sed -n 's/^"dir"="\(.*\)"$/\1/p')
  [ "$stored" = "$(printf '%s\\' "$name" | sed 's/\\/\\\\/g')" ] || fail "the registry's dir is $stored, not $name\\"
  start_loader
  [ "$(utf8_status_value dir)" = "$name\\" ] && [ "$(status_value file)" = blink.hex ] &&
    [ "$(status_value readable)" = 1 ] || fail "after a restart the loader holds: $(ask utf8:on status)"
  echo "chain: the registry keeps $name\\, read again at the next start"

  # A client from before UTF-8 names sends them in code page 1252: the loader reads them so.
  name=$(wpath "$cafe")
  local replies
  replies=$(ask "$(printf 'dir:%s\\' "$name" | iconv -f UTF-8 -t CP1252)" file:blink.hex | tr -d '\r')
  [ "$replies" = $'Ok\nOk' ] && [ "$(utf8_status_value dir)" = "$name\\" ] ||
    fail "the names of $name in code page 1252: $replies; the loader holds $(ask utf8:on status)"
  # Bytes that are not UTF-8, from a client that asked for it, name nothing: refused, and the
  # loader keeps its file.
  replies=$(ask utf8:on "$(printf 'dir:%s\\\xff\\' "$(wpath "$work")")" file:blink.hex | tr -d '\r')
  [ "$replies" = $'Ok\nOk\nErr, name not valid in the connection\'s encoding' ] &&
    [ "$(utf8_status_value dir)" = "$name\\" ] ||
    fail "a name not UTF-8 after utf8:on: $replies; the loader holds $(ask utf8:on status)"
  stop_loader
  echo "chain: $name taken in code page 1252 from a client that did not ask for UTF-8; bytes not UTF-8 refused after utf8:on"
}

part_cli() {
  local n=0 dir name
  for dir in "$latin" "$cyrillic" "$long"; do
    n=$((n + 1))
    name="$(wpath "$dir")\\blink.hex"
    "$sim" add "c$n" 0x21 >/dev/null
    wine "$win/zobrin_cli.exe" --board "c$n" "$name" >"$work/cli.out" 2>"$work/cli.err" ||
      fail "zobrin_cli.exe $name: status $?: $(tr -d '\r' <"$work/cli.out"; tr -d '\r' <"$work/cli.err")"
    programmed "c$n" "$name"
    echo "cli: $name programmed into c$n"
  done
}

# A loader from before UTF-8 names: it answers "Err, unknown command" to utf8:on.
start_old_loader() {
  : >"$work/received"
  "$old_loader" "$work/received" &
  echo $! >"$work/old.pid"
  for _ in $(seq 1 100); do greeting >/dev/null 2>&1 && return; sleep 0.1; done
  fail "the old loader's port did not answer"
}

part_old_loader() {
  start_old_loader
  # What code page 1252 holds goes in its bytes ("é" is the one byte 0xE9)...
  local name expected
  name=$(wpath "$cafe")
  wine "$win/zobrin_post_compile.exe" -file=blink "-path=$name" >"$work/pc.out" 2>>"$work/wine.err" ||
    fail "-path=$name to the old loader: status $?: $(tr -d '\r' <"$work/pc.out")"
  expected=$(printf 'dir:%s\\' "$name" | iconv -f UTF-8 -t CP1252)
  LC_ALL=C grep -qxF -- "$expected" "$work/received" || fail "the old loader was sent: $(grep -a '^dir:' "$work/received")"
  # ...and a name with a letter it lacks is refused, not sent as its look-alike.
  name=$(wpath "$latin")
  local sent status
  sent=$(wc -l <"$work/received")
  set +e
  wine "$win/zobrin_post_compile.exe" -file=blink "-path=$name" >"$work/pc.out" 2>>"$work/wine.err"
  status=$?
  set -e
  [ $status -eq 1 ] && [ "$(tr -d '\r' <"$work/pc.out")" = "Refusing the directory \"$name\": Zobrin Loader 1.36 takes names only in the system code page, which cannot hold it exactly (p)" ] ||
    fail "-path=$name to the old loader: status $status: $(tr -d '\r' <"$work/pc.out")"
  tail -n +"$((sent + 1))" "$work/received" | grep -aq '^dir:\|^file:' &&
    fail "a name was sent to the old loader: $(tail -n +"$((sent + 1))" "$work/received")"
  stop_old_loader
  echo "old loader: $(wpath "$cafe") sent in code page 1252, $name refused"
}

part_reboot_status() {
  start_old_loader
  # A reboot utility whose board did not answer: its words, then its status, are the caller's.
  local tools=$work/tools status
  mkdir -p "$tools" "$work/plain"
  cp "$win/zobrin_exit_probe.exe" "$tools/zobrin_reboot.exe"
  set +e
  wine "$win/zobrin_post_compile.exe" -file=blink "-path=$(wpath "$work/plain")" \
    "-tools=$(wpath "$tools")" -reboot >"$work/reboot.out" 2>>"$work/wine.err"
  status=$?
  set -e
  [ $status -eq 7 ] || fail "zobrin_post_compile.exe -reboot ended with $status, its reboot utility with 7"
  [ "$(tr -d '\r' <"$work/reboot.out")" = "stand-in: argc=1" ] ||
    fail "when zobrin_post_compile.exe -reboot ended, its output was: $(tr -d '\r' <"$work/reboot.out")"
  stop_old_loader
  echo "reboot: -reboot ended with the reboot utility's status 7, after its output"
}

# The reboot utility's last line names the file its board got as it is: sent to a file, and
# read back from the console it ran on.
part_reboot_names() {
  local dir=$work/reboot-names n=0 file line got where board
  mkdir -p "$dir"
  # Only its own board may answer the reboot request: the boards of the parts before go.
  for board in $("$sim" list | awk '{print $1}'); do "$sim" remove "$board" >/dev/null; done
  start_loader
  for file in "szkic ł" "Плата"; do
    n=$((n + 1))
    cp "$hex" "$dir/$file.hex"
    wine "$win/zobrin_post_compile.exe" "-file=$file" "-path=$(wpath "$dir")" >"$work/pc.out" 2>>"$work/wine.err" ||
      fail "zobrin_post_compile.exe -file=$file: status $?: $(tr -d '\r' <"$work/pc.out")"
    "$sim" add "r$n" 0x21 --state running --interface serial \
      --program "$src/tests/fixtures/firmware/arm/mk20dx256.hex" >/dev/null
    line="Zobrin: $file.hex is programmed into the board (r)"
    if [ $n = 1 ]; then
      wine "$win/zobrin_reboot.exe" >"$work/reboot.out" 2>"$work/reboot.err" ||
        fail "zobrin_reboot.exe for $file: status $?: $(cat "$work/reboot.out" "$work/reboot.err" | tr -d "\r")"
      got=$(tr -d '\r' <"$work/reboot.err")
      where="in its standard error sent to a file"
    else
      got=$(wine "$win/zobrin_console_probe.exe" -c "$(wpath "$win/zobrin_reboot.exe")" 2>/dev/null | tr -d '\r')
      grep -qx "status 0" <<<"$got" || fail "zobrin_reboot.exe on the console for $file: $got"
      where="on the console"
    fi
    grep -qxF "$line" <<<"$got" || fail "zobrin_reboot.exe does not say \"$line\" $where:"$'\n'"$got"
    programmed "r$n" "$(wpath "$dir")\\$file.hex"
    "$sim" remove "r$n" >/dev/null
    echo "reboot names: \"$line\" $where"
    # Past the loader's reboot-too-soon guard for the next board.
    sleep 2
  done
  stop_loader
}

part_temp() {
  local temp=$work/Временные
  mkdir -p "$temp"
  wine reg add 'HKCU\Environment' /v TEMP /d "$(wpath "$temp")" /f >/dev/null 2>&1
  wine reg add 'HKCU\Environment' /v TMP /d "$(wpath "$temp")" /f >/dev/null 2>&1
  env -u ZOBRIN_SIM wine "$win/zobrin_reboot.exe" -s >/dev/null 2>>"$work/wine.err" || fail "zobrin_reboot.exe -s: status $?"
  grep -q "^[0-9:.]* reboot: Begin"$'\r'"\$" "$temp/zobrin_reboot_log.txt" 2>/dev/null ||
    fail "no log in $(wpath "$temp"): $(ls -A "$temp")"
  echo "log: the shared log written in $(wpath "$temp")"
}

# Each part on its own, so that one failing does not hide how the others fare.
failed=()
for part in chain tools cli old_loader reboot_status reboot_names temp; do
  set +e
  (
    set -e
    "part_$part"
  )
  status=$?
  set -e
  if [ $status -ne 0 ]; then
    failed+=("$part")
    stop_old_loader
    wineserver -k 2>/dev/null || true
  fi
done
[ ${#failed[@]} -eq 0 ] || fail "${failed[*]}"
echo PASS
