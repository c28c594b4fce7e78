#!/usr/bin/env bash
# zobrin_cli's cost per block beside the window's, and eight boards at once beside one, each on
# a network and (for the window) a display of its own.
#   bench/cli/run.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
isolated="$here/../../tests/support/run_isolated.sh"
# The scaling tables come back through this folder and are drawn beside the printed ones.
figures=$build/bench-figures
rm -rf "$figures"
mkdir -p "$figures"
cli=$(ZOBRIN_BENCH_FIGURES=$figures "$isolated" -- "$build/bench-bin/cli_bench")
echo "$cli"
chart() { "$here/chart.sh" "$figures/$1.png" "$2" "$3" "$4" "$figures/$1.tsv"; }
chart boards_time "zobrin_cli --all: time against the number of boards (16 blocks each)" \
  boards milliseconds
chart boards_memory "zobrin_cli --all: peak memory against the number of boards" boards MiB
chart size_time "zobrin_cli: time against the file's size (one board)" KiB milliseconds
chart size_memory "zobrin_cli: peak memory against the file's size (one board)" KiB MiB
echo "cli figures: $(cd "$figures" && ls ./*.png | sed "s|^\./|$figures/|" | paste -sd' ')"
cpu_cli=$(echo "$cli" | sed -n "s/.*processor time per block, zobrin_cli's own: *\([0-9.]*\) ms.*/\1/p")
if [ -x "$build/bench-bin/window_bench" ]; then
  window=$("$isolated" --x -- "$build/bench-bin/window_bench" --per-block)
  cpu_window=$(echo "$window" | sed -n "s/.*processor time per block, the window's own: *\([0-9.]*\) ms.*/\1/p")
  echo "cli beside the window (bench/window, measured in this run), each its own processor time:"
  awk -v c="$cpu_cli" -v w="$cpu_window" 'BEGIN {
    printf "  window CPU and zobrin_cli CPU per block: %.4f ms and %.4f ms\n", w, c
    if (c > 0) printf "  ratio, window / zobrin_cli: %.2f (goal: at most 2.00, %s)\n", w / c, w / c <= 2 ? "met" : "missed";
    else print "  ratio: the processor time of zobrin_cli per block is below what this run can tell" }'
else
  echo "cli beside the window: the window bench is not built (ZOBRIN_GUI=OFF)"
fi
