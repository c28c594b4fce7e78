// A flag that another thread raises to end a sleep early: the device watch sleeps on it
// between ticks, and a backend's device-change thread raises it.
#pragma once
#include <condition_variable>
#include <mutex>

namespace zobrin {

class Wakeup {
 public:
  // Raises the flag and wakes a waiter; any thread.
  void raise();
  // True, and the flag lowered, when it was raised since the last take.
  bool take();
  // Whether the flag is raised now, leaving it as it is.
  bool raised();
  // Blocks up to ms milliseconds of real time, returning at once when the flag is raised;
  // true when it was (the flag is lowered again).
  bool wait_ms(int ms);

 private:
  std::mutex mutex_;
  std::condition_variable raised_cv_;
  bool raised_ = false;
};

}  // namespace zobrin
