#!/usr/bin/env bash
# The virtual board host's processor time out of file descriptors, beside its own with
# descriptors to spare, on a network of its own.
#   bench/sim_host/run.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
"$here/../../tests/support/run_isolated.sh" -- "$build/bench-bin/sim_host_bench"
