#!/usr/bin/env bash
# Cross-builds the Windows programs, the shared HID layer, the loader's device layer and its peer
# check with mingw-w64; passes when the programs link and are Windows executables, and a program
# using the HID transport links; with wine present, it runs them too.
set -euo pipefail
src=$1 out=$2
cxx=x86_64-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null || { echo "missing $cxx (package g++-mingw-w64-x86-64)"; exit 1; }
mkdir -p "$out"
cmake -S "$src" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake" >"$out/configure.log" 2>&1 ||
  { cat "$out/configure.log"; exit 1; }
cmake --build "$out" -j "${ZOBRIN_JOBS:-$(nproc)}" --target zobrin_post_compile zobrin_reboot zobrin_cli zobrin_hid \
  zobrin_device zobrin_control_client zobrin_argv_probe zobrin_launch_probe zobrin_log_append_probe \
  zobrin_peer_probe zobrin_start_probe zobrin_arduino zobrin_arduino_hook
for prog in zobrin_post_compile zobrin_reboot zobrin_cli zobrin_arduino zobrin_arduino_hook; do
  file "$out/bin/$prog.exe" | grep -q 'PE32+ executable' || { echo "not a Windows program: $prog.exe"; exit 1; }
  echo "built $out/bin/$prog.exe"
done
"$cxx" -std=c++20 -Wall -Wextra -Werror -static -I"$src/common" -I"$src/hid" -I"$src/loader/device" \
  -I"$out/generated" "$src/tests/cross/hid_link_probe.cpp" \
  -Wl,--start-group $(find "$out/loader" "$out/hid" "$out/common" -name 'libzobrin_*.a') -Wl,--end-group \
  -lhid -lsetupapi -lws2_32 -o "$out/hid_link_probe.exe"
file "$out/hid_link_probe.exe" | grep -q 'PE32+ executable'
echo "built $out/hid_link_probe.exe (the HID transport with its Windows backend)"
"$cxx" -std=c++20 -Wall -Wextra -Werror -static -I"$src/hid" "$src/tests/cross/hid_watch_probe.cpp" \
  -Wl,--start-group $(find "$out/hid" "$out/common" -name 'libzobrin_*.a') -Wl,--end-group \
  -lhid -lsetupapi -lws2_32 -o "$out/hid_watch_probe.exe"
file "$out/hid_watch_probe.exe" | grep -q 'PE32+ executable'
echo "built $out/hid_watch_probe.exe (the HID layer's watch of arrivals and departures)"

# The configuration-manager calls come from the library that documents them.
imports=$(x86_64-w64-mingw32-objdump -p "$out/bin/zobrin_reboot.exe")
cm_from=$(awk '/DLL Name:/{dll=$3} /[[:space:]]CM_[A-Za-z_]+$/{print dll}' <<<"$imports" | sort -u)
[ "$cm_from" = "CFGMGR32.dll" ] ||
  { echo "zobrin_reboot.exe imports its CM_* calls from: ${cm_from:-nothing}"; exit 1; }
echo "zobrin_reboot.exe imports its CM_* calls from CFGMGR32.dll"

