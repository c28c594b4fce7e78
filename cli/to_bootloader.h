// zobrin_cli --to-bootloader: running boards asked into their bootloader through the reboot
// requests the utilities send, and waited for there.
#pragma once
#include <atomic>

#include "cli_environment.h"
#include "cli_options.h"
#include "progress.h"

namespace zobrin::cli {

// Asks the running board that options choose (the first that answers, the one --board names, or
// with --all every one) into its bootloader, and waits, bounded, until it is there; says which
// boards did not answer. Returns the exit status (cli_options.h).
int to_bootloader(const CliEnvironment& env, const Options& options, Reporter& reporter,
                  std::atomic<int>* interrupt);

}  // namespace zobrin::cli
