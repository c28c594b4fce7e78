// In-process reboot-request backend over the virtual board host's models, as SimHidHost is for
// HID: the running boards' serial ports, reboot HID interfaces and USB disks, timed by the
// host's clock.
//
//   zobrin::SimRebootHost running(boards);   // a zobrin::RebootHost
//   zobrin::RebootRequests requests(running, output, clock, false);
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "reboot_requests.h"
#include "sim_hid_host.h"
#include "sim_host.h"

namespace zobrin {

class SimRebootHost : public RebootHost {
 public:
  // lock: as for SimHidHost, shared by every host over the same boards.
  explicit SimRebootHost(sim::Host& boards, std::recursive_mutex* lock = nullptr)
      : boards_(boards), lock_(lock), hid_(boards, lock) {}

  bool list_serial_devices(std::vector<SerialDevice>& out) override;
  bool port_path(const std::string& port_name, std::string& path) override;
  std::unique_ptr<SerialPort> open_serial(const std::string& path,
                                          std::string& error_text) override;
  void list_hid_interfaces(std::vector<HidInterface>& out) override;
  bool list_disks(std::vector<DiskDevice>& out) override;
  bool request_eject(std::size_t disk, std::size_t level) override;

 private:
  sim::Host& boards_;
  std::recursive_mutex* lock_;
  SimHidHost hid_;
  std::map<std::string, int> bauds_;
  std::vector<std::string> disk_paths_;
};

}  // namespace zobrin
