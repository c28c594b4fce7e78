#include "reboot_hid.h"

namespace zobrin {
namespace {

class LayerHidHandle : public HidHandle {
 public:
  explicit LayerHidHandle(std::unique_ptr<HidConnection> connection)
      : connection_(std::move(connection)) {}
  bool send_feature(const std::uint8_t* report, std::size_t length) override {
    return connection_->send_feature(report, length);
  }

 private:
  std::unique_ptr<HidConnection> connection_;
};

}  // namespace

void list_hid_interfaces(HidHost& hid, std::vector<HidInterface>& out) {
  std::vector<std::string> paths;
  if (!hid.enumerate(paths)) return;
  for (const std::string& path : paths) {
    HidOpenError error;
    std::unique_ptr<HidConnection> connection = hid.open(path, &error);
    if (!connection) {
      HidAttributes attributes;
      if (error.failure != HidOpenFailure::no_permission ||
          !hid.identify_unopened(path, attributes))
        continue;
      HidInterface h;
      h.path = path;
      h.location = hid.location(path);
      h.serial_number = hid.serial_number_unopened(path);
      h.attributes_read = true;
      h.vendor = attributes.vendor;
      h.product = attributes.product;
      HidCaps caps;
      if (hid.caps_unopened(path, caps)) {
        h.caps_read = true;
        h.usage_page = caps.usage_page;
      }
      h.no_permission = true;
      h.refusal = error.text;
      h.hint = error.hint;
      out.push_back(std::move(h));
      continue;
    }
    HidInterface h;
    h.path = path;
    h.location = hid.location(path);
    h.serial_number = hid.serial_number_unopened(path);
    HidAttributes attributes;
    if (connection->attributes(attributes)) {
      h.attributes_read = true;
      h.vendor = attributes.vendor;
      h.product = attributes.product;
    }
    HidCaps caps;
    if (connection->caps(caps) == HidCapsResult::ok) {
      h.caps_read = true;
      h.usage_page = caps.usage_page;
    }
    h.handle = std::make_unique<LayerHidHandle>(std::move(connection));
    out.push_back(std::move(h));
  }
}

}  // namespace zobrin
