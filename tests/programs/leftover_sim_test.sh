#!/usr/bin/env bash
# ZOBRIN_SIM left in a shell after its host is gone: each console program says so on standard
# error, so that finding no board does not read as no board being attached.
#   leftover_sim_test.sh BIN_DIR
set -euo pipefail
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export ZOBRIN_SIM=$work/gone/zobrin_sim.sock
said="the virtual board host at $ZOBRIN_SIM does not answer (ZOBRIN_SIM)"
# program | its arguments | the prefix of its line
cases=(
  "zobrin_reboot||zobrin_reboot: "
  "zobrin_cli|--list|zobrin_cli: "
)
for c in "${cases[@]}"; do
  IFS='|' read -r program args prefix <<<"$c"
  # shellcheck disable=SC2086
  timeout 60 "$bin/$program" $args >"$work/out" 2>"$work/err" || true
  grep -qxF -- "$prefix$said" "$work/err" || fail "$program said: $(cat "$work/out" "$work/err")"
done
echo "leftover host test passed"
