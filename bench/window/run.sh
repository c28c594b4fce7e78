#!/usr/bin/env bash
# The loader's own cost per block through its real window and the virtual board host, and how
# soon it answers a board's arrival in automatic mode, on a display and network of its own.
#   bench/window/run.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -x "$build/bench-bin/window_bench" ] &&
   grep -q '^ZOBRIN_GUI:BOOL=OFF' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "window: not built, the build has no window toolkit (ZOBRIN_GUI=OFF)"
  exit 0
fi
exec "$here/../../tests/support/run_isolated.sh" --x -- "$build/bench-bin/window_bench"
