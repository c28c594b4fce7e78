// The current file as the engine keeps it: reloading it and what depends on it, and the ways
// another becomes current.
#include "engine.h"
#include "settings.h"

namespace zobrin {

void engine_reload_file(EngineContext& ctx) {
  // The code size is passed as a function because it depends on which board is open when the
  // reload asks for it.
  const ReloadResult r = reload_current_file(
      ctx.file, [&ctx] { return engine_effective_code_size(ctx); }, ctx.log);
  ctx.ui.show_file_status(r.status_text);
  close_notices(ctx);
  // Comes after the reload, since the rules read ctx.file.readable.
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
  // Each part is judged separately, so a local directory can go with a foreign file name.
  auto form = [&ctx](const std::string& part) {
    return ctx.ui.name_text(part) ? NameForm::local : NameForm::foreign;
  };
  return engine_choose_file(ctx, FileName{dir, file, form(dir), form(file)});
}

void engine_remember_file(EngineContext& ctx) {
  const FileName& n = ctx.file.name;
  // A part that has no local text is stored as an empty string.
  ctx.settings.write_string("dir", ctx.ui.name_text(n.dir).value_or(""));
  ctx.settings.write_string("file", ctx.ui.name_text(n.file).value_or(""));
  ctx.settings.flush();
}

}  // namespace zobrin
