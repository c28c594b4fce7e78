// Host HID access: what any program of the system needs from the operating system's HID
// devices, with no knowledge of what the devices are for. One backend per platform
// (hid_host_linux.cpp, hid_host_windows.cpp) and one for the virtual board host
// (hid_host_sim.cpp); CMake builds the platform's, make_hid_host() picks one at run time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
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
  descriptor_failed,  // the report descriptor could not be had
  caps_failed,        // descriptor present but its top-level capabilities could not be read
};

// Why an interface could not be opened, as the backend tells it.
enum class HidOpenFailure {
  gone,           // the interface is no longer there
  no_permission,  // the system refuses this user
  busy,           // held by another program
  other,
};

struct HidOpenError {
  HidOpenFailure failure = HidOpenFailure::other;
  std::string text;  // the system's words for it, without a trailing line break
  std::string hint;  // what the user can do about it, when the backend knows; else empty
};

// An open HID interface. Destroying it closes the handle.
class HidConnection {
 public:
  virtual ~HidConnection() = default;
  // Vendor, product, release; false when the system cannot tell.
  virtual bool attributes(HidAttributes& out) = 0;
  // Top-level usage and output value capabilities of the report descriptor. When not ok,
  // reason says what was wrong if the backend knows ("item runs past the end at byte 7"),
  // else it is left empty.
  virtual HidCapsResult caps(HidCaps& out, std::string& reason) = 0;
  // The same, for callers that have no use for the reason.
  HidCapsResult caps(HidCaps& out) {
    std::string reason;
    return caps(out, reason);
  }
  // Writes one output report in one synchronous write; report[0] is the report number.
  // Returns the number of bytes the system reports as written (the whole length on success,
  // counting the report number), or -1 when the write failed outright, with the backend's words
  // for it in reason ("Broken pipe", the virtual board host's "busy erasing"); reason is left
  // as it was otherwise.
  virtual long write_report(const std::uint8_t* report, std::size_t length,
                            std::string& reason) = 0;
  // The same, for callers that have no use for the reason.
  long write_report(const std::uint8_t* report, std::size_t length) {
    std::string reason;
    return write_report(report, length, reason);
  }
  // Sends one feature report; report[0] is the report id. True when the system accepted it;
  // false with the backend's words for the refusal in reason.
  virtual bool send_feature(const std::uint8_t* report, std::size_t length,
                            std::string& reason) = 0;
  // The same, for callers that have no use for the reason.
  bool send_feature(const std::uint8_t* report, std::size_t length) {
    std::string reason;
    return send_feature(report, length, reason);
  }
  // Whether the system still has the device (does not talk to the device).
  virtual bool present() = 0;
  // Takes the device for this connection alone until it closes, so that two programs never
  // both write to one board. False when another connection, of any program, holds it; true
  // also where the backend has no means to tell.
  virtual bool claim() { return true; }
};

// A running subscription to the system's HID arrivals and departures. Destroying it ends the
// subscription: no call of its callback runs, or is still running, once the destructor returns.
class HidChangeWatch {
 public:
  virtual ~HidChangeWatch() = default;
};

class HidHost {
 public:
  virtual ~HidHost() = default;
  // Paths of the present HID interfaces in the system's order; false when the system
  // refuses the list.
  virtual bool enumerate(std::vector<std::string>& paths) = 0;
  // Opens a path for reading and writing, shared for reading and writing; nullptr when it
  // cannot be opened, with the reason in *error when error is not null.
  virtual std::unique_ptr<HidConnection> open(const std::string& path, HidOpenError* error) = 0;
  // Vendor, product, release of an interface without opening it (from the system's device
  // tree), so that a refused open can be explained; false when the backend cannot tell.
  virtual bool identify_unopened(const std::string& /*path*/, HidAttributes& /*out*/) {
    return false;
  }
  // The USB serial number of the device an interface belongs to, as the device gives it (UTF-8),
  // without opening the interface for reading or writing; empty when the device gives none or
  // the backend cannot tell.
  virtual std::string serial_number_unopened(const std::string& /*path*/) { return {}; }
  // The report descriptor's top-level usage and output values without opening the interface,
  // where the system shows descriptors to every user; false when the backend cannot tell.
  virtual bool caps_unopened(const std::string& /*path*/, HidCaps& /*out*/) { return false; }
  // The stable identity of the device an interface belongs to, kept when the device
  // re-enumerates at the same place: the USB port path on Linux ("1-1.2"), the device instance
  // path on Windows, the board's name on the virtual board host. Empty when it cannot be told.
  virtual std::string location(const std::string& /*path*/) { return {}; }
  // Calls on_change, from a thread of the backend's own, soon after an HID interface arrives
  // or leaves (several changes may be told as one; a change may be told that enumerate() no
  // longer shows). nullptr when the backend or the system cannot tell, with the reason in
  // *reason when reason is not null: the caller then finds changes by looking again.
  virtual std::unique_ptr<HidChangeWatch> watch_changes(std::function<void()> on_change,
                                                        std::string* reason) {
    (void)on_change;
    if (reason) *reason = "this backend tells no device changes";
    return nullptr;
  }
  // Line prefix naming the backend in a log, such as "HID/linux:".
  virtual const char* log_prefix() const = 0;
  // File descriptors of the process that one board held open through a host of this backend
  // takes at most: its connection, its change watch and what a look at the system opens
  // meanwhile. 0 for a backend that takes none (or on a system that does not count them).
  virtual int descriptors_per_board() const { return 0; }
};

// A backend call that answers only yes or no (a list refused, a place not told, a claim not
// taken) may have failed for want of file descriptors; the backend notes it here for the thread
// that made the call, so that its caller can tell it from a board that is not there.
struct DescriptorShortage {
  int count = 0;         // calls of this thread that met it so far
  int error_number = 0;  // the last one's: EMFILE (this process's limit) or ENFILE (the system's)
};
// Notes error_number for this thread when it is a want of descriptors; others are ignored.
void note_descriptor_shortage(int error_number);
// This thread's shortages so far.
DescriptorShortage descriptor_shortage();

// Those of paths whose interface is at location (HidHost::location), in their order.
std::vector<std::string> paths_at_location(HidHost& host, const std::vector<std::string>& paths,
                                           const std::string& location);

// The host's HID devices: the virtual board host when ZOBRIN_SIM names its socket,
// otherwise the operating system's. Implemented by the platform backend.
std::unique_ptr<HidHost> make_hid_host();

// The virtual board host serving at socket_path: a Unix-domain socket, or the loopback TCP
// form of ZOBRIN_SIM (hid_host_sim.cpp).
std::unique_ptr<HidHost> make_sim_hid_host(const std::string& socket_path);

}  // namespace zobrin
