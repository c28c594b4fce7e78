#!/usr/bin/env bash
# Runs every benchmark (bench/*/run.sh BUILD_DIR); each prints its figures beside a public peer
# measured in the same run, as ratios.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
cmake --build "$build" --target benchmarks -j "${JOBS:-$(nproc)}" >/dev/null
status=0
for run in bench/*/run.sh; do
  [ -x "$run" ] || continue
  echo "== $(basename "$(dirname "$run")")"
  "$run" "$PWD/$build" || status=1
done
exit $status
