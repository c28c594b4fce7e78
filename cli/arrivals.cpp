#include "arrivals.h"

#include <algorithm>

namespace zobrin::cli {

void Arrivals::done(const std::string& location, const BoardResult& r, std::int64_t now_ns) {
  if (r.outcome == Outcome::ok && r.rebooted) {
    rebooted_[location].rebooted(now_ns);
  } else {
    done_present_.insert(location);
  }
}

std::vector<std::string> Arrivals::take(const std::vector<std::string>& present, int room,
                                        const std::function<bool(const std::string&)>& busy,
                                        std::int64_t now_ns,
                                        const std::function<void(const std::string&)>& tell) {
  for (auto it = done_present_.begin(); it != done_present_.end();) {
    it = std::find(present.begin(), present.end(), *it) == present.end() ? done_present_.erase(it)
                                                                         : std::next(it);
  }
  std::vector<std::string> taken;
  for (const std::string& location : present) {
    if (static_cast<int>(taken.size()) >= room) break;
    if (busy(location) || done_present_.count(location) != 0) continue;
    const auto back = rebooted_.find(location);
    if (back != rebooted_.end() && back->second.too_soon(now_ns)) {
      tell(location +
           ": back in its bootloader at once after its reboot; not programmed again (its "
           "program may be blank or jump to the bootloader)");
      done_present_.insert(location);
      continue;
    }
    taken.push_back(location);
  }
  return taken;
}

}  // namespace zobrin::cli
