// The command line of a console program, as the names in it were typed.
#pragma once
#include <string>
#include <vector>

namespace zobrin {

// Returns the arguments after the program name. POSIX: argv's bytes as they are. Windows: the
// wide command line in UTF-8 (main's argv went through the ANSI code page, where a character it
// lacks becomes a look-alike or "?"), split by the C runtime's rules.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace zobrin
