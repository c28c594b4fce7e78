// Whether standard output is a terminal, and how wide; Ctrl+C. One file per platform.
#pragma once
#include "interrupt_state.h"

namespace zobrin::cli {

// True when standard output is a terminal; width gets its columns (80 when it cannot tell).
bool stdout_is_terminal(int& width);

// From here on Ctrl+C and termination requests (SIGINT and SIGTERM; on Windows the console's
// control events) go by the state returned (interrupt_state.h) instead of ending the process;
// where they end it, the status is status. Call once, before any other thread starts. When
// they cannot be caught the state stays kInterruptNone and the defaults stay.
std::atomic<int>& catch_interrupts(int status);

}  // namespace zobrin::cli
