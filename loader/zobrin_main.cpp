// zobrin [--help | --version]
// Those two, anywhere on the command line, are answered before the toolkit starts, so they work
// without a display; any other command line is ignored and opens the window.
#include <cstdio>

#include "help_version.h"
#include "zobrin.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

namespace {

const char kHelpText[] =
    "Usage: zobrin [--help | --version]\n"
    "\n"
    "The Zobrin Loader window: holds one firmware file (Intel HEX, with the ELF file of the\n"
    "same name beside it), finds a Zobrin board waiting in its bootloader, checks that the file\n"
    "suits it, programs it and reboots it. In automatic mode it programs every board that\n"
    "arrives. One loader runs per user; zobrin_post_compile and zobrin_reboot talk to it on\n"
    "127.0.0.1, the first free port of 3149, 25981 and 6837.\n"
    "\n"
    "It takes no other arguments: anything else on the command line is ignored.\n"
    "\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "With ZOBRIN_SIM naming a virtual board host's socket (see zobrin_sim), it programs the\n"
    "host's simulated boards instead of real ones.\n";

}  // namespace

int main(int argc, char** argv) {
  if (int status = zobrin::answer_help_or_version(argc, argv, "zobrin", kHelpText); status >= 0)
    return status;
  return wxEntry(argc, argv);
}
