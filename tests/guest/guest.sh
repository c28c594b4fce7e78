#!/usr/bin/env bash
# Boots a Debian kernel under QEMU (software emulation) with this machine's root as its own,
# read-only under a tmpfs, and runs one scenario script in it as root; the guest ends when the
# scenario does. Exit status: the scenario's; on failure the guest's console is printed.
#   guest.sh [--mem MB] [--keep DIR] SCENARIO [ARGS...]
# The scenario sees ZOBRIN_BIN_DIR, ZOBRIN_SOURCE_DIR, ZOBRIN_FIXTURES_DIR, and /job (a folder
# shared with this machine, kept with --keep). A line "# guest: systemd" in it boots systemd as
# the guest's first process (for udevd, logind and a seat session) before the scenario runs;
# "# guest: memory=MB" gives the guest more than 1024 MB.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mem=1024
keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    --mem) mem=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { echo "usage: guest.sh [--mem MB] [--keep DIR] SCENARIO [ARGS...]" >&2; exit 2; }
scenario=$(realpath "$1")
shift
# What the scenario asks of its guest, in a line of its own: "# guest: memory=MB systemd".
systemd=0
for want in $(sed -n 's/^# guest: //p' "$scenario"); do
  case "$want" in
    memory=*) mem=${want#memory=} ;;
    systemd) systemd=1 ;;
    *) echo "guest.sh: $scenario asks for '$want', which is not known" >&2; exit 2 ;;
  esac
done
cache=$("$here/kernel.sh")
# Run by hand: the tree's own build.
: "${ZOBRIN_SOURCE_DIR:=$(cd "$here/../.." && pwd)}" "${ZOBRIN_BIN_DIR:=$ZOBRIN_SOURCE_DIR/build/bin}"
: "${ZOBRIN_FIXTURES_DIR:=$ZOBRIN_SOURCE_DIR/tests/fixtures}"

job=$(mktemp -d "${TMPDIR:-/tmp}/zobrin-guest.XXXXXX")
qemu_pid=""
cleanup() {
  if [ -n "$qemu_pid" ]; then kill "$qemu_pid" 2>/dev/null || true; wait "$qemu_pid" 2>/dev/null || true; fi
  if [ -n "$keep" ]; then mkdir -p "$keep" && cp -a "$job"/. "$keep"/ 2>/dev/null || true; fi
  rm -rf "$job"
}
trap cleanup EXIT
{
  declare -p ZOBRIN_BIN_DIR ZOBRIN_SOURCE_DIR ZOBRIN_FIXTURES_DIR 2>/dev/null || true
  printf 'ZOBRIN_GUEST_MODULES=%q\n' "$cache/root/lib/modules/$(cat "$cache/version")"
  printf 'ZOBRIN_GUEST_SCENARIO=%q\n' "$scenario"
  printf 'ZOBRIN_GUEST_SYSTEMD=%q\n' "$systemd"
  printf 'ZOBRIN_GUEST_ARGS=(%s)\n' "$(printf '%q ' "$@")"
} >"$job/env"
printf '#!/bin/bash\nexec /bin/bash %q\n' "$here/inside.sh" >"$job/start"

# A guest that hangs is ended: the scenarios' own waits are bounded well inside this.
timeout "${ZOBRIN_GUEST_TIMEOUT:-900}" qemu-system-x86_64 -accel tcg -m "$mem" -smp 1 \
  -kernel "$cache/vmlinuz" -initrd "$cache/initrd.gz" \
  -append "console=ttyS0 quiet loglevel=4 panic=-1 8250.nr_uarts=1 rw" \
  -virtfs "local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap" \
  -virtfs "local,path=$job,mount_tag=job,security_model=none,multidevs=remap" \
  -nic none -display none -monitor none -serial "file:$job/console.log" -no-reboot &
qemu_pid=$!
wait "$qemu_pid" || true
qemu_pid=""

rc=$(cat "$job/result" 2>/dev/null || echo "none")
echo "guest: $(basename "$scenario" .sh): result $rc after $SECONDS s"
if [ "$rc" != 0 ]; then
  echo "== guest console ($(basename "$scenario"), result: $rc)"
  cat "$job/console.log"
  [ "$rc" = none ] && rc=1
fi
exit "$rc"
