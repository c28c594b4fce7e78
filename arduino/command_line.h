// A Windows command line from words, the way the runtime's argument parser (and
// CommandLineToArgvW) splits it back into the same words: a program started with CreateProcessW
// gets every word whole, spaces, quotes and trailing backslashes included.
#pragma once

#include <string>
#include <vector>

namespace zobrin::arduino {

// WORD as one argument of a command line: unchanged when it needs no quotes, otherwise in double
// quotes with the backslashes before a quote (and at its end) doubled and each quote escaped.
std::wstring quote_argument(const std::wstring& word);

// The words quoted and joined with single spaces.
std::wstring join_command_line(const std::vector<std::wstring>& words);

}  // namespace zobrin::arduino
