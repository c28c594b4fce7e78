/*
 * Searches the host's HID paths for a bootloader, checks what it reports against the board table,
 * claims it and returns a HidDevice, which the write, presence and close calls then take. A path
 * that fails a check is dropped and the search goes on to the next. The calls share hid_quiet: a
 * fruitless search, a completed write and a positive presence check set it, while an opened board,
 * a failed write and a lost device clear it, so polling does not repeat the same lines. The
 * refused_nodes set lives on between searches.
 */
#include "hid_transport.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <new>
#include <vector>

#include "board_catalogue.h"
#include "string_printf.h"

namespace zobrin {
namespace {

constexpr std::int64_t TICKS_PER_MS = 10'000;  // the write timer counts 100 ns ticks

// One log line: the backend's prefix, then the formatted text.
[[gnu::format(printf, 2, 3)]] void log_line(HidTransport& t, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = t.host.log_prefix() + vformat_text(format, args);
  va_end(args);
  t.log.write_line(line);
}

// The backend's reason for the failure just logged, as one more line, when it gave one.
void log_reason(HidTransport& t, const std::string& reason) {
  if (!reason.empty()) log_line(t, "   reason: %s", reason.c_str());
}

// A bootloader node that exists but may not be opened leaves the user helpless unless told
// why: it is counted for the caller, and said in the log once per node, whatever the quiet flag.
void note_refused_open(HidTransport& t, const std::string& path, const HidOpenError& error) {
  if (error.failure != HidOpenFailure::no_permission) return;
  HidAttributes id;
  if (!t.host.identify_unopened(path, id)) return;
  if (id.vendor != kZobrinVendorId || id.product != BOOTLOADER_PRODUCT) return;
  // Counted before the once-per-node test below, so a node refused again in a later search still
  // shows in no_permission though the log stays silent.
  ++t.no_permission;
  t.refused_path = path;
  t.refused_error = error;
  if (t.refused_nodes.count(path) != 0) return;
  t.refused_nodes.insert(path);
  if (error.hint.empty())
    log_line(t, " no permission to open %s (a Zobrin bootloader)", path.c_str());
  else
    log_line(t, " no permission to open %s (a Zobrin bootloader): %s", path.c_str(),
             error.hint.c_str());
  log_reason(t, error.text);
}

}  // namespace

int bcd_byte(std::uint8_t b) {
  const int high = b >> 4;
  const int low = b & 0x0F;
  if (high > 9 || low > 9) return 0;
  return high * 10 + low;
}

// The two bytes are decoded apart, so an invalid one adds 0 and the other still counts: 0x0142
// gives 1 * 100 + 42 = 142, while 0x1A02 gives 0 + 2 = 2.
std::int32_t bcd_version(std::uint16_t release) {
  return bcd_byte(static_cast<std::uint8_t>(release >> 8)) * 100 +
         bcd_byte(static_cast<std::uint8_t>(release & 0xFF));
}

std::unique_ptr<HidDevice> hid_open_bootloader(HidTransport& t) {
  return hid_open_bootloader_at(t, {});
}

std::unique_ptr<HidDevice> hid_open_bootloader_at(HidTransport& t, const std::string& location) {
  std::vector<std::string> paths;
  if (!t.host.enumerate(paths)) {
    if (!t.hid_quiet) log_line(t, " SetupDiGetClassDevs failed");
    t.hid_quiet = true;
    return nullptr;
  }
  // A node that went away, or opened fine since, may be refused again: explain it again then.
  for (auto it = t.refused_nodes.begin(); it != t.refused_nodes.end();) {
    bool listed = false;
    for (const std::string& p : paths) listed = listed || p == *it;
    // erase returns the iterator after the removed entry, which keeps the walk valid.
    it = listed ? std::next(it) : t.refused_nodes.erase(it);
  }
  // Narrowed after the clean-up above, which needs the full list: otherwise a search at one
  // location would forget the refusals of nodes elsewhere and explain them again.
  if (!location.empty()) paths = paths_at_location(t.host, paths, location);

  // refused_path and refused_error are not cleared here, so they describe this search only when
  // no_permission ends above zero.
  t.in_use = 0;
  t.no_permission = 0;
  for (const std::string& path : paths) {
    HidOpenError error;
    std::unique_ptr<HidConnection> handle = t.host.open(path, &error);
    if (!handle) {
      note_refused_open(t, path, error);
      continue;
    }
    t.refused_nodes.erase(path);
    HidAttributes attributes;
    if (!handle->attributes(attributes)) continue;
    if (!t.hid_quiet)
      log_line(t, "  vid:%04X pid:%04X ver:%04X", attributes.vendor, attributes.product,
               attributes.release);
    // Tested after the log line, so that the log also lists the other HID devices that could be
    // opened.
    if (attributes.vendor != kZobrinVendorId || attributes.product != BOOTLOADER_PRODUCT) continue;

    HidCaps caps;
    std::string reason;
    const HidCapsResult got = handle->caps(caps, reason);
    if (got == HidCapsResult::descriptor_failed) {
      if (!t.hid_quiet) {
        log_line(t, " HidD_GetPreparsedData failed");
        log_reason(t, reason);
      }
      continue;
    }
    if (got == HidCapsResult::caps_failed) {
      if (!t.hid_quiet) {
        log_line(t, " HidP_GetCaps failed");
        log_reason(t, reason);
      }
      continue;
    }
    // The front() below relies on exactly one output value being there.
    if (caps.output_values.size() != 1) continue;
    // The top-level usage doubles as the board type, and the model found by it sets which output
    // usage and releases are accepted.
    const BoardModel& model = board_model(BoardType{caps.usage});
    if (!output_usage_accepted(model, caps.output_values.front().usage)) continue;
    if (!release_accepted(model, attributes.release)) continue;
    if (!t.hid_quiet) log_line(t, "  usage_page:%04X, usage:%04X", caps.usage_page, caps.usage);
    if (caps.usage_page != BOOTLOADER_USAGE_PAGE) continue;
    if (!is_known_board(model)) continue;
    // Claimed last, so a device that fails an identity check is not claimed, and in_use counts
    // nothing but bootloaders that passed them all.
    if (!handle->claim()) {
      ++t.in_use;
      if (!t.hid_quiet) log_line(t, " %s is in use by another program", path.c_str());
      continue;
    }

    // The nothrow form gives null when memory is short, which lets the search log it and go on
    // instead of throwing.
    std::unique_ptr<HidDevice> device(new (std::nothrow) HidDevice);
    if (!device) {
      handle.reset();
      if (!t.hid_quiet)
        log_line(t, " Unable to allocate memory, %d bytes", static_cast<int>(sizeof(HidDevice)));
      continue;
    }
    device->handle = std::move(handle);
    device->board_type = caps.usage;
    device->version = bcd_version(attributes.release);
    device->location = location.empty() ? t.host.location(path) : location;
    // Lets the calls that follow log again after searches that had gone quiet.
    t.hid_quiet = false;
    return device;
  }
  t.hid_quiet = true;
  return nullptr;
}

HidStatus hid_write_block(HidTransport& t, HidDevice* device, std::int32_t address,
                          const std::uint8_t* data) {
  if (device == nullptr || !device->handle)
    return Error<HidError>{HidError::no_device, "no device is open"};
  if (data == nullptr) return Error<HidError>{HidError::no_data, "no data to write"};
  const auto no_layout = [&] {
    return Error<HidError>{HidError::no_layout,
                           format_text("board type 0x%X has no block report layout",
                                       static_cast<unsigned>(device->board_type))};
  };
  // Tested at full width before the cast, since a HID usage has 16 bits and a larger value cannot
  // be one.
  if (device->board_type > 0xFFFF) return no_layout();
  const OptionalBoard board = static_cast<BoardType>(device->board_type);
  const BoardModel* model = find_board(board);
  if (model == nullptr) return no_layout();
  const int length = block_report_length(board);
  if (length <= 0) return no_layout();
  // Built once, before the loop: each retry sends the same bytes.
  std::vector<std::uint8_t> report(static_cast<std::size_t>(length));
  if (build_block_report(board, static_cast<std::uint32_t>(address), data, report) != length)
    return no_layout();
  std::int64_t budget_ms = block_write_retry_ms(model->family);

  // Wall time, as the bootloader's retry rules were written for it: a clock set back only
  // restarts the count, and time spent in a blocking write is charged to the next attempt.
  std::int64_t reference = t.clock.wall_ns() / 100;
  long written = 0;
  std::string reason;
  for (;;) {
    const std::int64_t now = t.clock.wall_ns() / 100;
    std::int64_t elapsed_ms = 0;
    if (now < reference) {
      reference = now;
    } else if (now - reference >= TICKS_PER_MS) {
      // Whole milliseconds are charged and the reference moves by just those, so the rest carries
      // over: 25,000 ticks charge 2 ms and leave 5,000 for the next pass.
      elapsed_ms = std::min<std::int64_t>((now - reference) / TICKS_PER_MS, INT_MAX);
      reference += elapsed_ms * TICKS_PER_MS;
    }
    reason.clear();
    written = device->handle->write_report(report.data(), report.size(), reason);
    if (written == static_cast<long>(report.size())) {
      t.hid_quiet = true;
      return {};
    }
    // A short count is not an error to the backend, so the reason is worded here; a negative
    // result keeps the backend's own words.
    if (written >= 0) {
      reason = format_text("the system wrote %ld of %lu bytes", written,
                           static_cast<unsigned long>(report.size()));
    }
    // Charged after the attempt, so even a budget of 0 gets one try. The time was measured before
    // the write: with a budget of 10, a first pass charging 0 leaves 10, and after the 15 ms sleep
    // a second try is made before the budget runs out.
    budget_ms -= elapsed_ms;
    if (budget_ms <= 0) break;
    t.clock.sleep_ms(WRITE_RETRY_SLEEP_MS);
    log_line(t, " waiting for device");
  }
  // A write refused outright wrote nothing.
  if (!t.hid_quiet) log_line(t, "   write failure, num = %ld", written < 0 ? 0L : written);
  t.hid_quiet = false;
  return Error<HidError>{HidError::write_failed, std::move(reason)};
}

HidStatus hid_is_online(HidTransport& t, HidDevice* device) {
  if (device == nullptr || !device->handle)
    return Error<HidError>{HidError::no_device, "no device is open"};
  if (device->handle->present()) {
    if (!t.hid_quiet) log_line(t, " HidD_GetPreparsedData ok, device still online :-)");
    // Repeated checks of a device that stays attached log the line above once.
    t.hid_quiet = true;
    return {};
  }
  if (!t.hid_quiet) log_line(t, " HidD_GetPreparsedData failed, device assumed disconnected");
  t.hid_quiet = false;
  return Error<HidError>{HidError::gone, "the system no longer has the device"};
}

void hid_close(std::unique_ptr<HidDevice>& device) { device.reset(); }

std::int32_t hid_version(const HidDevice* device) {
  return device == nullptr ? -1 : device->version;
}

}  // namespace zobrin
