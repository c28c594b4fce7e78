#include "engine.h"

namespace zobrin {

EngineContext::EngineContext(EngineEvents& event_sink, EngineQuestions& question_port,
                             HidTransport& transport, Settings& store, CurrentFile current,
                             CommandPort* command_port)
    : events(event_sink),
      questions(question_port),
      commands(command_port),
      hid(transport),
      log(transport.log),
      clock(transport.clock),
      settings(store),
      file(std::move(current)),
      image(*file.image),
      writer(*file.writer) {}

EngineContext::~EngineContext() = default;

void engine_emit(EngineContext& ctx, const EngineEvent& event) { ctx.events.on_event(event); }

}  // namespace zobrin
