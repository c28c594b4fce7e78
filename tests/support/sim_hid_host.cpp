// In-process host-HID backend over the board models.
#include "sim_hid_host.h"

#include "posix_open_error.h"

namespace zobrin {
namespace {

// Answers the HID host interface from the board models, taking the shared lock, when there is one,
// around each call into them. Opening asks the models first, and the connection it returns keeps
// only the path, so attributes and caps look the interface up again on every call and fail once it
// is gone. Connections and watches borrow the models and the lock, so both must outlive them.
class SimConnection : public HidConnection {
 public:
  SimConnection(sim::Host& boards, std::string path, std::recursive_mutex* lock)
      : boards_(boards), path_(std::move(path)), lock_(lock) {}

  bool attributes(HidAttributes& out) override {
    SimHold hold(lock_);
    sim::HidInfo h;
    if (!boards_.hid_info(path_, h)) return false;
    out = {h.vendor, h.product, h.release};
    return true;
  }

  HidCapsResult caps(HidCaps& out, std::string& /*reason*/) override {
    SimHold hold(lock_);
    sim::HidInfo h;
    // An interface that is gone reads the same as one without a descriptor; both failure results
    // leave out untouched.
    if (!boards_.hid_info(path_, h) || h.descriptor == sim::HidInfo::Descriptor::missing) {
      return HidCapsResult::descriptor_failed;
    }
    if (h.descriptor == sim::HidInfo::Descriptor::no_caps) return HidCapsResult::caps_failed;
    out.usage_page = h.usage_page;
    out.usage = h.usage;
    // A reused HidCaps would otherwise keep the values of the interface read before.
    out.output_values.clear();
    for (auto& [page, usage] : h.output_values) out.output_values.push_back({page, usage});
    return HidCapsResult::ok;
  }

  long write_report(const std::uint8_t* report, std::size_t length, std::string& reason) override {
    SimHold hold(lock_);
    return boards_.hid_write(path_, report, length, &reason);
  }

  bool send_feature(const std::uint8_t* report, std::size_t length, std::string& reason) override {
    SimHold hold(lock_);
    return boards_.hid_feature(path_, report, length, &reason);
  }

  bool present() override {
    SimHold hold(lock_);
    return boards_.hid_present(path_);
  }

 private:
  sim::Host& boards_;
  std::string path_;
  std::recursive_mutex* lock_;
};

class SimChangeWatch : public HidChangeWatch {
 public:
  SimChangeWatch(sim::Host& boards, std::recursive_mutex* lock, std::function<void()> on_change)
      : boards_(boards), lock_(lock) {
    // The mutex is recursive, so a watch can also be created by a thread already holding it, as
    // inside a change callback.
    SimHold hold(lock_);
    id_ = boards_.watch_hid(std::move(on_change));
  }
  // With a lock, this waits for another thread's call into the models, and the callbacks it runs,
  // to end.
  ~SimChangeWatch() override {
    SimHold hold(lock_);
    boards_.unwatch_hid(id_);
  }

 private:
  sim::Host& boards_;
  std::recursive_mutex* lock_;
  int id_ = 0;
};

}  // namespace

std::unique_ptr<HidChangeWatch> SimHidHost::watch_changes(std::function<void()> on_change,
                                                          std::string* /*reason*/) {
  return std::make_unique<SimChangeWatch>(boards_, lock_, std::move(on_change));
}

bool SimHidHost::enumerate(std::vector<std::string>& paths) {
  SimHold hold(lock_);
  // Counted before the failure check, so refused calls count too.
  ++enumerate_calls_;
  paths.clear();
  if (enumerate_fails_) return false;
  for (const sim::HidInfo& h : boards_.hid_interfaces()) paths.push_back(h.path);
  return true;
}

std::unique_ptr<HidConnection> SimHidHost::open(const std::string& path, HidOpenError* error) {
  SimHold hold(lock_);
  const int err = boards_.hid_open(path);
  if (err != 0) {
    if (error) *error = posix_open_error(err);
    return nullptr;
  }
  return std::make_unique<SimConnection>(boards_, path, lock_);
}

bool SimHidHost::identify_unopened(const std::string& path, HidAttributes& out) {
  SimHold hold(lock_);
  sim::HidInfo h;
  if (!boards_.hid_info(path, h)) return false;
  out = {h.vendor, h.product, h.release};
  return true;
}

bool SimHidHost::caps_unopened(const std::string& path, HidCaps& out) {
  SimHold hold(lock_);
  sim::HidInfo h;
  if (!boards_.hid_info(path, h) || h.descriptor != sim::HidInfo::Descriptor::ok) return false;
  out.usage_page = h.usage_page;
  out.usage = h.usage;
  out.output_values.clear();
  for (auto& [page, usage] : h.output_values) out.output_values.push_back({page, usage});
  return true;
}

std::string SimHidHost::serial_number_unopened(const std::string& path) {
  SimHold hold(lock_);
  sim::HidInfo h;
  return boards_.hid_info(path, h) ? h.serial : std::string();
}

std::string SimHidHost::location(const std::string& path) {
  // "sim:NAME:bl3": the name between the first two colons.
  const std::size_t colon = path.find(':');
  if (colon == std::string::npos) return {};
  // For "sim:b:bl3" the colons are at 3 and 5, giving "b"; "sim::bl3" has an empty name and gives
  // an empty result.
  const std::size_t end = path.find(':', colon + 1);
  if (end == std::string::npos || end == colon + 1) return {};
  return path.substr(colon + 1, end - colon - 1);
}

}  // namespace zobrin
