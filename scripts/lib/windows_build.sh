# shellcheck shell=bash
# Sourced by the scripts that run the Windows builds under wine.
# quiet_windows_build NAME OUT: scripts/windows.sh OUT with its output in a log of the temporary
# directory (the toolkit's own progress still shows), kept only when the build fails: then its
# last lines and "NAME: FAILED: the Windows build (log: ...)", and status 1.
quiet_windows_build() {
  local name=$1 out=$2 log
  log=$(mktemp "${TMPDIR:-/tmp}/zobrin-windows-build.XXXXXX")
  if ! ./scripts/windows.sh "$out" >"$log"; then
    tail -n 20 "$log"
    echo "$name: FAILED: the Windows build (log: $log)"
    return 1
  fi
  rm -f "$log"
}
