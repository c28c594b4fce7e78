// The reboot-too-soon guard: a board back in its bootloader within kRebootTooSoonMs of its
// reboot is not programmed again, for its program may be blank or jump straight back. The
// engine keeps one for the board it rebooted; zobrin_cli one for each board of a run.
#pragma once
#include <cstdint>

namespace zobrin {

// After each successful reboot, a board back in its bootloader within this time does not get
// programmed again in automatic mode.
constexpr int kRebootTooSoonMs = 1000;

class RebootGuard {
 public:
  // The board left by a reboot at now_ns (monotonic).
  void rebooted(std::int64_t now_ns) {
    until_ns_ = now_ns + std::int64_t{kRebootTooSoonMs} * 1'000'000;
  }
  // Whether a board arriving at now_ns is back too soon after that reboot.
  bool too_soon(std::int64_t now_ns) const { return until_ns_ >= 0 && now_ns < until_ns_; }
  void clear() { until_ns_ = -1; }

 private:
  std::int64_t until_ns_ = -1;
};

}  // namespace zobrin
