#!/usr/bin/env bash
# zobrin_cli's cost per block beside the window's, and eight boards at once beside one, each on
# a network and (for the window) a display of its own.
#   bench/cli/run.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
isolated="$here/../../tests/support/run_isolated.sh"
cli=$("$isolated" -- "$build/bench-bin/cli_bench")
echo "$cli"
own_cli=$(echo "$cli" | sed -n "s/.*per block, zobrin_cli's own: *\([0-9.]*\) ms.*/\1/p")
if [ -x "$build/bench-bin/window_bench" ]; then
  window=$("$isolated" --x -- "$build/bench-bin/window_bench" --per-block)
  own_window=$(echo "$window" | sed -n "s/.*per block, the loader's own: *\([0-9.]*\) ms.*/\1/p")
  echo "cli beside the window (bench/window, measured in this run): window's own per block $own_window ms"
  awk -v c="$own_cli" -v w="$own_window" 'BEGIN {
    if (c > 0) printf "  ratio, window per block / zobrin_cli per block (each its own cost): %.1f\n", w / c;
    else print "  ratio: the cost of zobrin_cli per block is below what this run can tell" }'
else
  echo "cli beside the window: the window bench is not built (ZOBRIN_GUI=OFF)"
fi
