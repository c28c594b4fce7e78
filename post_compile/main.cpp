// zobrin_post_compile -file=<file> -path=<path> [-tools=<toolspath>] [-reboot]
// --help and --version, anywhere on the command line, are answered before anything else: the
// loader is neither contacted nor started.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "console_text.h"
#include "help_version.h"
#include "post_compile_utility.h"
#include "program_args.h"

namespace {

// Entry point of a command-line tool run after a compile. It answers a help or version request at
// once; otherwise it sets up a loader client and the platform's launch host, and passes both with
// a clock and the two output streams to the main sequence, whose result becomes the exit status.
const char kHelpText[] =
    "Usage: zobrin_post_compile -file=<file> -path=<path> -tools=<toolspath> [-reboot]\n"
    "\n"
    "Run by the build environment after each compile: tells the Zobrin Loader which HEX file\n"
    "was just built, starting <toolspath>/zobrin when no loader answers, and prepares its\n"
    "automatic mode.\n"
    "\n"
    "  -file=<file>        the compiled program, without .hex\n"
    "  -path=<path>        the directory that holds <file>.hex\n"
    "  -tools=<toolspath>  the directory of zobrin and zobrin_reboot (needed to start the\n"
    "                      loader, or with -reboot)\n"
    "  -reboot             then hand over to <toolspath>/zobrin_reboot, which reboots a running\n"
    "                      board into its bootloader\n"
    "  --help              print this text and exit\n"
    "  --version           print the version and exit\n"
    "\n"
    "Exit status: 0 on success, 1 on any failure; with -reboot, zobrin_reboot's own (0 also\n"
    "when no board answered the reboot request: the loader programs it when its PROGRAM MODE\n"
    "button is pressed). Lines also go to the shared log zobrin_reboot_log.txt in $TMPDIR (or\n"
    "/tmp).\n"
#ifdef _WIN32
    "On Windows the log is %TEMP%\\zobrin_reboot_log.txt instead.\n"
#endif
    ;

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = zobrin::program_arguments(argc, argv);
  // A negative status means that there was nothing to answer, so the run goes on; zero or more
  // ends it here.
  if (int status = zobrin::answer_help_or_version(args, "zobrin_post_compile", kHelpText);
      status >= 0)
    return status;
  zobrin::ControlClient client;
  // Registered before run makes its first call on the client.
  client.on_refusal([](const std::string& line) {
    zobrin::print_text(stderr, "Zobrin: %s (p)\n", line.c_str());
    std::fflush(stderr);
  });
  // The utility is handed references to client and host, so both are declared before it: locals
  // are destroyed in reverse order, the utility first.
  std::unique_ptr<zobrin::LaunchHost> host = zobrin::make_launch_host();
  zobrin::PostCompileUtility utility(client, *host, zobrin::system_clock(), stdout, stderr);
  // With -reboot on Windows this can be the reboot utility's own status; on POSIX a successful
  // handover replaces the process and run does not return.
  return utility.run(args);
}
