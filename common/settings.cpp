/*
 * Reads from separate integer and string maps with find, so a missing key yields the fallback
 * without being inserted.
 */
#include "settings.h"

namespace zobrin {

long MemorySettings::read_int(const std::string& key, long fallback) {
  auto it = ints.find(key);
  return it == ints.end() ? fallback : it->second;
}

std::string MemorySettings::read_string(const std::string& key, const std::string& fallback) {
  auto it = strings.find(key);
  return it == strings.end() ? fallback : it->second;
}

}  // namespace zobrin
