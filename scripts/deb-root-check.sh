#!/usr/bin/env bash
# The built packages as a user gets them: installed with dpkg into a throw-away Debian root
# (made with debootstrap), the loader and zobrin_post_compile started from the installed paths
# against the virtual board host under Xvfb, the board programmed and verified; then purged,
# with every file of the root compared against the list from before. Needs root and a Debian
# mirror; takes a few minutes.
#   scripts/deb-root-check.sh DEB_DIR [ROOT]
set -euo pipefail
debs=$(cd "${1:?DEB_DIR}" && pwd)
root=${2:-$(mktemp -d)/root}
here=$(cd "$(dirname "$0")/.." && pwd)
version=$(dpkg-parsechangelog -l "$here/debian/changelog" -S Version)
fail() { echo "deb-root-check: FAILED: $*" >&2; exit 1; }

if [ ! -x "$root/usr/bin/apt-get" ]; then
  debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >"$root.debootstrap.log" 2>&1 ||
    fail "debootstrap (see $root.debootstrap.log)"
fi
mount -t proc proc "$root/proc"
trap 'umount "$root/proc" 2>/dev/null || true' EXIT
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive "$@"; }

# A root from an earlier run starts clean; the test's own tools come first, so that the list
# from before holds them.
in_root dpkg --purge zobrin zobrin-sim >/dev/null 2>&1 || true
in_root apt-get autoremove -y --purge >/dev/null
in_root apt-get install -y --no-install-recommends xvfb xauth iproute2 >/dev/null
snapshot() { in_root find / -xdev \( -path /proc -o -path /tmp -o -path /var/cache -o -path /var/lib/apt -o -path /var/log -o -path /var/lib/dpkg \) -prune -o -print | sort; }
snapshot >"$root.before"

cp "$debs/zobrin_${version}_amd64.deb" "$debs/zobrin-sim_${version}_amd64.deb" "$root/tmp/"
cp "$here/tests/fixtures/demo/blink_zobrin32.hex" "$root/tmp/"
# dpkg -i leaves the dependencies unpacked-to-be; apt brings them.
in_root dpkg -i "/tmp/zobrin_${version}_amd64.deb" "/tmp/zobrin-sim_${version}_amd64.deb" >/dev/null 2>&1 || true
in_root apt-get install -y -f --no-install-recommends >/dev/null
in_root dpkg -s zobrin zobrin-sim | grep -q "Status: install ok installed" || fail "not installed"
echo "deb-root-check: installed: $(in_root dpkg -L zobrin zobrin-sim | grep -c '^/usr/bin/') programs"

cat >"$root/tmp/run.sh" <<'INNER'
set -eu
export TMPDIR=/tmp/run HOME=/tmp/run/home ZOBRIN_SIM=/tmp/run/sim.sock
mkdir -p "$HOME"
Xvfb :93 -screen 0 1280x1024x24 >/tmp/run/xvfb.log 2>&1 &
export DISPLAY=:93
i=0
while [ ! -e /tmp/.X11-unix/X93 ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
zobrin_sim serve 2>/tmp/run/sim.log &
zobrin_sim ping
zobrin_sim add r1 0x21 --state running
zobrin_post_compile -file=blink_zobrin32 -path=/tmp -tools=/usr/bin -reboot
zobrin_sim wait r1 reboot --since 0 --timeout 60
zobrin_sim wait r1 running --timeout 30
zobrin_sim verify r1 /tmp/blink_zobrin32.hex
zobrin_sim stop
INNER
rm -rf "$root/tmp/run" "$root/tmp/.X93-lock" "$root/tmp/.X11-unix/X93" && mkdir -p "$root/tmp/run"
# Own network and process namespaces: the fixed ports stay private, and every process started
# here ends with the namespace.
in_root unshare -n -p -f --propagation unchanged --mount-proc sh -c 'ip link set lo up && sh /tmp/run.sh' || fail "the installed programs did not program the board"
echo "deb-root-check: the installed loader programmed the virtual board"

in_root dpkg --purge zobrin zobrin-sim >/dev/null
in_root apt-get autoremove -y --purge >/dev/null
snapshot >"$root.after"
if ! diff "$root.before" "$root.after" >"$root.diff"; then
  cat "$root.diff"
  fail "the purge left the root changed"
fi
echo "deb-root-check: OK: purged, nothing left behind"
