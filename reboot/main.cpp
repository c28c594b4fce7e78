// zobrin_reboot [-v] [-s]
// --help and --version, anywhere on the command line, are answered before anything else: no
// loader is contacted and no board is asked to reboot.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "console_text.h"
#include "help_version.h"
#include "program_args.h"
#include "reboot_utility.h"
#include "sim_client.h"

namespace {

const char kHelpText[] =
    "Usage: zobrin_reboot [-v] [-s]\n"
    "\n"
    "Switches the Zobrin Loader to automatic mode and asks a Zobrin board that runs its own\n"
    "program to restart into its bootloader (its serial port set to 134 baud, or the reboot HID\n"
    "feature report; a board with a USB disk has the disk removed safely first), then waits\n"
    "until the loader has programmed it. Normally started by zobrin_post_compile -reboot.\n"
    "\n"
    "  -v         print each step\n"
    "  -s         send one reboot request and end, without contacting the loader\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0  the board was programmed; or no board answered the request (none attached, or it\n"
    "     ignores it): the loader stays in automatic mode and programs the board when its\n"
    "     PROGRAM MODE button is pressed, as standard error says; and after -s\n"
    "  1  the board that arrived was not programmed (the reason is on standard error: the\n"
    "     file refused, programming failed), or a loader error\n"
    "Lines also go to the shared log zobrin_reboot_log.txt in $TMPDIR (or /tmp). With\n"
    "ZOBRIN_SIM set it reboots the virtual board host's boards.\n"
#ifdef _WIN32
    "On Windows the log is %TEMP%\\zobrin_reboot_log.txt instead.\n"
#endif
    ;

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = zobrin::program_arguments(argc, argv);
  if (int status = zobrin::answer_help_or_version(args, "zobrin_reboot", kHelpText); status >= 0)
    return status;
  zobrin::ControlClient client;
  client.on_refusal([](const std::string& line) {
    zobrin::print_text(stderr, "Zobrin: %s (r)\n", line.c_str());
    std::fflush(stderr);
  });
  std::unique_ptr<zobrin::RebootHost> host = zobrin::make_reboot_host();
  if (const std::string silent = zobrin::silent_sim_host_message(); !silent.empty()) {
    std::fprintf(stderr, "zobrin_reboot: %s\n", silent.c_str());
  }
  zobrin::RebootUtility utility(client, *host, zobrin::system_clock(), stdout, stderr);
  return utility.run(args);
}
