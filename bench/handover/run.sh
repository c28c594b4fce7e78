#!/usr/bin/env bash
# The upload step's hand-over, warm and cold, on a network and display of its own.
#   bench/handover/run.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -x "$build/bench-bin/handover_bench" ] &&
   grep -q '^ZOBRIN_GUI:BOOL=OFF' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "handover: not built, the build has no window toolkit (ZOBRIN_GUI=OFF)"
  exit 0
fi
exec "$here/../../tests/support/run_isolated.sh" --x -- "$build/bench-bin/handover_bench"
