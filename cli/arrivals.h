// Which boards in their bootloader a run that waits for more takes: none whose run is under
// way, none done and still there (until it leaves), and none back within a second of the
// reboot its run ended with (its program may be blank, or jump to the bootloader).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "progress.h"
#include "reboot_guard.h"

namespace zobrin::cli {

class Arrivals {
 public:
  // The run of the board at location ended with r, at now_ns of the run's monotonic clock.
  void done(const std::string& location, const BoardResult& r, std::int64_t now_ns);
  // Of the boards present now, in their order, those to start: at most room, none for which
  // busy holds. A board back too soon is told through tell once, then left as a done one.
  std::vector<std::string> take(const std::vector<std::string>& present, int room,
                                const std::function<bool(const std::string&)>& busy,
                                std::int64_t now_ns,
                                const std::function<void(const std::string&)>& tell);

 private:
  std::set<std::string> done_present_;
  std::map<std::string, RebootGuard> rebooted_;
};

}  // namespace zobrin::cli
