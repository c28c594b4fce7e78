// The one reader of Linux sysfs: attribute files, uevent keys, USB ancestry and class
// directories. Every path is under a root given by the caller, so that tests run it on a fake
// tree laid out as the kernel lays out its own.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zobrin::sysfs {

namespace fs = std::filesystem;

// First line of a small attribute file, without trailing white space; false when unreadable.
bool read_attribute(const fs::path& file, std::string& value);

// Hexadecimal text of 1 to 8 digits with a value of at most max, surrounding white space
// allowed ("16c0\n", " 0100").
bool parse_hex(std::string_view text, std::uint32_t max, std::uint32_t& value);

// A hexadecimal attribute of 16 bits, such as idVendor or bcdDevice.
bool read_hex16(const fs::path& file, std::uint16_t& value);
// The same for a one-byte attribute (bInterfaceNumber): false above 0xFF.
bool read_hex8(const fs::path& file, std::uint8_t& value);

// VALUE of the line KEY=VALUE in dir/uevent; false when the file or the key is missing.
bool uevent_value(const fs::path& dir, std::string_view key, std::string& value);

inline constexpr std::uint16_t BUS_USB = 0x03;  // the bus field of HID_ID for USB devices

struct HidId {
  std::uint16_t bus = 0;
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
};

// Bus, vendor and product of a HID device, from "HID_ID=BBBB:VVVVVVVV:PPPPPPPP" in its uevent.
bool read_hid_id(const fs::path& hid_dir, HidId& id);

struct UsbDevice {
  fs::path dir;  // the USB device's directory
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  bool has_release = false;
  std::uint16_t release = 0;  // bcdDevice
  std::string serial;         // its serial number string; empty when it gives none
};

// Whether dir is a USB device (it has idVendor and idProduct), and its identity.
bool read_usb_device(const fs::path& dir, UsbDevice& usb);

// The nearest USB device at or above start that lies inside root (root itself excluded).
bool usb_ancestor(const fs::path& root, const fs::path& start, UsbDevice& usb);

// Where a link finally points; empty when it does not resolve.
fs::path resolve(const fs::path& link);

// Names compared with their digit runs as numbers, so ttyACM2 comes before ttyACM10.
bool natural_less(const std::string& a, const std::string& b);

// Names in a class directory such as class/tty, in natural order; empty when unreadable.
std::vector<std::string> class_entries(const fs::path& dir);

}  // namespace zobrin::sysfs
