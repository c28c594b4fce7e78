#!/usr/bin/env bash
# The loader's peer check in its Windows build, under wine: a client that is a wine program (its
# process named in the connection table), a program of the host run by the same user (wine names
# no process: the host's tables tell), and, as root, one run by another user, refused.
#   wine_peer_test.sh MINGW_BUILD_DIR   (in a private network namespace)
set -euo pipefail
probe=$1/bin/zobrin_peer_probe.exe
export WINEPREFIX=$TMPDIR/wineprefix WINEDEBUG=-all
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

other_user=0
if [ "$(id -u)" -eq 0 ] && setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
  other_user=1
fi
timeout 120 wine "$probe" serve $((2 + other_user)) >"$work/serve.out" 2>"$work/wine.err" &
server_pid=$!
port=""
for _ in $(seq 1 600); do
  port=$(tr -d '\r' <"$work/serve.out" | sed -n 's/^port //p')
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || fail "the probe ended: $(cat "$work/wine.err")"
  sleep 0.1
done
[ -n "$port" ] || fail "the probe did not listen within 60 s"

# Each client stays until the probe has answered for it and closed the connection.
host_client='exec 3<>/dev/tcp/127.0.0.1/'$port' && cat <&3 >/dev/null'
timeout 120 wine "$probe" connect "$port" 2>>"$work/wine.err" || fail "the wine client did not connect"
bash -c "$host_client" || fail "the host client did not connect"
if [ $other_user = 1 ]; then
  setpriv --reuid=65534 --regid=65534 --clear-groups bash -c "$host_client" ||
    fail "the other user's client did not connect"
fi
wait "$server_pid" || fail "the probe ended with status $?: $(cat "$work/wine.err")"
server_pid=

expected="port $port
listener unknown
peer same_user
peer same_user"
[ $other_user = 1 ] && expected+=$'\npeer other_user'
got=$(tr -d '\r' <"$work/serve.out")
[ "$got" = "$expected" ] || fail "the probe answered:"$'\n'"$got"$'\n'"expected:"$'\n'"$expected"
echo "peer check: a wine client and a host client of this user taken, the listener unknown"
if [ $other_user = 1 ]; then
  echo "peer check: another user's client refused"
else
  echo "peer check: no other user's client (needs root outside a user namespace)"
fi
