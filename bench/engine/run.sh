#!/usr/bin/env bash
# Usage: bench/engine/run.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
exec "$build/bench-bin/engine_bench"
