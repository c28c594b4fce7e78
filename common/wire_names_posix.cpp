// Names are bytes here: the file system takes whatever the peer sent.
#include "wire_names.h"

namespace zobrin {

std::optional<std::string> name_to_wire(std::string_view name, NameCoding) {
  return std::string(name);
}

std::optional<std::string> name_from_wire(std::string_view wire, NameCoding) {
  return std::string(wire);
}

}  // namespace zobrin
