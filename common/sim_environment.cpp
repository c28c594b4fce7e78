/*
 * Copies the variable's value out, since getenv's storage can change with a later environment
 * call.
 */
#include "sim_environment.h"

#include <cstdlib>

#include "sim_protocol.h"

namespace zobrin {

std::optional<std::string> sim_socket_from_environment() {
  const char* value = std::getenv(sim::protocol::kSocketEnv);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace zobrin
