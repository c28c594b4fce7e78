// zobrin_cli's command line.
#pragma once
#include <string>
#include <vector>

namespace zobrin::cli {

// Exit statuses, in the order a run with several boards lets them win: an interrupted run
// before a failed board before a refused file before a board refused to this user before no
// board.
enum ExitStatus : int {
  kExitOk = 0,
  kExitFailed = 1,   // programming (or the reboot after it) failed on some board
  kExitUsage = 2,    // bad command line
  kExitRefused = 3,  // the file was refused: unreadable, built for another board, too large
  kExitNoBoard = 4,  // no board in its bootloader (none, not in time, or in use by another program)
  // A board is there but this user may not open it; wins over no board, as it will not go
  // away by waiting.
  kExitNoPermission = 5,
  // Ctrl+C or a termination request stopped a board, or a wait, before its end. The number a
  // shell gives a command that SIGINT ended, so that scripts tell it from a result as they do
  // for every other program.
  kExitInterrupted = 130,
};

struct Options {
  std::string file;            // as given: FILE.hex, or FILE.elf with its HEX beside it
  bool list = false;           // --list
  bool restart = false;        // --restart: boards in their bootloader run their program
  bool to_bootloader = false;  // --to-bootloader: running boards go into their bootloader
  bool json = false;           // --json, with --list
  bool wait = false;           // --wait[=SECONDS]
  double wait_seconds = -1;    // < 0: for ever
  bool reboot_first = false;
  std::string board;  // --board ID or USB serial number; empty: the first board found
  bool all = false;   // --all
  int count = 0;      // --count N; 0: not given
  bool no_reboot = false;
  bool force = false;
  bool quiet = false;
  bool verbose = false;
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name. False with a message in error on bad usage.
bool parse_options(const std::vector<std::string>& args, Options& out, std::string& error);

// The --help text; its option lines come from the table the parser reads.
const char* usage_text();

// The HEX file a FILE argument names: FILE itself, or for FILE.elf (or .ELF) the file of the
// same stem ending in .hex (or .HEX, when only that one exists).
std::string hex_file_for(const std::string& file);

}  // namespace zobrin::cli
