// zobrin_cli's whole run: the command line, the file, waiting for boards (or asking running
// ones to reboot first), the boards' runs, one after another or side by side, the summary and
// the exit status.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "cli_environment.h"
#include "interrupt_state.h"

namespace zobrin::cli {

// Runs zobrin_cli on the arguments after the program name, on env's clock and hosts; returns
// the exit status (cli_options.h). out_is_terminal: standard output is a terminal of width
// columns.
// interrupt, when given, asks the run to stop once stop_asked(): each board after the step
// under way, and any wait; the run moves it on as it tells the user (interrupt_state.h).
int run_cli(const CliEnvironment& env, const std::vector<std::string>& args, std::FILE* out,
            std::FILE* err, bool out_is_terminal, int width, std::atomic<int>* interrupt = nullptr);

}  // namespace zobrin::cli
