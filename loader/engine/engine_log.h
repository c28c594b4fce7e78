// The engine's diagnostic lines, formatted by the verbose log's rules into the context's sink.
#pragma once

namespace zobrin {

struct EngineContext;

void engine_log(EngineContext& ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace zobrin
