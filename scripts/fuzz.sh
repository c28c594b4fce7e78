#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz) with clang, AddressSanitizer and UBSan, and runs each
# for FUZZ_SECONDS (default 60) on a corpus seeded with the committed fixtures.
#   scripts/fuzz.sh [TARGET...]        FUZZ_SECONDS=600 scripts/fuzz.sh fuzz_elf
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD:-build-fuzz}
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))

missing=()
while read -r line; do
  line=${line%%#*}
  for pkg in $line; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
done < tests/fuzz/packages.txt
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZOBRIN_GUI=OFF -DZOBRIN_FUZZ=ON -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build" --target fuzz_targets -j "$jobs"

declare -A seeds=(
  [fuzz_intel_hex]="tests/fixtures/firmware/avr/*.hex tests/fixtures/firmware/arm/*.hex tests/fixtures/firmware/hex/*.hex tests/fixtures/firmware/hand/*.hex"
  [fuzz_elf]="tests/fixtures/firmware/avr/*.elf tests/fixtures/firmware/arm/*.elf tests/fixtures/firmware/hand/*.elf"
)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_intel_hex fuzz_elf)

status=0
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  findings=$build/findings/$t
  mkdir -p "$corpus" "$findings"
  # shellcheck disable=SC2086
  cp -n ${seeds[$t]} "$corpus"/ 2>/dev/null || true
  echo "== $t for ${seconds}s"
  log=$build/$t.log
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$build/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 -max_len=65536 \
      -artifact_prefix="$findings/" "$corpus" > "$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^stat::new_units_added|cov: ' "$log" | tail -n 3
    echo "$t: no findings"
  else
    tail -n 40 "$log"
    echo "$t: FINDING (artifacts in $findings)"
    status=1
  fi
done
exit $status
