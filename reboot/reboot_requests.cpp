// The request order and messages; the system is reached only through RebootHost.
#include "reboot_requests.h"

#include <algorithm>
#include <cctype>

#include "string_printf.h"
#include "zobrin_build_settings.h"

namespace zobrin {
namespace {

// Hardware-id prefixes of the boards' serial ports.
constexpr const char* kSerialIdPrefixes[] = {
    "USB\\Vid_16c0&Pid_0483", "USB\\Vid_16c0&Pid_0487", "USB\\Vid_16c0&Pid_0476",
    "USB\\Vid_16c0&Pid_0489", "USB\\Vid_16c0&Pid_048A",
};

// Product ids of the boards' reboot HID interfaces.
constexpr std::uint16_t kHidProductIds[] = {
    0x0482, 0x0484, 0x0485, 0x0486, 0x0488, 0x04D0, 0x04D1, 0x04D2, 0x04D3, 0x04D4, 0x04D9,
};

constexpr int kRebootBaud = 134;
// Bounds the time spent on one refusing device: 50 ms before the first try and 350 ms after each
// of 4 refusals make 1450 ms of sleep.
constexpr int kEjectAttempts = 4;
constexpr int kEjectPauseBeforeMs = 50;
constexpr int kEjectPauseRefusedMs = 350;
constexpr std::size_t kErrorTextMax = 256;

// A match needs the whole prefix; what follows it in text is free, so an id that goes on with
// "&REV_0280" still matches. The casts are needed because tolower is undefined for negative
// characters.
bool starts_with_nocase(const std::string& text, const char* prefix) {
  std::size_t i = 0;
  for (; prefix[i] != '\0'; ++i) {
    if (i >= text.size()) return false;
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

}  // namespace

bool is_board_serial(const std::vector<std::string>& ids) {
  for (const auto& id : ids)
    for (const char* prefix : kSerialIdPrefixes)
      if (starts_with_nocase(id, prefix)) return true;
  return false;
}

std::uint16_t board_serial_product(const std::vector<std::string>& ids) {
  for (const auto& id : ids)
    for (const char* prefix : kSerialIdPrefixes)
      if (starts_with_nocase(id, prefix)) {
        const std::string text(prefix);
        return static_cast<std::uint16_t>(std::stoul(text.substr(text.size() - 4), nullptr, 16));
      }
  return 0;
}

bool is_board_hid_product(std::uint16_t product) {
  return std::find(std::begin(kHidProductIds), std::end(kHidProductIds), product) !=
         std::end(kHidProductIds);
}

bool com_port_path(const std::string& port_name, std::string& path) {
  int number = 0;
  // Upper case is required, and text after the number is ignored. "COM12" becomes \\.\COM12, the
  // device form Windows needs for numbers above 9; "COM0" and "COM1000" are refused below.
  if (std::sscanf(port_name.c_str(), "COM%d", &number) != 1) return false;
  if (number < 1 || number > 999) return false;
  path = format_text("\\\\.\\COM%d", number);
  return true;
}

std::vector<std::uint8_t> reboot_feature_report() {
  // One byte longer than the guard value: byte 0 stays 0 as the report number, and the value
  // starts at byte 1.
  std::vector<std::uint8_t> report(1 + std::size(build::kRebootGuardValue), 0);
  std::copy(std::begin(build::kRebootGuardValue), std::end(build::kRebootGuardValue),
            report.begin() + 1);
  return report;
}

RebootRequests::RebootRequests(RebootHost& host, RebootOutput& out, Clock& clock, bool verbose)
    : host_(host), out_(out), clock_(clock), verbose_(verbose) {}

void RebootRequests::both(const std::string& text) {
  out_.log(text);
  out_.verbose(text);
}

void RebootRequests::find_serial_ports() {
  std::vector<SerialDevice> devices;
  if (!host_.list_serial_devices(devices)) {
    both("Unable to get GUID for Ports class\n");
    return;
  }
  for (const auto& device : devices) {
    both(format_text("Device Instance: %ld\n", device.instance));
    if (!device.ids_read) continue;
    out_.verbose("  DeviceRegistryProperty: acquired\n");
    if (!device.ids_multi) continue;
    out_.verbose("  Key type: REG_MULTI_SZ\n");
    if (verbose_)
      for (const auto& id : device.hardware_ids)
        both(format_text("    property: %s\n", id.c_str()));
    if (!is_board_serial(device.hardware_ids)) continue;
    if (!device.key_opened) continue;
    out_.verbose("  Registry Key: acquired\n");
    both(format_text("  PortName: \"%s\"\n", device.port_name.c_str()));
    std::string path;
    if (!device.port_name_read || !host_.port_path(device.port_name, path)) continue;
    both(format_text("  pathname: %s\n", path.c_str()));
    serial_ports_.push_back(path);
    serial_facts_[path] = {device.location, device.serial_number,
                           board_serial_product(device.hardware_ids)};
    both(format_text("add_serial_name, %s\n", path.c_str()));
  }
}

std::string RebootRequests::serial_location(const std::string& path) const {
  const auto it = serial_facts_.find(path);
  return it == serial_facts_.end() ? std::string() : it->second.location;
}

std::string RebootRequests::serial_port_serial_number(const std::string& path) const {
  const auto it = serial_facts_.find(path);
  return it == serial_facts_.end() ? std::string() : it->second.serial_number;
}

std::uint16_t RebootRequests::serial_product(const std::string& path) const {
  const auto it = serial_facts_.find(path);
  return it == serial_facts_.end() ? 0 : it->second.product;
}

void RebootRequests::find_hid_devices() {
  std::vector<HidInterface> present;
  host_.list_hid_interfaces(present);
  for (auto& device : present) {
    const bool board = device.attributes_read && device.vendor == kZobrinVendorId &&
                       is_board_hid_product(device.product) && device.caps_read &&
                       device.usage_page == kRebootUsagePage;
    if (!device.handle) {
      if (board && device.no_permission) refused_hid_.push_back(std::move(device));
      continue;
    }
    if (!board) {
      device.handle.reset();
      continue;
    }
    out_.log(format_text("found HID device, vid=%04X, pid=%04X", device.vendor, device.product));
    hid_devices_.push_back(std::move(device));
  }
}

bool RebootRequests::reboot_next() {
  if (!has_untried()) return false;
  for (int looked = 0; looked < 2; ++looked) {
    bool serial_turn = (request_counter_++ % 2) == 1;
    if (serial_turn && !serial_ports_.empty()) {
      std::string path = serial_ports_.front();
      serial_ports_.erase(serial_ports_.begin());
      last_target_ = {path, serial_location(path)};
      both(format_text("do_reset (serial) %s\n", path.c_str()));
      serial_reboot(path);
      return true;
    }
    if (!serial_turn && !hid_devices_.empty()) {
      HidInterface device = std::move(hid_devices_.front());
      hid_devices_.erase(hid_devices_.begin());
      last_target_ = {device.path, device.location};
      both("do_reset (hid)\n");
      hid_reboot(device);
      return true;
    }
  }
  return false;  // not reached: one of the two lists is non-empty
}

void RebootRequests::serial_reboot(const std::string& path) {
  std::string error_text;
  std::unique_ptr<SerialPort> port = host_.open_serial(path, error_text);
  if (!port) {
    out_.write(
        format_text("Found serial '%s', but unable to open for reboot request\n", path.c_str()));
    // Cut first and trimmed afterwards, so that a cut falling just after a line break leaves none
    // at the end. The message below adds its own line feed.
    if (error_text.size() > kErrorTextMax) error_text.resize(kErrorTextMax);
    while (!error_text.empty() && (error_text.back() == '\r' || error_text.back() == '\n'))
      error_text.pop_back();
    out_.write(format_text("  Windows Error Info: %s\n", error_text.c_str()));
    out_.write(format_text("  more ideas... %s\n", build::kSerialHelpPage));
    return;
  }
  // The board's serial firmware takes a change to 134 baud as the request; the port's own
  // settings go back at once so that other programs find it as it was.
  if (port->save_config() && port->set_baud(kRebootBaud)) port->restore_config();
}

void RebootRequests::hid_reboot(HidInterface& device) {
  both("hid_send_feature\n");
  if (device.vendor == kZobrinVendorId && device.product == kRebootDiskProductId)
    eject_usb_disk(device);
  // A board with a disk has been through eject_usb_disk by now; the request goes out whether or
  // not that succeeded.
  std::vector<std::uint8_t> report = reboot_feature_report();
  if (!device.handle->send_feature(report.data(), report.size()))
    out_.write("error sending reboot command\n");
  device.handle.reset();
}

void RebootRequests::eject_usb_disk(const HidInterface& device) {
  out_.log(format_text("attempting unmount, vid=%04X, pid=%04X\n", device.vendor, device.product));
  std::string prefix = format_text("USB\\Vid_%04x&Pid_%04x", device.vendor, device.product);
  std::vector<DiskDevice> disks;
  if (!host_.list_disks(disks)) return;
  int failures = 0;
  for (std::size_t d = 0; d < disks.size(); ++d) {
    const auto& chain = disks[d].chain;
    // d and level are positions in what list_disks returned, and request_eject is given the same
    // two numbers, so the lists must keep their order.
    for (std::size_t level = 0; level < chain.size(); ++level) {
      if (chain[level].empty() || !starts_with_nocase(chain[level], prefix.c_str())) continue;
      out_.write("Attemping to safely remove USB Disk...\n");
      clock_.sleep_ms(kEjectPauseBeforeMs);
      for (int attempt = 0; attempt < kEjectAttempts; ++attempt) {
        // The first success ends the whole search, further disks included, and earlier failures
        // then go without a message.
        if (host_.request_eject(d, level)) return;
        clock_.sleep_ms(kEjectPauseRefusedMs);
      }
      // Counts a level that refused all 4 tries. The search goes on with the next level, and the
      // message is printed once at the end, however many failed.
      ++failures;
    }
  }
  if (failures > 0) out_.write("Unable to safely remove USB Disk\n");
}

}  // namespace zobrin
