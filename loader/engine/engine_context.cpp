#include "engine.h"

namespace zobrin {

EngineContext::EngineContext(UiPort& ui_port, HidTransport& transport, Settings& store)
    : ui(ui_port), hid(transport), log(transport.log), clock(transport.clock), settings(store) {}

EngineContext::~EngineContext() = default;

}  // namespace zobrin
