# The HID layer's udev monitor on a real kernel: zobrin_cli's watch says it hears no events until
# udevd runs, and then that it does; with udevd, a HID device made through uhid is heard
# arriving and leaving (the test that has no uhid device on a build machine).
set -euo pipefail
cli=$ZOBRIN_BIN_DIR/zobrin_cli
hex=$ZOBRIN_FIXTURES_DIR/demo/blink_zobrin32.hex
# What the device watch says it hears, without udevd and then with it.
"$cli" -v --wait=0 "$hex" 2>&1 | grep '^\[watch\]' | tee /tmp/watch.line || true
grep -q '^\[watch\] device events: off, no udev daemon runs' /tmp/watch.line ||
  { echo "FAIL: without udevd the watch does not say it hears no events"; exit 1; }
/lib/systemd/systemd-udevd --daemon
udevadm settle --timeout 30
"$cli" -v --wait=0 "$hex" 2>&1 | grep '^\[watch\]' | tee /tmp/watch.line || true
grep -qx '\[watch\] device events: on' /tmp/watch.line ||
  { echo "FAIL: with udevd the watch does not say it hears events"; exit 1; }
tests=$ZOBRIN_BIN_DIR/../tests-bin
"$tests/hid_host_linux_test" --gtest_filter='LinuxHidHostWatch.*' --gtest_brief=0 2>&1 | tee /tmp/watch.out
grep -q '^\[  PASSED  \] [0-9]* tests' /tmp/watch.out && ! grep -q FAILED /tmp/watch.out || { echo "FAIL: the udev monitor's tests did not all run and pass"; exit 1; }
! grep -q SKIPPED /tmp/watch.out || { echo "FAIL: a udev monitor test skipped"; exit 1; }
echo PASS
