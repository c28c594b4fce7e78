// Whether standard output is a terminal, and how wide. One file per platform.
#pragma once

namespace zobrin::cli {

// True when standard output is a terminal; width gets its columns (80 when it cannot tell).
bool stdout_is_terminal(int& width);

}  // namespace zobrin::cli
