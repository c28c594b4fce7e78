// The current file as the engine keeps it: reloading it and what depends on it, and the ways
// another becomes current.
#include "engine.h"
#include "engine_log.h"
#include "name_text.h"
#include "settings.h"

namespace zobrin {

void engine_reload_file(EngineContext& ctx) {
  const ReloadResult r = reload_current_file(
      ctx.file, [&ctx] { return engine_effective_code_size(ctx); }, ctx.log);
  engine_emit(ctx, FileLoaded{r.status_text, r.readable});
  update_command_states(ctx);
}

void engine_check_file_changed(EngineContext& ctx) {
  if (check_file_changed(ctx.file, ctx.log)) engine_reload_file(ctx);
}

bool engine_choose_file(EngineContext& ctx, const FileName& name) {
  ctx.file.name = name;
  engine_reload_file(ctx);
  return ctx.file.readable;
}

bool engine_take_remote_file(EngineContext& ctx, const std::string& dir, const std::string& file) {
  return engine_choose_file(ctx, FileName{dir, file, NameForm::local, NameForm::local});
}

void engine_remember_file(EngineContext& ctx) {
  const FileName& n = ctx.file.name;
  const std::optional<std::string> dir = local_name_text(n.dir), file = local_name_text(n.file);
  if (!dir || !file) {
    // The settings hold text; these bytes have none, and an empty name would be another file.
    engine_log(ctx, "file not remembered: its name is not text of the local encoding");
    return;
  }
  ctx.settings.write_string("dir", *dir);
  ctx.settings.write_string("file", *file);
  ctx.settings.flush();
}

}  // namespace zobrin
