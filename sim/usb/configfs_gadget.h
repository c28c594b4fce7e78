// A USB gadget made through configfs: its ids, one configuration, its functions, and the UDC
// it is bound to. Everything it made is removed again by remove().
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zobrin::sim::usb {

struct DeviceIds {
  std::uint16_t vendor = 0, product = 0, release = 0;
  std::string product_name, serial;
};

class ConfigfsGadget {
 public:
  // The gadget named name under configfs_root (usually /sys/kernel/config/usb_gadget).
  ConfigfsGadget(std::string configfs_root, std::string name);
  ~ConfigfsGadget() { remove(); }
  ConfigfsGadget(const ConfigfsGadget&) = delete;
  ConfigfsGadget& operator=(const ConfigfsGadget&) = delete;

  // Each returns "" on success, else why not.
  std::string create(const DeviceIds& ids);
  // A function of that type and instance ("ffs", "zb1_0"; "mass_storage", ...), linked into the
  // configuration; its folder is function_dir(type, instance).
  std::string add_function(const std::string& type, const std::string& instance);
  std::string function_dir(const std::string& type, const std::string& instance) const;
  std::string bind(const std::string& udc);
  // The device leaves the bus.
  void unbind();
  void remove();
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  bool created_ = false, bound_ = false;
  std::vector<std::string> functions_;  // "type.instance"
};

// The UDCs present (dummy_udc.0 ...), in their numbers' order.
std::vector<std::string> udcs_present(const std::string& sysfs_root = "/sys");

// Writes text to a configfs or sysfs attribute: "" or why not.
std::string write_attribute(const std::string& path, const std::string& text);

}  // namespace zobrin::sim::usb
