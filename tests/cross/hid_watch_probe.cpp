// The HID layer's watch of arrivals and departures as a Windows program has it: without
// ZOBRIN_SIM the system's notifications, with it the virtual board host's pushes.
//   hid_watch_probe.exe [wait]
// Prints "watch: started", or "watch: refused: REASON" (status 0; 1 when no reason was given).
// With wait, then "watch: told" at the first change, or "watch: nothing told" and status 3
// after 60 s. Last "watch: ended" once the watch is destroyed.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "hid_host.h"

int main(int argc, char** argv) {
  auto host = zobrin::make_hid_host();
  std::mutex mutex;
  std::condition_variable changed;
  bool told = false;
  std::string reason;
  auto watch = host->watch_changes(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        told = true;
        changed.notify_all();
      },
      &reason);
  if (!watch) {
    std::printf("watch: refused: %s\n", reason.c_str());
    return reason.empty() ? 1 : 0;
  }
  std::printf("watch: started\n");
  std::fflush(stdout);
  if (argc > 1 && std::strcmp(argv[1], "wait") == 0) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(60), [&] { return told; })) {
      std::printf("watch: nothing told\n");
      return 3;
    }
    std::printf("watch: told\n");
  }
  watch.reset();
  std::printf("watch: ended\n");
  return 0;
}
