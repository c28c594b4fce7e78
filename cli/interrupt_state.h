// Where Ctrl+C and termination requests stand, shared between what takes the signals
// (terminal.h) and the run. The signals' side only moves kInterruptNone to kInterruptAsked, or
// ends the process; the run moves the rest.
#pragma once
#include <atomic>

namespace zobrin::cli {

enum InterruptState : int {
  kInterruptNone = 0,        // the next interrupt asks the run to stop
  kInterruptAsked = 1,       // asked; until the run says it stops, another interrupt is the same
                             // request (a supervisor may signal both the process and its group)
  kInterruptNoticed = 2,     // the run said it stops: the next interrupt ends it at once
  kInterruptEndsAtOnce = 3,  // nothing to stop cleanly: an interrupt ends the process at once
};

// Whether the run has been asked to stop; never, without a state.
inline bool stop_asked(const std::atomic<int>* state) {
  if (state == nullptr) return false;
  const int s = state->load();
  return s == kInterruptAsked || s == kInterruptNoticed;
}

}  // namespace zobrin::cli
