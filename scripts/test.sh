#!/usr/bin/env bash
# The sanitizer pass of the unit tests, then every test of the normal build. ctest's summary of
# the full run is the last thing printed.
set -euo pipefail
build=${1:-build}
jobs=$(nproc)
cd "$(dirname "$0")/.."

echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZOBRIN_GUI=OFF -DZOBRIN_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
log=build-asan/unit-tests.log
if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -L unit -j "$jobs" --output-on-failure >"$log" 2>&1; then
  grep -E 'tests passed|Total Test time' "$log"
else
  cat "$log"
  echo "== the sanitizer pass failed; the full run follows"
  asan_failed=1
fi

echo "== every fuzz target for a few seconds (build-fuzz; make fuzz runs them for ten minutes)"
if ! FUZZ_SECONDS=${FUZZ_SECONDS:-5} ./scripts/fuzz.sh; then
  echo "== a fuzz target found a fault; the full run follows"
  fuzz_failed=1
fi

echo "== all tests ($build)"
ctest --test-dir "$build" -j "$jobs" --output-on-failure
[ -z "${asan_failed:-}" ] && [ -z "${fuzz_failed:-}" ]
