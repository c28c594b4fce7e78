#!/usr/bin/env bash
# Cross-builds the device layer for Windows with mingw-w64, then links a small program against
# it, so that a backend function left undefined shows up here and not on a Windows machine.
set -euo pipefail
src=$1
build=$2
cxx=x86_64-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null || { echo "missing $cxx (package g++-mingw-w64-x86-64)"; exit 1; }

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake" >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target zobrin_device -j 2

probe=$build/hid_link_probe.cpp
cat >"$probe" <<'CPP'
#include "clock.h"
#include "hid_transport.h"
#include "log_sink.h"
int main() {
  auto host = zobrin::make_hid_host();
  zobrin::NullLog log;
  zobrin::HidTransport t(*host, zobrin::system_clock(), log);
  auto device = zobrin::hid_open_bootloader(t);
  const int online = zobrin::hid_is_online(t, device.get());
  zobrin::hid_close(device);
  return online == 0 ? 0 : 1;
}
CPP
"$cxx" -std=c++20 -Wall -Wextra -Werror -static -I"$src/common" -I"$src/loader/device" -I"$build/generated" \
  "$probe" -Wl,--start-group $(find "$build/loader" "$build/common" -name 'libzobrin_*.a') -Wl,--end-group \
  -lhid -lsetupapi \
  -o "$build/hid_link_probe.exe"
test -s "$build/hid_link_probe.exe"
echo "mingw-w64: zobrin_device and a program using the HID transport built"
