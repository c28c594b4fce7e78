// Reboot requests: finds running boards' serial ports and reboot HID interfaces and asks them,
// one at a time, to restart into their bootloader.
//
// RebootRequests holds the candidate lists, the request order and every message; it reaches the
// system only through RebootHost. One RebootHost per platform (reboot_requests_linux.cpp,
// reboot_requests_windows.cpp) and one for the virtual board host (reboot_requests_sim.cpp);
// make_reboot_host() picks it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "usb_ids.h"

namespace zobrin {

inline constexpr std::uint16_t kRebootUsagePage = 0xFFC9;
// The HID board whose USB disk must be removed before its reboot request.
inline constexpr std::uint16_t kRebootDiskProductId = 0x0484;

// Where the requests' lines go. Each text is passed as formatted, line feeds included.
class RebootOutput {
 public:
  virtual ~RebootOutput() = default;
  // One line for the utilities' shared log file.
  virtual void log(const std::string& text) = 0;
  // Standard output, only in verbose mode (the receiver decides), flushed.
  virtual void verbose(const std::string& text) = 0;
  // Standard output always, exactly as given, flushed.
  virtual void write(const std::string& text) = 0;
};

// One device of the system's serial-port class, as the system describes it.
struct SerialDevice {
  long instance = 0;                      // the system's number for the device, for the log
  bool ids_read = false;                  // its hardware ids could be read
  bool ids_multi = false;                 // ... and came as a list of texts
  std::vector<std::string> hardware_ids;  // such as "USB\VID_16C0&PID_0483&REV_0100"
  bool key_opened = false;                // its own settings could be opened for reading
  bool port_name_read = false;            // its port name could be read as plain text
  std::string port_name;                  // "COM3" on Windows, "/dev/ttyACM0" on Linux
  // The board's place, as HidHost::location tells it for its HID interfaces ("1-1.2" on
  // Linux, its name on the virtual board host); empty where the system does not tell.
  std::string location;
  // The USB device's serial number, as the device gives it; empty where it gives none or the
  // system does not tell.
  std::string serial_number;
};

// An open serial port. Destroying it closes the port.
class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // Reads and keeps the port's communication configuration; false when refused.
  virtual bool save_config() = 0;
  // Applies the kept configuration with only the baud rate changed; false when refused.
  virtual bool set_baud(int baud) = 0;
  // Applies the kept configuration again; false when refused.
  virtual bool restore_config() = 0;
};

// An open HID interface. Destroying it closes the handle.
class HidHandle {
 public:
  virtual ~HidHandle() = default;
  // Sends one feature report (report[0] is the report id); true when the system accepted it.
  virtual bool send_feature(const std::uint8_t* report, std::size_t length) = 0;
};

// One present HID interface that could be opened, or that the system refuses this user, with
// what the system says of it.
struct HidInterface {
  bool attributes_read = false;  // vendor and product are known
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  bool caps_read = false;  // the top-level usage page is known
  std::uint16_t usage_page = 0;
  std::string path;                   // the interface's, as the HID layer names it
  std::string location;               // HidHost::location of it; empty when not told
  std::string serial_number;          // HidHost::serial_number_unopened of it
  std::unique_ptr<HidHandle> handle;  // none when refused
  bool no_permission = false;         // the system refuses this user the interface
  std::string refusal;                // ... in its words
  std::string hint;                   // ... and what mends it, when the backend knows
};

// One present disk: device instance ids from the disk itself up through its parents
// ("" where a device's id cannot be read).
struct DiskDevice {
  std::vector<std::string> chain;
};

