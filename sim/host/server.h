// The host's socket server: serves the boards on a Unix-domain socket or a loopback TCP port
// until stopped.
#pragma once
#include <functional>
#include <string>

namespace zobrin::sim {

// Serves a host of its own, its boards on the system clock, on the socket at path (or the
// loopback TCP port of its "tcp:" form) until a "stop" request or SIGINT/SIGTERM; each
// connection is served on a thread of its own. Returns 0 after a clean stop, 1 when the socket
// could not be set up (the reason in error). ready is called once the socket accepts
// connections. With usb, every board is also a real USB device on the machine's UDCs
// (configfs gadgets on dummy_hcd), and a board beyond the UDCs present is refused at its add.
int serve(const std::string& path, std::string& error, const std::function<void()>& ready = {},
          bool usb = false);

}  // namespace zobrin::sim
