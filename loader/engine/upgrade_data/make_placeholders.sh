#!/bin/sh
# Writes placeholder bootloader upgrade images of the exact sizes the loader expects.
# They are NOT real bootloaders: each byte follows a simple pattern, so that tests can tell
# which piece landed where. Replace the .bin files with the real images to ship them.
set -eu
cd "$(dirname "$0")"
piece() {  # name size seed
  perl -e 'my ($n, $s) = @ARGV; binmode STDOUT; print pack("C*", map { ($_ * 31 + $s) & 0xFF } 0 .. $n - 1);' "$2" "$3" > "$1"
}
piece upgrade_102_a.bin 1040 1
piece upgrade_102_b.bin 16896 2
piece upgrade_103_a.bin 1040 3
piece upgrade_103_b.bin 31232 4
