#!/usr/bin/env bash
# Plants known faults in a scratch copy of the tree, one at a time, and runs the unit tests
# against each: every fault must make a test fail. Prints one line per fault and fails when
# any survives (or can no longer be planted, the code having moved on).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
scratch=${MUTANTS_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/zobrin-mutants.XXXXXX")}
trap '[ -z "${MUTANTS_DIR:-}" ] && rm -rf "$scratch"' EXIT

echo "== scratch copy in $scratch"
git ls-files -z | tar --null -T - -cf - | tar -xmf - -C "$scratch"  # fresh mtimes: a reused copy rebuilds
cmake -S "$scratch" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZOBRIN_GUI=OFF >/dev/null

# plant FILE FROM TO: replaces every FROM in FILE (a Python regular expression, multi-line).
plant() {
  python3 - "$scratch/$1" "$2" "$3" <<'EOF'
import re, sys
path, pattern, replacement = sys.argv[1:]
text = open(path).read()
planted, n = re.subn(pattern, replacement, text, flags=re.S)
if n == 0:
    sys.exit("the fault's code is not there: " + pattern)
open(path, "w").write(planted)
EOF
}

# The faults: name, file, what is replaced, by what.
faults=(
  "wait_until_offline asks for presence once"
  loader/engine/operation_step.cpp
  '(begin wait_until_offline.*?)if \(hid_is_online\(ctx\.hid, ctx\.device\.get\(\)\) < 0\)'
  '\1if (n == 0 && hid_is_online(ctx.hid, ctx.device.get()) < 0)'

  "the 1.03 upgrade widened to the 0x40000 boards"
  loader/device/board_catalogue.cpp
  '(\.code_size = 0x40000,.*?\.upgrade = )kNoUpgrade'
  '\1kUpgradeTo103'

  "the 0x2D output value checked on every model"
  loader/device/board_catalogue.cpp
  '\.output_usage = kAnyOutputUsage'
  '.output_usage = 0x2D'
)

survivors=0
for ((i = 0; i < ${#faults[@]}; i += 4)); do
  name=${faults[i]} file=${faults[i + 1]}
  cp "$scratch/$file" "$scratch/$file.orig"
  if ! plant "$file" "${faults[i + 2]}" "${faults[i + 3]}"; then
    echo "NOT PLANTED  $name"
    survivors=$((survivors + 1))
    continue
  fi
  log="$scratch/mutant-$((i / 4 + 1)).log"
  if ! cmake --build "$scratch/build" -j "$jobs" >"$log" 2>&1; then
    # Not a test that caught it: the copy must build for the run to say anything.
    echo "NOT BUILT    $name (see $log)"
    survivors=$((survivors + 1))
  elif ctest --test-dir "$scratch/build" -L unit -j "$jobs" >>"$log" 2>&1; then
    echo "SURVIVED     $name"
    survivors=$((survivors + 1))
  else
    echo "killed       $name: $(grep -c '\*\*\*Failed' "$log") failing tests, e.g." \
      "$(grep -m1 '\*\*\*Failed' "$log" | sed -E 's/.*Test +#[0-9]+: ([^ ]+).*/\1/')"
  fi
  mv "$scratch/$file.orig" "$scratch/$file"
  touch "$scratch/$file"  # newer than the fault's objects, so the next build drops them
done
[ "$survivors" -eq 0 ]
