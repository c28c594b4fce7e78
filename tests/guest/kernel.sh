#!/usr/bin/env bash
# Makes (once) and prints the folder that holds a Debian kernel for the real-kernel tests: its
# package downloaded and unpacked (never installed on this machine), its module index, and a
# busybox initramfs that mounts this machine's root read-only with a tmpfs overlay over it.
#   kernel.sh            prints the cache folder (vmlinuz, initrd.gz, modules/)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
[ -n "$package" ] || { echo "kernel.sh: apt knows no linux-image-amd64 (run apt-get update)" >&2; exit 1; }
version=${package#linux-image-}
# The initramfs changes with its init and module list: both are part of the key.
key=$(cat "$here/init" "$0" | sha256sum | cut -c1-12)
base=${XDG_CACHE_HOME:-$HOME/.cache}/zobrin
cache=$base/guest-$version-$key
mkdir -p "$base"
exec 9>"$base/guest.lock"
flock 9
if [ -f "$cache/done" ]; then
  echo "$cache"
  exit 0
fi

rm -rf "$cache"
mkdir -p "$cache/deb"
(cd "$cache/deb" && apt-get download "$package" >/dev/null 2>&1) ||
  { echo "kernel.sh: apt-get download $package failed" >&2; exit 1; }
dpkg-deb -x "$cache"/deb/*.deb "$cache/pkg"
mv "$cache/pkg/boot/vmlinuz-$version" "$cache/vmlinuz"
# depmod -b wants DIR/lib/modules: the guest mounts DIR/lib/modules/VERSION as its own.
mkdir -p "$cache/root/lib/modules"
mv "$cache/pkg/lib/modules/$version" "$cache/root/lib/modules/$version"
depmod -b "$cache/root" -a "$version"
rm -rf "$cache/pkg" "$cache/deb"

# The initramfs: busybox, the modules that reach the host's root (in load order), and init.
initramfs=$cache/initramfs
mkdir -p "$initramfs"/{bin,dev,proc,sys,lib/modules}
cp /bin/busybox "$initramfs/bin/busybox"
cp "$here/init" "$initramfs/init"
chmod +x "$initramfs/init"
order=""
for m in netfs fscache 9pnet 9p virtio_ring virtio 9pnet_virtio virtio_pci_modern_dev \
  virtio_pci_legacy_dev virtio_pci overlay; do
  file=$(find "$cache/root/lib/modules/$version" -name "$m.ko" -o -name "${m//_/-}.ko" | head -n1)
  # Built into this kernel when there is no module of that name.
  [ -n "$file" ] || continue
  cp "$file" "$initramfs/lib/modules/"
  order+="$(basename "$file") "
done
echo "$order" >"$initramfs/lib/modules/order"
(cd "$initramfs" && find . | cpio -o -H newc --quiet | gzip -1) >"$cache/initrd.gz"
rm -rf "$initramfs"
echo "$version" >"$cache/version"
touch "$cache/done"
echo "$cache"
