#!/usr/bin/env bash
# The Windows programs (the window with the toolkit cross-built by wx-mingw.sh, the two
# utilities, zobrin_cli, and the Arduino integration's install command and build hook) with the
# README and the manual pages as text, then the zip and the installer, both made from one folder:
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
programs=(zobrin zobrin_post_compile zobrin_reboot zobrin_cli zobrin_arduino zobrin_arduino_hook)
cmake --build "$out" -j "$jobs" --target "${programs[@]}"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/CMakeCache.txt")

stage=$out/zobrin-$version
rm -rf "$stage"
mkdir -p "$stage/doc"
for p in "${programs[@]}"; do cp "$out/bin/$p.exe" "$stage/"; done
# What users get carries no symbols (the build folder keeps them): about half the size.
x86_64-w64-mingw32-strip "$stage"/*.exe
# Texts with Windows line ends, which every Windows editor shows: the README, and the manual
# page of each program shipped that has one, as plain text.
crlf() { sed 's/$/\r/'; }
crlf <README.md >"$stage/README.txt"
# The installer learns which pages there are from a list of them, so that its uninstaller
# removes those and nothing else.
docs=$out/zobrin-$version-docs.nsh
{
  echo "; The manual pages in doc\\, written by scripts/windows.sh."
  echo "!macro ZOBRIN_DOCS action"
  for p in "${programs[@]}"; do
    [ -f "man/$p.1" ] || continue
    groff -man -Tascii -P-cbou "man/$p.1" | crlf >"$stage/doc/$p.txt"
    echo "  !insertmacro \${action} $p.txt"
  done
  echo "!macroend"
} >"$docs"
zip=$PWD/$out/zobrin-$version-windows.zip
rm -f "$zip"
(cd "$out" && cmake -E tar cf "$zip" --format=zip "zobrin-$version")
echo "windows: $zip"

setup=$PWD/$out/zobrin-$version-setup.exe
makensis -V2 -DVERSION="$version" -DBIN="$PWD/$stage" -DDOCS="$PWD/$docs" -DOUT="$setup" \
  packaging/windows/zobrin.nsi
echo "windows: $setup"
echo "windows: done in $((SECONDS - start)) s"
