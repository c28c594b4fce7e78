// Counts the calls a device-change watch makes from its own thread, for tests that wait, with
// a generous bound, for the next ones.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace zobrin::test {

class ChangeCounter {
 public:
  // The callback to hand to watch_changes; the counter must outlive the watch.
  std::function<void()> callback() {
    return [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      ++calls_;
      told_.notify_all();
    };
  }
  // Whether n calls have come, waiting up to a minute for them.
  bool called_at_least(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return told_.wait_for(lock, std::chrono::seconds(60), [&] { return calls_ >= n; });
  }
  int calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable told_;
  int calls_ = 0;
};

}  // namespace zobrin::test
