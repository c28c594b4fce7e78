#!/usr/bin/env bash
# Like tests/support/run_isolated.sh, which it runs; but as root it puts the test in a network
# namespace without a user namespace of its own, so that the test can start clients as other
# users. Elsewhere it is run_isolated.sh unchanged.
set -euo pipefail
isolated="$(dirname "$0")/../support/run_isolated.sh"
if [ "$(id -u)" = 0 ] && [ -z "${ZOBRIN_ISOLATED:-}" ] && unshare -n true 2>/dev/null; then
  export ZOBRIN_ISOLATED=1
  exec unshare -n -- "$isolated" "$@"
fi
exec "$isolated" "$@"
