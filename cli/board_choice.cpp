#include "board_choice.h"

#include <algorithm>

namespace zobrin::cli {

std::string board_serial_number(HidHost& host, const std::string& location) {
  std::vector<std::string> paths;
  if (!host.enumerate(paths)) return {};
  for (const std::string& path : paths_at_location(host, paths, location)) {
    std::string serial = host.serial_number_unopened(path);
    if (!serial.empty()) return serial;
  }
  return {};
}

std::string shared_serial_message(const std::string& serial, const std::vector<std::string>& ids) {
  std::string names;
  for (std::size_t i = 0; i < ids.size(); ++i)
    names += (i == 0 ? "" : i + 1 == ids.size() ? " and " : ", ") + ids[i];
  return "USB serial number " + serial + " is given by " + std::to_string(ids.size()) +
         " boards, " + names + ": choose one by its ID (see --list)";
}

BoardChoice choose_board(HidHost& host, const std::vector<std::string>& locations,
                         const std::string& wanted) {
  BoardChoice choice;
  if (std::find(locations.begin(), locations.end(), wanted) != locations.end()) {
    choice.location = wanted;
    return choice;
  }
  std::vector<std::string> giving;
  for (const std::string& location : locations) {
    if (board_serial_number(host, location) == wanted) giving.push_back(location);
  }
  if (giving.size() == 1) choice.location = giving.front();
  if (giving.size() > 1) choice.shared = shared_serial_message(wanted, giving);
  return choice;
}

void ChosenRebootHost::choose() {
  if (chosen_) return;
  chosen_ = true;
  std::vector<SerialDevice> serial;
  serial_listed_ = host_.list_serial_devices(serial);
  std::vector<HidInterface> hid;
  host_.list_hid_interfaces(hid);
  const bool by_id = std::any_of(serial.begin(), serial.end(),
                                 [&](const SerialDevice& d) { return d.location == wanted_; }) ||
                     std::any_of(hid.begin(), hid.end(),
                                 [&](const HidInterface& h) { return h.location == wanted_; });
  // A board's serial port and reboot interface share its location; where the system tells
  // none, each interface counts as a board of its own.
  std::vector<std::string> boards;
  const auto take = [&](const std::string& location, const std::string& serial_number,
                        const std::string& name) {
    if (by_id ? location != wanted_ : serial_number != wanted_) return false;
    const std::string id = location.empty() ? name : location;
    if (std::find(boards.begin(), boards.end(), id) == boards.end()) boards.push_back(id);
    return true;
  };
  for (SerialDevice& d : serial) {
    if (take(d.location, d.serial_number, d.port_name)) serial_.push_back(std::move(d));
  }
  for (HidInterface& h : hid) {
    if (take(h.location, h.serial_number, h.path)) hid_.push_back(std::move(h));
  }
  if (boards.size() > 1) {
    shared_ = shared_serial_message(wanted_, boards);
    serial_.clear();
    hid_.clear();
  }
}

bool ChosenRebootHost::list_serial_devices(std::vector<SerialDevice>& out) {
  choose();
  for (SerialDevice& d : serial_) out.push_back(std::move(d));
  serial_.clear();
  return serial_listed_;
}

void ChosenRebootHost::list_hid_interfaces(std::vector<HidInterface>& out) {
  choose();
  for (HidInterface& h : hid_) out.push_back(std::move(h));
  hid_.clear();
}

}  // namespace zobrin::cli
