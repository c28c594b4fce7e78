// Several processes claiming one thing over and over, for the claims' tests: how many held it
// at once at most.
#pragma once
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <new>
#include <vector>

namespace zobrin::test {

struct ClaimRace {
  int most_at_once = 0;  // holders at one moment, at most
  int claims = 0;        // claims taken in all
  bool children_ok = false;
};

// Forks processes children, each making rounds tries of claim(held): claim returns -1 when the
// claim cannot even be tried (the child then fails), else whether it was taken; while it holds
// the claim it calls held() once, then lets go before returning.
inline ClaimRace race_for_claims(int processes, int rounds,
                                 const std::function<int(const std::function<void()>&)>& claim) {
  struct Shared {
    std::atomic<int> holders{0}, most{0}, claims{0};
  };
  ClaimRace race;
  void* memory =
      ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return race;
  Shared* shared = new (memory) Shared;
  const std::function<void()> held = [shared] {
    const int now = ++shared->holders;
    for (int most = shared->most; now > most && !shared->most.compare_exchange_weak(most, now);) {
    }
    ++shared->claims;
    ::sched_yield();
    --shared->holders;
  };
  std::vector<pid_t> children;
  for (int i = 0; i < processes; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      for (int round = 0; round < rounds; ++round) {
        if (claim(held) < 0) ::_exit(2);
      }
      ::_exit(0);
    }
    if (child > 0) children.push_back(child);
  }
  race.children_ok = static_cast<int>(children.size()) == processes;
  for (const pid_t child : children) {
    int status = 0;
    race.children_ok = ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                       WEXITSTATUS(status) == 0 && race.children_ok;
  }
  race.most_at_once = shared->most;
  race.claims = shared->claims;
  ::munmap(memory, sizeof(Shared));
  return race;
}

}  // namespace zobrin::test
