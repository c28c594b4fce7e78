// In-process host-HID backend over the board models.
#include "sim_hid_host.h"

#include "posix_open_error.h"

namespace zobrin {
namespace {

class SimConnection : public HidConnection {
 public:
  SimConnection(sim::Host& boards, std::string path) : boards_(boards), path_(std::move(path)) {}

  bool attributes(HidAttributes& out) override {
    sim::HidInfo h;
    if (!boards_.hid_info(path_, h)) return false;
    out = {h.vendor, h.product, h.release};
    return true;
  }

  HidCapsResult caps(HidCaps& out, std::string& /*reason*/) override {
    sim::HidInfo h;
    if (!boards_.hid_info(path_, h) || h.descriptor == sim::HidInfo::Descriptor::missing) {
      return HidCapsResult::descriptor_failed;
    }
    if (h.descriptor == sim::HidInfo::Descriptor::no_caps) return HidCapsResult::caps_failed;
    out.usage_page = h.usage_page;
    out.usage = h.usage;
    out.output_values.clear();
    for (auto& [page, usage] : h.output_values) out.output_values.push_back({page, usage});
    return HidCapsResult::ok;
  }

  long write_report(const std::uint8_t* report, std::size_t length) override {
    return boards_.hid_write(path_, report, length);
  }

  bool send_feature(const std::uint8_t* report, std::size_t length) override {
    return boards_.hid_feature(path_, report, length);
  }

  bool present() override { return boards_.hid_present(path_); }

 private:
  sim::Host& boards_;
  std::string path_;
};

}  // namespace

bool SimHidHost::enumerate(std::vector<std::string>& paths) {
  ++enumerate_calls_;
  paths.clear();
  if (enumerate_fails_) return false;
  for (const sim::HidInfo& h : boards_.hid_interfaces()) paths.push_back(h.path);
  return true;
}

std::unique_ptr<HidConnection> SimHidHost::open(const std::string& path, HidOpenError* error) {
  const int err = boards_.hid_open(path);
  if (err != 0) {
    if (error) *error = posix_open_error(err);
    return nullptr;
  }
  return std::make_unique<SimConnection>(boards_, path);
}

}  // namespace zobrin
