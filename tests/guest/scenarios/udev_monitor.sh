# The HID layer's udev monitor on a real kernel with udevd running: a HID device made through
# uhid is heard arriving and leaving (the test that has no uhid device on a build machine).
set -euo pipefail
/lib/systemd/systemd-udevd --daemon
udevadm settle --timeout 30
tests=$ZOBRIN_BIN_DIR/../tests-bin
"$tests/hid_host_linux_test" --gtest_filter='LinuxHidHostWatch.*' --gtest_brief=0 2>&1 | tee /tmp/watch.out
grep -q '^\[  PASSED  \] [0-9]* tests' /tmp/watch.out && ! grep -q FAILED /tmp/watch.out || { echo "FAIL: the udev monitor's tests did not all run and pass"; exit 1; }
! grep -q SKIPPED /tmp/watch.out || { echo "FAIL: a udev monitor test skipped"; exit 1; }
echo PASS
