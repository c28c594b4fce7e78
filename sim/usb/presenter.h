// The boards of a virtual board host as real USB devices: each board one configfs gadget on a
// UDC of its own (dummy_hcd's), whose functions are what the board presents now: its
// bootloader's HID interface, its program's reboot HID interface, or its serial port. When what
// a board presents changes, its gadget leaves the bus, takes its new shape and comes back; an
// unplugged board's gadget stays unbound. The requests the host's drivers send arrive on the
// functions' ep0 and go to the boards as the socket host's requests do.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim_host.h"

namespace zobrin::sim::usb {

// What the presenter needs of the host that holds the boards.
class HostAccess {
 public:
  virtual ~HostAccess() = default;
  // Runs fn under the host's lock, and under the board's own when board is not empty, as a
  // request on that board would be; a board's wait inside fn lets go of the host's lock.
  virtual void with_host(const std::string& board, const std::function<void(Host&)>& fn) = 0;
  // An event descriptor raised at each change the boards tell; while it is held, the boards'
  // timed transitions run when due. -1 when none can be had.
  virtual int watch() = 0;
  virtual void unwatch(int fd) = 0;
};

class Presenter {
 public:
  Presenter(HostAccess& host, std::string configfs_root = "/sys/kernel/config/usb_gadget",
            std::string sysfs_root = "/sys");
  ~Presenter();
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

  // Finds the UDCs and starts reconciling; "" on success, else why not.
  std::string start();
  // Unbinds and removes every gadget, unmounts their functions.
  void stop();
  // "" when another board may be added now (there is a UDC for it), else why not.
  std::string room_for(std::size_t boards) const;

  struct Board;
  struct Function;

 private:
  void run();
  void reconcile();
  void take_down(Board& b);
  void build(Board& b);
  void disk_removed(Board& b, const char* how);
  void look_at_medium(Board& b);
  void hold_port(Board& b, bool hold);

  HostAccess& host_;
  std::string configfs_root_, sysfs_root_, mount_root_;
  std::vector<std::string> udcs_;
  std::map<std::string, std::unique_ptr<Board>> boards_;  // by board name
  unsigned long made_ = 0;                                // gadgets made, for unique names
  int watch_fd_ = -1, stop_fd_ = -1;
  std::mutex disk_mutex_;  // the boards' disk fields, which their functions' threads touch too
  std::thread thread_;
};

}  // namespace zobrin::sim::usb
