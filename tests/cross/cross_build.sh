#!/usr/bin/env bash
# Cross-builds the Windows programs and the loader's device layer with mingw-w64; passes when the
# programs link and are Windows executables, and a program using the HID transport links.
set -euo pipefail
src=$1 out=$2
cxx=x86_64-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null || { echo "missing $cxx (package g++-mingw-w64-x86-64)"; exit 1; }
mkdir -p "$out"
cmake -S "$src" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake" >"$out/configure.log" 2>&1 ||
  { cat "$out/configure.log"; exit 1; }
cmake --build "$out" -j "$(nproc)" --target zobrin_post_compile zobrin_reboot zobrin_device zobrin_control_client
for prog in zobrin_post_compile zobrin_reboot; do
  file "$out/bin/$prog.exe" | grep -q 'PE32+ executable' || { echo "not a Windows program: $prog.exe"; exit 1; }
  echo "built $out/bin/$prog.exe"
done
"$cxx" -std=c++20 -Wall -Wextra -Werror -static -I"$src/common" -I"$src/loader/device" -I"$out/generated" \
  "$src/tests/cross/hid_link_probe.cpp" \
  -Wl,--start-group $(find "$out/loader" "$out/common" -name 'libzobrin_*.a') -Wl,--end-group \
  -lhid -lsetupapi -o "$out/hid_link_probe.exe"
file "$out/hid_link_probe.exe" | grep -q 'PE32+ executable'
echo "built $out/hid_link_probe.exe (the HID transport with its Windows backend)"
