// The host's socket server: serves the boards on a Unix-domain socket or a loopback TCP port
// until stopped.
#pragma once
#include <functional>
#include <string>

#include "sim_host.h"

namespace zobrin::sim {

// Serves host on the socket at path (or the loopback TCP port of its "tcp:" form) until a "stop"
// request or SIGINT/SIGTERM. Returns 0 after a clean stop, 1 when the socket could not be set up
// (the reason in error). ready is called once the socket accepts connections.
int serve(Host& host, const std::string& path, std::string& error,
          const std::function<void()>& ready = {});

}  // namespace zobrin::sim
