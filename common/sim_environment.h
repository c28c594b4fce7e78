// Whether a program talks to the virtual board host instead of the system's devices: the one
// place that reads the environment for it.
#pragma once
#include <optional>
#include <string>

namespace zobrin {

// The host's socket as ZOBRIN_SIM names it (a path, or "tcp:127.0.0.1:PORT"); nullopt when the
// variable is unset or empty, and the system's devices are used.
std::optional<std::string> sim_socket_from_environment();

}  // namespace zobrin
