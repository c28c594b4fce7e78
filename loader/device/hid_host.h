// Host-HID seam: what the bootloader transport needs from the operating system.
// One backend per platform (hid_host_linux.cpp, hid_host_windows.cpp) and one for the
// virtual board host (hid_host_sim.cpp); make_hid_host() picks it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zobrin {

struct HidAttributes {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::uint16_t release = 0;  // device release number, BCD
};

// One output value capability of the report descriptor (a main item that is not a 1-bit button).
struct HidOutputValue {
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;  // the usage, or the low end of a usage range
};

struct HidCaps {
  std::uint16_t usage_page = 0;  // top-level collection
  std::uint16_t usage = 0;
  std::vector<HidOutputValue> output_values;
};

enum class HidCapsResult {
  ok,
  descriptor_failed,  // the parsed descriptor could not be had ("GetPreparsedData failed")
  caps_failed,        // descriptor present but its top-level capabilities could not be read
};

// An open HID interface. Destroying it closes the handle.
class HidConnection {
 public:
  virtual ~HidConnection() = default;
  // Vendor, product, release; false when the system cannot tell.
  virtual bool attributes(HidAttributes& out) = 0;
  // Top-level usage and output value capabilities of the report descriptor.
  virtual HidCapsResult caps(HidCaps& out) = 0;
  // Writes one output report in one synchronous write; report[0] is the report number.
  // Returns the number of bytes the system reports as written (the whole length on success,
  // counting the report number), or -1 when the write failed outright.
  virtual long write_report(const std::uint8_t* report, std::size_t length) = 0;
  // Whether the system still has the device (does not talk to the device).
  virtual bool present() = 0;
};

class HidHost {
 public:
  virtual ~HidHost() = default;
  // Paths of the present HID interfaces in the system's order; false when the system
  // refuses the list.
  virtual bool enumerate(std::vector<std::string>& paths) = 0;
  // Opens a path for reading and writing; nullptr when it cannot be opened, with the
  // system's error number in *error when error is not null.
  virtual std::unique_ptr<HidConnection> open(const std::string& path, int* error) = 0;
  // Line prefix naming the backend in the verbose log, such as "HID/linux:".
  virtual const char* log_prefix() const = 0;
};

// The host's HID devices: the virtual board host when ZOBRIN_SIM names its socket,
// otherwise the operating system's.
// Implemented by the platform backend (hid_host_linux.cpp, hid_host_windows.cpp).
std::unique_ptr<HidHost> make_hid_host();

// The virtual board host serving on the Unix-domain socket at socket_path (hid_host_sim.cpp).
std::unique_ptr<HidHost> make_sim_hid_host(const std::string& socket_path);

}  // namespace zobrin
