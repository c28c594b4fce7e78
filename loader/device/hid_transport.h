// Bootloader HID transport: find and open the bootloader, write one block as an output
// report with its model's retry budget, ask whether the device is still attached, close it.
// The hid_ names are the bootloader's protocol over a HID connection, not raw HID calls: those
// are the HidHost's. Its verbose log lines keep the names of the Windows calls they stood for
// ("SetupDiGetClassDevs failed", "HidD_GetPreparsedData failed") on every system, so that logs
// compare line for line; the line after gives the system's own reason.
// Everything goes through a HidTransport, which carries the host HID backend, the clock and
// the log sink that the caller supplies, and the one log-suppression flag.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "clock.h"
#include "hid_host.h"
#include "log_sink.h"
#include "result.h"
#include "usb_ids.h"

namespace zobrin {

constexpr std::uint16_t BOOTLOADER_PRODUCT = 0x0478;
constexpr std::uint16_t BOOTLOADER_USAGE_PAGE = 0xFF9C;
constexpr int WRITE_RETRY_SLEEP_MS = 15;

// The open bootloader device. Created only by hid_open_bootloader, released by hid_close.
struct HidDevice {
  std::unique_ptr<HidConnection> handle;
  std::uint32_t board_type = 0;  // top-level collection usage, 0x19-0x22
  std::int32_t version = 0;      // bootloader version in hundredths (102 is 1.02)
  std::string location;          // HidHost::location of its interface; empty when not told
};

// What the transport works with. Not copyable: it holds the flag that all calls share.
struct HidTransport {
  HidTransport(HidHost& host, Clock& clock, LogSink& log) : host(host), clock(clock), log(log) {}
  HidTransport(const HidTransport&) = delete;
  HidTransport& operator=(const HidTransport&) = delete;

  HidHost& host;
  Clock& clock;
  LogSink& log;
  // While set, most diagnostic lines are held back; each call sets or clears it by its outcome.
  bool hid_quiet = false;
  // Bootloader nodes whose open was refused and already explained in the log.
  std::set<std::string> refused_nodes;
  // Bootloaders the last hid_open_bootloader passed over because another connection (another
  // program, or another board's run) has claimed them.
  int in_use = 0;
  // Bootloaders it passed over because the system refuses this user their node, and the last
  // of them: its path and the backend's words, with what mends it when the backend knows.
  int no_permission = 0;
  std::string refused_path;
  HidOpenError refused_error;
};

enum class HidError {
  no_device,     // none open
  no_data,       // nothing to write
  no_layout,     // the board type has no block report
  write_failed,  // the system did not take the report within the model's retry budget
  gone,          // the system no longer has the device
};

using HidStatus = Status<HidError>;

// Decodes one BCD byte: 0 when either nibble is above 9.
int bcd_byte(std::uint8_t b);
// Bootloader version in hundredths from a BCD release number (0x0102 gives 102).
std::int32_t bcd_version(std::uint16_t release);

// The first present bootloader that passes every identity check and is not claimed by another
// connection, opened and claimed; nullptr when none.
std::unique_ptr<HidDevice> hid_open_bootloader(HidTransport& t);
// The same among the interfaces at location (HidHost::location) alone, so that the board coming
// back is told from others arriving meanwhile; among all when location is empty. Interfaces
// elsewhere are not opened.
std::unique_ptr<HidDevice> hid_open_bootloader_at(HidTransport& t, const std::string& location);

// Writes one block (one block size of bytes at data) to address, laid out and retried as the
// device's model requires. Fails when device or data is null, or the model has no layout; a
// write that failed has as its message the backend's words for its last attempt ("Broken
// pipe", "busy erasing"), or the transport's own, empty when nobody could tell.
HidStatus hid_write_block(HidTransport& t, HidDevice* device, std::int32_t address,
                          const std::uint8_t* data);

// Succeeds while the system still has the device; gone when it has not, no_device when device
// is null.
HidStatus hid_is_online(HidTransport& t, HidDevice* device);

// Closes the device and frees the record, leaving device null; a null device is fine.
void hid_close(std::unique_ptr<HidDevice>& device);

// The device's bootloader version in hundredths; -1 when device is null.
std::int32_t hid_version(const HidDevice* device);

}  // namespace zobrin
