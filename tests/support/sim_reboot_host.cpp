// In-process reboot-request backend over the board models.
#include "sim_reboot_host.h"

#include <cstdio>
#include <cstring>

#include "reboot_hid.h"

namespace zobrin {
namespace {

// Presents the models' serial ports, HID interfaces and disks as the devices a reboot request
// searches. Two listings leave state for later calls: the serial one records each port's baud rate
// for open_serial, the disk one the paths that request_eject picks by index. A caller therefore
// lists before it opens or ejects.
std::string hex4(unsigned value) {
  char text[8];
  // The mask keeps the text to four digits, which fit the buffer: 0x21 gives "0021".
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
  return text;
}

class SimSerialPort : public SerialPort {
 public:
  SimSerialPort(sim::Host& boards, std::recursive_mutex* lock, std::string path, int baud)
      : boards_(boards), lock_(lock), path_(std::move(path)), baud_(baud) {}
  // The rate is 0 for a port that was never listed, which leaves nothing to restore.
  bool save_config() override { return baud_ > 0; }
  bool set_baud(int baud) override {
    SimHold hold(lock_);
    return boards_.serial_set_baud(path_, baud) == 0;
  }
  bool restore_config() override { return set_baud(baud_); }

 private:
  sim::Host& boards_;
  std::recursive_mutex* lock_;
  std::string path_;
  int baud_;
};

}  // namespace

bool SimRebootHost::list_serial_devices(std::vector<SerialDevice>& out) {
  SimHold hold(lock_);
  long instance = 0;
  for (const sim::SerialInfo& port : boards_.serial_ports()) {
    SerialDevice d;
    d.instance = ++instance;
    d.ids_read = d.ids_multi = true;
    d.hardware_ids.push_back("USB\\VID_" + hex4(port.vendor) + "&PID_" + hex4(port.product));
    d.key_opened = d.port_name_read = true;
    d.port_name = port.path;
    d.location = hid_.location(port.path);
    d.serial_number = port.serial;
    bauds_[port.path] = port.baud;
    out.push_back(std::move(d));
  }
  return true;
}

bool SimRebootHost::port_path(const std::string& port_name, std::string& path) {
  if (port_name.empty()) return false;
  path = port_name;
  return true;
}

std::unique_ptr<SerialPort> SimRebootHost::open_serial(const std::string& path,
                                                       std::string& error_text) {
  SimHold hold(lock_);
  if (const int err = boards_.serial_open(path); err != 0) {
    error_text = std::strerror(err);
    return nullptr;
  }
  const auto baud = bauds_.find(path);
  return std::make_unique<SimSerialPort>(boards_, lock_, path,
                                         baud == bauds_.end() ? 0 : baud->second);
}

void SimRebootHost::list_hid_interfaces(std::vector<HidInterface>& out) {
  // Qualified, since the member of the same name hides the free function. No lock is taken here
  // because hid_ takes it in its own calls.
  zobrin::list_hid_interfaces(hid_, out);
}

bool SimRebootHost::list_disks(std::vector<DiskDevice>& out) {
  SimHold hold(lock_);
  out.clear();
  // Cleared and filled together with out, so an index into one fits the other.
  disk_paths_.clear();
  for (const sim::DiskInfo& disk : boards_.disks()) {
    // The disk itself, then the USB device it belongs to.
    out.push_back(DiskDevice{{"SIMDISK\\" + disk.path, "USB\\VID_" + hex4(disk.vendor) + "&PID_" +
                                                           hex4(disk.product) + "\\" + disk.path}});
    disk_paths_.push_back(disk.path);
  }
  return true;
}

bool SimRebootHost::request_eject(std::size_t disk, std::size_t /*level*/) {
  SimHold hold(lock_);
  // An index beyond the last listing, or any index before the first, gives false without reaching
  // the models.
  return disk < disk_paths_.size() && boards_.disk_eject(disk_paths_[disk]);
}

}  // namespace zobrin
