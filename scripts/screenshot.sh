#!/usr/bin/env bash
# The loader's window, with the demo sketch as its file, as a PNG under the build directory.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
out="$PWD/$build/screenshot.png"
hex="$PWD/tests/fixtures/demo/blink.hex"
[ -f "$hex" ] || hex=""
ZOBRIN_ISOLATED= tests/support/run_isolated.sh --x -- \
  "$PWD/scripts/lib/window_screenshot.sh" "$PWD/$build/bin/zobrin" "$out" "$hex"
echo "screenshot: $out"
