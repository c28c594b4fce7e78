/*
 * Sets up the engine record: the log and clock come from the transport, and image and writer refer
 * into the file member, which is therefore initialised first.
 */
#include "engine.h"

namespace zobrin {

EngineContext::EngineContext(UiPort& ui_port, HidTransport& transport, Settings& store,
                             CurrentFile current)
    : ui(ui_port),
      hid(transport),
      log(transport.log),
      clock(transport.clock),
      settings(store),
      file(std::move(current)),
      image(*file.image),
      writer(*file.writer) {}

EngineContext::~EngineContext() = default;

}  // namespace zobrin