# Run them as Windows runs them: the usage text, one reboot request with no board, and a search
# for a bootloader that finds none (exit 1, not a crash).
if command -v wine >/dev/null; then
  export WINEPREFIX="$out/wineprefix" WINEDEBUG=-all
  run() { timeout 120 wine "$@" 2>"$out/wine.err"; }
  set +e
  usage=$(run "$out/bin/zobrin_post_compile.exe"); status=$?
  set -e
  [ $status -eq 1 ] && grep -q "^Usage:" <<<"$usage" ||
    { echo "zobrin_post_compile.exe without arguments: status $status, output:"; echo "$usage"; cat "$out/wine.err"; exit 1; }
  echo "ran zobrin_post_compile.exe: usage, exit status 1"
  run "$out/bin/zobrin_reboot.exe" -s >/dev/null || { echo "zobrin_reboot.exe -s failed"; cat "$out/wine.err"; exit 1; }
  echo "ran zobrin_reboot.exe -s: exit status 0"
  set +e
  help=$(run "$out/bin/zobrin_cli.exe" --help); help_status=$?
  none=$(run "$out/bin/zobrin_cli.exe" "$src/tests/fixtures/demo/blink.hex" 2>&1); status=$?
  set -e
  [ $help_status -eq 0 ] && grep -q "^Exit status:" <<<"$help" ||
    { echo "zobrin_cli.exe --help: status $help_status, output:"; echo "$help"; cat "$out/wine.err"; exit 1; }
  [ $status -eq 4 ] ||
    { echo "zobrin_cli.exe with no board: status $status (4 = no board), output:"; echo "$none"; exit 1; }
  echo "ran zobrin_cli.exe: usage, and no board found (exit status 4)"
  set +e
  run "$out/hid_link_probe.exe"; status=$?
  set -e
  [ $status -eq 1 ] || { echo "hid_link_probe.exe: status $status (1 = no bootloader found)"; cat "$out/wine.err"; exit 1; }
  echo "ran hid_link_probe.exe: the HID device list read, no bootloader found"
  # The system's notifications start, or a system without them says why; either way the watch
  # ends when destroyed.
  watched=$(run "$out/hid_watch_probe.exe" | tr -d '\r') ||
    { echo "hid_watch_probe.exe failed: $watched"; cat "$out/wine.err"; exit 1; }
  case $watched in
    $'watch: started\nwatch: ended') echo "ran hid_watch_probe.exe: the notifications started and ended" ;;
    "watch: refused: "?*) echo "ran hid_watch_probe.exe: ${watched#watch: }" ;;
    *) echo "hid_watch_probe.exe said:"; echo "$watched"; exit 1 ;;
  esac

  # The hand-over to the reboot utility keeps its path one argument, even with spaces and a
  # segment that is one of its switches.
  tools="$out/tools dir -v x"
  rm -rf "$tools"
  mkdir -p "$tools"
  cp "$out/bin/zobrin_argv_probe.exe" "$tools/zobrin_reboot.exe"
  win_tools=$(winepath -w "$tools" 2>/dev/null)
  run "$out/bin/zobrin_launch_probe.exe" "$win_tools\\zobrin_reboot.exe" || true
  wineserver -w
  expected=$(printf '1\n%s\n' "$win_tools\\zobrin_reboot.exe")
  got=$(tr -d '\r' <"$tools/argv.txt" 2>/dev/null || true)
  [ "$got" = "$expected" ] ||
    { echo "the reboot utility started with:"; echo "$got"; echo "expected:"; echo "$expected"; exit 1; }
  echo "ran zobrin_launch_probe.exe: the reboot utility got its path as its one argument"

  # Two utilities logging at once keep every line.
  log=$out/shared.log
  rm -f "$log"
  win_log=$(winepath -w "$log" 2>/dev/null)
  lines=20000
  run "$out/bin/zobrin_log_append_probe.exe" "$win_log" a $lines & first=$!
  run "$out/bin/zobrin_log_append_probe.exe" "$win_log" b $lines || { echo "log writer b failed"; exit 1; }
  wait $first || { echo "log writer a failed"; exit 1; }
  for tag in a b; do
    kept=$(grep -c "^$tag [0-9]*"$'\r'"\$" "$log" || true)
    [ "$kept" -eq $lines ] || { echo "writer $tag: $kept of $lines lines in the shared log"; exit 1; }
  done
  [ "$(wc -l <"$log")" -eq $((2 * lines)) ] || { echo "the shared log has $(wc -l <"$log") lines"; exit 1; }
  echo "ran two zobrin_log_append_probe.exe at once: all $((2 * lines)) lines kept"
else
  echo "wine not installed: the Windows programs were built, not run"
fi
