// Links the HID transport with its Windows backend, so that a backend function left undefined
// shows up in the cross-build and not on a Windows machine.
#include "clock.h"
#include "hid_transport.h"
#include "log_sink.h"

int main() {
  auto host = zobrin::make_hid_host();
  zobrin::NullLog log;
  zobrin::HidTransport t(*host, zobrin::system_clock(), log);
  auto device = zobrin::hid_open_bootloader(t);
  const bool online = zobrin::hid_is_online(t, device.get()).ok();
  zobrin::hid_close(device);
  return online ? 0 : 1;
}
