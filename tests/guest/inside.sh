#!/bin/bash
# The guest's own start, as its first process on the overlaid root: the system mounts, the
# kernel's modules for USB gadgets, HID and serial, then the scenario; its status is written
# to /job/result and the guest powers off.
set -u
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs -o mode=755 tmpfs /run
mount -t tmpfs -o mode=1777 tmpfs /tmp
echo 1 >/proc/sys/kernel/sysrq
source /job/env
mkdir -p "/lib/modules/$(uname -r)"
mount --bind "$ZOBRIN_GUEST_MODULES" "/lib/modules/$(uname -r)"
hostname zobrin-guest
ip link set lo up 2>/dev/null
export ZOBRIN_BIN_DIR ZOBRIN_SOURCE_DIR ZOBRIN_FIXTURES_DIR
export HOME=/root TMPDIR=/tmp
for m in configfs libcomposite usb_f_hid usb_f_fs usb_f_acm usb_f_mass_storage usbhid hid_generic uhid \
  cdc_acm usb_storage sd_mod; do
  modprobe "$m" || echo "inside: modprobe $m failed"
done
mount -t configfs configfs /sys/kernel/config
cd /tmp
bash "$ZOBRIN_GUEST_SCENARIO" "${ZOBRIN_GUEST_ARGS[@]}" </dev/null
echo "$?" >/job/result
sync
echo o >/proc/sysrq-trigger
sleep 10
