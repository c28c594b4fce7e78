#!/usr/bin/env bash
# HEX loading against objcopy and srec_cat on the same 1 MiB image file.
#   bench/hex_load/run.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
exec "$build/bin/hex_load_bench"
