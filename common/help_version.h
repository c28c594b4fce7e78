// --help and --version, answered before a program does anything else.
#pragma once
#include <string>
#include <vector>

#include <cstdio>

namespace zobrin {

// When args (those after the program name) hold "--help" or "--version" anywhere, prints
// help_text or "<program> <version>" to out (standard output) and returns the exit status (0, or
// 1 when the output could not be written); otherwise returns -1 and prints nothing.
int answer_help_or_version(const std::vector<std::string>& args, const char* program,
                           const char* help_text, std::FILE* out = stdout);
// The same over a main's argc and argv.
int answer_help_or_version(int argc, char** argv, const char* program, const char* help_text,
                           std::FILE* out = stdout);

}  // namespace zobrin
