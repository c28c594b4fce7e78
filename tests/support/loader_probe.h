// The real loader as a test sees it: through its control port, as the utilities do.
#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "control_client.h"

namespace zobrin::testing {

class LoaderProbe {
 public:
  // The probe's clients write their log into log_dir, created when needed.
  explicit LoaderProbe(std::filesystem::path log_dir) : log_dir_(std::move(log_dir)) {}

  // True once the loader answers on its control port: 150 tries, 100 ms apart.
  bool wait_until_answering() {
    for (int i = 0; i < 150; ++i) {
      ControlClient probe(system_clock(), options());
      probe.control_init("probe");
      if (probe.control_connect()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // One status block read on a new connection; connected and read say which step failed.
  struct Reading {
    bool connected = false;
    bool read = false;
    LoaderStatus status;
  };
  Reading read_status() {
    ControlClient c(system_clock(), options());
    c.control_init("probe");
    Reading r;
    r.connected = c.control_connect();
    r.read = r.connected && c.control_read_status();
    r.status = c.status();
    c.control_disconnect();
    return r;
  }

  // Each line sent on one connection and answered "Ok".
  bool commands(const std::vector<std::string>& lines) {
    ControlClient c(system_clock(), options());
    c.control_init("probe");
    if (!c.control_connect()) return false;
    bool ok = true;
    for (const auto& line : lines) ok = ok && c.control_send(line) && c.control_wait_ok();
    c.control_disconnect();
    return ok;
  }

 private:
  ControlClientOptions options() {
    std::filesystem::create_directories(log_dir_);
    return {log_dir_.string(), 0};
  }

  std::filesystem::path log_dir_;
};

// Reads the status until done(status) holds, for up to 100 reads 100 ms apart; the last one read.
template <class Read, class Done>
LoaderStatus poll_status(Read read, Done done) {
  LoaderStatus s;
  for (int i = 0; i < 100; ++i) {
    s = read();
    if (done(s)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return s;
}

}  // namespace zobrin::testing
