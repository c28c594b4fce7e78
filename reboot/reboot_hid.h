// The reboot requests' HID interfaces, as the shared HID layer shows them: every platform's
// backend lists them through here.
#pragma once
#include <vector>

#include "hid_host.h"
#include "reboot_requests.h"

namespace zobrin {

// Appends every present interface of hid that opens, in the system's order, with its vendor,
// product and top-level usage page where the system can tell them, keeping it open; and those
// the system refuses this user, told as it can describe them unopened, without a handle.
void list_hid_interfaces(HidHost& hid, std::vector<HidInterface>& out);

}  // namespace zobrin
