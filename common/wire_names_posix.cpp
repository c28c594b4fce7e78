// Names are bytes here: the file system takes whatever the peer sent. A UTF-8 connection carries
// only UTF-8, both ways; a name that is not goes out empty, as one the code page cannot hold does
// on Windows.
#include "wire_names.h"

namespace zobrin {

std::optional<std::string> name_to_wire(std::string_view name, NameCoding coding) {
  if (coding == NameCoding::utf8 && !is_utf8(name)) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> name_from_wire(std::string_view wire, NameCoding coding) {
  if (coding == NameCoding::utf8 && !is_utf8(wire)) return std::nullopt;
  return std::string(wire);
}

}  // namespace zobrin