class RebootHost {
 public:
  virtual ~RebootHost() = default;
  // Appends the devices of the serial-port class in the system's order; false when the class
  // or its device list cannot be had.
  virtual bool list_serial_devices(std::vector<SerialDevice>& out) = 0;
  // The path to open for a port name; false when the name is no usable port name.
  virtual bool port_path(const std::string& port_name, std::string& path) = 0;
  // Opens a serial port for reading and writing, held by nobody else; nullptr on failure, with
  // the system's text for the error (no trailing line break) in error_text.
  virtual std::unique_ptr<SerialPort> open_serial(const std::string& path,
                                                  std::string& error_text) = 0;
  // Appends every present HID interface that opens for reading and writing, in the system's
  // order, and, without a handle, those the system refuses this user that it can describe
  // unopened; stops early when the system refuses more.
  virtual void list_hid_interfaces(std::vector<HidInterface>& out) = 0;
  // Replaces out with the present disks; false when they cannot be listed.
  virtual bool list_disks(std::vector<DiskDevice>& out) = 0;
  // Asks for the safe removal of device chain[level] of disk number disk of the last
  // list_disks; true when the request was accepted.
  virtual bool request_eject(std::size_t disk, std::size_t level) = 0;
};

// The board a request went to: the name of its serial port or HID interface, and the board's
// location where the system tells it.
struct RebootTarget {
  std::string name;
  std::string location;
};

// The candidate lists and the request order.
class RebootRequests {
 public:
  // verbose: "-v" was given (adds the hardware ids to the log).
  RebootRequests(RebootHost& host, RebootOutput& out, Clock& clock, bool verbose);

  // Appends the matching serial ports to serial_ports().
  void find_serial_ports();
  // Appends the matching HID interfaces, keeping them open; closes the others. Matching ones
  // the system refuses this user go to refused_hid_devices(), never asked.
  void find_hid_devices();
  // Sends one reboot request to the next untried entry, alternating between the lists.
  // Returns false (and does nothing) when both lists are empty.
  bool reboot_next();
  // True while either list holds an untried entry.
  bool has_untried() const { return !serial_ports_.empty() || !hid_devices_.empty(); }
  // The board the last reboot_next asked.
  const RebootTarget& last_target() const { return last_target_; }

  const std::vector<std::string>& serial_ports() const { return serial_ports_; }
  // The location of a port found by find_serial_ports (SerialDevice::location); "" if none.
  std::string serial_location(const std::string& path) const;
  // Its USB serial number (SerialDevice::serial_number); "" if none.
  std::string serial_port_serial_number(const std::string& path) const;
  // The product id its hardware ids name; 0 if none of them does.
  std::uint16_t serial_product(const std::string& path) const;
  const std::vector<HidInterface>& hid_devices() const { return hid_devices_; }
  const std::vector<HidInterface>& refused_hid_devices() const { return refused_hid_; }

 private:
  void serial_reboot(const std::string& path);
  void hid_reboot(HidInterface& device);
  void eject_usb_disk(const HidInterface& device);
  void both(const std::string& text);

  RebootHost& host_;
  RebootOutput& out_;
  Clock& clock_;
  bool verbose_;
  std::vector<std::string> serial_ports_;
  struct PortFacts {
    std::string location, serial_number;
    std::uint16_t product = 0;
  };
  std::map<std::string, PortFacts> serial_facts_;
  std::vector<HidInterface> hid_devices_;
  std::vector<HidInterface> refused_hid_;
  RebootTarget last_target_;
  unsigned request_counter_ = 1;
};

// True when one of ids begins, compared without regard to case, with the hardware id of a
// board's serial port.
bool is_board_serial(const std::vector<std::string>& ids);
// The product id of the first of ids that is a board's serial port hardware id; 0 if none is.
std::uint16_t board_serial_product(const std::vector<std::string>& ids);
// True for the product ids of boards offering the reboot HID interface.
bool is_board_hid_product(std::uint16_t product);
// Windows port names: "COM<n>" with n from 1 to 999 gives "\\.\COM<n>"; false otherwise.
bool com_port_path(const std::string& port_name, std::string& path);
// The 5-byte reboot feature report: report id 0, then the guard value.
std::vector<std::uint8_t> reboot_feature_report();

// The host for this run: the virtual board host when ZOBRIN_SIM names its socket, otherwise
// the operating system (implemented by the platform backend).
std::unique_ptr<RebootHost> make_reboot_host();
// The virtual board host serving at socket_path: a Unix-domain socket, or the loopback TCP
// form of ZOBRIN_SIM (reboot_requests_sim.cpp).
std::unique_ptr<RebootHost> make_sim_reboot_host(const std::string& socket_path);

}  // namespace zobrin
