// In-process host-HID backend over the virtual board host's models: no socket, timed by the
// host's clock (a VirtualClock in tests), so transport and engine tests run against simulated
// boards in microseconds.
//
//   zobrin::VirtualClock clock;
//   zobrin::sim::Host boards(clock);
//   boards.add("b", {.model = 0x21});            // a Zobrin 3.2 in its bootloader
//   boards.set("b", {"erase_ms=1500"});
//   zobrin::SimHidHost hid(boards);              // a zobrin::HidHost
//   ... hand &hid to the transport; inspect boards.find("b")->flash(), ->events() ...
//
// The models are not for several threads at once: hosts on different threads over the same
// boards share a lock, held for each call into the models (theirs, and their connections').
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hid_host.h"
#include "sim_host.h"

namespace zobrin {

// Holds the lock, when there is one, for one call into the models.
class SimHold {
 public:
  explicit SimHold(std::recursive_mutex* lock) : lock_(lock) {
    if (lock_) lock_->lock();
  }
  ~SimHold() {
    if (lock_) lock_->unlock();
  }
  SimHold(const SimHold&) = delete;
  SimHold& operator=(const SimHold&) = delete;

 private:
  std::recursive_mutex* lock_;
};

class SimHidHost : public HidHost {
 public:
  explicit SimHidHost(sim::Host& boards, std::recursive_mutex* lock = nullptr)
      : boards_(boards), lock_(lock) {}
  // Present interfaces of the simulated boards (bootloaders and running-mode HID interfaces);
  // false while enumeration is set to fail.
  bool enumerate(std::vector<std::string>& paths) override;
  // A connection to the interface, or nullptr: gone, or no permission (open_refused=1).
  std::unique_ptr<HidConnection> open(const std::string& path, HidOpenError* error) override;
  // What the models show of an interface, whether or not it may be opened.
  bool identify_unopened(const std::string& path, HidAttributes& out) override;
  bool caps_unopened(const std::string& path, HidCaps& out) override;
  std::string serial_number_unopened(const std::string& path) override;
  // The board's name, as the virtual board host gives it.
  std::string location(const std::string& path) override;
  // Calls on_change from within the call into the models that changed their interfaces, on
  // the thread that made it (a VirtualClock::at_ms callback, a connection's write): before
  // that call returns, and with the lock held when there is one.
  std::unique_ptr<HidChangeWatch> watch_changes(std::function<void()> on_change,
                                                std::string* reason) override;
  // "HID/sim:".
  const char* log_prefix() const override { return "HID/sim:"; }

  // Makes enumerate() fail (as when the system refuses the list) until cleared.
  void set_enumerate_fails(bool fails) { enumerate_fails_ = fails; }
  // Calls of enumerate() so far.
  int enumerate_calls() const { return enumerate_calls_; }

 private:
  sim::Host& boards_;
  std::recursive_mutex* lock_;
  bool enumerate_fails_ = false;
  int enumerate_calls_ = 0;
};

}  // namespace zobrin
