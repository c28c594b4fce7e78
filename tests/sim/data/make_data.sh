#!/usr/bin/env bash
# Rebuilds the HEX files of the virtual board host's tests with the real toolchain; the outputs
# are committed, so the tests need no cross compiler.
#   tests/sim/data/make_data.sh     (needs gcc-arm-none-eabi, binutils-arm-none-eabi)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -Os -nostdlib -ffreestanding -T "$here/blink_arm.ld" \
  -o "$tmp/blink_arm.elf" "$here/blink_arm.c"
arm-none-eabi-objcopy -O ihex "$tmp/blink_arm.elf" "$here/blink_arm.hex"
