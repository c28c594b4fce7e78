#!/usr/bin/env bash
# The sanitizer pass of the unit tests, the tests of the threaded parts under ThreadSanitizer,
# a short fuzz pass, the Windows part (the Windows builds, with the toolkit for Windows built on
# first use and cached, and their tests under wine), then
# the scenarios on a real kernel in QEMU guests, then every other test of the normal build. Ends
# with ctest's summary, the time the Windows part took, and the count and time of the real-kernel
# scenarios. ZOBRIN_JOBS caps the parallel jobs (default: every core).
#   scripts/test.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
jobs=${ZOBRIN_JOBS:-$(nproc)}
export ZOBRIN_JOBS=$jobs
cd "$(dirname "$0")/.."
failed=()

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
  failed+=("the sanitizer pass")
fi

echo "== the tests of the threaded parts under ThreadSanitizer (build-tsan, ctest label tsan)"
tsan_start=$SECONDS
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZOBRIN_GUI=OFF -DZOBRIN_TSAN=ON >/dev/null
cmake --build build-tsan --target zobrin_tsan_tests -j "$jobs"
log=build-tsan/tsan-tests.log
# Reports go to files: a program the tests start may have its error output read, or dropped.
reports=build-tsan/tsan-reports
rm -rf "$reports"
mkdir -p "$reports"
tsan_ok=1
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$PWD/$reports/report" \
  ctest --test-dir build-tsan -L tsan -j "$jobs" --output-on-failure >"$log" 2>&1 || tsan_ok=0
if [ -n "$(ls -A "$reports")" ]; then tsan_ok=0; fi
tsan_summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n1)
if [ "$tsan_ok" -eq 0 ]; then
  cat "$log"
  for f in "$reports"/*; do
    if [ -f "$f" ]; then echo "-- $f"; cat "$f"; fi
  done
  failed+=("the ThreadSanitizer pass")
fi
echo "== ${tsan_summary:-no tests ran} under ThreadSanitizer, in $((SECONDS - tsan_start)) s"

echo "== every fuzz target for a few seconds (build-fuzz; make fuzz runs them for ten minutes)"
if ! FUZZ_SECONDS=${FUZZ_SECONDS:-5} ./scripts/fuzz.sh; then
  echo "== a fuzz target found a fault; the full run follows"
  failed+=("the fuzz pass")
fi

echo "== the Windows part (build-mingw): the window, the utilities and the installer under wine"
windows_start=$SECONDS
toolkit_note=""
# The toolkit first, on its own, so that the time of a first build can be told apart.
messages=$(mktemp "${TMPDIR:-/tmp}/zobrin-wx-mingw.XXXXXX")
if ./scripts/wx-mingw.sh 2>&1 >/dev/null | tee "$messages" >&2; then
  grep -q '^wx-mingw: built in' "$messages" &&
    toolkit_note=", of which $((SECONDS - windows_start)) s the first build of the toolkit for Windows"
  ./scripts/test-windows.sh "$build" build-mingw || failed+=("the Windows part")
else
  toolkit_log=$(sed -n 's/.*; the log is //p' "$messages" | tail -n1)
  failed+=("the toolkit for Windows did not build (${toolkit_log:+log: $toolkit_log; }its messages above)")
fi
rm -f "$messages"
windows_seconds=$((SECONDS - windows_start))

echo "== the scenarios on a real Linux kernel, each in its own guest under QEMU (ctest label guest)"
guest_start=$SECONDS
guest_log=$build/guest-tests.log
ctest --test-dir "$build" -L guest -j "$jobs" --output-on-failure 2>&1 | tee "$guest_log" || true
guest_summary=$(grep -E '^[0-9]+% tests passed' "$guest_log" | tail -n1)
grep -qE '^100% tests passed' "$guest_log" || failed+=("the real-kernel scenarios")
guest_seconds=$((SECONDS - guest_start))

echo "== all other tests ($build)"
ctest --test-dir "$build" -LE guest -j "$jobs" --output-on-failure || failed+=("ctest")
echo "== windows part: $windows_seconds s$toolkit_note"
echo "== real-kernel scenarios: ${guest_summary:-none ran}, in $guest_seconds s"
if [ ${#failed[@]} -gt 0 ]; then
  printf '== FAILED: %s\n' "${failed[@]}"
  exit 1
fi
