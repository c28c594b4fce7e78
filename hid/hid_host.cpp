#include "hid_host.h"

namespace zobrin {

std::vector<std::string> paths_at_location(HidHost& host, const std::vector<std::string>& paths,
                                           const std::string& location) {
  std::vector<std::string> out;
  for (const std::string& p : paths) {
    if (host.location(p) == location) out.push_back(p);
  }
  return out;
}

}  // namespace zobrin
