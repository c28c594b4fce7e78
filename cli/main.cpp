// zobrin_cli [options] FILE.hex: programs boards without a window (see --help).
#include <cstdio>
#include <string>
#include <vector>

#include "cli_environment.h"
#include "cli_options.h"
#include "cli_run.h"
#include "program_args.h"
#include "terminal.h"

int main(int argc, char** argv) {
  // First, before any thread: every thread started later keeps Ctrl+C away from its calls.
  std::atomic<int>& interrupt = zobrin::cli::catch_interrupts(zobrin::cli::kExitInterrupted);
  const std::vector<std::string> args = zobrin::program_arguments(argc, argv);
  int width = 80;
  const bool terminal = zobrin::cli::stdout_is_terminal(width);
  const zobrin::cli::CliEnvironment system{zobrin::system_clock(), zobrin::make_hid_host,
                                           zobrin::make_reboot_host, zobrin::cli::descriptor_room};
  return zobrin::cli::run_cli(system, args, stdout, stderr, terminal, width, &interrupt);
}
