// A progress display as the engine's events move it: the window's progress window and
// zobrin_cli's bar and lines show the same phases and figures.
#pragma once
#include <string>

#include "engine_events.h"

namespace zobrin {

struct ProgressDisplay {
  std::string text;
  int value = 0, range = 0;
  bool visible = false;
};

// What an event changed, in the order a display applies it: gauge, text, then shown or hidden.
struct ProgressChange {
  bool gauge = false;
  bool text = false;
  bool shown = false;
  bool hidden = false;
};

ProgressChange apply_progress(ProgressDisplay& display, const EngineEvent& event);

}  // namespace zobrin
