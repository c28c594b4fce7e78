// A fake sysfs and /dev under a fresh temporary directory, laid out as the kernel lays out its
// own, for the Linux backends (HID layer, reboot requests) to run on:
//
//   sys/devices/pci0000:00/0000:00:14.0/usb1/PORT         a USB device: idVendor, idProduct,
//                                                          bcdDevice, serial
//     PORT:1.N                                             one of its interfaces
//       BBBB:VVVV:PPPP.SSSS                                a HID device: uevent, report_descriptor
//         hidraw/hidrawK  <- sys/class/hidraw/hidrawK      its node; dev/hidrawK a plain file
//     PARENT/tty/NAME     <- sys/class/tty/NAME            a tty
//     PARENT/host6/target6:0:0/6:0:0:0/block/NAME[/NAMEi]  a disk and its partitions
//                         <- sys/class/block/NAME[i]
//
// Links are relative, as the kernel's are.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <linux/capability.h>

namespace zobrin::testing {

class FakeSysfs {
 public:
  using path = std::filesystem::path;

  FakeSysfs();
  ~FakeSysfs();
  FakeSysfs(const FakeSysfs&) = delete;
  FakeSysfs& operator=(const FakeSysfs&) = delete;

  const path& root() const { return root_; }
  path sys() const { return root_ / "sys"; }
  path dev() const { return root_ / "dev"; }

  // Writes a file, making its directories.
  static void put(const path& file, const std::string& text);

  // The USB device at port ("1-3"); serial is left out when empty.
  path usb_device(const std::string& port, std::uint16_t vendor, std::uint16_t product,
                  std::uint16_t release = 0x0100, const std::string& serial = "");
  // Interface number of a USB device.
  path usb_interface(const path& usb, int number);
  // A HID device below parent; bus 3 is USB, 5 Bluetooth; sequence is the kernel's counter in
  // its name.
  path hid_device(const path& parent, std::uint16_t bus, std::uint16_t vendor,
                  std::uint16_t product, int sequence, const std::vector<std::uint8_t>& descriptor);
  // The hidraw node of a HID device; without dev_node nothing under dev/ can be opened.
  void hidraw(const std::string& node, const path& hid, bool dev_node = true);
  // All of the above in one: USB device 1-<usb_port>, its interface 0, the HID device and its
  // node. Returns the HID device's directory.
  path usb_hid(const std::string& node, std::uint16_t vendor, std::uint16_t product,
               std::uint16_t release, const std::vector<std::uint8_t>& descriptor, int usb_port = 1,
               int sequence = 1, std::uint16_t bus = 3);
  // The kernel's view after an unplug: the HID device and its hidraw class entries are gone.
  void unplug(const path& hid);
  // What was written to dev/<node>.
  std::vector<std::uint8_t> written(const std::string& node) const;

  void tty(const std::string& name, const path& parent);
  path disk(const std::string& name, const path& parent, int partitions);

 private:
  static void link(const path& target, const path& at);
  path root_;
};

// Root opens anything; with CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH out of the effective set
// the file modes apply to this thread as to any user. Does nothing for a user without them.
class FileModesApply {
 public:
  FileModesApply();
  ~FileModesApply();
  FileModesApply(const FileModesApply&) = delete;
  FileModesApply& operator=(const FileModesApply&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

}  // namespace zobrin::testing
