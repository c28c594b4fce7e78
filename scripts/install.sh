#!/usr/bin/env bash
# Installs the programs, the udev rules that give the logged-in user the boards, and the
# application icon with its desktop entry. PREFIX defaults to /usr/local.
set -euo pipefail
build=${1:-build}
prefix=${PREFIX:-/usr/local}
udev_dir=${UDEV_RULES_DIR:-/etc/udev/rules.d}
cd "$(dirname "$0")/.."
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

for prog in zobrin zobrin_post_compile zobrin_reboot zobrin_sim; do
  if [ -x "$build/bin/$prog" ]; then
    $sudo install -D -m 0755 "$build/bin/$prog" "$prefix/bin/$prog"
    echo "install: $prefix/bin/$prog"
  fi
done
# The Arduino integration: its command beside the programs, the platform files it adds.
for prog in zobrin_arduino zobrin_arduino_hook; do
  $sudo install -D -m 0755 "packaging/arduino/$prog" "$prefix/bin/$prog"
  echo "install: $prefix/bin/$prog"
done
for txt in platform.local.txt boards.local.txt; do
  $sudo install -D -m 0644 "packaging/arduino/$txt" "$prefix/share/zobrin/arduino/$txt"
done
echo "install: $prefix/share/zobrin/arduino"
for rules in packaging/udev/*.rules; do
  [ -f "$rules" ] || continue
  $sudo install -D -m 0644 "$rules" "$udev_dir/$(basename "$rules")"
  echo "install: $udev_dir/$(basename "$rules")"
done
if [ -d packaging/icons/hicolor ]; then
  (cd packaging/icons && find hicolor -type f) | while read -r icon; do
    $sudo install -D -m 0644 "packaging/icons/$icon" "$prefix/share/icons/$icon"
  done
  echo "install: icons under $prefix/share/icons/hicolor"
fi
for desktop in packaging/*.desktop; do
  [ -f "$desktop" ] || continue
  $sudo install -D -m 0644 "$desktop" "$prefix/share/applications/$(basename "$desktop")"
  echo "install: $prefix/share/applications/$(basename "$desktop")"
done
if command -v udevadm >/dev/null 2>&1 && [ -d /run/udev ]; then
  $sudo udevadm control --reload-rules && $sudo udevadm trigger || true
fi
