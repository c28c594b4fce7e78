#!/usr/bin/env bash
# The Windows programs (the window with the toolkit cross-built by wx-mingw.sh, the two
# utilities, and the Arduino integration's install command and build hook), then the zip and the
# installer:
#   build-mingw/zobrin-<version>-windows.zip and build-mingw/zobrin-<version>-setup.exe
#   windows.sh [BUILD_DIR]   (default build-mingw)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-mingw}
jobs=${ZOBRIN_JOBS:-$(nproc)}
start=$SECONDS

prefix=$(./scripts/wx-mingw.sh | tail -n1)
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
  -DwxWidgets_CONFIG_EXECUTABLE="$prefix/bin/wx-config" >"$out.configure.log" 2>&1 ||
  { cat "$out.configure.log"; echo "windows: configuring $out failed"; exit 1; }
mv "$out.configure.log" "$out/configure.log"
cmake --build "$out" -j "$jobs" --target zobrin zobrin_post_compile zobrin_reboot zobrin_arduino \
  zobrin_arduino_hook
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/CMakeCache.txt")

stage=$out/zobrin-$version
rm -rf "$stage"
mkdir -p "$stage"
cp "$out"/bin/zobrin.exe "$out"/bin/zobrin_post_compile.exe "$out"/bin/zobrin_reboot.exe \
  "$out"/bin/zobrin_arduino.exe "$out"/bin/zobrin_arduino_hook.exe "$stage"/
# What users get carries no symbols (the build folder keeps them): about half the size.
x86_64-w64-mingw32-strip "$stage"/*.exe
zip=$PWD/$out/zobrin-$version-windows.zip
rm -f "$zip"
(cd "$out" && cmake -E tar cf "$zip" --format=zip "zobrin-$version")
echo "windows: $zip"

setup=$PWD/$out/zobrin-$version-setup.exe
makensis -V2 -DVERSION="$version" -DBIN="$PWD/$stage" -DOUT="$setup" packaging/windows/zobrin.nsi
echo "windows: $setup"
echo "windows: done in $((SECONDS - start)) s"
