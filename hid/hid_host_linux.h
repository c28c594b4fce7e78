// Linux host HID backend: hidraw nodes, found and identified through sysfs.
#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "hid_host.h"
#include "udev_rule_linux.h"

namespace zobrin {

// Lists <sysfs_root>/class/hidraw/hidrawN as <dev_root>/hidrawN, in N order. Identity comes
// from the HID device's uevent (HID_ID) and, on USB, the release number from the USB device's
// bcdDevice; the report descriptor from its report_descriptor file. Presence is the kernel
// still having the same HID device behind the node. Both roots, the places of the udev rule and
// the udev daemon's control socket are arguments so that tests can run it on a fake tree.
// Whether a udev event of this action (udev_device_get_action's text, or null) adds or removes
// a hidraw node: "add" and "remove" do; "change", "bind", "unbind" and the rest move none.
bool udev_action_moves_node(const char* action);

class LinuxHidHost : public HidHost {
 public:
  explicit LinuxHidHost(std::string sysfs_root = "/sys", std::string dev_root = "/dev",
                        UdevRulePlaces rule_places = system_udev_rule_places(),
                        std::string udev_control = "/run/udev/control");
  bool enumerate(std::vector<std::string>& paths) override;
  // A refused permission comes with the hint of the boards' udev rule (udev_rule_hint).
  std::unique_ptr<HidConnection> open(const std::string& path, HidOpenError* error) override;
  bool identify_unopened(const std::string& path, HidAttributes& out) override;
  // From the HID device's report_descriptor, which sysfs lets every user read.
  bool caps_unopened(const std::string& path, HidCaps& out) override;
  // The serial attribute of the USB device above the node.
  std::string serial_number_unopened(const std::string& path) override;
  // The name of the USB device directory above the node: its bus and port chain.
  std::string location(const std::string& path) override;
  // udev's monitor of hidraw nodes: told once udev has made a node ready (its permissions set)
  // and when it goes. Refused, with the reason, when no udev daemon runs (its control socket
  // is missing): the monitor would start and tell nothing.
  std::unique_ptr<HidChangeWatch> watch_changes(std::function<void()> on_change,
                                                std::string* reason) override;
  const char* log_prefix() const override { return "HID/linux:"; }
  // Its node (and the next, while a board comes back as another interface), udev's monitor
  // and the watch's stop descriptor, a sysfs folder and a file read within it.
  int descriptors_per_board() const override { return 6; }

 private:
  // The HID device behind a node and the resolved sysfs root; false when either is not there.
  bool hid_dir_of(const std::string& path, std::filesystem::path& hid_dir,
                  std::filesystem::path& root) const;

  std::string sysfs_root_;
  std::string dev_root_;
  UdevRulePlaces rule_places_;
  std::string udev_control_;
};

}  // namespace zobrin
