#!/bin/bash
# The guest's own start, as its first process on the overlaid root: the system mounts, the
# kernel's modules for USB gadgets, HID and serial, then the scenario; its status is written
# to /job/result and the guest powers off.
set -u
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
ln -sf /proc/self/fd /dev/fd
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

# The scenario, its status into /job/result, then power off.
cat >/run/zobrin-scenario <<RUN
#!/bin/bash
source /job/env
export ZOBRIN_BIN_DIR ZOBRIN_SOURCE_DIR ZOBRIN_FIXTURES_DIR HOME=/root TMPDIR=/tmp
export PATH=$PATH
cd /tmp
bash "\$ZOBRIN_GUEST_SCENARIO" "\${ZOBRIN_GUEST_ARGS[@]}" </dev/null
echo "\$?" >/job/result
sync
echo o >/proc/sysrq-trigger
# The first process must not end while the power-off goes on; the root is going away, so only
# builtins from here, on a FIFO made before.
read -r -t 30 <>/run/hold
RUN
mkfifo /run/hold
chmod +x /run/zobrin-scenario

if [ "$ZOBRIN_GUEST_SYSTEMD" = 1 ]; then
  # systemd on the overlay: only what a seat session needs (udevd, journald, dbus, logind),
  # not the services this machine's own root enables; its /tmp stays the tmpfs above.
  units=/etc/systemd/system
  ln -sf /dev/null "$units/tmp.mount"
  : >/etc/tmpfiles.d/tmp.conf
  cat >"$units/zobrin-scenario.service" <<UNIT
[Unit]
After=basic.target systemd-logind.service dbus.service systemd-udev-trigger.service
Wants=systemd-logind.service dbus.service
[Service]
Type=oneshot
ExecStart=/run/zobrin-scenario
StandardOutput=journal+console
StandardError=journal+console
UNIT
  cat >"$units/zobrin-scenario.target" <<UNIT
[Unit]
Requires=zobrin-scenario.service
After=zobrin-scenario.service
AllowIsolate=yes
UNIT
  exec /lib/systemd/systemd --unit=zobrin-scenario.target --log-level=warning --show-status=no
fi
exec /run/zobrin-scenario
