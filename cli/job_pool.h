// Boards' runs side by side, one thread each, and the wait of the loop that starts and reaps
// them: a run ending, or a device change, ends it early.
#pragma once
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clock.h"
#include "progress.h"
#include "wakeup.h"

namespace zobrin::cli {

class JobPool {
 public:
  // changed: raised at each device change (see notify()).
  JobPool(Clock& clock, Wakeup& changed) : clock_(clock), changed_(changed) {}
  ~JobPool();
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;

  // Runs work on a thread of its own for the board at location.
  void start(const std::string& location, std::function<BoardResult()> work);
  bool running(const std::string& location) const { return jobs_.count(location) != 0; }
  bool empty() const { return jobs_.empty(); }
  int size() const { return static_cast<int>(jobs_.size()); }
  // The runs that have ended since the last call, joined, by location.
  std::vector<std::pair<std::string, BoardResult>> reap();
  // Until a run ends, changed is raised, or ms have passed. With no run under way nothing else
  // can end it: a sleep on the clock, which a virtual one passes at once.
  void pause(int ms);
  // After raising changed from another thread: ends a pause under way.
  void notify();

 private:
  struct Job {
    std::thread thread;
    bool done = false;  // under mutex_
    BoardResult result;
  };

  Clock& clock_;
  Wakeup& changed_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  std::map<std::string, std::unique_ptr<Job>> jobs_;
};

}  // namespace zobrin::cli
