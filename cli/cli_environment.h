// What zobrin_cli runs on: the clock it waits by and the hosts through which it reaches the
// boards. main() gives the system's; tests give a virtual clock and simulated boards.
#pragma once
#include <functional>
#include <memory>

#include "clock.h"
#include "descriptors.h"
#include "hid_host.h"
#include "reboot_requests.h"

namespace zobrin::cli {

struct CliEnvironment {
  Clock& clock;
  // A host of the HID interfaces; each board's run makes its own, on its own thread.
  std::function<std::unique_ptr<HidHost>()> make_hid_host;
  // A host of the running boards' serial ports and reboot interfaces.
  std::function<std::unique_ptr<RebootHost>()> make_reboot_host;
  // The process's room for file descriptors (descriptors.h); none given: no limit to reach.
  std::function<DescriptorRoom()> descriptor_room;
};

}  // namespace zobrin::cli
