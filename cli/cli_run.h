// zobrin_cli's whole run: the command line, the file, waiting for boards (or asking running
// ones to reboot first), the boards' runs, one after another or side by side, the summary and
// the exit status.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace zobrin::cli {

// Runs zobrin_cli on the arguments after the program name; returns the exit status
// (cli_options.h). out_is_terminal: standard output is a terminal of width columns.
int run_cli(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
            bool out_is_terminal, int width);

}  // namespace zobrin::cli
