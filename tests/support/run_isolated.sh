#!/usr/bin/env bash
# Runs a test command as a user would meet it, but alone: its own HOME, XDG_CONFIG_HOME and
# TMPDIR, a private network namespace with loopback up (so the fixed control ports never
# clash with other tests or a loader the user runs), and, with --x, its own Xvfb display.
#   run_isolated.sh [--x] [--keep DIR] -- command args...
set -euo pipefail

want_x=0
keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    --x) want_x=1; shift ;;
    --keep) keep="$2"; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done

if [ -z "${ZOBRIN_ISOLATED:-}" ]; then
  export ZOBRIN_ISOLATED=1
  # As root a plain network namespace keeps real user ids, so tests can run a peer as another
  # user; otherwise a user namespace maps us to root inside it.
  if [ "$(id -u)" -eq 0 ]; then ns="-n"; else ns="-rn"; fi
  exec unshare $ns -- "$0" $([ $want_x = 1 ] && echo --x) ${keep:+--keep "$keep"} -- "$@"
fi

ip link set lo up

root=$(mktemp -d "${TMPDIR:-/tmp}/zobrin-test.XXXXXX")
cleanup() {
  if [ -n "${xpid:-}" ]; then kill "$xpid" 2>/dev/null || true; wait "$xpid" 2>/dev/null || true; fi
  if [ -n "$keep" ]; then mkdir -p "$keep" && cp -a "$root"/. "$keep"/ 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT
mkdir -p "$root/home" "$root/home/.config" "$root/tmp"
export HOME="$root/home" XDG_CONFIG_HOME="$root/home/.config" TMPDIR="$root/tmp"
export ZOBRIN_TEST_ROOT="$root"
unset ZOBRIN_SIM

if [ $want_x = 1 ]; then
  # Xvfb writes the display it took to a file of ours: a pipe can read as closed when its
  # writer is set up late, which looked like a server that did not start. Servers starting at
  # the same moment elsewhere can race it for a display number; it then ends, and is started
  # again.
  display=""
  for _attempt in 1 2 3 4 5; do
    : >"$root/display"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset >"$root/xvfb.log" 2>&1 3>"$root/display" &
    xpid=$!
    # Up to 30 s: on a loaded machine a new server can take a while.
    for _ in $(seq 1 300); do
      if grep -q '^[0-9][0-9]*$' "$root/display" 2>/dev/null; then display=$(cat "$root/display"); break; fi
      if ! kill -0 "$xpid" 2>/dev/null; then break; fi
      sleep 0.1
    done
    [ -n "$display" ] && break
    wait "$xpid" 2>/dev/null || true
    xpid=""
    sleep 0.$((RANDOM % 5 + 1))
  done
  if [ -z "$display" ]; then echo "run_isolated: Xvfb did not start" >&2; cat "$root/xvfb.log" >&2; exit 1; fi
  export DISPLAY=":$display"
  unset WAYLAND_DISPLAY
  export GDK_BACKEND=x11 NO_AT_BRIDGE=1
fi

"$@"
