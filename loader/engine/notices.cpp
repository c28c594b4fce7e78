// The engine's two modeless notices: the automatic-mode guard's and the compatibility refusal's
// (shown by the start checks); both close when a board leaves or the file is reloaded.
#include "engine.h"

namespace zobrin {

const char* const auto_disabled_text =
    "Automatic mode has been disabled, because\n"
    "the board returned to bootloader mode very\n"
    "quickly.  This is a safety feature to prevent\n"
    "an endless loop of continuously reprogramming\n"
    "when the file is blank or contains code that\n"
    "code that quits or 'crashes' in a way which\n"
    "jumps to the bootloader.\n"
    "\n"
    "If your code intentionally jumps to the\n"
    "bootloader expecting an automatic update,\n"
    "please add a 2 second delay to avoid\n"
    "this automatic mode safety feature\n";

void close_notices(EngineContext& ctx) {
  for (NoticeId* notice : {&ctx.compatibility_notice, &ctx.auto_disabled_notice}) {
    if (*notice != 0) {
      ctx.ui.close_notice(*notice);
      *notice = 0;
    }
  }
}

void show_auto_disabled_notice(EngineContext& ctx) {
  if (ctx.auto_disabled_notice != 0) {
    ctx.ui.close_notice(ctx.auto_disabled_notice);
    ctx.auto_disabled_notice = 0;
  }
  ctx.ui.restore_main_window();
  ctx.ui.raise_main_window();
  ctx.auto_disabled_notice = ctx.ui.show_notice("Auto Mode Disabled", auto_disabled_text);
}

}  // namespace zobrin
