/*
 * Finds boards by location and reports what a single one is. BoardHost narrows another host to one
 * location, so look_at_board can run the ordinary transport checks and meet no other board. Where
 * opening is refused for lack of permission, describe_unopened_bootloader fills in what the host
 * tells without an open.
 */
#include "boards.h"

#include <algorithm>

#include "board_catalogue.h"
#include "hid_transport.h"
#include "log_sink.h"

namespace zobrin::cli {

bool BoardHost::enumerate(std::vector<std::string>& paths) {
  std::vector<std::string> all;
  // On failure the caller's paths stay untouched, because the full list goes into a local first.
  if (!host_->enumerate(all)) return false;
  paths = paths_at_location(*host_, all, location_);
  return true;
}

std::vector<std::string> bootloader_locations(HidHost& host) {
  std::vector<std::string> paths, out;
  if (!host.enumerate(paths)) return out;
  for (const std::string& path : paths) {
    HidAttributes id;
    bool known = host.identify_unopened(path, id);
    if (!known) {
      // Opened only when the host cannot tell the identity otherwise; the connection closes at the
      // end of this block, before the next path.
      std::unique_ptr<HidConnection> c = host.open(path, nullptr);
      known = c && c->attributes(id);
    }
    if (!known || id.vendor != kZobrinVendorId || id.product != BOOTLOADER_PRODUCT) continue;
    std::string location = host.location(path);
    // Several interfaces of one board share a location, so repeats are dropped; the linear search
    // keeps the host's order.
    if (location.empty() || std::find(out.begin(), out.end(), location) != out.end()) continue;
    out.push_back(std::move(location));
  }
  return out;
}

void describe_unopened_bootloader(HidHost& host, const std::string& path, std::string& model,
                                  int& version) {
  HidAttributes id;
  if (host.identify_unopened(path, id)) version = bcd_version(id.release);
  HidCaps caps;
  // The usage stands for a board type only on the bootloader's usage page, so the page is checked
  // before the cast below. The version may already be set when this returns.
  if (!host.caps_unopened(path, caps) || caps.usage_page != BOOTLOADER_USAGE_PAGE) return;
  const OptionalBoard type = static_cast<BoardType>(caps.usage);
  if (is_known_board(board_model(type))) model = board_name(type);
}

BoardInfo look_at_board(std::unique_ptr<HidHost> host, const std::string& location, Clock& clock) {
  BoardHost board(std::move(host), location);
  NullLog log;
  HidTransport transport(board, clock, log);
  BoardInfo info;
  info.id = location;
  // Shortages are counted, so the count from before the open is needed to tell a new one from an
  // old one.
  const int shortages = descriptor_shortage().count;
  std::unique_ptr<HidDevice> device = hid_open_bootloader(transport);
  if (device) {
    const OptionalBoard type = static_cast<BoardType>(device->board_type);
    info.bootloader = true;
    info.model = board_name(type);
    info.version = hid_version(device.get());
    hid_close(device);
  } else if (transport.in_use > 0) {
    info.bootloader = true;
    info.in_use = true;
  } else if (transport.no_permission > 0) {
    info.bootloader = true;
    info.no_permission = true;
    info.refusal = transport.refused_error.text;
    info.hint = transport.refused_error.hint;
    // host was moved into board above, so board is the one to ask here.
    describe_unopened_bootloader(board, transport.refused_path, info.model, info.version);
  } else if (descriptor_shortage().count != shortages) {
    info.no_descriptors = true;
  }
  return info;
}

}  // namespace zobrin::cli
