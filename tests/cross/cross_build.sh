#!/usr/bin/env bash
# Configures and builds the Windows programs; passes when they link and are PE executables.
set -euo pipefail
src=$1 out=$2
cmake -S "$src" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake" >/dev/null
cmake --build "$out" -j "$(nproc)" --target zobrin_post_compile zobrin_reboot zobrin_device zobrin_control_client
for prog in zobrin_post_compile zobrin_reboot; do
  file "$out/bin/$prog.exe" | grep -q 'PE32+ executable' || { echo "not a Windows program: $prog.exe"; exit 1; }
  echo "built $out/bin/$prog.exe"
done
