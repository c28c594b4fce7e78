#!/usr/bin/env bash
# A long day of boards: the real loader window under its own Xvfb in automatic mode while the
# virtual board host presents SOAK_BOARDS boards (default 500) one after another, each staying a
# random time on the bus after its reboot command; prints what it checked and the loader's
# resources and control-port latency.
#   scripts/soak.sh [BUILD]            SOAK_BOARDS=50 SOAK_SEED=7 scripts/soak.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target soak zobrin zobrin_sim >/dev/null
export ZOBRIN_BIN_DIR=$PWD/$build/bin ZOBRIN_FIXTURES_DIR=$PWD/tests/fixtures
exec tests/support/run_isolated.sh --x -- "$build/tests-bin/soak" --boards "${SOAK_BOARDS:-500}" \
  ${SOAK_SEED:+--seed "$SOAK_SEED"}
