// What --board names: a board's ID (its location), or else its USB serial number, which a user
// can read off the board's packaging or another tool and which stays with the board from port
// to port.
#pragma once
#include <string>
#include <vector>

#include "hid_host.h"
#include "reboot_requests.h"

namespace zobrin::cli {

// The USB serial number of the board at location, from the first of its interfaces that tells
// one; empty when none does.
std::string board_serial_number(HidHost& host, const std::string& location);

struct BoardChoice {
  std::string location;  // the board chosen; empty when none is
  // Two or more boards give wanted as their serial number and none has it as its ID: the
  // message that names them. The choice is then none.
  std::string shared;
};

// Among the bootloaders at locations: the one whose ID is wanted, else the one whose serial
// number is.
BoardChoice choose_board(HidHost& host, const std::vector<std::string>& locations,
                         const std::string& wanted);

// The message for a serial number that the boards of ids all give.
std::string shared_serial_message(const std::string& serial, const std::vector<std::string>& ids);

// The running boards' reboot interfaces of another host that --board names: those at the
// location wanted, else those whose USB serial number is wanted. Opening and the rest go to the
// host beneath.
class ChosenRebootHost : public RebootHost {
 public:
  ChosenRebootHost(RebootHost& host, std::string wanted)
      : host_(host), wanted_(std::move(wanted)) {}
  bool list_serial_devices(std::vector<SerialDevice>& out) override;
  bool port_path(const std::string& port_name, std::string& path) override {
    return host_.port_path(port_name, path);
  }
  std::unique_ptr<SerialPort> open_serial(const std::string& path,
                                          std::string& error_text) override {
    return host_.open_serial(path, error_text);
  }
  void list_hid_interfaces(std::vector<HidInterface>& out) override;
  bool list_disks(std::vector<DiskDevice>& out) override { return host_.list_disks(out); }
  bool request_eject(std::size_t disk, std::size_t level) override {
    return host_.request_eject(disk, level);
  }

  // After the lists: the message when the serial number wanted is given by several boards
  // (and no ID is it); empty otherwise.
  const std::string& shared() const { return shared_; }

 private:
  // Both lists at once, at the first call of either: whether an ID or a serial number matched
  // is decided over all the running boards, so that both lists choose the same way.
  void choose();

  RebootHost& host_;
  std::string wanted_;
  bool chosen_ = false;
  bool serial_listed_ = false;
  std::vector<SerialDevice> serial_;
  std::vector<HidInterface> hid_;
  std::string shared_;
};

}  // namespace zobrin::cli
