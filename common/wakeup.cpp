/*
 * Keeps one flag under a mutex, so repeated raises before a take count once and a raise made
 * before the wait is not lost.
 */
#include "wakeup.h"

#include <chrono>

namespace zobrin {

void Wakeup::raise() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    raised_ = true;
  }
  raised_cv_.notify_all();
}

bool Wakeup::take() {
  std::lock_guard<std::mutex> hold(mutex_);
  const bool was = raised_;
  raised_ = false;
  return was;
}

bool Wakeup::raised() {
  std::lock_guard<std::mutex> hold(mutex_);
  return raised_;
}

bool Wakeup::wait_ms(int ms) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (ms > 0) {
    // The predicate filters out spurious wakeups; zero or negative ms skips the wait.
    raised_cv_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return raised_; });
  }
  const bool was = raised_;
  raised_ = false;
  return was;
}

}  // namespace zobrin
