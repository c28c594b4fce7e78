#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz) with clang, AddressSanitizer and UBSan, and runs each
# for FUZZ_SECONDS (default 600) on a corpus seeded with the committed fixtures and the seed
# corpora in tests/fuzz/corpus, up to four targets at a time, one core each.
#   scripts/fuzz.sh [TARGET...]        FUZZ_SECONDS=5 scripts/fuzz.sh fuzz_elf
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${FUZZ_SECONDS:-600}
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
  [fuzz_sim_hex]="tests/fixtures/firmware/avr/*.hex tests/fixtures/firmware/arm/*.hex tests/fixtures/firmware/hex/*.hex tests/fixtures/firmware/hand/*.hex"
  [fuzz_arduino_files]="packaging/arduino/*.local.txt"
)
all=(fuzz_intel_hex fuzz_elf fuzz_hid_descriptor fuzz_sysfs fuzz_control_client fuzz_sim_protocol
  fuzz_remote_connection fuzz_sim_hex fuzz_sim_hid fuzz_sim_client fuzz_tcp_table fuzz_arduino_files
  fuzz_size_output)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")

# Runs one target; its figures go to $build/<target>.log.
run_one() {
  local t=$1 corpus=$build/corpus/$1 findings=$build/findings/$1
  mkdir -p "$corpus" "$findings"
  # shellcheck disable=SC2086
  [ -n "${seeds[$t]:-}" ] && cp -n ${seeds[$t]} "$corpus"/ 2>/dev/null
  [ -d "tests/fuzz/corpus/$t" ] && cp -n "tests/fuzz/corpus/$t"/* "$corpus"/ 2>/dev/null
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 -max_len=65536 -timeout=30 \
    -rss_limit_mb=3072 -artifact_prefix="$findings/" "$corpus" > "$build/$t.log" 2>&1
}

echo "== ${targets[*]}: ${seconds}s each, $jobs at a time"
declare -A pids=()
status=0
report() {
  local t=$1 rc=$2 log=$build/$1.log
  if [ "$rc" -eq 0 ]; then
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[^ ]+' "$log" | tail -n 1)
    echo "$t: no findings; $execs runs; $cov"
  else
    tail -n 40 "$log"
    echo "$t: FINDING (artifacts in $build/findings/$t)"
    status=1
  fi
}
for t in "${targets[@]}"; do
  while [ ${#pids[@]} -ge "$jobs" ]; do
    wait -n || true
    for d in "${!pids[@]}"; do
      if ! kill -0 "${pids[$d]}" 2>/dev/null; then
        rc=0; wait "${pids[$d]}" || rc=$?
        report "$d" "$rc"; unset "pids[$d]"
      fi
    done
  done
  run_one "$t" & pids[$t]=$!
done
for d in "${!pids[@]}"; do
  rc=0; wait "${pids[$d]}" || rc=$?
  report "$d" "$rc"
done
exit $status
