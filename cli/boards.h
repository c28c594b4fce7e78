// Finding boards by their stable identity (HidHost::location), so that each board's run sees
// its own board only, also after it re-enumerates (EEPROM writer, bootloader update).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "hid_host.h"

namespace zobrin::cli {

// The HID interfaces of one board alone: a view of another host that lists only the paths
// whose location is the one given. Opening, writing and claiming go to the host beneath.
class BoardHost : public HidHost {
 public:
  BoardHost(std::unique_ptr<HidHost> host, std::string location)
      : host_(std::move(host)), location_(std::move(location)) {}
  bool enumerate(std::vector<std::string>& paths) override;
  std::unique_ptr<HidConnection> open(const std::string& path, HidOpenError* error) override {
    return host_->open(path, error);
  }
  bool identify_unopened(const std::string& path, HidAttributes& out) override {
    return host_->identify_unopened(path, out);
  }
  bool caps_unopened(const std::string& path, HidCaps& out) override {
    return host_->caps_unopened(path, out);
  }
  std::string serial_number_unopened(const std::string& path) override {
    return host_->serial_number_unopened(path);
  }
  std::string location(const std::string& path) override { return host_->location(path); }
  const char* log_prefix() const override { return host_->log_prefix(); }
  int descriptors_per_board() const override { return host_->descriptors_per_board(); }

 private:
  std::unique_ptr<HidHost> host_;
  std::string location_;
};

// Locations of the interfaces that show a bootloader's vendor and product now, each once, in
// the host's order. Looks at identities only: nothing is claimed. Interfaces whose location
// the host cannot tell are left out.
std::vector<std::string> bootloader_locations(HidHost& host);

// What a look at one board found.
struct BoardInfo {
  std::string id;               // its location
  bool bootloader = false;      // a bootloader that passed every check
  bool in_use = false;          // ... held by another program
  bool no_permission = false;   // a bootloader this user may not open
  bool no_descriptors = false;  // not looked at: the process had no file descriptor left
  std::string model;            // the catalogue's name, when a bootloader (and told unopened)
  int version = -1;             // bootloader version in hundredths, when a bootloader
  std::string refusal;          // no_permission: the system's words
  std::string hint;             // no_permission: what mends it, when the backend knows
};

// Model and version of the bootloader interface at path, from what the host shows of it
// without opening it; each left as it was where the host does not tell.
void describe_unopened_bootloader(HidHost& host, const std::string& path, std::string& model,
                                  int& version);

// Opens the board at location through the transport's checks (timed by clock), as the engine
// would, and closes it again.
BoardInfo look_at_board(std::unique_ptr<HidHost> host, const std::string& location, Clock& clock);

}  // namespace zobrin::cli
