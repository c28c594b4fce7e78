#!/usr/bin/env bash
# The virtual board host on its loopback TCP endpoint: served and driven as on its socket, its
# own user only, one host per port, and only the loopback form accepted.
#   sim_host_tcp_test.sh ZOBRIN_SIM_BINARY   (inside a private network namespace)
set -euo pipefail
sim=$1
work=$(mktemp -d)
export ZOBRIN_SIM=tcp:127.0.0.1:40123
host_pid=
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
. "$(dirname "$0")/../support/other_user.sh"

"$sim" serve 2>"$work/serve.log" &
host_pid=$!
"$sim" ping --timeout 5 || fail "host did not come up: $(cat "$work/serve.log")"
"$sim" add b1 0x21 --state running >/dev/null || fail "add over TCP"
"$sim" list | grep -q "b1" || fail "list over TCP: $("$sim" list 2>&1)"

if "$sim" serve 2>"$work/second.log"; then fail "second host started on the same port"; fi
grep -q "another program is serving on tcp:127.0.0.1:40123" "$work/second.log" ||
  fail "second host: $(cat "$work/second.log")"

for bad in tcp:0.0.0.0:40124 tcp:127.0.0.1:0 tcp:127.0.0.1:65536 tcp:127.0.0.1: tcp:localhost:40124; do
  if ZOBRIN_SIM=$bad "$sim" serve 2>"$work/bad.log"; then fail "served on $bad"; fi
  grep -q "not a loopback TCP endpoint: $bad" "$work/bad.log" || fail "$bad: $(cat "$work/bad.log")"
done

# Another user reaches the port but gets no answer beyond the refusal.
if ! why=$(why_not_other_user 65534); then
  if setpriv --reuid=65534 --regid=65534 --clear-groups "$sim" list >"$work/other.out" 2>&1; then
    fail "another user was answered: $(cat "$work/other.out")"
  fi
  grep -q "permission denied: the host serves its own user only" "$work/other.out" ||
    fail "another user: $(cat "$work/other.out")"
  echo "another user refused"
else
  echo "the other-user case is skipped: $why"
fi
"$sim" list | grep -q "b1" || fail "the host stopped serving its own user"

"$sim" stop || fail "stop"
wait "$host_pid" || fail "host exit status $?"
host_pid=
echo "PASS"
