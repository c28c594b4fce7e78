// A board's run stopped by an interrupt: only ever between two of the engine's steps, so that
// no block write is cut, with a line that says what the board holds now.
#pragma once
#include "interrupt_state.h"
#include "progress.h"

namespace zobrin {
struct EngineContext;
}

namespace zobrin::cli {
class BoardEvents;
}

namespace zobrin::cli {

// Before the operation began: the board, when open, is closed untouched.
void stop_before_start(EngineContext& ctx, BoardResult& result);

// Between two steps of the running operation (whose events are events): ends it as the engine
// ends one that did not succeed, closes the board, and fills in result's outcome, reason and
// time.
void stop_operation(EngineContext& ctx, const BoardEvents& events, BoardResult& result);

}  // namespace zobrin::cli
