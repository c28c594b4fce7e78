// The automatic-mode guard's text, which its refusal carries.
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

}  // namespace zobrin
