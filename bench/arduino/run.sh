#!/usr/bin/env bash
# Usage: bench/arduino/run.sh BUILD_DIR
# From the end of an Arduino compile to the board running the new program, in its own network
# namespace and display (the chain uses the fixed control ports and starts the loader window).
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
export ZOBRIN_BIN_DIR=$build/bin ZOBRIN_FIXTURES_DIR=$here/../../tests/fixtures
exec "$here/../../tests/support/run_isolated.sh" --x -- "$here/chain.sh"
