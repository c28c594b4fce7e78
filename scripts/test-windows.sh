#!/usr/bin/env bash
# The Windows builds as a Windows user gets them, run under wine: builds them (windows.sh, its
# output in a log kept when it fails), then runs the resource, console, window, names, claim,
# Arduino and installer tests, each in its own isolated run with its own wine prefix. Needs the Linux
# build too (the virtual board host, the Linux programs to compare with, and a stand-in for an
# older loader).
#   test-windows.sh [LINUX_BUILD_DIR] [WINDOWS_BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
linux=$(realpath "${1:-build}")
out=${2:-build-mingw}
start=$SECONDS
# shellcheck source=lib/windows_build.sh
. scripts/lib/windows_build.sh
quiet_windows_build test-windows "$out" || exit 1
out=$(realpath "$out")
probes=(zobrin_window_probe zobrin_resource_probe zobrin_record_probe zobrin_elf_size_probe
  zobrin_console_probe zobrin_dialog_probe zobrin_in_use_probe zobrin_claim_probe zobrin_cli
  zobrin_exit_probe)
cmake --build "$out" --target "${probes[@]}" >/dev/null ||
  { echo "test-windows: FAILED: zobrin_cli.exe or the test probes did not build"; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/CMakeCache.txt")
echo "test-windows: built in $out ($((SECONDS - start)) s)"
failed=()
run() {
  local name=$1
  shift
  echo "== $name"
  if tests/support/run_isolated.sh "$@"; then echo "== $name: passed"; else failed+=("$name"); echo "== $name: FAILED"; fi
}
run resource_test -- tests/windows/resource_test.sh "$out" "$PWD"
run wine_console_test --x -- tests/windows/wine_console_test.sh "$out" "$linux"
run wine_window_test --x -- tests/windows/wine_window_test.sh "$out" "$linux" "$PWD"
run wine_names_test --x -- tests/windows/wine_names_test.sh "$out" "$linux" "$PWD"
run wine_claim_test --x -- tests/windows/wine_claim_test.sh "$out" "$linux" "$PWD"
run wine_arduino_test --x -- tests/windows/wine_arduino_test.sh "$out" "$linux" "$PWD"
run wine_installer_test --x -- tests/windows/wine_installer_test.sh "$out/zobrin-$version-setup.exe" "$out/bin"
echo "test-windows: the Windows part took $((SECONDS - start)) s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "test-windows: FAILED: ${failed[*]}"
  exit 1
fi
echo "test-windows: all passed"
