#include "job_pool.h"

#include <chrono>

namespace zobrin::cli {

JobPool::~JobPool() {
  for (auto& [location, job] : jobs_) job->thread.join();
}

void JobPool::start(const std::string& location, std::function<BoardResult()> work) {
  auto job = std::make_unique<Job>();
  Job* j = job.get();
  j->thread = std::thread([this, j, work = std::move(work)] {
    BoardResult result = work();
    std::lock_guard<std::mutex> lock(mutex_);
    j->result = std::move(result);
    j->done = true;
    done_cv_.notify_all();
  });
  jobs_.emplace(location, std::move(job));
}

std::vector<std::pair<std::string, BoardResult>> JobPool::reap() {
  std::vector<std::pair<std::string, BoardResult>> ended;
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!it->second->done) {
        ++it;
        continue;
      }
    }
    it->second->thread.join();
    ended.emplace_back(it->first, std::move(it->second->result));
    it = jobs_.erase(it);
  }
  return ended;
}

void JobPool::pause(int ms) {
  if (jobs_.empty()) {
    // The wake is taken by the sleep it ends; raised again for the round that follows.
    if (!changed_.raised() && clock_.sleep_or_wake_ms(ms, changed_)) changed_.raise();
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  done_cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
    if (changed_.raised()) return true;
    for (const auto& [location, job] : jobs_) {
      if (job->done) return true;
    }
    return false;
  });
}

void JobPool::notify() {
  // Through the lock, so that a pause between its check and its wait does not miss it.
  { std::lock_guard<std::mutex> hold(mutex_); }
  done_cv_.notify_all();
}

}  // namespace zobrin::cli
