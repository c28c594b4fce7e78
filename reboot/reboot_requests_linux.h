// The Linux reboot-request host: sysfs for finding devices, termios for the serial request,
// the shared HID layer's hidraw backend for the feature report, udisks2 over D-Bus for
// removing a board's USB disk.
#pragma once
#include <memory>
#include <string>

#include "reboot_requests.h"
#include "udev_rule_linux.h"

namespace zobrin {

// The disk service's two calls (udisks2 on the system bus in production).
class DiskService {
 public:
  virtual ~DiskService() = default;
  // Unmounts the filesystem on block device /dev/NAME when it is mounted. Returns true when
  // nothing of it is mounted afterwards (also when it carries no filesystem); false when the
  // service refused or cannot be reached.
  virtual bool unmount(const std::string& block_name) = 0;
  // Ejects the medium of the drive that holds block device /dev/NAME. Returns true when the
  // service did. Not a power-off: that removes the whole USB device, the board's HID interface
  // with it, and the reboot request that follows would have nowhere to go.
  virtual bool eject(const std::string& block_name) = 0;
};

// udisks2 on the system bus, or on the bus at bus_address when it is not empty (for tests).
std::unique_ptr<DiskService> make_udisks_service(const std::string& bus_address = "");

// sysfs_root stands for /sys and dev_root for /dev (tests point them at a fake tree, and
// rule_places at places of their own).
std::unique_ptr<RebootHost> make_linux_reboot_host(
    const std::string& sysfs_root, const std::string& dev_root, std::unique_ptr<DiskService> disks,
    UdevRulePlaces rule_places = system_udev_rule_places());

}  // namespace zobrin
