#!/usr/bin/env bash
# The Windows window program under wine, as a Windows user meets it, against the same checks as
# the Linux one: its window and status picture, its control port (greeting and status bytes the
# same as the Linux loader's, closed to other users), its settings in the registry, one instance
# per user, and a simulated Zobrin 3.2 programmed in automatic mode, then rebooted by the reboot
# utility and programmed again; at 144 dpi, laid out and drawn for that scale. Each start of
# the window has a fresh wine prefix unless said otherwise.
#   wine_window_test.sh MINGW_BUILD_DIR LINUX_BUILD_DIR SOURCE_DIR   (isolated, with a display)
set -euo pipefail
mingw=$1 linux=$2 src=$3
win=$mingw/bin
sim=$linux/bin/zobrin_sim
hex=$src/tests/fixtures/demo/blink_zobrin32.hex
work=$TMPDIR/wine-window
mkdir -p "$work"
export WINEDEBUG=-all
prefix_no=0
sim_pid=""
cleanup() {
  [ -n "$loader_pid" ] && kill "$loader_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
new_prefix() {
  # The old prefix's server gone before the next starts: while it exits it tidies the folder
  # the servers share, and a new one starting meanwhile can lose its own.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  prefix_no=$((prefix_no + 1))
  export WINEPREFIX=$work/prefix$prefix_no
  # Made whole before the loader starts: a probe starting while the loader's own wine is still
  # making the prefix can take the server from under it (seen on a loaded 2-core machine).
  wineboot -i >/dev/null 2>&1
  wineserver -w 2>/dev/null || true
}
# shellcheck source=wine_loader.sh
. "$src/tests/windows/wine_loader.sh"

# --- the Linux loader's answers, for comparison -----------------------------------------
"$linux/bin/zobrin" &
linux_pid=$!
for _ in $(seq 1 100); do greeting >/dev/null 2>&1 && break; sleep 0.1; done
greeting >"$work/linux.greeting" || fail "the Linux loader's port did not answer"
ask status >"$work/linux.status"
ask "auto:on" >/dev/null
ask status >"$work/linux.status-auto"
kill "$linux_pid" 2>/dev/null || fail "the Linux loader ended while its answers were asked for"
wait "$linux_pid" || true
for _ in $(seq 1 100); do greeting >/dev/null 2>&1 || break; sleep 0.1; done

# --- window, picture, control port -------------------------------------------------------
new_prefix
start_loader
grep -q "^child Static [0-9-]* [0-9-]* 180 106$" "$work/info" || fail "no 180 x 106 status picture: $(cat "$work/info")"
# The toolkit's client area is the window's client area less the toolbar and the status bar.
read -r cw ch < <(awk '/^client/ {print $2, $3}' "$work/info")
tool_h=$(awk '$2 == "ToolbarWindow32" {print $6}' "$work/info")
bar_h=$(awk '$2 == "msctls_statusbar32" {print $6}' "$work/info")
[ "$cw" -eq 180 ] && [ $((ch - tool_h - bar_h)) -eq 106 ] ||
  fail "client area ${cw} x $((ch - tool_h - bar_h)), not 180 x 106: $(cat "$work/info")"
echo "window: client area 180 x 106, the status picture 180 x 106"
menu96=$(awk '/^menubar/ {print $2}' "$work/info")
[ "${menu96:-0}" -gt 0 ] || fail "no menu bar: $(cat "$work/info")"

# The picture on the screen is the offline picture of the build, pixel for pixel.
read -r px py < <(awk '$2 == "Static" {print $3, $4}' "$work/info")
import -window root -crop "180x106+$px+$py" +repage "$work/shown.png"
convert "$src/loader/pictures/png/picture_09.png" -background "$(convert "$work/shown.png" -format '%[pixel:p{0,0}]' info:)" \
  -flatten "$work/expected.png" 2>/dev/null || cp "$src/loader/pictures/png/picture_09.png" "$work/expected.png"
differ=$(compare -metric AE -fuzz 8% "$work/shown.png" "$work/expected.png" null: 2>&1 || true)
[ "${differ%% *}" -lt 200 ] 2>/dev/null || fail "the status picture differs from picture_09.png in $differ pixels"
echo "window: shows the offline picture"

greeting | cmp -s - "$work/linux.greeting" || fail "greeting $(greeting | od -c | head -2) differs from the Linux loader's"
ask status | cmp -s - "$work/linux.status" ||
  fail "status differs from the Linux loader's: $(ask status | od -c | head -5) / $(od -c "$work/linux.status" | head -5)"
ask "auto:on" >/dev/null
ask status | cmp -s - "$work/linux.status-auto" || fail "status in automatic mode differs from the Linux loader's"
ask "auto:off" >/dev/null
echo "control port: greeting and status bytes as the Linux loader's"

# Another user's client gets no greeting: the loader closes its connection at once.
if setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
  timeout 20 setpriv --reuid=65534 --regid=65534 --clear-groups \
    bash -c 'exec 3<>/dev/tcp/127.0.0.1/3149 && cat <&3' >"$work/other" 2>&1 || true
  [ ! -s "$work/other" ] || fail "another user's client was answered: $(od -c "$work/other" | head -3)"
  greeting >/dev/null || fail "the port no longer answers after refusing another user"
  echo "control port: another user's client refused"
else
  echo "control port: no client of another user (needs root outside a user namespace)"
fi

# A second loader of the same user ends at once and leaves the first one running.
set +e
timeout 60 wine "$win/zobrin.exe" >"$work/second.out" 2>>"$work/wine.err"
status=$?
set -e
[ $status -ne 124 ] || fail "the second zobrin.exe kept running"
[ ! -s "$work/second.out" ] || fail "the second zobrin.exe printed: $(cat "$work/second.out")"
[ "$(probe info | grep -c '^window')" -eq 1 ] || fail "not one loader window"
kill -0 "$loader_pid" || fail "the first loader ended"
greeting >/dev/null || fail "the first loader's port no longer answers"
echo "instance: a second zobrin.exe ended at once"

# The post-compile utility sets the file and automatic mode through the port.
sketch="$work/sketch dir"
mkdir -p "$sketch"
cp "$hex" "$sketch/blink.hex"
win_sketch=$(winepath -w "$sketch")
wine "$win/zobrin_post_compile.exe" -file=blink "-path=$win_sketch" >"$work/pc.out" 2>>"$work/wine.err" ||
  fail "zobrin_post_compile.exe: status $?: $(tr -d '\r' <"$work/pc.out")"
[ "$(status_value file)" = "blink.hex" ] && [ "$(status_value auto)" = 1 ] && [ "$(status_value readable)" = 1 ] ||
  fail "after zobrin_post_compile.exe: $(ask status)"
echo "post-compile: zobrin_post_compile.exe set the file and automatic mode"

# --- settings in the registry, restored at the next start --------------------------------
stop_loader
wine reg query 'HKCU\Software\Norv\zobrin' 2>/dev/null | tr -d '\r' >"$work/reg"
for v in "pos_x *REG_DWORD *0x64" "pos_y *REG_DWORD *0x64" "file *REG_SZ *blink.hex"; do
  grep -Eq "^ *$v\$" "$work/reg" || fail "registry lacks '$v': $(cat "$work/reg")"
done
grep -Fq "dir    REG_SZ    $win_sketch\\" "$work/reg" || fail "registry dir: $(cat "$work/reg")"
wine reg add 'HKCU\Software\Norv\zobrin' /v pos_x /t REG_DWORD /d 300 /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Norv\zobrin' /v pos_y /t REG_DWORD /d 200 /f >/dev/null 2>&1
start_loader
grep -q "^window 300 200 " "$work/info" || fail "window not at the stored (300, 200): $(head -1 "$work/info")"
[ "$(status_value file)" = "blink.hex" ] || fail "last file not restored: $(ask status)"
echo "settings: position and file written to the registry and restored (same prefix)"
stop_loader

# --- programming a simulated Zobrin 3.2, and a reboot by the reboot utility ---------------
new_prefix
export ZOBRIN_SIM=tcp:127.0.0.1:40126
"$sim" serve 2>"$work/sim.err" &
sim_pid=$!
"$sim" ping --timeout 10 >/dev/null || fail "zobrin_sim: $(cat "$work/sim.err")"
start_loader
# With no board present the utility turns automatic mode on; the board then arrives in its
# bootloader, as after a press of its button.
wine "$win/zobrin_post_compile.exe" -file=blink "-path=$win_sketch" >"$work/pc.out" 2>>"$work/wine.err" ||
  fail "zobrin_post_compile.exe: $(tr -d '\r' <"$work/pc.out")"
[ "$(status_value auto)" = 1 ] || fail "automatic mode is off: $(ask status)"
"$sim" add b1 0x21 >/dev/null
"$sim" wait b1 reboot --since 0 --timeout 60 >/dev/null || fail "b1 not programmed: $("$sim" events b1 | tail -5)"
"$sim" wait b1 running --timeout 10 >/dev/null || fail "b1 did not start its program"
"$sim" verify b1 "$hex" >/dev/null || fail "b1's flash: $("$sim" verify b1 "$hex" 2>&1)"
echo "programming: b1 programmed in automatic mode, flash verified"

# The board runs its program a while first: back within a second of the loader's own reboot,
# the loader would take it for a reboot that failed and turn automatic mode off.
sleep 2
seq=$("$sim" events b1 | tail -n1 | awk '{print $1}')
wine "$win/zobrin_reboot.exe" >"$work/reboot.out" 2>>"$work/wine.err" ||
  fail "zobrin_reboot.exe: status $?: $(tr -d '\r' <"$work/reboot.out")"
"$sim" events b1 --since "$seq" | grep -q "request serial 134" || fail "no serial reboot request: $("$sim" events b1 --since "$seq")"
"$sim" wait b1 reboot --since "$seq" --timeout 60 >/dev/null || fail "b1 not programmed after the reboot: $("$sim" events b1 --since "$seq" | tail -8; tr -d '\r' <"$work/reboot.out"; ask status)"
"$sim" wait b1 running --timeout 10 >/dev/null || fail "b1 did not start again"
"$sim" verify b1 "$hex" >/dev/null || fail "b1's flash after the reboot"
echo "reboot: zobrin_reboot.exe rebooted the running b1, which was programmed again"
stop_loader

# --- a relative build folder -------------------------------------------------------------
# It is the utility's own, sent in full: never looked up where the loader runs, beside a build
# folder of the same name.
mkdir -p "$work/loader cwd/build" "$work/project/build"
printf ':0400000001020304F2\r\n:00000001FF\r\n' >"$work/loader cwd/build/blink.hex"
cp "$hex" "$work/project/build/blink.hex"
here=$PWD
cd "$work/loader cwd"
start_loader
cd "$work/project"
wine "$win/zobrin_post_compile.exe" -file=blink -path=build >"$work/pc.out" 2>>"$work/wine.err" ||
  fail "zobrin_post_compile.exe -path=build: $(tr -d '\r' <"$work/pc.out")"
cd "$here"
built="$(winepath -w "$work/project/build" 2>/dev/null)\\"
[ "$(status_value dir)" = "$built" ] && [ "$(status_value readable)" = 1 ] ||
  fail "after -path=build from the project: $(ask status) (expected dir:$built)"
# From a working directory the system code page cannot name, it goes out in full all the same,
# in UTF-8; a client of the code page is given it empty, never a look-alike.
odd=$work/pro$'\xc5\x82'ekt  # U+0142, which code page 1252 has not
mkdir -p "$odd/build"
cp "$hex" "$odd/build/blink.hex"
cd "$odd"
wine "$win/zobrin_post_compile.exe" -file=blink -path=build >"$work/pc.out" 2>>"$work/wine.err" ||
  fail "-path=build from a folder outside the code page: status $?: $(tr -d '\r' <"$work/pc.out")"
cd "$here"
built="$(winepath -w "$odd/build" 2>/dev/null)\\"
[ "$(utf8_status_value dir)" = "$built" ] && [ "$(status_value readable)" = 1 ] ||
  fail "after -path=build from a folder outside the code page: $(ask utf8:on status) (expected dir:$built)"
[ -z "$(status_value dir)" ] || fail "a client of the code page was given the folder as: $(status_value dir)"
echo "names: a relative folder sent in full, also from a folder outside the code page"
stop_loader

# --- 144 dpi ---------------------------------------------------------------------------------
# At 150% the window is laid out and drawn for its screen: the menu bar on one line (a wrapped
# one is twice as high), the tools and the status picture from the pictures drawn for 150%.
new_prefix
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1 ||
  fail "could not set 144 dpi"
wineserver -w
start_loader
grep -q "^child Static [0-9-]* [0-9-]* 270 159$" "$work/info" || fail "at 144 dpi no 270 x 159 status picture: $(cat "$work/info")"
read -r cw ch < <(awk '/^client/ {print $2, $3}' "$work/info")
tool_h=$(awk '$2 == "ToolbarWindow32" {print $6}' "$work/info")
bar_h=$(awk '$2 == "msctls_statusbar32" {print $6}' "$work/info")
[ "$cw" -eq 270 ] && [ $((ch - tool_h - bar_h)) -eq 159 ] ||
  fail "at 144 dpi the client area is ${cw} x $((ch - tool_h - bar_h)), not 270 x 159: $(cat "$work/info")"
menu=$(awk '/^menubar/ {print $2}' "$work/info")
[ "${menu:-0}" -gt 0 ] && [ "$menu" -lt $((2 * menu96)) ] ||
  fail "at 144 dpi the menu bar is ${menu:-0} pixels high, at 96 dpi $menu96: not on one line"
read -r bw bh < <(awk '/^buttons/ {print $2, $3}' "$work/info")
[ "${bw:-0}" -gt 36 ] && [ "${bh:-0}" -gt 36 ] || fail "at 144 dpi the tool buttons are ${bw:-0} x ${bh:-0}, too small for 36 x 36 pictures"
read -r px py < <(awk '$2 == "Static" {print $3, $4}' "$work/info")
read -r tx ty tw th < <(awk '$2 == "ToolbarWindow32" {print $3, $4, $5, $6}' "$work/info")
import -window root "$work/root144.png"
convert "$work/root144.png" -crop "270x159+$px+$py" +repage -alpha off "$work/shown.png"
convert "$src/loader/pictures/png/picture_09_150.png" -background "$(convert "$work/shown.png" -format '%[pixel:p{0,0}]' info:)" \
  -flatten -alpha off "$work/expected.png"
differ=$(compare -metric AE -fuzz 8% "$work/shown.png" "$work/expected.png" null: 2>&1 || true)
[ "${differ%% *}" -lt 300 ] 2>/dev/null || fail "at 144 dpi the status picture differs from picture_09_150.png in $differ pixels"
# The open tool, the one enabled without a file, is found whole in the toolbar.
convert "$work/root144.png" -crop "${tw}x$th+$tx+$ty" +repage -alpha off "$work/tools.png"
convert "$src/loader/pictures/png/picture_01_150.png" -background "$(convert "$work/tools.png" -format '%[pixel:p{1,1}]' info:)" \
  -flatten -alpha off "$work/tool.png"
differ=$(compare -metric AE -fuzz 8% -subimage-search "$work/tools.png" "$work/tool.png" null: 2>&1 || true)
[ "${differ%% *}" -lt 20 ] 2>/dev/null || fail "at 144 dpi the toolbar does not show picture_01_150.png: $differ"
echo "144 dpi: menu bar on one line ($menu pixels, $menu96 at 96 dpi), tools $bw x $bh, the status picture and tools drawn at 150%"
stop_loader
echo PASS
