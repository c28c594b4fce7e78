// Helpers for tests that drive real windows.
#pragma once
#include <functional>

namespace zobrin::test {

// Dispatches pending events, timers and idle processing for about ms milliseconds.
void pump_events(int ms);

// Pumps events until done() holds; false when timeout_ms passed first.
bool pump_until(const std::function<bool()>& done, int timeout_ms);

}  // namespace zobrin::test
